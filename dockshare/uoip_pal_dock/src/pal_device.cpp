// Device contexts and their pipes: request slots, cancelling, creating and
// destroying pipes, and a data connection's device context from its match
// to its last returned transfer.
#include <stdio.h>
#include <new>
#include <stdlib.h>
#include <string.h>

#include "dbg_printf.h"
#include "muxfilter.h"
#include "pal_server.h"
#include "uoip_assert.h"

#define PLOG(level, ...) dbg_printf((level), UOIP_DBG_PAL, __VA_ARGS__)

uint32_t palserver_pipe_index(uint8_t ep_addr) {
  return (ep_addr & 0x0F) + ((ep_addr & 0x80) ? 16u : 0u);
}

// ---- request slots ----

pipe_request *palserver_pipe_alloc_request(uoipdev *dev, pal_pipe *pipe) {
  (void)dev;
  pipe_request *req = nullptr;
  pthread_mutex_lock(&pipe->mutex);
  uint32_t max = pipe->params.max_concurrent_requests;
  if (pipe->num_pending >= int32_t(max)) {
    PLOG(1, "%s: allocate req fail, pending req is max is \n", __func__);
  } else {
    // Requests finish out of order: any free slot will do, not only the
    // one at the head of the ring.
    for (uint32_t i = 0; i < max; ++i) {
      pipe_request *r = &pipe->reqs[(pipe->head + i) & (max - 1)];
      if (r->status == PIPE_REQUEST_STATUS_FREE) {
        req = r;
        break;
      }
    }
    if (req) {
      pipe->head++;
      pipe->num_pending++;
      req->flags = 0;
      req->status = PIPE_REQUEST_STATUS_TAKEN;
      req->cur_seg = 0;
      req->cur_offset = 0;
      req->num_segs = 0;
      req->resp_len = 0;
      req->free_after_send = 1;
      memset(req->xfers, 0, sizeof req->xfers);
    }
  }
  pthread_mutex_unlock(&pipe->mutex);
  return req;
}

void palserver_free_pipe_memory(pal_pipe *pipe) {
  if (pal_pipe_is_iso(pipe))
    for (int i = 0; i < PAL_RING_SLOTS; ++i) palserver_iso_release_request(pipe, &pipe->reqs[i]);
  if (pipe->iso_pool_ok) uoipmm_destroy(&pipe->iso_pool);
  pthread_cond_destroy(&pipe->cond);
  pthread_mutex_destroy(&pipe->mutex);
  pipe->~pal_pipe();
  free(pipe);
}

// Nothing of the pipe is out: no transfer at the device, no response of
// an isochronous stream waiting to be sent. Caller holds the pipe mutex.
bool palserver_pipe_quiet_locked(const pal_pipe *pipe) {
  if (pipe->num_pending != 0) return false;
  if (pal_pipe_is_iso(pipe))
    for (int i = 0; i < PAL_RING_SLOTS; ++i)
      if (pipe->reqs[i].status == PIPE_REQUEST_STATUS_PENDING_MEDIA) return false;
  return true;
}

// An isochronous pipe deleted by the host is freed by the completion or send
// that leaves it quiet. Called with the pipe mutex held, at the end of the
// section that changed a request's state: true means the caller frees the
// pipe (palserver_free_orphan_pipe) after unlocking and touches it no more.
bool palserver_iso_settle_locked(pal_pipe *pipe) {
  if (pipe->destroy_pending != 1 || !palserver_pipe_quiet_locked(pipe)) return false;
  pipe->destroy_pending = 2;
  return true;
}

// Frees a pipe the host deleted while requests were still out, once the
// last has come back.
void palserver_free_orphan_pipe(pal_pipe *pipe) {
  uoipdev *dev = pipe->dev;
  palserver_free_pipe_memory(pipe);
  dev->orphan_pipes.fetch_sub(1);
}

