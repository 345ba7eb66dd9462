// USB mux: lists the set's USB devices through libusb, claims a device for a
// remote host and gives it back, and runs the USB event thread on which every
// transfer completion of the claimed devices is delivered.
#include "usbd_mux.h"

#include "uoip_assert.h"
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "dbg_printf.h"

// Keeps a table of claimed devices and one event thread that serves them. A claim opens the
// device, takes its interfaces from the kernel drivers and fills a slot; a release hands the
// interfaces back, closes the device and empties the slot. The first claim starts the thread and
// the last release stops and joins it. In between, each change of the table raises a refresh
// count, which makes the thread fetch its poll descriptors again. usbdmux_init_interface has to
// run first, because it creates the libusb context that claims and the thread share.
#define MUX UOIP_DBG_MUX
#define USBDMUX_MAX_POLLFDS 16
#define USBDMUX_EVENT_WAIT_MS 100  // longest wait for another thread's event handling

// Any value other than 1 turns the HID filter of usbdmux_gather_devices off.
uint32_t g_enable_hid_only = 1;

// There is a single instance of this. periph_count equals the number of filled slots in
// periph_table, since both change together under the table lock. The counters the event thread
// reads without that lock (terminate, refresh) are atomic.
typedef struct usbd_mux_context {
  std::atomic<int> periph_count;
  usbdmux_peripheral *periph_table[USBDMUX_MAX_PERIPHS];
  int thread_running;
  pthread_t thread;
  pthread_mutex_t mutex;  // guards the write of the terminate flag
  std::atomic<int> terminate;
  std::atomic<int> refresh;  // poll-descriptor refreshes owed to the thread
  libusb_context *ctx;
  me_iface iface;
  usbd_xfer_ops ops;
} usbd_mux_context;

static usbd_mux_context g_usbd_mux;
static usbdmux_event_fn g_uds_call_back;

// Claims and releases arrive from host threads, the hot-plug thread and the
// work-queue worker; the table is serialised by this lock (recursive: a claim
// reads the table again to set the record's state).
static pthread_mutex_t g_table_lock;
// The lock is set up on first use and not in usbdmux_init_interface, so it is ready for calls made
// before that and stays valid across a destroy and a new init.
static pthread_once_t g_table_lock_once = PTHREAD_ONCE_INIT;

static void table_lock_init() {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&g_table_lock, &a);
  pthread_mutexattr_destroy(&a);
}

namespace {
// Holds the table lock for a scope. Nesting on one thread is normal here:
// usbdmux_switch_to_local_use takes it, then usbdmux_get_device_handle and
// usbdmux_destroy_peripheral take it again.
struct TableLock {
  TableLock() {
    pthread_once(&g_table_lock_once, table_lock_init);
    pthread_mutex_lock(&g_table_lock);
  }
  ~TableLock() { pthread_mutex_unlock(&g_table_lock); }
};
}  // namespace

static struct libusb_transfer *mux_alloc_xfer(int iso_packets) {
  return libusb_alloc_transfer(iso_packets);
}

static void usbdmux_initiate_thread();
static void usbdmux_terminate_thread();
static void usbdmux_wait_for_thread_termination();

