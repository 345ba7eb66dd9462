// Control-plane primitives: opening the device, and creating, restarting,
// clearing, deleting and aborting on endpoint pipes; each is answered on the
// control pipe.
#include <stdio.h>
#include <string.h>

#include "dbg_printf.h"
#include "pal_server.h"

#define PLOG(level, ...) dbg_printf((level), UOIP_DBG_PAL, __VA_ARGS__)

// Refuses an isochronous endpoint before any pipe exists for it. One stream block, with its
// response header, packet table and data, must fit in a single pool segment of 393764 bytes, so
// the interval and packet size are checked together.
static bool isoc_entry_ok(const pal_pipe_params *p) {
  int n = palserver_isoc_num_pkts(int(p->bInterval));  // 0 for an interval out of range
  if (n <= 0) return false;
  uint32_t pkt = palserver_isoc_pkt_size(p->wMaxPacketSize);
  return pkt > 0 && palserver_isoc_blk_size(uint32_t(n), pkt) <= PAL_SEG_SIZE;
}

// Creates or finds one pipe per entry and writes the handles in entry order. Two entries need a
// payload of at least 4 + 2 * 12 = 28 bytes and give an 8-byte response. On -1 the caller drops
// whatever was already written to resp.
static int ep_create(uoipdev *dev, const uint8_t *pl, uint32_t size, uint8_t *resp, uint32_t *rsize) {
  if (size < PAL_EPCREATE_HEAD_LEN) return -1;
  uint32_t n = pl[PAL_EPCREATE_COUNT];
  if (size < PAL_EPCREATE_HEAD_LEN + PAL_EP_ENTRY_LEN * n) return -1;
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t *e = pl + PAL_EPCREATE_HEAD_LEN + PAL_EP_ENTRY_LEN * i;
    pal_pipe_params p;
    memset(&p, 0, sizeof p);
    // Number 1 with a nonzero direction becomes address 0x81, which maps to pipe index 17; the OUT
    // side of the same number is index 1.
    p.bEndPointAddress = uint8_t((e[PAL_EP_ENTRY_NUMBER] & 0x0F) | (e[PAL_EP_ENTRY_DIRECTION] ? 0x80 : 0));
    p.iso_handle = e[PAL_EP_ENTRY_ISO_HANDLE];
    p.bmAttributes = e[PAL_EP_ENTRY_ATTRIBUTES];
    p.wMaxPacketSize = pal_get16(e + PAL_EP_ENTRY_MAX_PACKET);
    // Slot allocation wraps with (max - 1) as a mask, so this must be a power of two and no larger
    // than PAL_RING_SLOTS.
    p.max_concurrent_requests = (p.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS ? 4 : 8;
    p.bInterval = e[PAL_EP_ENTRY_INTERVAL];
    uint32_t idx = palserver_pipe_index(p.bEndPointAddress);
    pal_pipe *pipe = dev->pipes[idx];
    // Index 16 would be the IN side of endpoint 0, which palserver_pipe_create refuses too.
    if (idx == 16) {
      PLOG(1, "%s: endpoint entry %u names no pipe\n", __func__, i);
      return -1;
    }
    // A repeated entry gets the existing pipe's handle; its new parameters are ignored.
    if (pipe) {
      fprintf(stderr, "Warning: epX_pipe already exists \n");
    } else {
      if ((p.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS && !isoc_entry_ok(&p)) {
        PLOG(1, "%s: isochronous endpoint %02x bInterval %u max packet %04x refused\n", __func__,
             p.bEndPointAddress, p.bInterval, p.wMaxPacketSize);
        return -1;
      }
      if ((p.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_CONTROL) return -1;
      pipe = palserver_pipe_create(dev, &p);
      if (!pipe) return -1;
      PLOG(3, "%s handle %d \n", "palserver_create_epX_pipe", pipe->handle);
    }
    PLOG(3, "EPHandle %02x handle %04x \n", e[PAL_EP_ENTRY_NUMBER] & 0x0F, pipe->handle);
    pal_put16(resp + PAL_EPCREATE_RESP_HEAD_LEN + 2 * count, pipe->handle);
    count++;
  }
  pal_put32(resp, count);
  *rsize = PAL_EPCREATE_RESP_HEAD_LEN + 2 * count;
  return 0;
}

// Builds the answer in the request's first segment and sends it. A result of -1 means that no
// response was sent from here.
int palserver_process_control(uoipdev *dev, pal_pipe *pipe, pipe_request *req, const uint8_t *msg) {
  (void)pipe;
  uint8_t *resp = static_cast<uint8_t *>(req->segs[0].iov_base);
  const uint8_t *pl = msg + PAL_HDR_LEN;
  uint32_t size = pal_hdr_size(msg);
  uint16_t pt = pal_hdr_ptype(msg);
  uint32_t prim = PAL_PRIMITIVE(pt);
  // Starting from the host's own header keeps the request id and handle in the response.
  memcpy(resp, msg, PAL_HDR_LEN);
  PLOG(3, "PAL versions - dock = %d client = %d", 0, pt & PAL_PTYPE_VERSION_MASK);
  uint32_t rsize = 0;
  uint8_t status = PAL_STATUS_OK;
  uint16_t h = pal_hdr_handle(msg);
  uint32_t pidx = pal_hdr_pipe_index(msg);
  // The index byte can reach 255 but the table has 32 entries. With no such pipe, restart and
  // clear do nothing and still answer OK.
  pal_pipe *target = pidx < PAL_MAX_PIPES ? dev->pipes[pidx] : nullptr;
  switch (prim) {
    case PAL_DevOpen:
      if (size > PAL_DEVOPEN_SPEED)
        PLOG(3, "DevHandle address: %d speed: %d hubaddr: %d portnum: %d\n", pl[PAL_DEVOPEN_ADDRESS],
             pl[PAL_DEVOPEN_SPEED], pl[PAL_DEVOPEN_HUB_ADDRESS], pl[PAL_DEVOPEN_PORT]);
      // Both outcomes carry a 16-bit handle, which is 0 on a version mismatch. On connection index
      // 0 the control pipe's handle is 0x0100.
      rsize = 2;
      if (pt & PAL_PTYPE_VERSION_MASK) {
        PLOG(1, "Incompatible PAL protocol between client and dock");
        status = PAL_STATUS_VERSION;
        pal_put16(resp + PAL_HDR_LEN, 0);
      } else {
        pal_put16(resp + PAL_HDR_LEN, dev->pipes[0]->handle);
      }
      break;
    case PAL_EPCreate:
      if (ep_create(dev, pl, size, resp + PAL_HDR_LEN, &rsize) != 0) {
        status = PAL_STATUS_ERROR;
        rsize = 0;
      }
      break;
    case PAL_EPRestart:
      PLOG(3, "PAL_EPRestart %04x\n", h);
      if (target && pal_pipe_is_iso(target) && !target->streaming.load())
        palserver_isoc_start_streaming(dev, target);
      break;
    case PAL_EPClearTransfers:
      PLOG(3, "PAL_EPClearTransfers %04x\n", h);
      // Cancelling covers only submitted requests and doesn't wait for them: their slots are freed
      // later, as the transfers come back.
      if (target && !pal_pipe_is_iso(target)) palserver_abort_all_transfers(dev, target, nullptr);
      else if (target && target->streaming.load()) palserver_isoc_stop_streaming(dev, target);
      break;
    case PAL_EPDelete: {
      uint32_t n = size > PAL_EPDELETE_COUNT ? pl[PAL_EPDELETE_COUNT] : 0;
      // Three handles need 4 + 2 * 3 = 10 bytes. This is checked before the first deletion, so a
      // short payload deletes nothing.
      if (size < PAL_EPDELETE_HEAD_LEN || size < PAL_EPDELETE_HEAD_LEN + 2 * n) {
        status = PAL_STATUS_ERROR;
        break;
      }
      for (uint32_t i = 0; i < n; ++i) {
        uint16_t dh = pal_get16(pl + PAL_EPDELETE_HEAD_LEN + 2 * i);
        uint32_t di = pal_handle_pipe_index(dh);
        if (di == 0) {
          // The control pipe carries this very conversation.
          PLOG(2, "%s: control pipe %04x is not deleted\n", __func__, dh);
          continue;
        }
        // A handle listed twice finds an empty entry the second time and is skipped.
        if (di >= PAL_MAX_PIPES || !dev->pipes[di]) continue;
        PLOG(3, "pipe delete handle %04x\n", dh);
        // The pipe may be freed in this call, or later by the thread returning its last request,
        // so it must not be touched afterwards.
        palserver_pipe_destroy(dev, dev->pipes[di]);
        dev->pipes[di] = nullptr;
      }
      break;
    }
    case PAL_EPAbortTransfer: {
      if (size < PAL_EPABORT_LEN) {
        status = PAL_STATUS_ERROR;
        break;
      }
      uint16_t ah = pal_get16(pl + PAL_EPABORT_HANDLE);
      uint32_t id = pal_get32(pl + PAL_EPABORT_REQID);
      fprintf(stderr, "Abort transfer %d on EP 0x%x \n", id, ah);
      uint32_t ai = pal_handle_pipe_index(ah);
      // Request ids are one byte in the header, so a larger id can match no slot. Finding nothing
      // to abort is still answered OK.
      if (ai < PAL_MAX_PIPES && dev->pipes[ai] && id < 256) palserver_abort_transfer(dev, dev->pipes[ai], id);
      break;
    }
    case PAL_EPInactivate:
      PLOG(3, "PAL_EPInactivate unsupport\n");
      return -1;
    default:
      PLOG(3, "unknow PAL primitive %d\n", prim);
      return -1;
  }
  palserver_finish_response(req, rsize, status);
  return palserver_media_send(req);
}