// Caller holds the pipe mutex. Returns true when the pipe, deleted by the
// host earlier, must now be freed (after the mutex is released).
static bool release_locked(uoipdev *dev, pal_pipe *pipe, pipe_request *req) {
  const usbd_xfer_ops *ops = dev->periph ? dev->periph->ops : nullptr;
  for (uint32_t i = 0; i < PAL_MAX_SEGS; ++i) {
    if (req->xfers[i]) {
      if (pipe->cancelling && pipe->num_deferred < PAL_RING_SLOTS * PAL_MAX_SEGS)
        pipe->deferred[pipe->num_deferred++] = req->xfers[i];
      else if (ops && ops->fp_free_xfer)
        ops->fp_free_xfer(req->xfers[i]);
      req->xfers[i] = nullptr;
    }
  }
  if (req->num_segs && req->mmblk_id) uoipmm_free_blk_array(req->mmblk_id, req->segs, req->num_segs);
  req->num_segs = 0;
  req->mmblk_id = nullptr;
  req->status = PIPE_REQUEST_STATUS_FREE;
  req->flags = 0;
  if (pipe->num_pending > 0) pipe->num_pending--;
  pipe->tail++;
  if (pipe->num_pending == 0) {
    if (!pipe->active) pthread_cond_broadcast(&pipe->cond);
    if (pipe->destroy_pending) return true;
  }
  return false;
}

void palserver_pipe_free_request(uoipdev *dev, pal_pipe *pipe, pipe_request *req) {
  pthread_mutex_lock(&pipe->mutex);
  if (req->status == PIPE_REQUEST_STATUS_FREE) {
    PLOG(1, "%s: double free req %p happen, may due to LIBUSB BUG\n", __func__, (void *)req);
    pthread_mutex_unlock(&pipe->mutex);
    return;
  }
  bool free_pipe = release_locked(dev, pipe, req);
  pthread_mutex_unlock(&pipe->mutex);
  if (free_pipe) {
    PLOG(3, "%s:free ep 0x%x\n", __func__, pipe->params.bEndPointAddress);
    palserver_free_orphan_pipe(pipe);
  }
}

void palserver_pipe_free_pal_pending_req(uoipdev *dev, pal_pipe *pipe, pipe_request *req) {
  if (req->status != PIPE_REQUEST_STATUS_MSD_PENDING_FOR_REQEST &&
      req->status != PIPE_REQUEST_STATUS_MSD_GATHER_SEGMENT)
    return;
  PLOG(5, "%s free transfer with status %s\n", __func__,
       req->status == PIPE_REQUEST_STATUS_MSD_PENDING_FOR_REQEST
           ? "PIPE_REQUEST_STATUS_MSD_PENDING_FOR_REQEST"
           : "PIPE_REQUEST_STATUS_MSD_GATHER_SEGMENT");
  if (dev->cur_req == req) dev->cur_req = nullptr;
  msddev *msd = dev->kind == PAL_DEV_MSD ? static_cast<msddev *>(dev->kind_ctx) : nullptr;
  if (msd) {
    pthread_mutex_lock(&msd->mutex);
    if (msd->prefetch_data_req == req) msd->prefetch_data_req = nullptr;
    if (msd->prefetch_status_req == req) msd->prefetch_status_req = nullptr;
    if (!msd->prefetch_data_req && !msd->prefetch_status_req) msd->prefetch_active = 0;
    pthread_mutex_unlock(&msd->mutex);
  }
  release_locked(dev, pipe, req);  // the caller frees an orphaned pipe
}

int palserver_allocate_resources(uoipdev *dev, pal_pipe *pipe, pipe_request *req) {
  (void)pipe;
  uint32_t n = (req->xfer_length + PAL_SEG_DATA - 1) / PAL_SEG_DATA;
  if (n == 0) n = 1;
  if (n > PAL_MAX_SEGS || uoipmm_alloc_blks(&dev->big_mm_blk, req->segs, n) != 0) {
    fprintf(stderr, "cannot allocate iovs num_segs %d \n", n);
    return -1;
  }
  req->num_segs = n;
  req->mmblk_id = &dev->big_mm_blk;
  for (uint32_t i = 0; i < n; ++i) req->segs[i].iov_len = PAL_SEG_SIZE;
  return 0;
}