// Must run before any claim. If libusb_init fails, its code is returned, the mutex is taken down
// again and *result stays untouched. The interface handed out is a member of the static context,
// so the caller must not free it and it ends with usbdmux_destroy.
int usbdmux_init_interface(me_iface **result, void *owner_ctx) {
  dbg_printf(4, MUX, "++%s\n", __func__);
  usbd_mux_context *m = &g_usbd_mux;
  m->periph_count = 0;
  memset(m->periph_table, 0, sizeof m->periph_table);
  m->thread_running = 0;
  m->terminate = 0;
  m->refresh = 0;
  m->ctx = nullptr;
  memset(&m->iface, 0, sizeof m->iface);
  memset(&m->ops, 0, sizeof m->ops);
  pthread_mutex_init(&m->mutex, nullptr);
  int rc = libusb_init(&m->ctx);
  if (rc != 0) {
    dbg_printf(1, MUX, "%s libusb_init fail with %d \n", __func__, rc);
    m->ctx = nullptr;
    pthread_mutex_destroy(&m->mutex);
    return rc;
  }
  m->iface.pContext = nullptr;
  m->iface.me_context = owner_ctx;
  m->iface.submit_request = usbdmux_me_submit_request;
  m->iface.abort_request = usbdmux_me_abort_request;
  m->iface.register_notifications = usbdmux_me_register_notifications;
  m->iface.destroy_interface = usbdmux_destroy;
  // Each claimed peripheral keeps a pointer to this one table, not a copy, so the entries have to
  // stay filled for as long as a device is claimed.
  m->ops.fp_alloc_xfer = mux_alloc_xfer;
  m->ops.fp_free_xfer = libusb_free_transfer;
  m->ops.fp_submit_xfer = libusb_submit_transfer;
  m->ops.fp_cancel_xfer = libusb_cancel_transfer;
  m->ops.fp_set_configuration = usbdmux_set_configuration;
  m->ops.fp_set_interface = usbdmux_set_interface;
  m->ops.fp_clear_halt = usbdmux_clear_halt;
  // Hot-plug is found by the periodic device-list check; no poll-descriptor
  // notifiers are registered.
  dbg_printf(4, MUX, "****Calling libusb_set_pollfd_notifiers \n");
  dbg_printf(4, MUX, "****Call  libusb_set_pollfd_notifiers returned %d \n", 0);
  if (result) *result = &m->iface;
  dbg_printf(5, MUX, "--%s: status %d\n", __func__, 0);
  return 0;
}

// There is one callback for the whole mux: a later registration replaces the earlier one, and null
// turns the notices off.
int usbdmmux_register_event_handler(usbdmux_event_fn cb) {
  g_uds_call_back = cb;
  return 0;
}

int usbdmux_me_submit_request(me_iface *iface, uoipme_request *req) {
  UOIP_ASSERT(iface == &g_usbd_mux.iface);
  if (!req) return UOIP_STATUS_INVALID_PARAMETERS;
  int result = 0;
  req->status = UOIP_STATUS_IN_PROGRESS;
  req->out_len = 0;
  switch (req->command) {
    case UOIPME_CMD_LIST_PERIPHERALS: {
      // The capacity is rounded down to whole records, so a buffer with room for two and a half
      // takes two. A null buffer, or a listing that fails inside, still counts as success with
      // zero records.
      int cap = (int)(req->list_len / UOIP_PERIPH_INFO_SIZE);
      int n = req->list_buf ? usbdmux_gather_devices(static_cast<uoip_periph_info *>(req->list_buf), cap) : 0;
      req->attrib = (uint32_t)n;
      req->out_len = (uint32_t)n * UOIP_PERIPH_INFO_SIZE;
      req->status = STATUS_SUCCESS;
      break;
    }
    case UOIPME_CMD_SWITCH_TO_REMOTE:
      // The buffer must hold a full record, which the switch calls use both to find the device
      // and, on a new claim, to write its state back.
      if (req->buf && req->buf_len >= UOIP_PERIPH_INFO_SIZE &&
          usbdmux_switch_to_remote_use(static_cast<uoip_periph_info *>(req->buf))) {
        req->status = STATUS_SUCCESS;
      } else {
        req->status = UOIP_STATUS_DEVICE_ERROR;
        result = UOIP_STATUS_DEVICE_ERROR;
      }
      break;
    case UOIPME_CMD_SWITCH_TO_LOCAL:
      if (req->buf && req->buf_len >= UOIP_PERIPH_INFO_SIZE &&
          usbdmux_switch_to_local_use(static_cast<uoip_periph_info *>(req->buf)) == 0) {
        req->status = STATUS_SUCCESS;
      } else {
        req->status = UOIP_STATUS_DEVICE_ERROR;
        result = UOIP_STATUS_DEVICE_ERROR;
      }
      break;
    default:
      dbg_printf(1, MUX, "%s: unsupport req %d\n", __func__, (int)req->command);
      result = UOIP_STATUS_UNSUCCESSFUL;
      break;
  }
  if (result != 0) dbg_printf(1, MUX, "%s:req %d fail\n", __func__, (int)req->command);
  dbg_printf(5, MUX, "--%s: status %d\n", __func__, result);
  return result;
}

int usbdmux_me_abort_request(me_iface *, uoipme_request *req) {
  dbg_printf(2, MUX, "%s: unsupport\n", __func__);
  if (req) req->status = UOIP_STATUS_ABORTED;
  return UOIP_STATUS_UNSUCCESSFUL;
}

