// Virtual device mux: lists the dock's virtual devices, claims one for a
// remote host and gives it back, and offers the USB mux's transfer table over
// them, so the PAL server serves a virtual device like a real one.
#include "usbd_virtual.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dbg_printf.h"
#include "pal_server.h"
#include "uoip_assert.h"
#include "vusb.h"

// Keeps a table of claimed devices, each a heap record whose handle is really a vusb_device
// pointer cast to libusb's handle type. Requests enter through submit_request, which fills a
// device list, or claims or gives up the device matched by bus number, address, vendor id and
// product id. Giving up takes two steps: the slot is marked as leaving under the mutex, then
// released with the mutex dropped, so lookups stop finding a record before it is freed. Init must
// run first, as it sets up the mutex and the transfer table the records point to.
#define VLOG(level, ...) dbg_printf((level), UOIP_DBG_VMUX, __VA_ARGS__)

typedef struct usbd_virtual_context {
  pthread_mutex_t mutex;  // guards the peripheral table and count
  int periph_count;
  usbdmux_peripheral *periph_table[USBD_VIRTUAL_MAX_PERIPHS];
  // Being given up: the PAL server is letting go of it; no longer found.
  uint8_t leaving[USBD_VIRTUAL_MAX_PERIPHS];
  me_iface iface;
  // Created records point here instead of holding a copy, so the table must stay filled while a
  // device is claimed.
  usbd_xfer_ops ops;
} usbd_virtual_context;

static usbd_virtual_context g_usbd_virtual;

// Reverses the cast made when the device was claimed; a null record gives a null device.
static vusb_device *vdev_of(usbdmux_peripheral *p) {
  return p ? reinterpret_cast<vusb_device *>(p->handle) : nullptr;
}

int usbd_virtual_init_interface(me_iface **result, void *owner_ctx) {
  VLOG(4, "%s\n", __func__);
  usbd_virtual_context *v = &g_usbd_virtual;
  // The clear has to precede the mutex setup, which it would otherwise wipe. Run while devices are
  // claimed, it would lose their records.
  memset(v, 0, sizeof *v);
  pthread_mutex_init(&v->mutex, nullptr);
  v->iface.pContext = nullptr;
  v->iface.me_context = owner_ctx;
  v->iface.submit_request = usbd_virtual_submit_request;
  v->iface.abort_request = usbd_virtual_abort_request;
  v->iface.register_notifications = usbd_virtual_register_notifications;
  v->iface.destroy_interface = usbd_virtual_destroy;
  // Transfers already have libusb's layout, so the vusb functions go in directly; the entries that
  // take a peripheral record need the wrappers at the end of the file.
  v->ops.fp_alloc_xfer = vusb_alloc_transfer;
  v->ops.fp_free_xfer = vusb_free_transfer;
  v->ops.fp_submit_xfer = vusb_submit_transfer;
  v->ops.fp_cancel_xfer = vusb_cancel_transfer;
  v->ops.fp_set_configuration = usbd_virtual_set_configuration;
  v->ops.fp_set_interface = usbd_virtual_set_interface;
  v->ops.fp_clear_halt = usbd_virtual_clear_halt;
  v->ops.fp_create_pipe = usbd_virtual_create_pipe;
  v->ops.fp_reserved = nullptr;
  v->ops.fp_destroy_pipe = usbd_virtual_destroy_pipe;
  vusb_init();
  if (result) *result = &v->iface;
  return 0;
}

int usbd_virtual_submit_request(me_iface *iface, uoipme_request *req) {
  UOIP_ASSERT(iface == &g_usbd_virtual.iface);
  if (!req) return UOIP_STATUS_INVALID_PARAMETERS;
  req->status = UOIP_STATUS_IN_PROGRESS;
  req->out_len = 0;
  switch (req->command) {
    case UOIPME_CMD_LIST_PERIPHERALS: {
      // Only whole records count: a list_len of two and a half records gives a cap of 2. A null
      // list_buf yields zero devices, still with success.
      int cap = int(req->list_len / UOIP_PERIPH_INFO_SIZE);
      int n = req->list_buf ? usbd_virtual_gather_devices(static_cast<uoip_periph_info *>(req->list_buf), cap) : 0;
      req->attrib = uint32_t(n);
      req->out_len = uint32_t(n) * UOIP_PERIPH_INFO_SIZE;
      req->status = STATUS_SUCCESS;
      return 0;
    }
    case UOIPME_CMD_SWITCH_TO_REMOTE:
      // The length is checked before the buffer is read as a record. A device that is already
      // claimed succeeds too, because its existing record is returned.
      if (req->buf && req->buf_len >= UOIP_PERIPH_INFO_SIZE &&
          usbd_virtual_switch_to_remote_use(static_cast<uoip_periph_info *>(req->buf))) {
        req->status = STATUS_SUCCESS;
        return 0;
      }
      req->status = UOIP_STATUS_DEVICE_ERROR;
      return UOIP_STATUS_DEVICE_ERROR;
    case UOIPME_CMD_SWITCH_TO_LOCAL:
      // This fails when the device is not claimed, is already being given up, or is still held by
      // the PAL server.
      if (req->buf && req->buf_len >= UOIP_PERIPH_INFO_SIZE &&
          usbd_virtual_switch_to_local_use(static_cast<uoip_periph_info *>(req->buf)) == 0) {
        req->status = STATUS_SUCCESS;
        return 0;
      }
      req->status = UOIP_STATUS_DEVICE_ERROR;
      return UOIP_STATUS_DEVICE_ERROR;
    default:
      return UOIP_STATUS_UNSUCCESSFUL;
  }
}

