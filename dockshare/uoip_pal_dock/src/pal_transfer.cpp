// Data-plane transfers: control, bulk and interrupt submissions, their
// completions, responses, and the mass-storage read prefetch.
#include <stdio.h>
#include <string.h>

#include "dbg_printf.h"
#include "muxfilter.h"
#include "pal_server.h"

// Turns host messages into libusb transfers and sends the results back over the media connection.
// Control messages enter at palserver_process_ep0, which answers them locally or submits them;
// bulk and interrupt traffic enters at palserver_process_epX. Completions on the USB event thread
// build an answer with palserver_ep0_generate_response whatever the endpoint, park a prefetched
// transfer the host has not asked for, or free the request when the pipe is dead. A request's
// first segment serves as both transfer buffer and response message. The pipe mutex guards the
// pipe's active flag, the msd mutex the prefetch state.
#define PLOG(level, ...) dbg_printf((level), UOIP_DBG_PAL, __VA_ARGS__)

// Null when the device has no peripheral attached, so callers test the result before they look up
// an operation.
static const usbd_xfer_ops *ops_of(uoipdev *dev) { return dev->periph ? dev->periph->ops : nullptr; }

// Endpoint 0 carries both directions under one address, so there the direction comes from bit 7 of
// the first setup byte. Address 0x81 is IN at once; address 0x00 with a setup byte of 0x80 is IN
// too, and with 0x21 it is OUT.
static bool is_in_request(const pipe_request *req) {
  const pal_pipe *pipe = req->pipe;
  if (pipe->params.bEndPointAddress & 0x80) return true;
  return palserver_pipe_index(pipe->params.bEndPointAddress) == 0 && (req->setup_bytes[0] & 0x80);
}

// The active flag is cleared by the USB event thread as well as the worker.
static bool pipe_is_active(pal_pipe *pipe) {
  pthread_mutex_lock(&pipe->mutex);
  bool active = pipe->active;
  pthread_mutex_unlock(&pipe->mutex);
  return active;
}

static void pipe_set_inactive(pal_pipe *pipe) {
  pthread_mutex_lock(&pipe->mutex);
  pipe->active = 0;
  pthread_mutex_unlock(&pipe->mutex);
}

// A transfer for the request from the device's provider, or null.
static struct libusb_transfer *take_xfer(uoipdev *dev, pipe_request *req) {
  const usbd_xfer_ops *ops = ops_of(dev);
  struct libusb_transfer *x = ops && ops->fp_alloc_xfer ? ops->fp_alloc_xfer(0) : nullptr;
  // Recorded before submission, so the transfer stays tied to its request even when the submit
  // fails.
  if (x) req->xfers[0] = x;
  return x;
}

// Hands the request's filled transfer to the provider. Returns 0, -1 when
// the provider refused it, or -2 when the device is gone: the pipe is then
// inactive and takes no further requests.
static int submit_xfer(uoipdev *dev, pal_pipe *pipe, pipe_request *req, struct libusb_transfer *x) {
  // The status is set before the submit because the completion can run on the event thread before
  // fp_submit_xfer returns. Set afterwards, it could overwrite the status the completion had
  // stored.
  pthread_mutex_lock(&pipe->mutex);
  req->status = PIPE_REQUEST_STATUS_SUBMITTED;
  pthread_mutex_unlock(&pipe->mutex);
  int r = ops_of(dev)->fp_submit_xfer(x);
  if (r >= 0) return 0;
  fprintf(stderr, "fp_submit_xfer failed %d \n", r);
  if (r != LIBUSB_ERROR_NO_DEVICE) return -1;
  pipe_set_inactive(pipe);
  return -2;
}

// Ends the mass-storage read prefetch; true when one was active.
static bool msd_end_prefetch(msddev *msd) {
  pthread_mutex_lock(&msd->mutex);
  bool was = msd->prefetch_active != 0;
  msd->prefetch_active = 0;
  msd->prefetch_data_req = nullptr;
  msd->prefetch_status_req = nullptr;
  pthread_mutex_unlock(&msd->mutex);
  return was;
}

// ---- sending responses ----