int usbdmux_me_register_notifications(me_iface *iface, me_notif_callback cb) {
  if (!iface) return UOIP_STATUS_UNSUCCESSFUL;
  iface->notif_callback = cb;
  return 0;
}

// The order matters. Destroying the peripherals needs the context, to close handles and wake the
// thread, and the last one joins the thread; only then can libusb_exit free the context with
// nobody using it. ops is cleared last because peripherals point into it.
int usbdmux_destroy(me_iface *) {
  usbd_mux_context *m = &g_usbd_mux;
  dbg_printf(3, MUX, "Unregistering the device add and remove call back handlers\n");
  if (m->ctx) libusb_set_pollfd_notifiers(m->ctx, nullptr, nullptr, nullptr);
  dbg_printf(3, MUX, "exiting libusb\n");
  {
    TableLock lock;
    for (int i = 0; i < USBDMUX_MAX_PERIPHS; i++)
      if (m->periph_table[i]) usbdmux_destroy_peripheral(m->periph_table[i]);
  }
  if (m->ctx) libusb_exit(m->ctx);
  m->ctx = nullptr;
  pthread_mutex_destroy(&m->mutex);
  m->periph_count = 0;
  m->thread_running = 0;
  m->terminate = 0;
  m->refresh = 0;
  memset(&m->iface, 0, sizeof m->iface);
  memset(&m->ops, 0, sizeof m->ops);
  dbg_printf(5, MUX, "--%s: status %d\n", __func__, 0);
  return 0;
}

// A record matches on pid and vid; its bus number and address play no part. The result belongs to
// the table and becomes invalid once the device is released, so a caller that goes on using it has
// to keep releases out meanwhile.
usbdmux_peripheral *usbdmux_get_device_handle(const uoip_periph_info *record) {
  if (!record) return nullptr;
  TableLock lock;
  for (int i = 0; i < USBDMUX_MAX_PERIPHS; i++) {
    usbdmux_peripheral *p = g_usbd_mux.periph_table[i];
    if (p && p->id.pid == record->pid && p->id.vid == record->vid) return p;
  }
  return nullptr;
}

// The state is worked out from the table and not asked of the device: a record found there is
// remote, anything else local.
void usbdmux_set_periph_state(uoip_periph_info *record) {
  if (!record) return;
  record->state = usbdmux_get_device_handle(record) ? UOIP_PERIPH_S_REMOTE : UOIP_PERIPH_S_LOCAL;
  dbg_printf(4, MUX, "%s: dev %d is %s \n", __func__, record->dev_addr,
             record->state == UOIP_PERIPH_S_REMOTE ? "UOIP_PERIPH_S_REMOTE" : "UOIP_PERIPH_S_LOCAL");
}

bool usbdmux_is_valid_class(const struct libusb_device_descriptor *desc) {
  return desc && desc->bDeviceClass != LIBUSB_CLASS_HUB;
}

void usbdmux_dbg_print_config(const struct libusb_config_descriptor *config) {
  if (!config) {
    fprintf(stderr, "%s NULL config \n", __func__);
    return;
  }
  dbg_printf(5, MUX, "---------------Config Descriptor------------\n");
  dbg_printf(5, MUX, "Number of Interfaces: %d \n", config->bNumInterfaces);
  for (int i = 0; i < config->bNumInterfaces; i++) {
    const struct libusb_interface *itf = &config->interface[i];
    dbg_printf(5, MUX, "Interface(%d) NumAlt: %d \n", i + 1, itf->num_altsetting);
    for (int a = 0; a < itf->num_altsetting; a++) {
      const struct libusb_interface_descriptor *alt = &itf->altsetting[a];
      dbg_printf(5, MUX, "ID %d AltSetting: %d NumEndpoints: %d Setting: %d \n", alt->bInterfaceNumber, a,
                 alt->bNumEndpoints, alt->bAlternateSetting);
      dbg_printf(5, MUX, "Class: %02x SubClass: %02x Protocol: %02x \n", alt->bInterfaceClass,
                 alt->bInterfaceSubClass, alt->bInterfaceProtocol);
      for (int e = 0; e < alt->bNumEndpoints; e++)
        dbg_printf(5, MUX, "EP: %02x \n", alt->endpoint[e].bEndpointAddress);
    }
  }
}