void palserver_free_mmblks(uoipdev *dev, pal_pipe *pipe, pipe_request *req) {
  (void)pipe;
  PLOG(5, "%s: mmblk_id is %d\n", __func__, req->mmblk_id == &dev->big_mm_blk ? 1 : 0);
  if (req->num_segs && req->mmblk_id) uoipmm_free_blk_array(req->mmblk_id, req->segs, req->num_segs);
  req->num_segs = 0;
}

// ---- cancelling ----

// Caller holds the pipe mutex. It is released around each provider cancel
// call: a provider may complete the transfer inside the call, and the
// completion takes the same mutex. Transfers that a completion returns
// meanwhile stay allocated until every cancel call is over, so none of
// them is freed under a cancel that still uses it.
void palserver_cancel_xfers_locked(uoipdev *dev, pal_pipe *pipe, pipe_request *req) {
  const usbd_xfer_ops *ops = dev->periph ? dev->periph->ops : nullptr;
  if (!ops || !ops->fp_cancel_xfer) return;
  struct libusb_transfer *xs[PAL_MAX_SEGS];
  uint32_t n = 0;
  for (uint32_t i = 0; i < PAL_MAX_SEGS; ++i)
    if (req->xfers[i]) xs[n++] = req->xfers[i];
  if (n == 0) return;
  pipe->cancelling++;
  pthread_mutex_unlock(&pipe->mutex);
  for (uint32_t i = 0; i < n; ++i) ops->fp_cancel_xfer(xs[i]);
  pthread_mutex_lock(&pipe->mutex);
  if (--pipe->cancelling > 0) return;
  for (uint32_t i = 0; i < pipe->num_deferred; ++i)
    if (ops->fp_free_xfer) ops->fp_free_xfer(pipe->deferred[i]);
  pipe->num_deferred = 0;
}

int palserver_abort_all_transfers(uoipdev *dev, pal_pipe *pipe, void *) {
  PLOG(4, "abort %02x\n", pipe->params.bEndPointAddress);
  pthread_mutex_lock(&pipe->mutex);
  // Every busy slot, wherever it lies in the ring.
  for (uint32_t i = 0; i < PAL_RING_SLOTS; ++i)
    if (pipe->reqs[i].status == PIPE_REQUEST_STATUS_SUBMITTED)
      palserver_cancel_xfers_locked(dev, pipe, &pipe->reqs[i]);
  pthread_mutex_unlock(&pipe->mutex);
  return 0;
}

int palserver_abort_transfer(uoipdev *dev, pal_pipe *pipe, uint32_t reqid) {
  pthread_mutex_lock(&pipe->mutex);
  for (uint32_t i = 0; i < PAL_RING_SLOTS; ++i) {
    pipe_request *r = &pipe->reqs[i];
    if (r->status == PIPE_REQUEST_STATUS_SUBMITTED && pal_hdr_reqid(r->hdr) == reqid) {
      palserver_cancel_xfers_locked(dev, pipe, r);
      break;
    }
  }
  pthread_mutex_unlock(&pipe->mutex);
  return 0;
}

// Marks the pipe inactive, cancels what is at the device and returns what
// waits for the host. Caller must free the pipe if the result says so.
static int terminate_locked(uoipdev *dev, pal_pipe *pipe) {
  pipe->active = 0;
  for (uint32_t i = 0; i < PAL_RING_SLOTS; ++i) {
    pipe_request *r = &pipe->reqs[i];
    if (r->status == PIPE_REQUEST_STATUS_SUBMITTED) palserver_cancel_xfers_locked(dev, pipe, r);
    else palserver_pipe_free_pal_pending_req(dev, pipe, r);
  }
  return pipe->num_pending;
}

