// Virtual USB device layer: the device list, standard descriptor requests
// answered from stored descriptors, pipes with their transfer queues, and
// transfers in libusb's layout. Control transfers complete inside the submit;
// queued transfers complete when the device fills them or they are cancelled.
#include "vusb.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "dbg_printf.h"
#include "uvc_cam.h"

// Plays the part of libusb for devices that exist only in memory. Pipes are created per endpoint;
// a submitted transfer finds its pipe through the device's table and is then answered on the spot
// for endpoint 0 or appended to the pipe's queue, from which the device takes it. Device hooks
// supply what the stored descriptors can't answer. The device mutex guards the pipe table and each
// pipe's mutex guards its queue; where both are needed, the device mutex comes first. Completion
// callbacks run with neither held by this layer.
#define VLOG(level, ...) dbg_printf((level), UOIP_DBG_VMUX, __VA_ARGS__)

vusb_device *pg_vdev_list[VUSB_MAX_DEVICES];

// Atomic because transfers can be allocated and freed on different threads.
static std::atomic<int> g_live_transfers{0};

// Built byte by byte, so the result doesn't depend on the alignment of p or the byte order of the
// machine.
static uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

// Steps back from the libusb part to the record around it, which holds the queue links. This is
// valid just for transfers from vusb_alloc_transfer; one allocated elsewhere has no such record.
static vusb_transfer *outer(struct libusb_transfer *x) {
  return reinterpret_cast<vusb_transfer *>(reinterpret_cast<uint8_t *>(x) - offsetof(vusb_transfer, xfer));
}

// The handle field carries the vusb_device pointer itself, so the submitter must store one there.
static vusb_device *device_of(struct libusb_transfer *x) { return reinterpret_cast<vusb_device *>(x->dev_handle); }

// Returns 0 even if the webcam could not be built; slot 0 is then null, and users of the list must
// allow for empty slots.
int vusb_init(void) {
  memset(pg_vdev_list, 0, sizeof pg_vdev_list);
  pg_vdev_list[0] = uvc_cam_create_device();
  return 0;
}

// Each device's own hook frees its pipes. Slots are cleared afterwards, so a second call finds
// nothing to destroy.
int vusb_destroy(void) {
  for (int i = 0; i < VUSB_MAX_DEVICES; i++) {
    vusb_device *d = pg_vdev_list[i];
    if (d && d->destroy) d->destroy(d);
    pg_vdev_list[i] = nullptr;
  }
  return 0;
}

// Hands out the global table itself, not a copy, which is why freeing the list and closing a
// device do nothing.
int vusb_get_device_list(vusb_device ***list) {
  if (list) *list = pg_vdev_list;
  return 0;
}

void vusb_free_device_list(vusb_device **) {}
void vusb_close(vusb_device *) {}

int vusb_get_device_descriptor(vusb_device *dev, uint8_t out[18]) {
  if (!dev || !out) return -1;
  memcpy(out, dev->dev_desc, 18);
  return 18;
}

// Slot of a string index: indexes past the last string name the last one.
static const uint8_t *string_slot(vusb_device *dev, uint32_t index) {
  if (dev->string_count == 0) return nullptr;
  // With 7 strings stored, index 2 gives slot 2 and index 200 gives slot 6, the last.
  uint32_t i = index & 0xFF;
  if (i >= dev->string_count) i = dev->string_count - 1;
  if (i >= VUSB_MAX_STRINGS) i = VUSB_MAX_STRINGS - 1;
  return dev->strings[i];
}

// Copies at most length bytes and returns the number copied. The descriptor's first byte is its
// full length, so a caller can tell that it was cut short.
int vusb_get_string_descriptor(vusb_device *dev, uint32_t index, uint16_t, uint8_t *buf, int length) {
  if (!dev || !buf || length <= 0) return -1;
  const uint8_t *s = string_slot(dev, index);
  if (!s) return -1;
  int n = s[0] < length ? s[0] : length;
  memcpy(buf, s, size_t(n));
  return n;
}