// Class of a listed device: the device class, or for devices that name their
// class per interface (0, 0xEF) the class of interface 0, made 14 when any
// interface is video.
static uint8_t gather_class(libusb_device *dev, const struct libusb_device_descriptor *desc) {
  if (desc->bDeviceClass != 0 && desc->bDeviceClass != 0xEF) return desc->bDeviceClass;
  // 0xFF stays when the active configuration cannot be read, for example on a device that is not
  // configured. The device then fails the HID filter but is listed when the filter is off.
  uint8_t cls = 0xFF;
  struct libusb_config_descriptor *cfg = nullptr;
  if (libusb_get_active_config_descriptor(dev, &cfg) == 0 && cfg) {
    if (cfg->bNumInterfaces > 0 && cfg->interface[0].num_altsetting > 0) {
      cls = cfg->interface[0].altsetting[0].bInterfaceClass;
      dbg_printf(5, MUX, "%s: device class is 0x%x\n", __func__, cls);
    }
    for (int i = 0; i < cfg->bNumInterfaces; i++) {
      const struct libusb_interface *itf = &cfg->interface[i];
      for (int a = 0; a < itf->num_altsetting; a++) {
        if (itf->altsetting[a].bInterfaceClass == LIBUSB_CLASS_VIDEO) {
          // Nothing resets the class after this, so video wins wherever it appears: with interface
          // 0 audio (1) and interface 1 video (14) the result is 14.
          cls = LIBUSB_CLASS_VIDEO;
          dbg_printf(5, MUX, "%s: this is a VIDEO device\n", __func__);
          break;
        }
      }
    }
    libusb_free_config_descriptor(cfg);
  }
  return cls;
}

int usbdmux_gather_devices(uoip_periph_info *records, int capacity) {
  if (!records || capacity <= 0) return 0;
  // Listing works in a libusb context of its own, so it needs no earlier init and does not touch
  // the context the event thread is polling.
  libusb_context *gctx = nullptr;
  int rc = libusb_init(&gctx);
  if (rc != 0) {
    dbg_printf(1, MUX, "%s: libusb_init fail %d \n", __func__, rc);
    return 0;
  }
  int written = 0;
  libusb_device **list = nullptr;
  ssize_t n = libusb_get_device_list(gctx, &list);
  if (n >= 0) {
    if (n > capacity)
      dbg_printf(2, MUX, "%s: device nubmber is %d report %d other should hub device\n", __func__, (int)n,
                 capacity);
    for (ssize_t i = 0; i < n && written < capacity; i++) {
      libusb_device *dev = list[i];
      struct libusb_device_descriptor desc;
      if (libusb_get_device_descriptor(dev, &desc) != 0) {
        fprintf(stderr, "failed to get device descriptor \n");
        continue;
      }
      if (!usbdmux_is_valid_class(&desc)) continue;
      // The handle is needed for the string descriptors below. A device that cannot be opened is
      // left out of the list altogether.
      libusb_device_handle *h = libusb_open_device_with_vid_pid(gctx, desc.idVendor, desc.idProduct);
      if (!h) continue;
      uint8_t cls = gather_class(dev, &desc);
      if (g_enable_hid_only != 1 || cls == LIBUSB_CLASS_HID) {
        uoip_periph_info *r = &records[written++];
        // A string that is absent or cannot be read has to come out empty, since the caller's
        // buffer may hold anything. The zero written to the last byte of each string further down
        // bounds them in any case.
        memset(r, 0, sizeof *r);
        r->dev_class = cls;
        r->subclass = desc.bDeviceSubClass;
        r->protocol = desc.bDeviceProtocol;
        r->vid = desc.idVendor;
        r->pid = desc.idProduct;
        r->bus_no = libusb_get_bus_number(dev);
        r->dev_addr = libusb_get_device_address(dev);
        r->bcd_device = desc.bcdDevice;
        r->bcd_usb = desc.bcdUSB;
        if (desc.iManufacturer)
          libusb_get_string_descriptor_ascii(h, desc.iManufacturer, (unsigned char *)r->manufacturer,
                                             sizeof r->manufacturer);
        if (desc.iProduct)
          libusb_get_string_descriptor_ascii(h, desc.iProduct, (unsigned char *)r->product, sizeof r->product);
        r->manufacturer[sizeof r->manufacturer - 1] = 0;
        r->product[sizeof r->product - 1] = 0;
        usbdmux_set_periph_state(r);
      }
      libusb_close(h);
    }
    libusb_free_device_list(list, 1);
  }
  libusb_exit(gctx);
  dbg_printf(5, MUX, "--%s: device number %d\n", __func__, written);
  return written;
}

