// PAL server: serves remote hosts' USB requests on shared devices.
#pragma once

#include <libusb-1.0/libusb.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/uio.h>

#include <atomic>

#include "me_iface.h"
#include "media.h"
#include "uoip_mem.h"
#include "usbdmux_peripheral.h"

#define PAL_HDR_LEN 12u
#define PAL_SEG_DATA 393752u                    // data bytes of one segment
#define PAL_SEG_SIZE (PAL_SEG_DATA + PAL_HDR_LEN)  // 393764
#define PAL_POOL_BLKS 8
#define PAL_MAX_PIPES 32
#define PAL_RING_SLOTS 16
#define PAL_MAX_SEGS 8
#define PAL_MAX_IFACES 8
// Largest message that must be whole before it is processed (a control
// transfer with 65535 bytes of OUT data); anything claiming more is refused.
#define PAL_CARRY_MAX (PAL_HDR_LEN + 8u + 65535u)

// ptype bits
#define PAL_PTYPE_VERSION_MASK 0x0003u
#define PAL_PTYPE_DATA 0x0004u
#define PAL_PTYPE_RESPONSE 0x0008u
#define PAL_PTYPE_UNSUPPORTED 0x0010u
#define PAL_PTYPE_ISOC_IN 0x0020u
#define PAL_PRIMITIVE(pt) (((pt) >> 6) & 0x1F)

enum {
  PAL_DevOpen = 2,
  PAL_EPCreate = 3,
  PAL_EPInactivate = 4,
  PAL_EPRestart = 5,
  PAL_EPClearTransfers = 6,
  PAL_EPDelete = 7,
  PAL_EPAbortTransfer = 9,
};

// Control-plane payloads, as the host lays them out.
// PAL_DevOpen: the device description, of which only these are read (logged).
#define PAL_DEVOPEN_ADDRESS 1u
#define PAL_DEVOPEN_HUB_ADDRESS 7u
#define PAL_DEVOPEN_PORT 8u
#define PAL_DEVOPEN_SPEED 10u
// PAL_EPCreate: a 4-byte head holding the entry count, then the endpoint
// entries; the response is a 32-bit count, then one 16-bit handle an entry.
#define PAL_EPCREATE_COUNT 2u
#define PAL_EPCREATE_HEAD_LEN 4u
#define PAL_EP_ENTRY_LEN 12u
#define PAL_EP_ENTRY_NUMBER 0u        // endpoint number in bits 0-3
#define PAL_EP_ENTRY_ISO_HANDLE 1u    // isochronous: high byte of the pipe's handle
#define PAL_EP_ENTRY_ATTRIBUTES 2u    // bmAttributes
#define PAL_EP_ENTRY_DIRECTION 3u     // 0 OUT, anything else IN
#define PAL_EP_ENTRY_MAX_PACKET 4u    // 16-bit wMaxPacketSize
#define PAL_EP_ENTRY_INTERVAL 6u      // bInterval
#define PAL_EPCREATE_RESP_HEAD_LEN 4u
// PAL_EPDelete: the handle count in byte 0, then from byte 4 the 16-bit handles.
#define PAL_EPDELETE_COUNT 0u
#define PAL_EPDELETE_HEAD_LEN 4u
// PAL_EPAbortTransfer: the pipe's 16-bit handle, then the 32-bit request id.
#define PAL_EPABORT_HANDLE 2u
#define PAL_EPABORT_REQID 4u
#define PAL_EPABORT_LEN 8u

#define PAL_STATUS_OK 0x00
#define PAL_STATUS_ERROR 0x20
#define PAL_STATUS_STALL 0x30
#define PAL_STATUS_CANCELLED 0x60
#define PAL_STATUS_VERSION 0xA0

// Request slot states.
enum {
  PIPE_REQUEST_STATUS_FREE = 0,
  PIPE_REQUEST_STATUS_TAKEN = 1,
  PIPE_REQUEST_STATUS_SUBMITTED = 3,
  PIPE_REQUEST_STATUS_PENDING_MEDIA = 4,
  PIPE_REQUEST_STATUS_MSD_PENDING_FOR_REQEST = 5,
  PIPE_REQUEST_STATUS_MSD_GATHER_SEGMENT = 6,
};

