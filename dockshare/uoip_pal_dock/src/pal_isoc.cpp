// Isochronous IN streaming: four transfers kept at the device, each finished
// transfer sent to the host unasked and resubmitted once it has gone out.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "dbg_printf.h"
#include "pal_server.h"
#include "uoip_time.h"

#define PLOG(level, ...) dbg_printf((level), UOIP_DBG_PAL, __VA_ARGS__)
#define ISO_REQS 4

static std::atomic<uint32_t> g_iso_reqid{0};  // shared by every isochronous response

int palserver_isoc_num_pkts(int bInterval) {
  if (bInterval < 0) return -1;
  if (bInterval == 0 || bInterval > 8) return 0;
  return 16000 / (125 << (bInterval - 1));
}

uint32_t palserver_isoc_pkt_size(uint16_t wMaxPacketSize) {
  return (wMaxPacketSize & 0x7FFu) * (((wMaxPacketSize >> 11) & 3u) + 1u);
}

// A stream block holds the response header and the packet table (a count
// word, then one entry a packet), then the transfer's data, which the
// response moves down behind the table.
static uint32_t iso_table_len(uint32_t num_pkts) { return 4 * (num_pkts + 1); }
static uint32_t iso_data_offset(uint32_t num_pkts) { return PAL_HDR_LEN + iso_table_len(num_pkts); }

uint64_t palserver_isoc_blk_size(uint32_t num_pkts, uint32_t pkt_size) {
  return iso_data_offset(num_pkts) + uint64_t(num_pkts) * pkt_size;
}

int palserver_isoc_pipe_init(uoipdev *dev, pal_pipe *pipe) {
  (void)dev;
  pipe->params.max_concurrent_requests = ISO_REQS;
  pipe->pkt_size = palserver_isoc_pkt_size(pipe->params.wMaxPacketSize);
  int n = palserver_isoc_num_pkts(int(pipe->params.bInterval));
  pipe->num_pkts = n > 0 ? uint32_t(n) : 0;
  pipe->blk_size = uint32_t(palserver_isoc_blk_size(pipe->num_pkts, pipe->pkt_size));
  PLOG(3, "ISOC PKT SIZE:%d\n", pipe->pkt_size);
  PLOG(3, "ISOC BINTERVAL:%d\n", pipe->params.bInterval);
  PLOG(3, "ISOC PKT COUNT:%d\n", pipe->num_pkts);
  PLOG(3, "isopipe size: %d numpkts: %d mmblk: %d \n", pipe->pkt_size, pipe->num_pkts, pipe->blk_size);
  int r = pipe->num_pkts ? uoipmm_init(&pipe->iso_pool, pipe->blk_size, ISO_REQS) : -1;
  pipe->iso_pool_ok = r == 0;
  PLOG(3, "%s retval %d \n", __func__, r);
  return r;
}

static void iso_in_completion(struct libusb_transfer *xfer);
static void iso_send_complete(media_interface *mi, void *request, connection_handle *conn, uint32_t bytes,
                              uint32_t status);

void palserver_iso_release_request(pal_pipe *pipe, pipe_request *req) {
  const usbd_xfer_ops *ops = pipe->dev->periph ? pipe->dev->periph->ops : nullptr;
  if (req->xfers[0] && ops && ops->fp_free_xfer) ops->fp_free_xfer(req->xfers[0]);
  req->xfers[0] = nullptr;
  if (req->num_segs && pipe->iso_pool_ok) uoipmm_free_blk_array(&pipe->iso_pool, req->segs, req->num_segs);
  req->num_segs = 0;
}

// A stream request that does not go to the device now gives back its
// transfer and block at once: no completion will return them, and a free
// slot owns nothing that a later taker could overwrite. Caller holds the
// pipe mutex.
static void drop_stream_request_locked(pal_pipe *pipe, pipe_request *req) {
  req->status = PIPE_REQUEST_STATUS_FREE;
  palserver_iso_release_request(pipe, req);
}

// The request leaves the stream, its transfer and block kept for the next
// start or the pipe's release; a stop waiting for the stream's transfers
// is woken, and a pipe the host deleted is freed once nothing of it is out.
static void end_stream_request(pal_pipe *pipe, pipe_request *req) {
  pthread_mutex_lock(&pipe->mutex);
  req->status = PIPE_REQUEST_STATUS_FREE;
  if (pipe->num_pending == 0) pthread_cond_broadcast(&pipe->cond);
  bool free_now = palserver_iso_settle_locked(pipe);
  pthread_mutex_unlock(&pipe->mutex);
  if (free_now) palserver_free_orphan_pipe(pipe);
}