// Finds the device by vid, pid, bus and address together, so p->id must be filled in first. On
// success the caller owns the returned handle and p->config; on failure the result is null and
// p->config is null as well.
libusb_device_handle *usbdmux_claim_peripheral(usbdmux_peripheral *p) {
  if (!p || !g_usbd_mux.ctx) return nullptr;
  libusb_device **list = nullptr;
  ssize_t n = libusb_get_device_list(g_usbd_mux.ctx, &list);
  if (n < 0) return nullptr;
  libusb_device_handle *h = nullptr;
  for (ssize_t i = 0; i < n; i++) {
    struct libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
    if (desc.idProduct != p->id.pid || desc.idVendor != p->id.vid ||
        libusb_get_bus_number(list[i]) != p->id.bus_no || libusb_get_device_address(list[i]) != p->id.dev_addr)
      continue;
    int rc = libusb_open(list[i], &h);
    if (rc != 0) {
      fprintf(stderr, "%s libusb_open failed %d \n", __func__, rc);
      h = nullptr;
      break;
    }
    rc = libusb_get_active_config_descriptor(list[i], &p->config);
    if (rc != 0) {
      fprintf(stderr, "%s libusb_get_active_config_descriptor failed %d \n", __func__, rc);
      p->config = nullptr;
      libusb_close(h);
      h = nullptr;
      break;
    }
    usbdmux_dbg_print_config(p->config);
    break;
  }
  // The second argument drops the list's reference on each device. The opened handle holds a
  // reference of its own, so its device stays alive.
  libusb_free_device_list(list, 1);
  if (!h) return nullptr;

  int nif = p->config->bNumInterfaces;
  dbg_printf(5, MUX, "Number of interfaces: %d \n", nif);
  bool failed = false;
  // Interfaces whose kernel driver was detached, and those claimed, so a
  // failure part-way gives the set its device back as it was.
  bool detached[256] = {}, claimed[256] = {};  // bNumInterfaces is one byte
  for (int i = 0; i < nif && !failed; i++) {
    // An error answer is also non-zero and is treated like an active driver; the detach that
    // follows then decides whether the claim goes on.
    if (libusb_kernel_driver_active(h, i) != 0) {
      int rc = libusb_detach_kernel_driver(h, i);
      if (rc != 0) {
        fprintf(stderr, "%s cannot detach interface %d error %d \n", __func__, i, rc);
        failed = true;
      } else {
        detached[i] = true;
      }
    }
  }
  // Claiming waits until the drivers are off every interface, since an interface still bound to a
  // kernel driver cannot be claimed.
  for (int i = 0; i < nif && !failed; i++) {
    int rc = libusb_claim_interface(h, i);
    if (rc != 0) {
      fprintf(stderr, "%s cannot claim interface %d error %d \n", __func__, i, rc);
      failed = true;
    } else {
      claimed[i] = true;
    }
  }
  if (failed) {
    // Releases come before the re-attach, because a kernel driver cannot bind to an interface that
    // is still claimed. If interface 2 of 3 fails to be claimed, 0 and 1 are released and then
    // each detached driver goes back.
    for (int i = 0; i < nif; i++)
      if (claimed[i]) libusb_release_interface(h, i);
    for (int i = 0; i < nif; i++) {
      if (!detached[i]) continue;
      int rc = libusb_attach_kernel_driver(h, i);
      if (rc != 0) fprintf(stderr, "%s cannot attach interface %d again error %d \n", __func__, i, rc);
    }
    libusb_free_config_descriptor(p->config);
    p->config = nullptr;
    libusb_close(h);
    return nullptr;
  }
  dbg_printf(5, MUX, "--%s: handle is  %p\n", __func__, (void *)h);
  return h;
}