void palserver_finish_response(pipe_request *req, uint32_t size, uint8_t status) {
  uint8_t *seg = static_cast<uint8_t *>(req->segs[0].iov_base);
  pal_put16(seg, uint16_t(pal_hdr_ptype(seg) | PAL_PTYPE_RESPONSE));
  pal_hdr_set_size(seg, size);
  pal_hdr_set_status(seg, status);
  req->resp_len = PAL_HDR_LEN + size;
  req->segs[0].iov_len = req->resp_len;
}

// Sends resp_len bytes from the first segment, so palserver_finish_response has to run first.
// STATUS_PENDING is the only result taken as success; on -1 the request is not freed here and
// remains the caller's to release.
int palserver_media_send(pipe_request *req) {
  pal_pipe *pipe = req->pipe;
  uoipdev *dev = pipe->dev;
  connection_handle *conn = dev->conn;
  // Set before media_send because the completion callback accepts a request only in this state,
  // and it may run before media_send returns.
  pthread_mutex_lock(&pipe->mutex);
  req->status = PIPE_REQUEST_STATUS_PENDING_MEDIA;
  pthread_mutex_unlock(&pipe->mutex);
  struct iovec d = {req->segs[0].iov_base, req->resp_len};
  uint32_t r = media_send(conn->pMediaInterface, conn, &d, 1, req, palserver_media_send_complete_callback);
  if (r != STATUS_PENDING) {
    fprintf(stderr, "%s failed \n", "palserver_media_send");
    return -1;
  }
  return 0;
}

void palserver_media_send_complete_callback(media_interface *mi, void *request, connection_handle *conn,
                                            uint32_t bytes, uint32_t status) {
  (void)mi;
  (void)bytes;
  (void)status;
  pipe_request *req = static_cast<pipe_request *>(request);
  pal_pipe *pipe = req->pipe;
  uoipdev *dev = pipe->dev;
  // A request that is in another state, or whose device has since moved to another connection, is
  // logged and left alone, so it is not freed on behalf of a send it no longer belongs to.
  if (req->status != PIPE_REQUEST_STATUS_PENDING_MEDIA || dev->conn != conn) {
    fprintf(stderr, "%s: request %p in status %d\n", __func__, (void *)req,
            req->status);
    return;
  }
  // Without free_after_send the slot stays allocated after the send, and something else has to
  // release it.
  if (req->free_after_send) {
    PLOG(5, "%s: palserver_pipe_free_request\n", __func__);
    palserver_pipe_free_request(dev, pipe, req);
  }
}

static void msd_end_prefetch_on_status(uoipdev *dev, pipe_request *req) {
  if (dev->kind != PAL_DEV_MSD || !dev->kind_ctx) return;
  msddev *msd = static_cast<msddev *>(dev->kind_ctx);
  // The command status wrapper that closes a bulk-only mass-storage command is 13 bytes long. A
  // 13-byte request on the IN endpoint therefore marks the end of the command, and the next
  // command may prefetch again.
  if (palserver_pipe_index(req->pipe->params.bEndPointAddress) != msd->in_idx || req->xfer_length != 13) return;
  msd_end_prefetch(msd);
}