static int submit_iso(pipe_request *req) {
  pal_pipe *pipe = req->pipe;
  uoipdev *dev = pipe->dev;
  int r = 0;
  pthread_mutex_lock(&pipe->mutex);
  if (pipe->active) {
    struct libusb_transfer *x = req->xfers[0];
    uint8_t *buf = static_cast<uint8_t *>(req->segs[0].iov_base) + iso_data_offset(pipe->num_pkts);
    libusb_fill_iso_transfer(x, dev->periph->handle, pipe->params.bEndPointAddress, buf, int(req->xfer_length),
                             int(pipe->num_pkts), iso_in_completion, req, 5000);
    libusb_set_iso_packet_lengths(x, pipe->pkt_size);
    r = dev->periph->ops->fp_submit_xfer(x);
    if (r < 0) {
      fprintf(stderr, "fp_submit_xfer ISO failed %d \n", r);
      drop_stream_request_locked(pipe, req);
      pipe->active = 0;
    } else {
      req->status = PIPE_REQUEST_STATUS_SUBMITTED;
      pipe->num_pending++;
    }
  } else {
    drop_stream_request_locked(pipe, req);
  }
  if (pipe->num_pending == 0 && !pipe->active) {
    PLOG(3, "%s: notify ME device gone event \n", __func__);
    pthread_cond_broadcast(&pipe->cond);
  }
  bool free_now = palserver_iso_settle_locked(pipe);
  pthread_mutex_unlock(&pipe->mutex);
  if (free_now) palserver_free_orphan_pipe(pipe);
  return r;
}

static int iso_generate_response(struct libusb_transfer *xfer, pipe_request *req) {
  pal_pipe *pipe = req->pipe;
  uint8_t *blk = static_cast<uint8_t *>(req->segs[0].iov_base);
  uint32_t n = pipe->num_pkts;
  memset(blk, 0, iso_data_offset(n));
  blk[0] = PAL_PTYPE_DATA | PAL_PTYPE_RESPONSE | PAL_PTYPE_ISOC_IN;
  pal_put16(blk + 2, pipe->handle);
  pal_hdr_set_reqid(blk, uint8_t(g_iso_reqid.fetch_add(1)));
  uint32_t size = iso_table_len(n);
  pal_put16(blk + PAL_HDR_LEN + 2, uint16_t(n));
  const uint8_t *src = blk + iso_data_offset(n);
  uint8_t *dst = blk + PAL_HDR_LEN + size;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t len = xfer->iso_packet_desc[i].actual_length;
    if (len > pipe->pkt_size) len = pipe->pkt_size;
    uint8_t *e = blk + PAL_HDR_LEN + 4 + 4 * i;
    e[0] = uint8_t(len);
    e[1] = uint8_t(len >> 8);
    e[2] = uint8_t(len >> 16);
    if (len) {
      memmove(dst, src + i * pipe->pkt_size, len);
      dst += len;
      size += len;
    }
  }
  pal_hdr_set_size(blk, size);
  req->resp_len = PAL_HDR_LEN + size;
  PLOG(5, "###ISOC:HL:%04x\tEP:%02x\tPK:%d\tLN:%d###\n", pipe->handle, pipe->params.bEndPointAddress, n, size);
  struct iovec d = {blk, req->resp_len};
  connection_handle *conn = pipe->dev->conn;
  if (media_send(conn->pMediaInterface, conn, &d, 1, req, iso_send_complete) != STATUS_PENDING) {
    fprintf(stderr, "%s media_send failed \n", "palserver_iso_in_generate_response");
    return -1;
  }
  return 0;
}

static void iso_in_completion(struct libusb_transfer *xfer) {
  pipe_request *req = static_cast<pipe_request *>(xfer->user_data);
  pal_pipe *pipe = req->pipe;
  bool gone = xfer->status == LIBUSB_TRANSFER_NO_DEVICE;
  pthread_mutex_lock(&pipe->mutex);
  // Held in "being sent" until its fate is known, so the pipe stays alive.
  req->status = PIPE_REQUEST_STATUS_PENDING_MEDIA;
  pipe->num_pending--;
  pthread_mutex_unlock(&pipe->mutex);
  if (pipe->streaming.load() && xfer->status == LIBUSB_TRANSFER_CANCELLED) {
    // The host aborted this transfer: nothing of it is sent (its block may
    // still hold the last response built from it in place); it is
    // submitted again and the stream goes on.
    submit_iso(req);
    return;
  }
  if (pipe->streaming.load() && !gone && iso_generate_response(xfer, req) == 0) return;
  end_stream_request(pipe, req);
}