#define PIPE_REQ_FLAG_HOST 0x1u  // the host's request has arrived
#define PIPE_REQ_FLAG_DONE 0x2u  // the USB transfer has finished
#define PIPE_REQ_FLAG_HALT_CLEARED 0x4u  // cancelled because the host cleared the halt

// The 12-byte header, little-endian on the wire.
static inline uint16_t pal_get16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
static inline uint32_t pal_get32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
static inline void pal_put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
static inline void pal_put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
static inline uint16_t pal_hdr_ptype(const uint8_t *h) { return pal_get16(h); }
static inline uint16_t pal_hdr_handle(const uint8_t *h) { return pal_get16(h + 2); }
// A handle's low byte is the pipe index, all that is used to find a pipe.
static inline uint32_t pal_handle_pipe_index(uint16_t handle) { return handle & 0xFFu; }
static inline uint8_t pal_hdr_pipe_index(const uint8_t *h) { return h[2]; }
static inline uint8_t pal_hdr_reqid(const uint8_t *h) { return h[4]; }
static inline void pal_hdr_set_reqid(uint8_t *h, uint8_t id) { h[4] = id; }
static inline uint32_t pal_hdr_size(const uint8_t *h) {
  return uint32_t(h[5]) | (uint32_t(h[6]) << 8) | (uint32_t(h[7]) << 16);
}
static inline void pal_hdr_set_size(uint8_t *h, uint32_t s) {
  h[5] = uint8_t(s);
  h[6] = uint8_t(s >> 8);
  h[7] = uint8_t(s >> 16);
}
static inline uint16_t pal_hdr_sid(const uint8_t *h) { return pal_get16(h + 8); }
static inline uint8_t pal_hdr_status(const uint8_t *h) { return h[10]; }
static inline void pal_hdr_set_status(uint8_t *h, uint8_t status) { h[10] = status; }
static inline uint8_t pal_hdr_rsvd(const uint8_t *h) { return h[11]; }

struct pal_pipe;
struct uoipdev;
struct pal_context;

struct pipe_request {
  pal_pipe *pipe;
  uint8_t hdr[PAL_HDR_LEN];
  uint8_t setup_bytes[8];
  int32_t status;
  uint32_t resp_len;
  uint32_t cur_seg;
  uint32_t cur_offset;
  uint32_t size;
  uint32_t xfer_length;
  uoipmm_pool *mmblk_id;
  int32_t free_after_send;
  uint32_t num_segs;
  struct libusb_transfer *xfers[PAL_MAX_SEGS];
  struct iovec segs[PAL_MAX_SEGS];
  uint32_t flags;
};

struct pal_pipe_params {
  uint8_t bEndPointAddress;
  uint8_t iso_handle;
  uint8_t bmAttributes;
  uint16_t wMaxPacketSize;
  uint32_t max_concurrent_requests;
  uint32_t bInterval;
};

struct pal_pipe {
  int32_t active;
  uint16_t handle;
  int32_t num_pending;
  uint32_t tail;
  uint32_t head;
  pipe_request reqs[PAL_RING_SLOTS];
  pal_pipe_params params;
  // isochronous state
  std::atomic<int32_t> streaming;
  uint32_t pkt_size;
  uint32_t num_pkts;
  uint32_t blk_size;
  uoipmm_pool iso_pool;
  int32_t iso_pool_ok;
  uoipdev *dev;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // Destroyed on the host's request while requests were still out: freed by
  // whichever thread returns the last one.
  int32_t destroy_pending;
  // The worker is inside a provider cancel call with the mutex released:
  // transfers returned meanwhile are freed once it is back, not under it.
  int32_t cancelling;
  uint32_t num_deferred;
  struct libusb_transfer *deferred[PAL_RING_SLOTS * PAL_MAX_SEGS];
};

