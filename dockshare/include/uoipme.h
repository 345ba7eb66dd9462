// Dock manager: interfaces, requests, device cache and device handling.
#pragma once

#include <pthread.h>
#include <string.h>

#include "me_iface.h"
#include "uoip_dock_api.h"

#define UOIPME_MAX_IFACES 8
#define UOIP_DOCK_MAX_DEVICES 8
#define UOIP_DEFAULT_DISCOVERY_PORT 56000u
// Longest wait of a host or hot-plug thread for the worker to start a
// synchronous media command; the worker's own steps are bounded well below.
#define UOIPME_SYNC_WAIT_MS 10000

typedef struct uoipme_core {
  me_iface *uds_iface;
  me_iface *pal_iface;
  int32_t iface_count;
  me_iface *ifaces[UOIPME_MAX_IFACES];
} uoipme_core;

extern uoipme_core g_uoipme;

typedef struct UoIP_dock_device {
  uint32_t id;
  uint32_t VID;
  uint32_t PID;
  uint32_t dev_class;
  char name[UOIP_PERIPH_STR_LEN];
  uint8_t state;
  uint32_t remote_host;
  uint32_t sharing_port;
} UoIP_dock_device;

typedef struct UoIP_dock_cache {
  UoIP_dock_device entries[UOIP_DOCK_MAX_DEVICES];
  int32_t total;
  int32_t local_count;
  int32_t remote_count;
  pthread_mutex_t mutex;
} UoIP_dock_cache;

extern UoIP_dock_cache UoIP_dock;
extern uoip_periph_info g_periph_info[UOIP_MAX_PERIPHS];
extern uoip_periph_info g_shared_periph_info[UOIP_MAX_PERIPHS];

// API state read by the dock manager. The single words written by host calls
// and read by the dock's threads are accessed with __atomic loads and stores.
extern me_iface *g_me_ctx;
extern uint32_t g_stack_initialized;
extern UoIP_notification_callback g_me_callback;
extern uint32_t g_latest_ip_addr;
extern uint32_t g_discovery_listening_port;
extern uint8_t g_protocol;
static inline uint8_t uoipme_protocol(void) { return __atomic_load_n(&g_protocol, __ATOMIC_RELAXED); }

// Interfaces and core.
int uoipme_init_interface(me_iface **result, void *owner_ctx);
int uoipme_submit_request(me_iface *iface, uoipme_request *req);
int uoipme_abort_request(me_iface *iface, uoipme_request *req);
int uoipme_destroy_interface(me_iface *iface);
int uoipme_init_core(uoipme_core *core);
int uoipme_destroy_core(uoipme_core *core);
int uoipme_set_keepalive(void);
int uoipme_set_para(const char *path, int value);
// Whether the caller runs on the work-queue worker, which executes every
// synchronous media command and so cannot wait for one: then fn's refusal
// is logged.
bool uoipme_refused_on_worker(const char *fn);

// Request builders. A synchronous media command (connect, disconnect,
// listen, discovery) that the worker has not started within
// UOIPME_SYNC_WAIT_MS is given up and never executed: its builder answers
// UOIP_STATUS_ABORTED, and nothing has changed. So does one sent from the
// worker itself, which could never serve it.
int uoipmerequest_list_peripherals(uoip_periph_info *records);
int uoipmerequest_switch_peripheral_to_remote(uoip_periph_info *record);
int uoipmerequest_switch_peripheral_to_local(uoip_periph_info *record);
int uoipmerequest_connect_or_disconnect(const uoip_periph_info *record, const void *remote_addr,
                                        uint32_t command, uint8_t protocol);
int uoipmerequest_start_or_stop_listening(const void *addr, uint32_t command, uint8_t protocol);
int uoipmerequest_dev_plugin(const discovery_device_info *record);
void uoipme_request_completion(uoipme_request *req);
void uoipme_disconnect_request_completion(uoipme_request *req);
// Hands the host's notification callback a new UoIP_notification (its to
// free); nothing when no callback is registered or memory is short.
void uoipme_raise_host_event(uint32_t event, int32_t status, uint32_t addr, uint32_t vid, uint32_t pid);

// Address builders (buffers of UOIPME_SOCKADDR_LEN bytes).
void gather_remote_addr(void *buf, uint32_t host_addr, uint32_t port);
int gather_listen_addr(void *buf, uint32_t port);
void gather_discovery_addr(void *buf);
int start_listen(uint32_t port);

// Device cache, sharing and PAL notifications.
void update_device_list(void);
int lookup_device_global_cache(uint32_t pid, uint32_t vid, const uoip_periph_info *records, int count);
// A device back in local use since its host closed the data connection
// keeps its sharing port until it is unshared; a new share of it gives that
// port back first, so the device holds the one port its share takes, which
// discovery then offers and the data connection is awaited on.
void uoipme_release_kept_port(UoIP_device_info device);
int share_device(UoIP_device_info device, uint32_t host_addr, uint32_t port);
int unshare_device(UoIP_device_info device);
int ME_pal_notifcallback(void *owner_ctx, uoipme_notification *notif);
uint32_t uoipme_query_peripherals(discovery_device_info *records, uint32_t *length);
int uoipme_claim_peripherals(const uint8_t *claim, uoip_periph_info *out);

// Gives a device claimed through discovery back to local use when its
// connection entry could not be made (called by the media layer, worker).
int uoipme_release_claim(const uoip_periph_info *record);

// Device-change handling.
void handle_uds_event_device_list_changed(int event, int arg);
typedef struct uoipme_change_list {
  int32_t index[UOIP_MAX_PERIPHS];
  int32_t count;
} uoipme_change_list;

int find_all_changed_element_index(const uoip_periph_info *records, int count, uoipme_change_list *changes,
                                   int direction);
int notify_client_for_discovery(const uoip_periph_info *record);

// Copies a zero-terminated string of at most src_size bytes into dst (always
// terminated, cut to dst_size - 1 characters).
static inline void uoip_copy_str(char *dst, size_t dst_size, const char *src, size_t src_size) {
  size_t n = strnlen(src, src_size);
  if (n > dst_size - 1) n = dst_size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Copy of the cache taken under its mutex.
void uoipme_cache_snapshot(UoIP_dock_cache *out);
// The same, with the device-list records behind the entries (record i behind
// entry i), taken together under the cache mutex.
void uoipme_cache_snapshot_with_records(UoIP_dock_cache *out, uoip_periph_info *records);
// The record of a shared cache entry: its VID, PID and state, with the bus
// and device address of the list record behind it.
void uoipme_entry_record(const UoIP_dock_device *e, const uoip_periph_info *listed, uoip_periph_info *out);
// Shared devices that a cache refresh found unplugged before a device-change
// check did; copied out (at most 8) and forgotten. Returns their number.
int uoipme_take_gone_shared(uoip_periph_info *out);
// Puts a device (back) on that list: its take-back was given up.
void uoipme_note_gone_shared(const uoip_periph_info *record);
// Drops a device from that list (it has been taken back).
void uoipme_forget_gone_shared(uint32_t vid, uint32_t pid);
// Clears the first connected-device slot with the VID and PID (and the device
// address unless match_addr is 0).
void uoipme_clear_shared_slot(uint32_t vid, uint32_t pid, uint32_t dev_addr, int match_addr);

// Path of the sharing-policy file; UOIP_POLICY_FILE in the environment
// overrides it (tests only).
const char *uoipme_policy_path(void);
