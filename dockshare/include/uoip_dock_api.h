// Exported interface of libdockshare.so: bring the dock up and down, list the
// set's shareable USB devices, share them with remote hosts and take them back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define UOIP_EXPORT __attribute__((visibility("default")))
#else
#define UOIP_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Configuration ids of UoIP_config_data entries.
#define UOIP_CONFIG_MAX_DEVICES_SHARABLE 0u
#define UOIP_CONFIG_DISCOVERY_LISTENING_PORT 1u
#define UOIP_CONFIG_DEVICE_SHARING_PORTS 2u
#define UOIP_CONFIG_HID_SUPPORTED 3u
#define UOIP_CONFIG_DEFAULT_HOPLUG_HOSTADDR 4u

#define UOIP_CONFIG_MAX_ENTRIES 8
#define UOIP_MAX_SHARING_PORTS 8

typedef struct UoIP_config_data_entry {
  uint32_t id;
  void *value;
} UoIP_config_data_entry;

typedef struct UoIP_config_data {
  UoIP_config_data_entry entries[UOIP_CONFIG_MAX_ENTRIES];
  uint32_t count;
} UoIP_config_data;

// Value of UOIP_CONFIG_DEVICE_SHARING_PORTS.
typedef struct UoIP_port_list {
  uint32_t ports[UOIP_MAX_SHARING_PORTS];
  int32_t count;
} UoIP_port_list;

#define UOIP_DEVICE_NAME_LEN 515

// Device states.
#ifndef UOIP_PERIPH_S_LOCAL
#define UOIP_PERIPH_S_LOCAL 1
#define UOIP_PERIPH_S_REMOTE 2
#endif

typedef struct UoIP_device_info {
  uint32_t id;  // cache index in listed records
  uint32_t VID;
  uint32_t PID;
  uint8_t state;
  char name[UOIP_DEVICE_NAME_LEN];
} UoIP_device_info;

// Events for the host.
#define UOIP_EVENT_DEVICE_CONNECTED 0u
#define UOIP_EVENT_DEVICE_RETURNED 1u

#define UOIP_NOTIFICATION_SIZE 552u

typedef struct UoIP_notification {
  uint32_t event;
  int32_t status;
  uint32_t size;  // always UOIP_NOTIFICATION_SIZE
  uint32_t device_address;
  uint32_t VID;
  uint32_t PID;
  uint8_t reserved[UOIP_NOTIFICATION_SIZE - 24];
} UoIP_notification;

#ifdef __cplusplus
static_assert(sizeof(UoIP_device_info) == 528, "UoIP_device_info is 528 bytes");
static_assert(offsetof(UoIP_device_info, name) == 13, "UoIP_device_info layout");
static_assert(sizeof(UoIP_notification) == 552, "UoIP_notification is 552 bytes");
#else
_Static_assert(sizeof(UoIP_device_info) == 528, "UoIP_device_info is 528 bytes");
_Static_assert(sizeof(UoIP_notification) == 552, "UoIP_notification is 552 bytes");
#endif

// Called on the dock's own threads (mostly its work-queue worker, which
// serves every connection meanwhile: return soon). The host owns the record
// it receives and releases it with free(); the result is ignored.
typedef uint32_t (*UoIP_notification_callback)(UoIP_notification *notification);
// Called from any dock thread, several at once.
typedef void (*UoIP_logging_callback)(const char *text, void *host_context, uint32_t level);

// Calling order: UoIP_set_log_level and UoIP_dock_RegisterForNotifications at
// any time; UoIP_dock_initialize before every other call; UoIP_dock_uninitialize
// last (the dock may be initialised again afterwards). Neither of those two
// runs beside another dock call.
//
// Statuses: 0 done; 1 pending (the outcome follows as an event); 2 failed,
// refused or not initialised; 3 a null pointer or bad argument; 5 a device
// that could not be claimed or released, or a media command that failed or
// was not served in time; 7 no memory; 10 refused by the sharing policy;
// 12 the policy's number of shared devices reached.
//
// Blocking: the calls that send media commands (initialise, uninitialise,
// every share and unshare) wait for the dock's work-queue worker: up to 10 s
// for it to take up each command (then it is given up, unexecuted), and a
// disconnect about 5 s more at most while the device's transfers come back.
// So they must not be made from the notification callback, which runs on
// that worker: made there, they do not wait, do nothing that needs the
// worker and answer a failure, as each says below. The other calls do not
// wait for the worker.