int palserver_terminate_all_transfers(uoipdev *dev, pal_pipe *pipe, void *) {
  pthread_mutex_lock(&pipe->mutex);
  int pending = terminate_locked(dev, pipe);
  pthread_mutex_unlock(&pipe->mutex);
  if (pending) {
    PLOG(3, "%s: pending transfer number is %d\n", __func__, pending);
    return 1;
  }
  return 0;
}

// ---- pipes ----

pal_pipe *palserver_pipe_create(uoipdev *dev, const pal_pipe_params *params) {
  const usbd_xfer_ops *ops = dev->periph ? dev->periph->ops : nullptr;
  if (ops && ops->fp_create_pipe) {
    int r = ops->fp_create_pipe(dev->periph, params->bEndPointAddress, params->bmAttributes,
                                params->wMaxPacketSize);
    if (r != 0) {
      PLOG(1, "%s:fp_create_pipe fail ret %d\n", __func__, r);
      return nullptr;
    }
  }
  uint32_t idx = palserver_pipe_index(params->bEndPointAddress);
  if (idx >= PAL_MAX_PIPES || idx == 16 || dev->pipes[idx]) return nullptr;
  void *mem = calloc(1, sizeof(pal_pipe));
  if (!mem) {
    PLOG(1, "%s:allocate pipe fail\n", __func__);
    return nullptr;
  }
  pal_pipe *pipe = new (mem) pal_pipe();
  pipe->params = *params;
  pipe->dev = dev;
  pipe->handle = uint16_t((dev->dev_handle << 8) | idx);
  for (int i = 0; i < PAL_RING_SLOTS; ++i) pipe->reqs[i].pipe = pipe;
  pthread_mutex_init(&pipe->mutex, nullptr);
  pthread_cond_init(&pipe->cond, nullptr);
  if (pal_pipe_is_iso(pipe)) {
    pipe->handle = uint16_t((params->iso_handle << 8) | idx);
    int r = palserver_isoc_pipe_init(dev, pipe);
    if (r != 0) PLOG(1, "%s:palserver_isoc_pipe_init fail %d\n", __func__, r);
  }
  pipe->active = 1;
  dev->pipes[idx] = pipe;
  PLOG(3, "%s bEpAddr: %02x bmAttr: %02x max_pkt: %d max_concurrent_requests %d \n", __func__,
       params->bEndPointAddress, params->bmAttributes, params->wMaxPacketSize,
       params->max_concurrent_requests);
  return pipe;
}

static int create_control_pipe(uoipdev *dev) {
  pal_pipe_params p;
  memset(&p, 0, sizeof p);
  p.bEndPointAddress = 0;
  p.bmAttributes = 0;
  p.wMaxPacketSize = 64;
  p.max_concurrent_requests = 2;
  pal_pipe *pipe = palserver_pipe_create(dev, &p);
  if (!pipe) return -1;
  PLOG(3, "%s handle %d \n", "palserver_create_control_pipe", pipe->handle);
  return 0;
}

// Tells the provider the endpoint's pipe is gone.
static void provider_destroy_pipe(uoipdev *dev, pal_pipe *pipe) {
  const usbd_xfer_ops *ops = dev->periph ? dev->periph->ops : nullptr;
  if (ops && ops->fp_destroy_pipe)
    ops->fp_destroy_pipe(dev->periph, pipe->params.bEndPointAddress, pipe->params.bmAttributes,
                         pipe->params.wMaxPacketSize);
}

// Frees the pipe now when nothing is out, else leaves that to the thread
// that returns its last request. Caller has removed it from the table.
static void destroy_or_orphan(uoipdev *dev, pal_pipe *pipe) {
  provider_destroy_pipe(dev, pipe);
  pthread_mutex_lock(&pipe->mutex);
  bool now = palserver_pipe_quiet_locked(pipe);
  if (!now) {
    pipe->destroy_pending = 1;
    dev->orphan_pipes.fetch_add(1);
  }
  pthread_mutex_unlock(&pipe->mutex);
  if (now) {
    PLOG(3, "%s:free ep 0x%x\n", __func__, pipe->params.bEndPointAddress);
    palserver_free_pipe_memory(pipe);
  }
}