int usbd_virtual_abort_request(me_iface *, uoipme_request *req) {
  if (req) req->status = UOIP_STATUS_ABORTED;
  return UOIP_STATUS_UNSUCCESSFUL;
}

int usbd_virtual_register_notifications(me_iface *iface, me_notif_callback cb) {
  if (!iface) return UOIP_STATUS_UNSUCCESSFUL;
  iface->notif_callback = cb;
  return 0;
}

static int give_up_slot(int slot);

int usbd_virtual_destroy(me_iface *) {
  usbd_virtual_context *v = &g_usbd_virtual;
  bool kept = false;
  for (int i = 0; i < USBD_VIRTUAL_MAX_PERIPHS; i++) {
    // The mutex is released before give_up_slot, which locks it itself. A slot already marked as
    // leaving belongs to another caller and is skipped.
    pthread_mutex_lock(&v->mutex);
    const bool claimed = v->periph_table[i] && !v->leaving[i];
    if (claimed) v->leaving[i] = 1;
    pthread_mutex_unlock(&v->mutex);
    if (claimed && give_up_slot(i) != 0) kept = true;
  }
  // A device the PAL server still serves keeps the mux up.
  if (kept) return UOIP_STATUS_UNSUCCESSFUL;
  // The devices go after the records, since cleaning up a record still calls into its device.
  vusb_destroy();
  pthread_mutex_destroy(&v->mutex);
  memset(v, 0, sizeof *v);
  VLOG(4, "%s %d \n", __func__, 0);
  return 0;
}

static usbdmux_periph_id record_id(const uoip_periph_info *r) {
  return usbdmux_periph_id{r->bus_no, r->dev_addr, r->vid, r->pid};
}

static usbdmux_periph_id device_id(const vusb_device *d) {
  // Descriptor fields are little-endian, low byte first: bytes 10 and 11 holding 0x34 and 0x12
  // give product id 0x1234.
  return usbdmux_periph_id{d->bus_no, d->dev_addr, uint16_t(d->dev_desc[8] | (d->dev_desc[9] << 8)),
                           uint16_t(d->dev_desc[10] | (d->dev_desc[11] << 8))};
}

static bool same_id(const usbdmux_periph_id &a, const usbdmux_periph_id &b) {
  return a.bus_no == b.bus_no && a.dev_addr == b.dev_addr && a.vid == b.vid && a.pid == b.pid;
}

// The caller holds the mutex. Records marked as leaving are passed over, so a device being given
// up looks unclaimed here.
static usbdmux_peripheral *find_locked(const uoip_periph_info *record) {
  const usbdmux_periph_id id = record_id(record);
  for (int i = 0; i < USBD_VIRTUAL_MAX_PERIPHS; i++) {
    usbdmux_peripheral *p = g_usbd_virtual.periph_table[i];
    if (p && !g_usbd_virtual.leaving[i] && same_id(p->id, id)) return p;
  }
  return nullptr;
}

// The mutex covers only the search; the returned record stays valid until its device is given up.
usbdmux_peripheral *usbd_virtual_get_device_handle(const uoip_periph_info *record) {
  if (!record) return nullptr;
  pthread_mutex_lock(&g_usbd_virtual.mutex);
  usbdmux_peripheral *p = find_locked(record);
  pthread_mutex_unlock(&g_usbd_virtual.mutex);
  return p;
}

void usbd_virtual_set_periph_state(uoip_periph_info *record) {
  if (!record) return;
  record->state = usbd_virtual_get_device_handle(record) ? UOIP_PERIPH_S_REMOTE : UOIP_PERIPH_S_LOCAL;
}