// The caller gets a pointer but the table owns the record, which is given up through
// usbdmux_destroy_peripheral. Null means a full table, no memory or a failed claim, and in each
// case nothing is left open.
usbdmux_peripheral *usbdmux_create_peripheral(const uoip_periph_info *record) {
  usbd_mux_context *m = &g_usbd_mux;
  if (!record) return nullptr;
  TableLock lock;
  if (m->periph_count.load() >= USBDMUX_MAX_PERIPHS) {
    dbg_printf(1, MUX, "%s: reach max support dev %d\n", __func__, m->periph_count.load());
    return nullptr;
  }
  usbdmux_peripheral *p = static_cast<usbdmux_peripheral *>(calloc(1, sizeof *p));
  if (!p) {
    fprintf(stderr, "%s malloc failed \n", __func__);
    return nullptr;
  }
  // The identity is copied before the claim, which searches the bus by these four fields.
  p->id.bus_no = record->bus_no;
  p->id.dev_addr = record->dev_addr;
  p->id.vid = record->vid;
  p->id.pid = record->pid;
  p->handle = usbdmux_claim_peripheral(p);
  if (!p->handle) {
    fprintf(stderr, "%s cannot claim libusb \n", __func__);
    usbdmux_cleanup_peripheral(p);
    return nullptr;
  }
  p->ops = &m->ops;
  int slot = -1;
  for (int i = 0; i < USBDMUX_MAX_PERIPHS; i++)
    if (!m->periph_table[i]) {
      slot = i;
      break;
    }
  if (slot < 0) {
    fprintf(stderr, "%s cannot store handle \n", __func__);
    usbdmux_cleanup_peripheral(p);
    return nullptr;
  }
  m->periph_table[slot] = p;
  int count = ++m->periph_count;
  // Raised before the thread is woken or started. A running thread that wakes first would find
  // nothing owed and go back to polling the old descriptors; a new thread needs it to build its
  // first list.
  ++m->refresh;
  if (count > 1) libusb_interrupt_event_handler(m->ctx);
  if (count == 1) {
    // The flag is still 1 from the last stop, and a new thread would leave its loop at once if it
    // were not cleared before the start.
    m->terminate = 0;
    usbdmux_initiate_thread();
  }
  return p;
}

// Claiming a device that is already remote returns the existing peripheral. Claims are not
// counted, so a single release gives the device back however often it was claimed.
usbdmux_peripheral *usbdmux_switch_to_remote_use(uoip_periph_info *record) {
  if (!record) return nullptr;
  TableLock lock;
  usbdmux_peripheral *p = usbdmux_get_device_handle(record);
  if (p) {
    dbg_printf(3, MUX, "%s: create device %d (%04x%04x) for remote\n", __func__, record->dev_addr, record->pid,
               record->vid);
    return p;
  }
  p = usbdmux_create_peripheral(record);
  usbdmux_set_periph_state(record);
  dbg_printf(5, MUX, "%s: dev is  %p\n", __func__, (void *)p);
  return p;
}

// Returns -1 for a null record or a device that is not in the table, so a second release does no
// harm to other devices.
int usbdmux_switch_to_local_use(uoip_periph_info *record) {
  if (!record) return -1;
  TableLock lock;
  usbdmux_peripheral *p = usbdmux_get_device_handle(record);
  if (!p) return -1;
  dbg_printf(3, MUX, "%s: dev %d (%04x/04%x) back to local\n", __func__, record->dev_addr, record->pid,
             record->vid);
  usbdmux_set_periph_state(record);
  int rc = usbdmux_destroy_peripheral(p);
  dbg_printf(5, MUX, "--%s %d \n", __func__, rc);
  return rc;
}

// Must not run on the event thread, that is, inside a transfer completion: releasing the last
// device joins that thread. The pointer is looked up in the table before it is read, so one that
// is not there gives -1.
int usbdmux_destroy_peripheral(usbdmux_peripheral *p) {
  usbd_mux_context *m = &g_usbd_mux;
  if (!p) return -1;
  TableLock lock;
  int slot = -1;
  for (int i = 0; i < USBDMUX_MAX_PERIPHS; i++)
    if (m->periph_table[i] == p) {
      slot = i;
      break;
    }
  if (slot < 0) {
    dbg_printf(3, MUX, "%s:dev has been destroyed \n", __func__);
    return -1;
  }
  int count = --m->periph_count;
  m->periph_table[slot] = nullptr;
  usbdmux_cleanup_peripheral(p);
  // Raised after the device is closed, so that the list fetched in answer no longer holds its
  // descriptor.
  ++m->refresh;
  // Wake a poll still watching the closed device, so the thread takes the
  // new descriptor list now and lets go of the old device file.
  if (m->ctx) libusb_interrupt_event_handler(m->ctx);
  // The table lock is still held during the join, so a new claim cannot start a second thread
  // before this one has ended. A completion that waited for the same lock would block the join.
  if (count == 0) {
    usbdmux_terminate_thread();
    usbdmux_wait_for_thread_termination();
  }
  return 0;
}