void palserver_pipe_destroy(uoipdev *dev, pal_pipe *pipe) {
  PLOG(4, "++%s ep %02x \n", __func__, pipe->params.bEndPointAddress);
  uint32_t idx = palserver_pipe_index(pipe->params.bEndPointAddress);
  if (pal_pipe_is_iso(pipe)) palserver_isoc_pipe_destroy(dev, pipe);
  pthread_mutex_lock(&pipe->mutex);
  terminate_locked(dev, pipe);
  pthread_mutex_unlock(&pipe->mutex);
  if (idx < PAL_MAX_PIPES && dev->pipes[idx] == pipe) dev->pipes[idx] = nullptr;
  destroy_or_orphan(dev, pipe);
}

int palserver_pipe_destroy_dpc(uoipdev *dev, pal_pipe *pipe) {
  PLOG(4, "++%s ep %02x \n", __func__, pipe->params.bEndPointAddress);
  int pending;
  if (pal_pipe_is_iso(pipe)) {
    palserver_isoc_pipe_destroy(dev, pipe);
    pthread_mutex_lock(&pipe->mutex);
    terminate_locked(dev, pipe);
    pending = !palserver_pipe_quiet_locked(pipe);
    pthread_mutex_unlock(&pipe->mutex);
  } else {
    pending = palserver_terminate_all_transfers(dev, pipe, nullptr);
  }
  provider_destroy_pipe(dev, pipe);
  if (pending) return 1;
  PLOG(3, "%s: all pending transfer abort successfully, free ep 0x%x memory\n", __func__,
       pipe->params.bEndPointAddress);
  palserver_free_pipe_memory(pipe);
  return 0;
}

// ---- device contexts ----