// A filtered camera's answers as the host must see them: the filtered
// configuration and the host's format index. Returns the response size.
static uint32_t video_filter_response(uoipdev *dev, const pipe_request *req, uint8_t *data, uint32_t actual,
                                      uint32_t size) {
  const muxfilter_device *f = static_cast<const muxfilter_device *>(dev->kind_ctx);
  const uint8_t *s = req->setup_bytes;
  const uint16_t wValue = pal_get16(s + 2), wIndex = pal_get16(s + 4), wLength = pal_get16(s + 6);
  // Only standard device-level GET_DESCRIPTOR requests match. The high byte of wValue is the
  // descriptor type and the low byte its index, so 0x0100 is the device descriptor and 0x0200 the
  // first configuration.
  if (s[0] == 0x80 && s[1] == LIBUSB_REQUEST_GET_DESCRIPTOR && wIndex == 0) {
    // Vendor and product ids occupy bytes 8 to 11, so a shorter read, such as the 8 bytes a host
    // may fetch first, passes through unchanged.
    if (wValue == 0x0100 && size >= 12) {
      pal_put16(data + 8, f->vid);
      pal_put16(data + 10, f->pid);
      printf("dev desc len: %d VID: %04x PID: %04x\n", size, f->vid, f->pid);
    } else if (wValue == 0x0200) {
      const uint16_t total = pal_get16(f->filtered_cfg + 2);
      // The filtered configuration replaces what the camera returned, so the size comes from it
      // and not from the transfer. With a total of 300, a 9-byte request gets 9 bytes and a
      // 512-byte request gets 300. The cap at wLength keeps the copy within what the host asked
      // for.
      const uint32_t n = total < wLength ? total : wLength;
      memcpy(data, f->filtered_cfg, n);
      printf("cfg desc len: %d wTotalLen: %dactual_length %d resp_hdr->size %d\n", wLength, total, actual, n);
      return n;
    }
  } else if (s[0] == 0xA1 && wValue == 0x0100 && wLength == 26 && size > 3) {
    data[2] = uint8_t(f->host_format_index);
    printf("GetXXX(Probe) format: %d frame: %d\n", data[2], data[3]);
  }
  return size;
}

// Also used for bulk and interrupt completions, despite its name. Returns 0 once the send is
// pending. On -1 the request has already been freed here, so the caller must not touch or free it
// again.
int palserver_ep0_generate_response(pipe_request *req, int actual, int xfer_status) {
  pal_pipe *pipe = req->pipe;
  uoipdev *dev = pipe->dev;
  uint8_t *seg = static_cast<uint8_t *>(req->segs[0].iov_base);
  // The saved header goes back in front because a control transfer used part of that space for its
  // setup packet. The fields palserver_finish_response does not rewrite reach the host as they
  // arrived.
  memcpy(seg, req->hdr, PAL_HDR_LEN);
  uint32_t size = 0;
  uint8_t st = PAL_STATUS_OK;
  if (xfer_status != LIBUSB_TRANSFER_COMPLETED) {
    st = xfer_status == LIBUSB_TRANSFER_CANCELLED ? PAL_STATUS_CANCELLED
         : xfer_status == LIBUSB_TRANSFER_STALL   ? PAL_STATUS_STALL
                                                  : PAL_STATUS_ERROR;
    fprintf(stderr, "%s failed status: %d len: %d \n", __func__, xfer_status, actual);
  } else if (is_in_request(req)) {
    // Payload is sent for IN requests only, and never more than the host asked for: 700 bytes
    // received for a 512-byte request are reported as 512. A successful OUT is answered with a
    // bare header.
    size = actual < 0 ? 0u : uint32_t(actual);
    if (size > req->xfer_length) size = req->xfer_length;
    if (dev->kind == PAL_DEV_VIDEO_FILTER && palserver_pipe_index(pipe->params.bEndPointAddress) == 0)
      size = video_filter_response(dev, req, seg + PAL_HDR_LEN, uint32_t(actual < 0 ? 0 : actual), size);
  }
  palserver_finish_response(req, size, st);
  // Has to come before the send, since the send's completion may free the request whose pipe and
  // length are read here.
  msd_end_prefetch_on_status(dev, req);
  if (palserver_media_send(req) != 0) {
    fprintf(stderr, "media_send failed\n");
    palserver_pipe_free_request(dev, pipe, req);
    return -1;
  }
  return 0;
}

// Answers a request the dock refuses without reaching the device.
int palserver_respond_status(pipe_request *req, uint8_t status) {
  memcpy(req->segs[0].iov_base, req->hdr, PAL_HDR_LEN);
  palserver_finish_response(req, 0, status);
  return palserver_media_send(req);
}

// ---- control transfers ----