// Also serves the failed paths of usbdmux_create_peripheral, where the handle may be null and just
// the memory is freed. It frees p itself, so a peripheral in the table has to be taken out of it
// first.
int usbdmux_cleanup_peripheral(usbdmux_peripheral *p) {
  if (!p) return 0;
  dbg_printf(3, MUX, "%s: dev %d bus_id %d PID %04x VID %04x direct to local \n", __func__, p->id.dev_addr,
             p->id.bus_no, p->id.pid, p->id.vid);
  if (p->handle && p->config) {
    int nif = p->config->bNumInterfaces;
    for (int i = 0; i < nif; i++) libusb_release_interface(p->handle, i);
    // A loop of its own, after all the releases: a driver that claims several interfaces of one
    // device can bind only once they are all free.
    for (int i = 0; i < nif; i++) {
      dbg_printf(3, MUX, "%s: attach device %d interface %dto local \n", __func__, p->id.dev_addr, i);
      libusb_attach_kernel_driver(p->handle, i);
    }
    libusb_free_config_descriptor(p->config);
    p->config = nullptr;
  }
  // A handle left without a configuration (failed re-read after a
  // set-configuration) is still closed.
  if (p->handle) libusb_close(p->handle);
  p->handle = nullptr;
  free(p);
  return 0;
}

// The interfaces are released first because a configuration cannot be changed while they are
// claimed. The old descriptor goes with them, as the new configuration may have another number of
// interfaces, and that number drives both the claims here and the releases in
// usbdmux_cleanup_peripheral.
int usbdmux_set_configuration(usbdmux_peripheral *p, int value) {
  if (!p || !p->handle) return LIBUSB_ERROR_INVALID_PARAM;
  if (p->config) {
    for (int i = 0; i < p->config->bNumInterfaces; i++) {
      int rc = libusb_release_interface(p->handle, i);
      if (rc != 0) fprintf(stderr, "%s cannot release interface %d error %d \n", __func__, i, rc);
    }
    libusb_free_config_descriptor(p->config);
    p->config = nullptr;
  }
  int rc = libusb_set_configuration(p->handle, value);
  if (rc != 0) {
    dbg_printf(1, MUX, "%s: libusb_get_active_config_descriptor fail stauts %d\n", __func__, rc);
    return rc;
  }
  rc = libusb_get_active_config_descriptor(libusb_get_device(p->handle), &p->config);
  if (rc != 0) {
    p->config = nullptr;
  } else {
    for (int i = 0; i < p->config->bNumInterfaces; i++) {
      rc = libusb_claim_interface(p->handle, i);
      if (rc != 0) fprintf(stderr, "%s cannot claim interface %d error %d \n", __func__, i, rc);
    }
  }
  dbg_printf(5, MUX, "--%s: stauts %d\n", __func__, rc);
  return rc;
}

// The interface must be claimed, which it is after a successful claim. The libusb code is passed
// on unchanged, zero for success.
int usbdmux_set_interface(usbdmux_peripheral *p, int interface_no, int alt) {
  if (!p || !p->handle) return LIBUSB_ERROR_INVALID_PARAM;
  int rc = libusb_set_interface_alt_setting(p->handle, interface_no, alt);
  if (rc != 0)
    fprintf(stderr, "%s set interface alt setting failed  if %d alt %d error %d \n", __func__, interface_no, alt,
            rc);
  dbg_printf(5, MUX, "%s: stauts %d\n", __func__, rc);
  return rc;
}

// Keeps the low byte, which holds the whole endpoint address with its direction bit: 0x81 stays
// 0x81.
int usbdmux_clear_halt(usbdmux_peripheral *p, unsigned int endpoint) {
  if (!p || !p->handle) return LIBUSB_ERROR_INVALID_PARAM;
  return libusb_clear_halt(p->handle, (unsigned char)(endpoint & 0xFF));
}

// The code tells the two events apart, 0 for a descriptor added and 1 for one removed. The
// descriptor itself is not passed on, so the receiver learns just that the set changed.
void usbdmux_libusb_pollfd_added_cb(int, short, void *) {
  if (g_uds_call_back) g_uds_call_back(0, 0);
}