int palserver_parse_device_configuration_msd(uoipdev *dev) {
  const libusb_config_descriptor *cfg = dev->periph ? dev->periph->config : nullptr;
  if (!cfg || cfg->bNumInterfaces != 1 || cfg->interface[0].num_altsetting != 1) return 0;
  const libusb_interface_descriptor *alt = &cfg->interface[0].altsetting[0];
  if (alt->bInterfaceClass != 8 || alt->bInterfaceSubClass != 6 || alt->bInterfaceProtocol != 0x50)
    return 0;
  int in_idx = -1, out_idx = -1;
  for (int e = 0; e < alt->bNumEndpoints; ++e) {
    const libusb_endpoint_descriptor *ep = &alt->endpoint[e];
    if ((ep->bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
    if (ep->bEndpointAddress & 0x80) in_idx = int(palserver_pipe_index(ep->bEndpointAddress));
    else out_idx = int(palserver_pipe_index(ep->bEndpointAddress));
  }
  if (in_idx < 0 || out_idx < 0) return 0;
  msddev *msd = static_cast<msddev *>(calloc(1, sizeof(msddev)));
  if (!msd) {
    fprintf(stderr, "Cannot allocate memory for MSD device \n");
    return 0;
  }
  pthread_mutex_init(&msd->mutex, nullptr);
  msd->in_idx = uint32_t(in_idx);
  msd->out_idx = uint32_t(out_idx);
  dev->kind_ctx = msd;
  dev->kind = PAL_DEV_MSD;
  PLOG(3, "Mass Storage Device inidx: %d outidx: %d \n", in_idx, out_idx);
  return 1;
}

static void free_kind_ctx(uoipdev *dev) {
  if (dev->kind == PAL_DEV_MSD && dev->kind_ctx) {
    msddev *msd = static_cast<msddev *>(dev->kind_ctx);
    pthread_mutex_destroy(&msd->mutex);
    free(msd);
  } else if (dev->kind == PAL_DEV_VIDEO_FILTER) {
    free(dev->kind_ctx);
  }
  dev->kind_ctx = nullptr;
}

void palserver_parse_device_configuration(uoipdev *dev) {
  dev->kind = PAL_DEV_PLAIN;
  palserver_parse_device_configuration_msd(dev);
  usbdmux_peripheral *p = dev->periph;
  // The filter reads the camera's descriptors through libusb: a device of
  // another provider (the virtual webcam) is never filtered.
  bool libusb_device = p && p->ops && p->ops->fp_submit_xfer == libusb_submit_transfer;
  if (libusb_device && muxfilter_match_vid_pid(p->id.vid, p->id.pid) == 0) {
    muxfilter_device *f = muxfilter_create_device(p->handle, p->id.vid, p->id.pid);
    if (f) {
      free_kind_ctx(dev);
      dev->kind_ctx = f;
      dev->kind = PAL_DEV_VIDEO_FILTER;
    }
  }
}

static void free_dev(uoipdev *dev) {
  uoipmm_destroy(&dev->rx_mm_blk);
  uoipmm_destroy(&dev->big_mm_blk);
  free_kind_ctx(dev);
  free(dev->carry);
  dev->~uoipdev();
  free(dev);
}

uoipdev *palserver_uoipdev_create(pal_context *pal, connection_handle *conn) {
  UOIP_ASSERT(conn->idx >= 0 && conn->idx < MEDIA_MAX_CONNECTIONS);
  UOIP_ASSERT(pal->dev_list[conn->idx] == nullptr);
  void *mem = calloc(1, sizeof(uoipdev));
  if (!mem) return nullptr;
  uoipdev *dev = new (mem) uoipdev();
  dev->periph = conn->device;
  dev->conn = conn;
  dev->pal = pal;
  dev->dev_handle = uint8_t(conn->idx + 1);
  if (dev->periph)
    PLOG(3, "%s:bus_id %d device_id %d PID %04x VID %04x connection id %d\n", __func__,
         dev->periph->id.bus_no, dev->periph->id.dev_addr, dev->periph->id.pid, dev->periph->id.vid,
         conn->idx);
  dev->carry = static_cast<uint8_t *>(malloc(PAL_CARRY_MAX));
  bool ok = dev->carry != nullptr;
  if (ok && uoipmm_init(&dev->rx_mm_blk, PAL_SEG_SIZE, PAL_POOL_BLKS) != 0) {
    fprintf(stderr, "uoipmm_init for rx_mm_blk failed \n");
    ok = false;
  }
  if (ok && uoipmm_init(&dev->big_mm_blk, PAL_SEG_SIZE, PAL_POOL_BLKS) != 0) {
    fprintf(stderr, "uoipmm_init for big_mm_blk failed \n");
    uoipmm_destroy(&dev->rx_mm_blk);
    ok = false;
  }
  if (!ok) {
    free(dev->carry);
    free(dev);
    return nullptr;
  }
  palserver_parse_device_configuration(dev);
  if (create_control_pipe(dev) != 0) {
    fprintf(stderr, "palserver_create_control_pipe failed \n");
    free_dev(dev);
    return nullptr;
  }
  conn->pDevContext = dev;
  conn->pMediaInterface = &pal->mi;
  pal->dev_list[conn->idx] = dev;
  return dev;
}

int palserver_uoipdev_destroy(pal_context *pal, uoipdev *dev) {
  int idx = dev->conn->idx;
  UOIP_ASSERT(pal->dev_list[idx] == dev);
  bool kept = false;
  for (uint32_t i = 0; i < PAL_MAX_PIPES; ++i) {
    pal_pipe *pipe = dev->pipes[i];
    if (!pipe) continue;
    if (palserver_pipe_destroy_dpc(dev, pipe) == 1) kept = true;
    else dev->pipes[i] = nullptr;
  }
  dev->cur_req = nullptr;
  if (kept || dev->orphan_pipes.load() > 0) return 1;
  PLOG(3, "%s: free dev memory\n", __func__);
  pal->dev_list[idx] = nullptr;
  dev->conn->pDevContext = nullptr;
  free_dev(dev);
  return 0;
}