static inline bool pal_pipe_is_iso(const pal_pipe *p) {
  return (p->params.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
}

struct msddev {
  pthread_mutex_t mutex;
  uint32_t in_idx;
  uint32_t out_idx;
  int32_t prefetch_active;
  pipe_request *prefetch_data_req;
  pipe_request *prefetch_status_req;
};

enum { PAL_DEV_PLAIN = 0, PAL_DEV_MSD = 1, PAL_DEV_VIDEO_FILTER = 2 };

struct uoipdev {
  uint8_t dev_handle;
  pal_pipe *pipes[PAL_MAX_PIPES];
  uint32_t alt_setting[PAL_MAX_IFACES];
  usbdmux_peripheral *periph;
  connection_handle *conn;
  uoipmm_pool rx_mm_blk;
  uoipmm_pool big_mm_blk;
  pipe_request *cur_req;
  int32_t kind;
  void *kind_ctx;
  pal_context *pal;
  // receive reassembly: a header or whole message split by the transport,
  // and the bytes still to skip of a message that was dropped
  uint8_t *carry;
  uint32_t carry_len;
  uint32_t skip;
  // pipes deleted by the host whose last requests are still out
  std::atomic<int32_t> orphan_pipes;
};

struct pal_context {
  me_iface iface;  // must stay first: the context's address is the table's
  media_interface mi;
  uoipdev *dev_list[MEDIA_MAX_CONNECTIONS];
};

// Set-up and interface.
int palserver_init_interface(me_iface **result, void *owner_ctx);
int palserver_init(pal_context **result);
int palserver_deinit(pal_context *pal);
int palserver_submit_request(me_iface *iface, uoipme_request *req);
int palserver_abort_request(me_iface *iface, uoipme_request *req);
int palserver_register_notifications(me_iface *iface, me_notif_callback cb);
int palserver_destroy_interface(me_iface *iface);

// Ends the PAL server's use of a claimed device, for the provider that is
// about to free its record: a share still waiting for its host is withdrawn;
// a host's data connection is closed and its device context destroyed once
// its transfers have come back. Returns 0 when nothing uses the record any
// more (also when no PAL server is up), -1 when that could not be reached in
// time or is waited for on the PAL server's own worker; the record must then
// stay. Waits at most a few seconds.
int palserver_release_peripheral(usbdmux_peripheral *periph);

// Media binding.
uint32_t palserver_init_media(media_interface *mi, pal_context *pal);
uint32_t palserver_media_init_interface(media_interface *mi);
uint32_t palserver_media_destroy_interface(media_interface *mi);
uint32_t palserver_media_submit_request(media_interface *mi, uoipme_request *req);
uint32_t palserver_media_connect_callback(media_interface *mi, void *a, void *conn, uint32_t l,
                                          uint32_t status);
uint32_t palserver_media_disconnect_callback(media_interface *mi, void *a, void *conn, uint32_t l,
                                             uint32_t status);
uint32_t palserver_media_recv_callback(media_interface *mi, void *sock, void *conn, uint32_t l,
                                       uint32_t status);
uint32_t palserver_media_notification_callback(media_interface *mi, void *notif, void *a,
                                               uint32_t l, uint32_t status);
int palserver_notification(media_interface *mi, uoipme_notification *n);
void paldebug_print_hdr(const uint8_t *msg, uint32_t len);

// Receive path.
int palserver_handle_recv(media_interface *mi, WSK_SOCKET *sock, connection_handle *conn);
int palserver_parse_recv(uoipdev *dev, uint32_t count, struct iovec *blks);
void palserver_consume(uoipdev *dev, const uint8_t *p, uint32_t n);

// Device contexts and pipes.
uoipdev *palserver_uoipdev_create(pal_context *pal, connection_handle *conn);
int palserver_uoipdev_destroy(pal_context *pal, uoipdev *dev);
void palserver_parse_device_configuration(uoipdev *dev);
int palserver_parse_device_configuration_msd(uoipdev *dev);
pal_pipe *palserver_pipe_create(uoipdev *dev, const pal_pipe_params *params);
void palserver_pipe_destroy(uoipdev *dev, pal_pipe *pipe);
int palserver_pipe_destroy_dpc(uoipdev *dev, pal_pipe *pipe);
uint32_t palserver_pipe_index(uint8_t ep_addr);
pipe_request *palserver_pipe_alloc_request(uoipdev *dev, pal_pipe *pipe);
void palserver_pipe_free_request(uoipdev *dev, pal_pipe *pipe, pipe_request *req);
void palserver_pipe_free_pal_pending_req(uoipdev *dev, pal_pipe *pipe, pipe_request *req);
int palserver_allocate_resources(uoipdev *dev, pal_pipe *pipe, pipe_request *req);
void palserver_free_mmblks(uoipdev *dev, pal_pipe *pipe, pipe_request *req);
int palserver_abort_all_transfers(uoipdev *dev, pal_pipe *pipe, void *unused);
int palserver_abort_transfer(uoipdev *dev, pal_pipe *pipe, uint32_t reqid);
int palserver_terminate_all_transfers(uoipdev *dev, pal_pipe *pipe, void *unused);

// Control-plane primitives.
int palserver_process_control(uoipdev *dev, pal_pipe *pipe, pipe_request *req, const uint8_t *msg);

// Transfers and responses.
int palserver_process_ep0(uoipdev *dev, pal_pipe *pipe, pipe_request *req, const uint8_t *msg);
int palserve_ep0_filter(uoipdev *dev, pipe_request *req);
int palserver_process_epX(uoipdev *dev, pal_pipe *pipe, pipe_request *req, const uint8_t *data,
                          uint32_t bytes);
int palserver_submit_epX(uoipdev *dev, pal_pipe *pipe, pipe_request *req);
void palserver_msd_process_bulkout(uoipdev *dev, pal_pipe *out_pipe, pipe_request *cbw);
int palserver_ep0_generate_response(pipe_request *req, int actual, int xfer_status);
int palserver_respond_status(pipe_request *req, uint8_t status);
// Makes the request's header copy at the start of its first segment the
// response: response bit, payload size and status; sets the response length.
void palserver_finish_response(pipe_request *req, uint32_t size, uint8_t status);
int palserver_media_send(pipe_request *req);
void palserver_media_send_complete_callback(media_interface *mi, void *request,
                                            connection_handle *conn, uint32_t bytes,
                                            uint32_t status);
void palserver_ep0_completion_handler(struct libusb_transfer *xfer);
void palserver_epx_bulk_completion_handler(struct libusb_transfer *xfer);
void palserver_epx_intr_completion_handler(struct libusb_transfer *xfer);

// Isochronous IN.
int palserver_isoc_num_pkts(int bInterval);
// Bytes of one packet, the high-bandwidth transactions included.
uint32_t palserver_isoc_pkt_size(uint16_t wMaxPacketSize);
// Bytes of a stream block: response header, packet table and data.
uint64_t palserver_isoc_blk_size(uint32_t num_pkts, uint32_t pkt_size);
// Frees a stream request's transfer and returns its block to the pipe's pool.
void palserver_iso_release_request(pal_pipe *pipe, pipe_request *req);
int palserver_isoc_pipe_init(uoipdev *dev, pal_pipe *pipe);
void palserver_isoc_start_streaming(uoipdev *dev, pal_pipe *pipe);
void palserver_isoc_stop_streaming(uoipdev *dev, pal_pipe *pipe);
void palserver_isoc_pipe_destroy(uoipdev *dev, pal_pipe *pipe);
bool palserver_pipe_quiet_locked(const pal_pipe *pipe);
bool palserver_iso_settle_locked(pal_pipe *pipe);
void palserver_free_orphan_pipe(pal_pipe *pipe);
void palserver_free_pipe_memory(pal_pipe *pipe);
void palserver_cancel_xfers_locked(uoipdev *dev, pal_pipe *pipe, pipe_request *req);