static int handle_clear_feature(uoipdev *dev, pipe_request *req) {
  uint16_t wIndex = pal_get16(req->setup_bytes + 4);
  uint32_t idx = palserver_pipe_index(uint8_t(wIndex));
  PLOG(3, "%s ep %02x \n", "palserver_handle_clear_feature", wIndex & 0xFF);
  pal_pipe *pipe = idx < PAL_MAX_PIPES ? dev->pipes[idx] : nullptr;
  // Returning 0 lets the request go on to the device as an ordinary control transfer; this covers
  // endpoints without a pipe and isochronous pipes.
  if (!pipe || pal_pipe_is_iso(pipe)) return 0;
  if ((pipe->params.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
    // The host clears a halt to use the endpoint again: the transfers
    // cancelled here end unanswered but leave the pipe in use.
    pthread_mutex_lock(&pipe->mutex);
    // Marked before the abort, since the interrupt completion reads this flag to tell a cancel
    // caused by a halt clear from one that must deactivate the pipe.
    for (uint32_t i = 0; i < PAL_RING_SLOTS; ++i)
      if (pipe->reqs[i].status == PIPE_REQUEST_STATUS_SUBMITTED) pipe->reqs[i].flags |= PIPE_REQ_FLAG_HALT_CLEARED;
    pthread_mutex_unlock(&pipe->mutex);
    palserver_abort_all_transfers(dev, pipe, nullptr);
  }
  const usbd_xfer_ops *ops = ops_of(dev);
  if (ops && ops->fp_clear_halt) ops->fp_clear_halt(dev->periph, wIndex & 0xFF);
  PLOG(3, "USB_REQ_CLEAR_FEATURE \n");
  return 1;
}

static int handle_set_configuration(uoipdev *dev, pipe_request *req) {
  uint16_t wValue = pal_get16(req->setup_bytes + 2);
  PLOG(3, "USB_REQ_SET_CONFIGURATION %d \n", wValue);
  const usbd_xfer_ops *ops = ops_of(dev);
  // The provider makes the change through its own call, so the setup packet is not forwarded. The
  // return of 1 marks the request as handled whatever the provider reports.
  int r = ops && ops->fp_set_configuration ? ops->fp_set_configuration(dev->periph, wValue) : 0;
  if (r < 0) fprintf(stderr, "USB_REQ_SET_CONFIGURATION %d failed retval %d \n", wValue, r);
  return 1;
}

static int handle_set_interface(uoipdev *dev, pipe_request *req) {
  uint32_t intf = pal_get16(req->setup_bytes + 4);
  uint32_t alt = pal_get16(req->setup_bytes + 2);
  PLOG(3, "USB_REQ_SET_INTERFACE IF: %d AltSet: %d \n", intf, alt);
  const libusb_config_descriptor *cfg = dev->periph ? dev->periph->config : nullptr;
  uint32_t max = cfg ? cfg->bNumInterfaces : 0;
  // With no configuration loaded max is 0, so every interface number is rejected here; past this
  // check cfg is known to be non-null.
  if (intf >= max || intf >= PAL_MAX_IFACES) {
    fprintf(stderr, "interface out of bound idx %d max %d \n", intf, max);
    return 1;
  }
  uint32_t prev = dev->alt_setting[intf];
  // Repeating a non-zero setting is dropped, which keeps the pipes now in use. Repeating setting 0
  // goes through, so its pipes are torn down like those of a real change.
  if (prev == alt && alt != 0) {
    fprintf(stderr, "Warning: duplicate set interface %d \n", intf);
    return 1;
  }
  dev->alt_setting[intf] = alt;
  const usbd_xfer_ops *ops = ops_of(dev);
  int r = ops && ops->fp_set_interface ? ops->fp_set_interface(dev->periph, int(intf), int(alt)) : 0;
  if (r < 0) fprintf(stderr, "USB_REQ_SET_INTERFACE %d failed retval %d \n", intf, r);
  const libusb_interface *itf = &cfg->interface[intf];
  // Pipes belong to the endpoints of the setting being left, so the previous one is walked, not
  // the new one: going from 0 to 1 destroys the pipes of setting 0. The bound is needed because
  // alt_setting holds whatever number the host sent.
  if (int(prev) < itf->num_altsetting) {
    const libusb_interface_descriptor *ad = &itf->altsetting[prev];
    for (int e = 0; e < ad->bNumEndpoints; ++e) {
      uint8_t addr = ad->endpoint[e].bEndpointAddress;
      // Endpoint 0 is shared by all interfaces, and its pipe is the one carrying this request.
      if ((addr & 0x0F) == 0) continue;
      uint32_t idx = palserver_pipe_index(addr);
      if (dev->pipes[idx]) {
        palserver_pipe_destroy(dev, dev->pipes[idx]);
        // Cleared so that later lookups by index do not find the destroyed pipe.
        dev->pipes[idx] = nullptr;
      }
    }
  } else {
    fprintf(stderr, "iface alt setting out of bound setting %d max: %d \n", prev, itf->num_altsetting);
  }
  return 1;
}

// Returns 1 when the request is to be answered here with success, 0 when it must go to the device.
// Bits 5 and 6 of the first setup byte give the type: 0x21 yields 1, a class request, and 0x00
// yields 0, a standard one.
int palserve_ep0_filter(uoipdev *dev, pipe_request *req) {
  uint8_t type = (req->setup_bytes[0] >> 5) & 3;
  if (type != 0) return 0;  // class requests are never answered here; vendor go on
  switch (req->setup_bytes[1]) {
    case LIBUSB_REQUEST_CLEAR_FEATURE: return handle_clear_feature(dev, req);
    // The device already has its bus address from the local USB stack, so the host's choice is
    // acknowledged without being passed on.
    case LIBUSB_REQUEST_SET_ADDRESS: PLOG(3, "USB_REQ_SET_ADDRESS \n"); return 1;
    case LIBUSB_REQUEST_SET_CONFIGURATION: return handle_set_configuration(dev, req);
    case LIBUSB_REQUEST_SET_INTERFACE: return handle_set_interface(dev, req);
    default: return 0;
  }
}

// Returns 0 when the request is under way or answered, 1 when it was answered locally but the send
// failed and freed it, and -1 when it failed and has not been freed. A caller that frees on 1
// would free twice.
int palserver_process_ep0(uoipdev *dev, pal_pipe *pipe, pipe_request *req, const uint8_t *msg) {
  uint32_t size = pal_hdr_size(msg);
  // The size excludes the message header and must at least cover the 8 setup bytes. An OUT request
  // with wLength 26 therefore arrives with size 34.
  if (size < 8) return -1;
  memcpy(req->setup_bytes, msg + PAL_HDR_LEN, 8);
  uint16_t wLength = pal_get16(req->setup_bytes + 6);
  bool out = !(req->setup_bytes[0] & 0x80);
  req->xfer_length = wLength;
  // Comes before the filter and the length check because both may answer at once, and the answer
  // is written into the first segment.
  if (palserver_allocate_resources(dev, pipe, req) != 0) return -1;
  if (out && wLength != size - 8) {
    // The OUT data stage must be exactly what the message carries.
    PLOG(1, "%s: wLength %u does not match %u bytes of OUT data\n", __func__, wLength, size - 8);
    return palserver_respond_status(req, PAL_STATUS_ERROR);
  }
  if (palserve_ep0_filter(dev, req)) {
    if (palserver_ep0_generate_response(req, 0, 0) != 0) {
      fprintf(stderr, "palserver_ep0_generate_response failed \n");
      return 1;  // the request has been returned already
    }
    return 0;
  }
  struct libusb_transfer *x = take_xfer(dev, req);
  if (!x) return -1;
  uint8_t *seg = static_cast<uint8_t *>(req->segs[0].iov_base);
  // libusb wants the 8 setup bytes directly in front of the data stage. Placed at offset 4 they
  // end at 12, where the data begins; the response reads its payload at PAL_HDR_LEN, so the two
  // offsets have to agree for IN data to go out without a copy.
  memcpy(seg + 4, req->setup_bytes, 8);
  if (out && wLength) memcpy(seg + 12, msg + PAL_HDR_LEN + 8, wLength);
  if (dev->kind == PAL_DEV_VIDEO_FILTER && req->setup_bytes[0] == 0x21 && req->setup_bytes[1] == 1 &&
      (pal_get16(req->setup_bytes + 2) == 0x0100 || pal_get16(req->setup_bytes + 2) == 0x0200) && wLength == 26) {
    // Probe and commit name the camera's own format index.
    seg[12 + 2] = uint8_t(static_cast<const muxfilter_device *>(dev->kind_ctx)->dev_format_index);
    printf("SetCur(Probe/Commit) format: %d frame: %d \n", seg[12 + 2], seg[12 + 3]);
  }
  // The timeout of 0 means no limit, so the transfer ends only by completing, failing or being
  // cancelled. The request travels as user data for the completion handler.
  libusb_fill_control_transfer(x, dev->periph->handle, seg + 4, palserver_ep0_completion_handler, req, 0);
  return submit_xfer(dev, pipe, req, x) == 0 ? 0 : -1;
}

// ---- bulk and interrupt ----

int palserver_submit_epX(uoipdev *dev, pal_pipe *pipe, pipe_request *req) {
  struct libusb_transfer *x = take_xfer(dev, req);
  if (!x) {
    fprintf(stderr, "fp_alloc_xfer failed %d \n", 0);
    return -1;
  }
  uint8_t *buf = static_cast<uint8_t *>(req->segs[0].iov_base) + PAL_HDR_LEN;
  if ((pipe->params.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_BULK)
    libusb_fill_bulk_transfer(x, dev->periph->handle, pipe->params.bEndPointAddress, buf,
                              int(req->xfer_length), palserver_epx_bulk_completion_handler, req, 0);
  else
    libusb_fill_interrupt_transfer(x, dev->periph->handle, pipe->params.bEndPointAddress, buf,
                                   int(req->xfer_length), palserver_epx_intr_completion_handler, req, 0);
  int r = submit_xfer(dev, pipe, req, x);
  if (r == -2) PLOG(1, "%s: HOT PLUG OUT pipe fp_submit_xfer return LIBUSB_ERROR_NO_DEVICE\n", __func__);
  return r;
}

// Returns the number of bytes consumed from data, or a negative value on failure, where -2 means
// the device is gone. IN requests consume nothing and are submitted at once.
int palserver_process_epX(uoipdev *dev, pal_pipe *pipe, pipe_request *req, const uint8_t *data,
                          uint32_t bytes) {
  if (req->num_segs > 1) {
    fprintf(stderr, "we only handle single segment epX_in %d \n", req->num_segs);
    return -1;
  }
  uint8_t type = pipe->params.bmAttributes & 3;
  if (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
    fprintf(stderr, "%s unhandled bmAttrib %02x \n", __func__, pipe->params.bmAttributes);
    return -1;
  }
  if (!pipe_is_active(pipe)) {
    PLOG(5, "%s: HOT PLUG OUT pipe is inactive, return -2\n", __func__);
    return -2;
  }
  uint32_t taken = 0;
  if (!(pipe->params.bEndPointAddress & 0x80)) {
    // An OUT transfer may span several messages. With xfer_length 1000, 600 bytes gathered and 512
    // arriving, 400 are owed, so 400 are taken and the transfer is submitted; the other 112 are
    // left to the caller. The cap also keeps cur_offset from passing xfer_length, which would make
    // this subtraction wrap.
    uint32_t owed = req->xfer_length - req->cur_offset;
    taken = owed < bytes ? owed : bytes;
    if (taken) memcpy(static_cast<uint8_t *>(req->segs[0].iov_base) + PAL_HDR_LEN + req->cur_offset, data, taken);
    req->cur_offset += taken;
    req->status = PIPE_REQUEST_STATUS_MSD_GATHER_SEGMENT;
    // A partial transfer waits for the next message. A zero-length OUT is not held here, since 0
    // is not below 0, and is submitted straight away.
    if (req->cur_offset < req->xfer_length) return int(taken);
  }
  int r = palserver_submit_epX(dev, pipe, req);
  if (r < 0) return r;
  // Runs after the submit so that the command is queued to the device ahead of the reads that
  // fetch its data and status.
  if (!(pipe->params.bEndPointAddress & 0x80) && dev->kind == PAL_DEV_MSD) palserver_msd_process_bulkout(dev, pipe, req);
  return int(taken);
}

// ---- completions (USB event thread) ----

void palserver_ep0_completion_handler(struct libusb_transfer *xfer) {
  pipe_request *req = static_cast<pipe_request *>(xfer->user_data);
  pal_pipe *pipe = req->pipe;
  PLOG(5, "++%s: req is %p actual len is %d status %d\n", __func__, (void *)req,
       xfer->actual_length, xfer->status);
  // Stalls, errors and cancellations are still answered, with a matching status. Only a dead pipe
  // or a vanished device drops the request unanswered.
  if (pipe_is_active(pipe) && xfer->status != LIBUSB_TRANSFER_NO_DEVICE)
    palserver_ep0_generate_response(req, xfer->actual_length, xfer->status);
  else
    palserver_pipe_free_request(pipe->dev, pipe, req);
}

void palserver_epx_bulk_completion_handler(struct libusb_transfer *xfer) {
  pipe_request *req = static_cast<pipe_request *>(xfer->user_data);
  pal_pipe *pipe = req->pipe;
  uoipdev *dev = pipe->dev;
  bool respond = false, gone = false;
  // The decision and the flag changes are made under one lock, because the worker may be attaching
  // the host's request to this prefetched transfer. Acting on the decision waits until the lock is
  // released, since sending the response takes the same mutex.
  pthread_mutex_lock(&pipe->mutex);
  if (pipe->active && xfer->status != LIBUSB_TRANSFER_NO_DEVICE) {
    req->flags |= PIPE_REQ_FLAG_DONE;
    // Without the HOST flag nobody has asked for this data yet, so the finished transfer is parked
    // with its buffer intact.
    if (!(req->flags & PIPE_REQ_FLAG_HOST))
      req->status = PIPE_REQUEST_STATUS_MSD_PENDING_FOR_REQEST;  // the host asks later
    else
      respond = true;
  } else {
    gone = true;
  }
  pthread_mutex_unlock(&pipe->mutex);
  if (respond) {
    palserver_ep0_generate_response(req, xfer->actual_length, xfer->status);
  } else if (gone) {
    PLOG(5, "%s: req %p  complete after device is gone\n", __func__, (void *)req);
    msddev *msd = dev->kind == PAL_DEV_MSD ? static_cast<msddev *>(dev->kind_ctx) : nullptr;
    // A prefetch cannot finish once its IN transfer is lost, so it is ended before the request its
    // pointers may name is freed.
    if (msd && palserver_pipe_index(pipe->params.bEndPointAddress) == msd->in_idx && msd_end_prefetch(msd))
      PLOG(5, "%s: disable prefetch_active and free pending transfer\n", __func__);
    palserver_pipe_free_request(dev, pipe, req);
  }
}

void palserver_epx_intr_completion_handler(struct libusb_transfer *xfer) {
  pipe_request *req = static_cast<pipe_request *>(xfer->user_data);
  pal_pipe *pipe = req->pipe;
  PLOG(5, "###INTR:HL:%04x\tEP:%02x\tLN:%d: PTYPE:%d###\n", pipe->handle, pipe->params.bEndPointAddress,
       xfer->actual_length, (pal_hdr_ptype(req->hdr) & PAL_PTYPE_ISOC_IN) ? 1 : 0);
  pthread_mutex_lock(&pipe->mutex);
  // A stall or timeout counts as ok and is answered. An error, a cancel or a lost device
  // deactivates the pipe and frees the request without an answer, except for a cancel caused by
  // clearing a halt, which leaves the pipe active.
  bool ok = pipe->active && xfer->status != LIBUSB_TRANSFER_ERROR && xfer->status != LIBUSB_TRANSFER_CANCELLED &&
            xfer->status != LIBUSB_TRANSFER_NO_DEVICE;
  bool halt_cleared = xfer->status == LIBUSB_TRANSFER_CANCELLED && (req->flags & PIPE_REQ_FLAG_HALT_CLEARED);
  if (!ok && !halt_cleared) pipe->active = 0;
  pthread_mutex_unlock(&pipe->mutex);
  if (ok) {
    palserver_ep0_generate_response(req, xfer->actual_length, xfer->status);
  } else {
    printf("++%s: req is %p  status %d actual %d \n", __func__, (void *)req, xfer->status,
           xfer->actual_length);
    palserver_pipe_free_request(pipe->dev, pipe, req);
  }
}

// ---- mass-storage read prefetch ----

void palserver_msd_process_bulkout(uoipdev *dev, pal_pipe *out_pipe, pipe_request *cbw) {
  msddev *msd = static_cast<msddev *>(dev->kind_ctx);
  if (!msd || palserver_pipe_index(out_pipe->params.bEndPointAddress) != msd->out_idx) return;
  // The host may have made the IN index a pipe of another kind: only a
  // bulk IN pipe takes prefetched requests.
  pal_pipe *in = dev->pipes[msd->in_idx];
  if (!in || (in->params.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK || cbw->xfer_length != 31) return;
  pthread_mutex_lock(&msd->mutex);
  bool busy = msd->prefetch_active;
  pthread_mutex_unlock(&msd->mutex);
  // One prefetch at a time, as msddev has room for a single data and status pair.
  if (busy) return;
  const uint8_t *cb = static_cast<const uint8_t *>(cbw->segs[0].iov_base) + PAL_HDR_LEN;
  // Bytes 8 to 11 of the wrapper hold the expected data length, and bit 7 of byte 12 marks a
  // device-to-host transfer. A 512-byte read is left alone; a 4096-byte read qualifies as long as
  // it fits in PAL_SEG_DATA.
  uint32_t dlen = pal_get32(cb + 8);
  uint8_t flags = cb[12];
  if (!(flags & 0x80) || dlen < 4096 || dlen > PAL_SEG_DATA) return;

  // The pipe mutexes (taken by the slot calls) come before the msd mutex.
  pipe_request *data = palserver_pipe_alloc_request(dev, in);
  pipe_request *status = data ? palserver_pipe_alloc_request(dev, in) : nullptr;
  bool ok = data && status;
  if (ok) {
    data->xfer_length = dlen;
    status->xfer_length = 13;
    // No host message exists for these requests yet, so their headers start out zeroed.
    memset(data->hdr, 0, PAL_HDR_LEN);
    memset(status->hdr, 0, PAL_HDR_LEN);
    ok = palserver_allocate_resources(dev, in, data) == 0 && palserver_allocate_resources(dev, in, status) == 0;
  }
  if (ok) {
    // Published before the submits, because a completion that finds the device gone may end the
    // prefetch at once; set afterwards, the flag would stay on with nothing left to clear it.
    pthread_mutex_lock(&msd->mutex);
    msd->prefetch_active = 1;
    msd->prefetch_data_req = data;
    msd->prefetch_status_req = status;
    pthread_mutex_unlock(&msd->mutex);
    // Both reads use the same endpoint, so the order of submission decides which bytes each
    // receives: data first, then the 13-byte status. If the data read fails, the status read is
    // not submitted, as it would catch the data instead.
    int rd = palserver_submit_epX(dev, in, data);
    int rs = rd == 0 ? palserver_submit_epX(dev, in, status) : -1;
    if (rd != 0 || rs != 0) {
      if (rd == -2 || rs == -2) {
        PLOG(1, "%s:HOT PLUG OUT happen data fail %d status_fail %d\n", __func__, rd, rs);
        pipe_set_inactive(out_pipe);
      } else if (rd != 0) {
        fprintf(stderr, "fp_submit_xfer failed prefetch_data_req %d \n", rd);
      } else {
        fprintf(stderr, "fp_submit_xfer failed prefetch_status_req %d \n", rs);
      }
      msd_end_prefetch(msd);
      // A submitted data stage comes back through its completion (the
      // prefetch is off, so it is answered once the host asks or dropped).
      if (rd != 0) palserver_pipe_free_request(dev, in, data);
      palserver_pipe_free_request(dev, in, status);
      if (rd == 0) palserver_abort_all_transfers(dev, in, nullptr);
    }
    return;
  }
  // Reached when a slot or its buffers could not be obtained. Nothing has been submitted yet, so
  // both requests can be released directly.
  if (data) palserver_pipe_free_request(dev, in, data);
  if (status) palserver_pipe_free_request(dev, in, status);
}