int usbd_virtual_gather_devices(uoip_periph_info *records, int capacity) {
  if (!records || capacity <= 0) return 0;
  vusb_device **list = nullptr;
  vusb_get_device_list(&list);
  int written = 0;
  // Stops at the first empty slot or when the caller's array is full. A device whose descriptor
  // cannot be read is skipped without using up a record.
  for (int i = 0; i < VUSB_MAX_DEVICES && list[i] && written < capacity; i++) {
    vusb_device *d = list[i];
    uint8_t desc[18];
    if (vusb_get_device_descriptor(d, desc) != 18) {
      fprintf(stderr, "failed to get device descriptor \n");
      continue;
    }
    uoip_periph_info *r = &records[written++];
    memset(r, 0, sizeof *r);
    r->dev_class = desc[4];
    r->subclass = desc[5];
    r->protocol = desc[6];
    r->vid = uint16_t(desc[8] | (desc[9] << 8));
    r->pid = uint16_t(desc[10] | (desc[11] << 8));
    r->bus_no = d->bus_no;
    r->dev_addr = d->dev_addr;
    r->bcd_device = uint16_t(desc[12] | (desc[13] << 8));
    r->bcd_usb = uint16_t(desc[2] | (desc[3] << 8));
    r->is_virtual = 1;
    vusb_get_string_descriptor_ascii(d, desc[14], reinterpret_cast<uint8_t *>(r->manufacturer), sizeof r->manufacturer);
    vusb_get_string_descriptor_ascii(d, desc[15], reinterpret_cast<uint8_t *>(r->product), sizeof r->product);
    // Must follow the id fields above, because the lookup compares them to decide between remote
    // and local.
    usbd_virtual_set_periph_state(r);
  }
  vusb_free_device_list(list);
  return written;
}

libusb_device_handle *usbd_virtual_claim_peripheral(usbdmux_peripheral *p) {
  if (!p) return nullptr;
  vusb_device **list = nullptr;
  vusb_get_device_list(&list);
  vusb_device *found = nullptr;
  for (int i = 0; i < VUSB_MAX_DEVICES && list[i]; i++)
    if (same_id(device_id(list[i]), p->id)) {
      found = list[i];
      break;
    }
  vusb_free_device_list(list);
  if (!found) return nullptr;
  // The configuration descriptor belongs to the record from here on, and cleanup releases it. On
  // failure the pointer is reset so that cleanup does not see a stale one.
  int rc = vusb_get_active_config_descriptor(found, &p->config);
  if (rc != 0) {
    fprintf(stderr, "%s libusb_get_active_config_descriptor failed %d \n", __func__, rc);
    p->config = nullptr;
    return nullptr;
  }
  VLOG(4, "Number of interfaces: %d \n", p->config->bNumInterfaces);
  return reinterpret_cast<libusb_device_handle *>(found);
}

// Also handles a half-built record: without a handle, the interface reset and the close are
// skipped. The record is freed, so it must already be out of the table or never have entered it.
int usbd_virtual_cleanup_peripheral(usbdmux_peripheral *p) {
  if (!p) return 0;
  // A device given back is left as a fresh one, every interface on
  // alternate 0: a webcam whose host went away stops streaming.
  vusb_device *d = vdev_of(p);
  for (int i = 0; d && i < VUSB_MAX_IFACES; i++)
    if (d->alt_setting[i]) vusb_set_interface(d, i, 0);
  vusb_free_config_descriptor(p->config);
  p->config = nullptr;
  if (p->handle) vusb_close(vdev_of(p));
  p->handle = nullptr;
  free(p);
  return 0;
}

// Does not check whether the device already has a record; usbd_virtual_switch_to_remote_use does
// that before calling.
usbdmux_peripheral *usbd_virtual_create_peripheral(const uoip_periph_info *record) {
  usbd_virtual_context *v = &g_usbd_virtual;
  if (!record) return nullptr;
  pthread_mutex_lock(&v->mutex);
  usbdmux_peripheral *p = nullptr;
  // p stays null both when the table is full and when memory runs out; only the second prints the
  // message. The zeroed memory leaves handle and config null if the claim fails.
  if (v->periph_count < USBD_VIRTUAL_MAX_PERIPHS) p = static_cast<usbdmux_peripheral *>(calloc(1, sizeof *p));
  if (!p) {
    if (v->periph_count < USBD_VIRTUAL_MAX_PERIPHS) fprintf(stderr, "%s malloc failed \n", __func__);
    pthread_mutex_unlock(&v->mutex);
    return nullptr;
  }
  p->id = record_id(record);
  p->handle = usbd_virtual_claim_peripheral(p);
  int slot = -1;
  // Without a handle the loop does not run and slot stays -1, so both failures end in the branch
  // below.
  for (int i = 0; i < USBD_VIRTUAL_MAX_PERIPHS && p->handle; i++)
    if (!v->periph_table[i]) {
      slot = i;
      break;
    }
  if (!p->handle || slot < 0) {
    fprintf(stderr, p->handle ? "%s cannot store handle \n" : "%s cannot claim vusb \n", __func__);
    usbd_virtual_cleanup_peripheral(p);
    pthread_mutex_unlock(&v->mutex);
    return nullptr;
  }
  // Set before the record enters the table, so a lookup cannot return one without its transfer
  // functions.
  p->ops = &v->ops;
  v->periph_table[slot] = p;
  v->periph_count++;
  pthread_mutex_unlock(&v->mutex);
  return p;
}