void usbdmux_libusb_pollfd_removed_cb(int, void *) {
  if (g_uds_call_back) g_uds_call_back(1, 0);
}

// USB event thread: handles libusb events of the mux context; every transfer
// completion of the claimed devices runs here.
static void *poll_libusb_completions(void *) {
  usbd_mux_context *m = &g_usbd_mux;
  const struct libusb_pollfd **list = nullptr;
  struct pollfd fds[USBDMUX_MAX_POLLFDS];
  int nfds = 0;
  while (!m->terminate.load()) {
    if (m->refresh.load() != 0) {
      // Counted down before the fetch. A device claimed or closed while the list is being read
      // raises the count again, so the next pass fetches once more and the change is not lost.
      --m->refresh;
      if (list) libusb_free_pollfds(list);
      list = libusb_get_pollfds(m->ctx);
      nfds = 0;
      for (int i = 0; list && list[i] && nfds < USBDMUX_MAX_POLLFDS; i++) {
        fds[nfds].fd = list[i]->fd;
        fds[nfds].events = list[i]->events;
        fds[nfds].revents = 0;
        nfds++;
      }
    }
    if (list && nfds > 0) {
      // Only the holder of the events lock may poll libusb's descriptors. Another thread can hold
      // it, for instance during a synchronous control transfer, and the branch below then waits
      // for that thread.
      if (libusb_try_lock_events(m->ctx) == 0) {
        if (libusb_event_handling_ok(m->ctx)) {
          int r = poll(fds, nfds, 1000);
          // Asked again after the poll, because another thread may want to close a device in the
          // meantime and needs this one to let go of the lock. A timeout (r of 0) just goes round
          // the loop, which looks at the terminate flag at least about once a second.
          if (r > 0 && libusb_event_handling_ok(m->ctx)) {
            // The poll has done the waiting already, so libusb is told to handle what is ready and
            // return.
            struct timeval zero = {0, 0};
            libusb_handle_events_locked(m->ctx, &zero);
          } else if (r < 0) {
            dbg_printf(1, MUX, "%s: return 0x%x \n", __func__, r);
          }
        }
        libusb_unlock_events(m->ctx);
      } else {
        // Bounded, so a stop request is seen even when no event comes.
        struct timeval limit = {0, USBDMUX_EVENT_WAIT_MS * 1000};
        // The waiters lock is taken before asking whether a handler is active. Otherwise that
        // handler could finish between the question and the wait, and its wake-up would be missed.
        libusb_lock_event_waiters(m->ctx);
        if (libusb_event_handler_active(m->ctx)) libusb_wait_for_event(m->ctx, &limit);
        libusb_unlock_event_waiters(m->ctx);
      }
    } else {
      // Nothing to watch yet: do not spin.
      struct timespec ts = {0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
  }
  if (list) libusb_free_pollfds(list);
  return nullptr;
}

// When the thread cannot be created, thread_running stays 0, which makes the stop and join
// functions return early and not use a thread id that was never set.
static void usbdmux_initiate_thread() {
  usbd_mux_context *m = &g_usbd_mux;
  int rc = pthread_create(&m->thread, nullptr, poll_libusb_completions, nullptr);
  if (rc != 0) {
    fprintf(stderr, "%s pthread_create failed %d \n", __func__, rc);
    m->thread_running = 0;
    return;
  }
  m->thread_running = 1;
}

// First half of the stop; usbdmux_wait_for_thread_termination has to follow it. Joining without
// the flag set would wait forever.
static void usbdmux_terminate_thread() {
  usbd_mux_context *m = &g_usbd_mux;
  if (!m->thread_running) return;
  pthread_mutex_lock(&m->mutex);
  m->terminate = 1;
  pthread_mutex_unlock(&m->mutex);
  // Wake a poll in progress so the thread sees the flag at once.
  libusb_interrupt_event_handler(m->ctx);
}

// The join lets a completion in progress finish, so none is delivered after it returns.
static void usbdmux_wait_for_thread_termination() {
  usbd_mux_context *m = &g_usbd_mux;
  if (!m->thread_running) return;
  pthread_join(m->thread, nullptr);
  m->thread_running = 0;
}

// thread_running is a plain int that claims and releases change under the table lock, so it is
// read under that lock too. The call can therefore wait while a claim or a release is going on.
int usbdmux_event_thread_running(void) {
  TableLock lock;
  return g_usbd_mux.thread_running;
}