static void iso_send_complete(media_interface *, void *request, connection_handle *, uint32_t, uint32_t status) {
  pipe_request *req = static_cast<pipe_request *>(request);
  pal_pipe *pipe = req->pipe;
  if (status == STATUS_PIPE_DISCONNECTED) {
    PLOG(5, "OOPS....streaming disconnected\n");
    end_stream_request(pipe, req);
    return;
  }
  if (status == STATUS_UNSUCCESSFUL) {
    PLOG(3, "%s: handle media send time out case\n", __func__);
    pthread_mutex_lock(&pipe->mutex);
    pipe->active = 0;
    pthread_mutex_unlock(&pipe->mutex);
  }
  if (pipe->streaming.load())
    submit_iso(req);
  else
    end_stream_request(pipe, req);
}

static void release_stream(pal_pipe *pipe) {
  for (int i = 0; i < ISO_REQS; ++i) palserver_iso_release_request(pipe, &pipe->reqs[i]);
}

void palserver_isoc_start_streaming(uoipdev *dev, pal_pipe *pipe) {
  PLOG(3, "start ISOC streaming.....\n %s dev %p pipe %p\n", __func__, (void *)dev, (void *)pipe);
  pthread_mutex_lock(&pipe->mutex);
  int32_t pending = pipe->num_pending;
  // Nothing at the device and no response of an earlier stream going out.
  bool quiet = palserver_pipe_quiet_locked(pipe);
  pthread_mutex_unlock(&pipe->mutex);
  if (!quiet) {
    fprintf(stderr, " stream start error num_pending %d \n", pending);
    return;
  }
  if (!pipe->iso_pool_ok || !dev->periph || !dev->periph->ops) return;
  const usbd_xfer_ops *ops = dev->periph->ops;
  // A stop that ended with responses still being sent kept the stream's
  // transfers and blocks; nothing of it is out now, so they go first.
  release_stream(pipe);
  int prepared = 0;
  for (int i = 0; i < ISO_REQS; ++i) {
    pipe_request *r = &pipe->reqs[i];
    r->xfers[0] = ops->fp_alloc_xfer(int(pipe->num_pkts));
    if (!r->xfers[0]) {
      fprintf(stderr, "cannot allocate libusb transfer for ISO \n");
      break;
    }
    if (uoipmm_alloc_blks(&pipe->iso_pool, r->segs, 1) != 0) {
      fprintf(stderr, "cannot allocate iovs for ISO \n");
      break;
    }
    r->num_segs = 1;
    r->xfer_length = pipe->pkt_size * pipe->num_pkts;
    prepared++;
  }
  if (prepared < ISO_REQS) {
    fprintf(stderr, "stream start error insufficient memory %d \n", prepared);
    release_stream(pipe);
    return;
  }
  pipe->streaming.store(1);
  for (int i = 0; i < ISO_REQS; ++i) submit_iso(&pipe->reqs[i]);
}

void palserver_isoc_stop_streaming(uoipdev *dev, pal_pipe *pipe) {
  PLOG(3, "stop ISOC streaming.....\n %s dev %p pipe %p\n", __func__, (void *)dev, (void *)pipe);
  pipe->streaming.store(0);
  pthread_mutex_lock(&pipe->mutex);
  pipe->active = 0;
  for (int i = 0; i < ISO_REQS; ++i)
    if (pipe->reqs[i].status == PIPE_REQUEST_STATUS_SUBMITTED)
      palserver_cancel_xfers_locked(dev, pipe, &pipe->reqs[i]);
  // Wait for the cancelled transfers and for responses still being sent;
  // the latter are sent by the worker, which is this thread, so only the
  // transfers at the device are waited for.
  struct timespec ts;
  uoip_deadline_in(&ts, CLOCK_REALTIME, 5000);  // the pipe's condition is on the realtime clock
  PLOG(3, "%s:ISOC Pending before wait:%d\n", __func__, pipe->num_pending);
  while (pipe->num_pending > 0)
    if (pthread_cond_timedwait(&pipe->cond, &pipe->mutex, &ts) == ETIMEDOUT) break;
  PLOG(3, "%s:ISOC Pending After wait:%d\n", __func__, pipe->num_pending);
  bool all_back = palserver_pipe_quiet_locked(pipe);
  pthread_mutex_unlock(&pipe->mutex);
  // Transfers still out keep their memory until they come back (the pipe's
  // own release then frees it).
  if (all_back) release_stream(pipe);
}

void palserver_isoc_pipe_destroy(uoipdev *dev, pal_pipe *pipe) {
  PLOG(3, "++%s \n", __func__);
  if (pipe->streaming.load()) palserver_isoc_stop_streaming(dev, pipe);
  PLOG(3, "--%s \n", __func__);
}