// Brings the dock up (device list, discovery listener, hot-plug checks every
// 2 s). 0, also when already up; 3 for a null or invalid configuration; 2 or
// another step's status when the dock could not come up (nothing is left
// running). Blocks for one media command.
UOIP_EXPORT uint32_t UoIP_dock_initialize(UoIP_config_data *config);
// Takes the dock down and cuts remote hosts off. 0; 2 when not initialised,
// or called on the worker (nothing done, the dock stays up). Blocks for one
// media command, for the hot-plug check in progress (with its shares), and
// until the dock's threads have ended (queued work runs first; a deferred
// disconnect gives up after 5 s).
UOIP_EXPORT uint32_t UoIP_dock_uninitialize(void);
// Copies the current device list, up to buffer_bytes / 528 records, and sets
// *count. A buffer too small for one record sets only *bytes_needed (528 per
// device). 0, also before initialisation (nothing written); 3 for a null
// pointer. Reads the devices through USB.
UOIP_EXPORT uint32_t UoIP_dock_get_device_list(UoIP_device_info *devices, uint32_t buffer_bytes,
                                               uint32_t *count, uint32_t *bytes_needed);
// Shares the device named by VID and PID with the host (IPv4 address, host
// byte order) on a free sharing port, which it keeps until it is unshared.
// 0 shared: the host may connect. Anything else: not shared, the port free
// again; 2 not initialised, no free port, device not listed, or called on
// the worker; 5 device in remote use already or not claimed, or no
// connection entry made in time; 10, 12 as above; 0xFFFFFFFF no memory.
// Shares run one at a time; each blocks for two media commands.
UOIP_EXPORT uint32_t UoIP_dock_share_device(UoIP_device_info device, uint32_t host_addr);
// Cuts the device's host off, gives the device back to local use (reported
// by UOIP_EVENT_DEVICE_RETURNED; once its transfers are back, when they take
// longer than 5 s) and releases its sharing port. 0; 2 when not initialised,
// not shared, or the disconnect was not taken up in time or was asked for on
// the worker (the device then stays shared with its host and keeps its port:
// a later call takes it back). Blocks for one disconnect.
UOIP_EXPORT uint32_t UoIP_dock_unshare_device(UoIP_device_info device);
// UoIP_dock_share_device for every device in local use: the last share's
// status; 2 when there was none or not initialised.
UOIP_EXPORT uint32_t UoIP_dock_share_all_device(uint32_t host_addr);
// Restarts the discovery listener, then shares every mass-storage, audio and
// HID device in local use (network, wireless and video devices stay local).
// The last share's status, else the discovery start's (5 when it was not
// served: in time, or on the worker); 2 before initialisation, which it does
// not check. Blocks for one media command and each share.
UOIP_EXPORT uint32_t UoIP_dock_share_all_device_extended(uint32_t host_addr);
// UoIP_dock_unshare_device for every device in remote use: the last unshare's
// status, 0 when none is left in remote use; 2 when not initialised.
UOIP_EXPORT uint32_t UoIP_dock_unshare_all_device(void);
// Installs the notification callback; a null callback keeps the one
// installed. 0.
UOIP_EXPORT uint32_t UoIP_dock_RegisterForNotifications(UoIP_notification_callback callback);
// Removes it; later events are dropped (a call already running is not waited
// for). 0.
UOIP_EXPORT uint32_t UoIP_dock_UnregisterNotifications(void);
// The host (IPv4, host byte order) that newly plugged devices are shared with
// automatically; 0 switches that off. 0; 2 for a null pointer.
UOIP_EXPORT uint32_t UoIP_dock_Sethotplugaddr(uint32_t *host_addr);
// Lines up to the level (above 5: none) go to the callback with the context;
// a null callback keeps the callback and context installed. 0; 2 for a null
// context, nothing changed.
UOIP_EXPORT uint32_t UoIP_set_log_level(uint32_t level, UoIP_logging_callback callback,
                                        void *host_context);

#ifdef __cplusplus
}
#endif