usbdmux_peripheral *usbd_virtual_switch_to_remote_use(uoip_periph_info *record) {
  if (!record) return nullptr;
  usbdmux_peripheral *p = usbd_virtual_get_device_handle(record);
  return p ? p : usbd_virtual_create_peripheral(record);
}

// Gives up the record of a slot marked leaving: the PAL server first lets
// go of it (a remote host's connection closes, its transfers come back),
// then it leaves the table and is freed. One the PAL server could not let
// go of stays claimed.
static int give_up_slot(int slot) {
  usbd_virtual_context *v = &g_usbd_virtual;
  pthread_mutex_lock(&v->mutex);
  usbdmux_peripheral *p = v->periph_table[slot];
  pthread_mutex_unlock(&v->mutex);
  // Called with the mutex dropped, so lookups are not blocked while the connection closes. The
  // leaving mark keeps other callers off the slot meanwhile.
  const int held = palserver_release_peripheral(p);
  pthread_mutex_lock(&v->mutex);
  // The mark is cleared under the same lock that empties the slot, so no lookup can find a
  // released record in between. If the PAL server kept the device, clearing it makes the record
  // findable again.
  v->leaving[slot] = 0;
  if (held == 0) {
    v->periph_table[slot] = nullptr;
    v->periph_count--;
  }
  pthread_mutex_unlock(&v->mutex);
  if (held != 0) return -1;
  usbd_virtual_cleanup_peripheral(p);
  return 0;
}

// Marks the slot of p (without p, of the record naming the device) as
// leaving; -1 when there is none.
static int mark_leaving(usbdmux_peripheral *p, const uoip_periph_info *record) {
  usbd_virtual_context *v = &g_usbd_virtual;
  pthread_mutex_lock(&v->mutex);
  // Searching and marking share one lock, so of two callers giving up the same device the first
  // gets the slot and the second gets -1, and the record is freed once.
  if (!p) p = find_locked(record);
  int slot = -1;
  for (int i = 0; p && i < USBD_VIRTUAL_MAX_PERIPHS; i++)
    if (v->periph_table[i] == p && !v->leaving[i]) {
      v->leaving[i] = 1;
      slot = i;
      break;
    }
  pthread_mutex_unlock(&v->mutex);
  return slot;
}

// After a return of 0 the record is freed and p must not be used. A -1 means p was null, not in
// the table, already leaving or still held.
int usbd_virtual_destroy_peripheral(usbdmux_peripheral *p) {
  if (!p) return -1;
  const int slot = mark_leaving(p, nullptr);
  return slot < 0 ? -1 : give_up_slot(slot);
}

int usbd_virtual_switch_to_local_use(uoip_periph_info *record) {
  if (!record) return -1;
  const int slot = mark_leaving(nullptr, record);
  return slot < 0 ? -1 : give_up_slot(slot);
}

// This and the wrappers below turn the record back into its device; a null record reaches the vusb
// call as a null device.
int usbd_virtual_set_configuration(usbdmux_peripheral *p, int value) {
  return vusb_set_configuration(vdev_of(p), value);
}

int usbd_virtual_set_interface(usbdmux_peripheral *p, int interface_no, int alt) {
  return vusb_set_interface(vdev_of(p), interface_no, alt);
}

int usbd_virtual_clear_halt(usbdmux_peripheral *p, unsigned int endpoint) {
  // An endpoint address is one byte with the direction in bit 7, so 0x81 passes through the mask
  // unchanged.
  return vusb_clear_halt(vdev_of(p), uint8_t(endpoint & 0xFF));
}

int usbd_virtual_create_pipe(usbdmux_peripheral *p, uint8_t ep, uint8_t attr, uint16_t mps) {
  return vusb_pipe_create(vdev_of(p), ep, attr, mps);
}

void usbd_virtual_destroy_pipe(usbdmux_peripheral *p, uint8_t ep, uint8_t attr, uint16_t mps) {
  // The result is dropped because this function returns nothing, unlike its counterpart that
  // creates the pipe.
  vusb_pipe_destroy(vdev_of(p), ep, attr, mps);
}