// Follows libusb's call of the same purpose: it reads the language list, then the string, and
// narrows it to single bytes. The result is the character count without the closing zero.
int vusb_get_string_descriptor_ascii(vusb_device *dev, uint32_t index, uint8_t *out, int length) {
  if (!dev || !out || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  // Index 0 is the language list, not text.
  if ((index & 0xFF) == 0) return LIBUSB_ERROR_INVALID_PARAM;
  uint8_t tbuf[255];
  int r = vusb_get_string_descriptor(dev, 0, 0, tbuf, sizeof tbuf);
  if (r < 0) return r;
  // Two head bytes and one language code are the least a usable list can have.
  if (r < 4) return LIBUSB_ERROR_IO;
  uint16_t langid = get16(tbuf + 2);
  r = vusb_get_string_descriptor(dev, index, langid, tbuf, sizeof tbuf);
  if (r < 0) return r;
  // Refuses a descriptor of another type or one longer than the bytes received, so the loop below
  // stays within what was copied.
  if (tbuf[1] != LIBUSB_DT_STRING || tbuf[0] > r) return LIBUSB_ERROR_IO;
  int di = 0;
  // Each character is two bytes, and a non-zero high byte becomes '?'. A 12-byte descriptor gives
  // (12 - 2) / 2 = 5 characters. The limit of length - 1 leaves space for the zero.
  for (int si = 2; si + 1 < tbuf[0] && di < length - 1; si += 2)
    out[di++] = tbuf[si + 1] ? '?' : tbuf[si];
  out[di] = 0;
  return di;
}

// ---- configuration structures ----

static int add_interface(struct libusb_config_descriptor *cfg, const uint8_t *d,
                         struct libusb_interface_descriptor **cur) {
  uint8_t num = d[2];
  // The interface array was sized from the configuration's own count, so a number beyond it is
  // refused.
  if (num >= cfg->bNumInterfaces) return -1;
  VLOG(4, "adding if %d num eps: %d \n", num, d[4]);
  struct libusb_interface *itf = const_cast<struct libusb_interface *>(&cfg->interface[num]);
  int n = itf->num_altsetting;
  // The array grows by one entry for each alternate setting. It moves each time, so earlier
  // pointers into it are dead and *cur must be set anew.
  auto *alts = static_cast<struct libusb_interface_descriptor *>(calloc(size_t(n + 1), sizeof(struct libusb_interface_descriptor)));
  if (!alts) return -1;
  if (n) memcpy(alts, itf->altsetting, size_t(n) * sizeof *alts);
  free(const_cast<struct libusb_interface_descriptor *>(itf->altsetting));
  itf->altsetting = alts;
  // Updated before the endpoints are allocated, so the free function still finds this entry if
  // that allocation fails.
  itf->num_altsetting = n + 1;
  struct libusb_interface_descriptor *a = &alts[n];
  a->bLength = d[0];
  a->bDescriptorType = d[1];
  a->bInterfaceNumber = d[2];
  a->bAlternateSetting = d[3];
  a->bNumEndpoints = 0;  // counts the endpoints added
  a->bInterfaceClass = d[5];
  a->bInterfaceSubClass = d[6];
  a->bInterfaceProtocol = d[7];
  a->iInterface = d[8];
  // Space comes from the descriptor's declared count, which is returned as the limit for
  // add_endpoint. A setting without endpoints returns 0.
  if (d[4]) {
    a->endpoint = static_cast<struct libusb_endpoint_descriptor *>(calloc(d[4], sizeof(struct libusb_endpoint_descriptor)));
    if (!a->endpoint) return -1;
  }
  *cur = a;
  return d[4];
}

static void add_endpoint(struct libusb_interface_descriptor *alt, int room, const uint8_t *d) {
  // Endpoints beyond the declared number, or following a refused interface, are dropped.
  if (!alt || alt->bNumEndpoints >= room) return;
  auto *ep = const_cast<struct libusb_endpoint_descriptor *>(&alt->endpoint[alt->bNumEndpoints++]);
  ep->bLength = d[0];
  ep->bDescriptorType = d[1];
  ep->bEndpointAddress = d[2];
  ep->bmAttributes = d[3];
  ep->wMaxPacketSize = get16(d + 4);
  ep->bInterval = d[6];
  // The two extra bytes exist in the longer, 9-byte form of the descriptor used by audio devices.
  if (d[0] >= 9) {
    ep->bRefresh = d[7];
    ep->bSynchAddress = d[8];
  }
  VLOG(4, "%s IF: %d ep: %02x \n", "vusb_add_endpoint", alt->bInterfaceNumber, ep->bEndpointAddress);
}

// Turns the stored bytes into libusb's nested structures in one pass. Interfaces attach to the
// configuration and endpoints to the interface last seen, so the order of the bytes matters. On
// success the caller owns the result and must release it with vusb_free_config_descriptor.
int vusb_get_active_config_descriptor(vusb_device *dev, struct libusb_config_descriptor **config) {
  if (!dev || !config) return -1;
  const uint8_t *c = dev->config;
  uint32_t total = get16(c + 2);
  if (total > VUSB_MAX_CONFIG - 1) return -1;
  struct libusb_config_descriptor *cfg = nullptr;
  struct libusb_interface_descriptor *alt = nullptr;
  int ep_room = 0;
  // At least two bytes must remain, because the length and type are read before anything else.
  for (uint32_t off = 0; off + 2 <= total;) {
    const uint8_t *d = c + off;
    // A length below 2 would also keep the walk from moving forward properly; 0 would loop
    // forever.
    if (d[0] < 2 || off + d[0] > total) break;  // stored by the device itself; never past its end
    if (d[1] == LIBUSB_DT_CONFIG && d[0] >= 9 && !cfg) {
      cfg = static_cast<struct libusb_config_descriptor *>(calloc(1, sizeof *cfg));
      if (!cfg) return -1;
      cfg->bLength = d[0];
      cfg->bDescriptorType = d[1];
      cfg->wTotalLength = get16(d + 2);
      cfg->bNumInterfaces = d[4];
      cfg->bConfigurationValue = d[5];
      cfg->iConfiguration = d[6];
      cfg->bmAttributes = d[7];
      cfg->MaxPower = d[8];
      if (cfg->bNumInterfaces) {
        cfg->interface = static_cast<struct libusb_interface *>(calloc(cfg->bNumInterfaces, sizeof(struct libusb_interface)));
        if (!cfg->interface) {
          free(cfg);
          return -1;
        }
      }
    } else if (d[1] == LIBUSB_DT_INTERFACE && d[0] >= 9 && cfg) {
      int r = add_interface(cfg, d, &alt);
      if (r < 0) {
        // Cleared so that the endpoints that follow aren't added to the previous interface.
        alt = nullptr;
        ep_room = 0;
      } else {
        ep_room = r;
      }
    } else if (d[1] == LIBUSB_DT_ENDPOINT && d[0] >= 7) {
      add_endpoint(alt, ep_room, d);
    }
    // Descriptors of other types, such as the webcam's class-specific ones, are passed over by
    // their length.
    off += d[0];
  }
  if (!cfg) return -1;
  *config = cfg;
  return 0;
}

// Frees from the inside out: endpoints, alternate settings, interfaces, then the configuration.
// Parts never allocated are null, which free accepts.
void vusb_free_config_descriptor(struct libusb_config_descriptor *cfg) {
  if (!cfg) return;
  for (int i = 0; cfg->interface && i < cfg->bNumInterfaces; i++) {
    const struct libusb_interface *itf = &cfg->interface[i];
    for (int a = 0; a < itf->num_altsetting; a++) free(const_cast<struct libusb_endpoint_descriptor *>(itf->altsetting[a].endpoint));
    free(const_cast<struct libusb_interface_descriptor *>(itf->altsetting));
  }
  free(const_cast<struct libusb_interface *>(cfg->interface));
  free(cfg);
}

// ---- pipes ----

uint32_t vusb_pipe_index(uint8_t ep_addr) { return (ep_addr & 0x0F) + ((ep_addr & 0x80) ? 16u : 0u); }

int vusb_pipe_create(vusb_device *dev, uint8_t ep_addr, uint8_t attributes, uint16_t max_packet) {
  if (!dev) return -1;
  // The endpoint number, plus 16 for the IN direction: 0x81 gives 17 and 0x01 gives 1, so the two
  // directions don't collide.
  uint32_t idx = vusb_pipe_index(ep_addr);
  int r = -1;
  pthread_mutex_lock(&dev->mutex);
  // One pipe per endpoint address: a second create keeps the existing pipe and returns -1.
  if (!dev->pipes[idx]) {
    vusb_pipe *p = static_cast<vusb_pipe *>(calloc(1, sizeof *p));
    if (p) {
      p->ep_addr = ep_addr;
      p->attributes = attributes;
      p->max_packet = max_packet;
      pthread_mutex_init(&p->mutex, nullptr);
      dev->pipes[idx] = p;
      r = 0;
    }
  }
  pthread_mutex_unlock(&dev->mutex);
  // Called after the device mutex is released, since the webcam's hook locks it to look up the
  // pipe.
  if (dev->pipe_created) dev->pipe_created(dev, ep_addr, attributes, max_packet);
  VLOG(4, "%s ep %02x bmAttr: %02x wMax: %d %d \n", __func__, ep_addr, attributes, max_packet, r);
  return r;
}

int vusb_pipe_destroy(vusb_device *dev, uint8_t ep_addr, uint8_t attributes, uint16_t max_packet) {
  if (!dev) return -1;
  // The hook comes first so the device stops using the pipe before it is freed. It also runs
  // without the device mutex.
  if (dev->pipe_destroyed) dev->pipe_destroyed(dev, ep_addr, attributes, max_packet);
  uint32_t idx = vusb_pipe_index(ep_addr);
  int r = -1;
  pthread_mutex_lock(&dev->mutex);
  vusb_pipe *p = dev->pipes[idx];
  dev->pipes[idx] = nullptr;
  if (p) {
    // Wait out a submitter or canceller that found the pipe before it left the table.
    pthread_mutex_lock(&p->mutex);
    if (p->head) VLOG(2, "%s ep %02x drops its queued transfers \n", __func__, ep_addr);
    pthread_mutex_unlock(&p->mutex);
    pthread_mutex_destroy(&p->mutex);
    free(p);
    r = 0;
  }
  pthread_mutex_unlock(&dev->mutex);
  VLOG(4, "%s ep %02x bmAttr: %02x wMax: %d %d \n", __func__, ep_addr, attributes, max_packet, r);
  return r;
}

// The pipe of a transfer's endpoint, returned locked; null when there is none.
static vusb_pipe *lock_pipe_of(vusb_device *dev, uint8_t endpoint) {
  // The device mutex is held until the pipe's is taken. Otherwise the pipe could be destroyed
  // between the lookup and the lock.
  pthread_mutex_lock(&dev->mutex);
  vusb_pipe *p = dev->pipes[vusb_pipe_index(endpoint)];
  if (p) pthread_mutex_lock(&p->mutex);
  pthread_mutex_unlock(&dev->mutex);
  return p;
}

// Takes t out of the doubly linked queue. At either end, the pipe's head or tail stands in for the
// missing neighbour. The caller holds the pipe mutex.
static void unlink_locked(vusb_pipe *p, vusb_transfer *t) {
  if (t->prev) t->prev->next = t->next; else p->head = t->next;
  if (t->next) t->next->prev = t->prev; else p->tail = t->prev;
  t->next = t->prev = nullptr;
}

// Takes the oldest transfer, or returns null if the queue is empty. The caller must hold the pipe
// mutex and then owes the transfer its completion.
struct libusb_transfer *vusb_pipe_dequeue_locked(vusb_pipe *pipe) {
  vusb_transfer *t = pipe ? pipe->head : nullptr;
  if (!t) return nullptr;
  unlink_locked(pipe, t);
  return &t->xfer;
}

// ---- transfers ----

struct libusb_transfer *vusb_alloc_transfer(int iso_packets) {
  if (iso_packets < 0) return nullptr;
  // One block holds the record and its packet descriptors, which libusb's layout places right
  // behind the transfer. A single free releases both.
  size_t n = sizeof(vusb_transfer) + size_t(iso_packets) * sizeof(struct libusb_iso_packet_descriptor);
  vusb_transfer *t = static_cast<vusb_transfer *>(calloc(1, n));
  if (!t) return nullptr;
  t->xfer.num_iso_packets = iso_packets;
  ++g_live_transfers;
  return &t->xfer;
}

// Doesn't look at any queue, so a transfer must be completed or cancelled before it is freed.
void vusb_free_transfer(struct libusb_transfer *xfer) {
  if (!xfer) return;
  --g_live_transfers;
  free(outer(xfer));
}

int vusb_live_transfers(void) { return g_live_transfers.load(); }

// A return of 0 means accepted, not done. For endpoint 0 the callback has already run by then; for
// the others it comes later, from the device's thread or a cancel.
int vusb_submit_transfer(struct libusb_transfer *xfer) {
  if (!xfer || !xfer->dev_handle) {
    fprintf(stderr, "%s NULL transfer\n", __func__);
    return -1;
  }
  vusb_device *dev = device_of(xfer);
  // Set before the transfer is queued, because once it is, the streamer may complete it at any
  // moment.
  xfer->status = libusb_transfer_status(-1);  // in flight
  vusb_pipe *p = lock_pipe_of(dev, xfer->endpoint);
  if (!p) {
    fprintf(stderr, "%s Invalid pipe \n", __func__);
    return -1;
  }
  if ((xfer->endpoint & 0x0F) == 0) {
    vusb_handle_control_transfer(dev, p, xfer);
  } else {
    vusb_transfer *t = outer(xfer);
    // Appended at the tail while the device takes from the head, so transfers complete in the
    // order they were submitted.
    t->next = nullptr;
    t->prev = p->tail;
    if (p->tail) p->tail->next = t; else p->head = t;
    p->tail = t;
  }
  pthread_mutex_unlock(&p->mutex);
  return 0;
}

// Called with the pipe mutex held; the completion runs without it.
int vusb_handle_control_transfer(vusb_device *dev, vusb_pipe *pipe, struct libusb_transfer *xfer) {
  // Assumed until shown otherwise; a negative result below turns it into a stall.
  xfer->status = LIBUSB_TRANSFER_COMPLETED;
  const uint8_t *setup = xfer->buffer;
  // Negative when the buffer is too short for the 8-byte setup packet, in which case none of it is
  // read.
  int room = xfer->length - LIBUSB_CONTROL_SETUP_SIZE;
  int actual = -1;
  if (!setup || room < 0) {
    actual = -1;
  } else if (setup[0] == LIBUSB_ENDPOINT_IN && setup[1] == LIBUSB_REQUEST_GET_DESCRIPTOR) {
    // The high byte of wValue is the descriptor type and the low byte the index: 0x0302 asks for
    // string 2.
    uint8_t type = uint8_t(get16(setup + 2) >> 8);
    int want = get16(setup + 6);
    if (want > room) want = room;
    uint8_t *data = xfer->buffer + LIBUSB_CONTROL_SETUP_SIZE;
    const uint8_t *src = nullptr;
    int have = 0;
    if (type == LIBUSB_DT_DEVICE) {
      VLOG(4, "USB_DT_DEVICE \n");
      src = dev->dev_desc;
      have = 18;
    } else if (type == LIBUSB_DT_CONFIG) {
      VLOG(4, "USB_DT_CONFIG \n");
      src = dev->config;
      // The configuration's total length, so a host can ask for the first 9 bytes, learn the size
      // and then ask for the rest.
      have = get16(dev->config + 2);
    } else if (type == LIBUSB_DT_STRING) {
      VLOG(4, "USB_DT_STRING %d \n", setup[2]);
      src = string_slot(dev, setup[2]);
      have = src ? src[0] : 0;
    }
    // Descriptor types not stored here go to the device's hook, as do all other requests.
    if (src) {
      // Asking for more than there is gives a short answer, not an error.
      actual = have < want ? have : want;
      memcpy(data, src, size_t(actual));
    } else if (dev->control_transfer) {
      actual = dev->control_transfer(dev, pipe, xfer);
    }
  } else if (dev->control_transfer) {
    actual = dev->control_transfer(dev, pipe, xfer);
  }
  if (actual < 0) {
    xfer->status = LIBUSB_TRANSFER_STALL;
    actual = 0;
  }
  xfer->actual_length = actual;
  // The callback may submit again on this pipe, which would deadlock if the mutex were still held.
  // It is taken again below because the submitter unlocks it.
  pthread_mutex_unlock(&pipe->mutex);
  if (xfer->callback) xfer->callback(xfer);
  pthread_mutex_lock(&pipe->mutex);
  return 0;
}

// Returns 0 once the callback has reported the cancellation, or -1 if the transfer was not waiting
// in the queue.
int vusb_cancel_transfer(struct libusb_transfer *xfer) {
  if (!xfer || !xfer->dev_handle) {
    fprintf(stderr, "%s NULL transfer\n", __func__);
    return -1;
  }
  vusb_device *dev = device_of(xfer);
  vusb_pipe *p = lock_pipe_of(dev, xfer->endpoint);
  if (!p) {
    fprintf(stderr, "%s Invalid pipe \n", __func__);
    return -1;
  }
  if ((xfer->endpoint & 0x0F) == 0) {
    pthread_mutex_unlock(&p->mutex);
    fprintf(stderr, "%s cannot cancel control transfer \n", __func__);
    return -1;
  }
  vusb_transfer *t = outer(xfer);
  bool found = false;
  // The queue is searched because the streamer may already have taken the transfer. It is then not
  // found, is left untouched, and completes in the normal way.
  for (vusb_transfer *q = p->head; q; q = q->next)
    if (q == t) {
      found = true;
      break;
    }
  if (found) {
    unlink_locked(p, t);
    // Nothing of it was filled: what its packets held comes from an earlier use.
    xfer->actual_length = 0;
    for (int i = 0; i < xfer->num_iso_packets; i++) xfer->iso_packet_desc[i].actual_length = 0;
    xfer->status = LIBUSB_TRANSFER_CANCELLED;
  }
  // Released before the callback, which may submit again or free the transfer; xfer must not be
  // used after it.
  pthread_mutex_unlock(&p->mutex);
  if (!found) return -1;
  if (xfer->callback) xfer->callback(xfer);
  return 0;
}

// Stalls are reported per transfer and no halted state is stored, so there is nothing to clear.
int vusb_clear_halt(vusb_device *dev, uint8_t endpoint) {
  if (!dev) return -1;
  VLOG(4, "%s ep %02x %d \n", __func__, endpoint, 0);
  return 0;
}

// Records the value without starting or stopping anything; streaming hangs on the alternate
// setting.
int vusb_set_configuration(vusb_device *dev, int value) {
  if (!dev) return -1;
  dev->active_config = uint32_t(value);
  VLOG(4, "%s cfg %d %d \n", __func__, value, 0);
  return 0;
}

int vusb_set_interface(vusb_device *dev, int interface_no, int alt_setting) {
  if (!dev) return -1;
  // A device without the hook accepts any setting. For the webcam, this call starts and stops the
  // stream.
  int r = dev->set_interface ? dev->set_interface(dev, interface_no, alt_setting) : 0;
  VLOG(4, "%s if %d alt %d %d \n", __func__, interface_no, alt_setting, r);
  return r;
}
