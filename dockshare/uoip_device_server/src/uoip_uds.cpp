// Device server: lists the local USB devices and switches one to remote or
// back to local use through the USB mux, and relays the mux's device events.
#include "uoip_uds.h"

#include <string.h>

#include "dbg_printf.h"
#include "uoip_assert.h"
#include "usbd_mux.h"

// Presents one me_iface, embedded in a single static context, and passes its list and switch
// requests down to the mux interface obtained at init. Init has to run first: it clears the
// context, fills the function table and hooks the event handler into the mux. Device events travel
// the other way, from the mux through uoip_uds_mux_handle_event to the callback registered for
// device changes.
#define UDS UOIP_DBG_UDS

typedef struct uds_context {
  me_iface me_iface_;
  me_iface *usbmux_iface;
  me_iface *other_iface;  // a second provider; nothing sets it
} uds_context;

static uds_context g_uds;
static uoip_device_change_fn g_me_device_change_callback_handler;
static usbdmux_event_fn g_mux_event_Hanlder;

int uoip_uds_me_init_interface(me_iface **result, void *owner_ctx) {
  dbg_printf(3, UDS, "++%s\n", __func__);
  // This clear forgets mux pointers left from an earlier init without destroying them, so destroy
  // must come before a second init. The device-change callback lives outside the context and
  // survives.
  memset(&g_uds, 0, sizeof g_uds);
  g_uds.me_iface_.me_context = owner_ctx;
  g_uds.me_iface_.submit_request = uoip_uds_me_submit_request;
  g_uds.me_iface_.abort_request = uoip_uds_me_abort_request;
  g_uds.me_iface_.register_notifications = uoip_uds_me_register_notifications;
  g_uds.me_iface_.destroy_interface = uoip_uds_me_destroy_interface;
  // A nonzero rc does not stop the steps below: the handler is still registered and *result still
  // set, so callers must test the return value, not the pointer.
  int rc = usbdmux_init_interface(&g_uds.usbmux_iface, &g_uds);
  dbg_printf(4, UDS, "******Registering the event handler with the MUX layer\n");
  g_mux_event_Hanlder = uoip_uds_mux_handle_event;
  usbdmmux_register_event_handler(g_mux_event_Hanlder);
  if (result) *result = &g_uds.me_iface_;
  dbg_printf(3, UDS, "--%s %d \n", __func__, rc);
  return rc;
}

int uoip_uds_me_submit_request(me_iface *iface, uoipme_request *req) {
  dbg_printf(5, UDS, "++%s\n", __func__);
  UOIP_ASSERT(iface == &g_uds.me_iface_);
  if (!req) return UOIP_STATUS_INVALID_PARAMETERS;
  int result;
  req->status = UOIP_STATUS_IN_PROGRESS;
  req->out_len = 0;
  switch (req->command) {
    case UOIPME_CMD_LIST_PERIPHERALS:
      result = uoip_uds_handlecmd_get_shared_list(req);
      break;
    case UOIPME_CMD_SWITCH_TO_REMOTE:
    case UOIPME_CMD_SWITCH_TO_LOCAL:
      // A switch reaches the mux only with attrib 0 and a mux interface present; otherwise the
      // return value reports the failure.
      if (req->attrib == 0 && g_uds.usbmux_iface)
        result = g_uds.usbmux_iface->submit_request(g_uds.usbmux_iface, req);
      else
        result = UOIP_STATUS_UNSUCCESSFUL;
      break;
    default:
      dbg_printf(1, UDS, "%s: unsupport message %d \n", __func__, (int)req->command);
      result = UOIP_STATUS_UNSUCCESSFUL;
      break;
  }
  dbg_printf(5, UDS, "--%s %d \n", __func__, result);
  return result;
}

int uoip_uds_handlecmd_get_shared_list(uoipme_request *req) {
  dbg_printf(5, UDS, "++%s\n", __func__);
  // Room for at least one record is required before the mux is asked, even if the list would turn
  // out empty.
  if (!req->list_buf || req->list_len < UOIP_PERIPH_INFO_SIZE) {
    req->status = UOIP_STATUS_BUFFER_TOO_SMALL;
    dbg_printf(1, UDS, "%s: buffer too small %d \n", __func__, (int)req->list_len);
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  int rc = g_uds.usbmux_iface ? g_uds.usbmux_iface->submit_request(g_uds.usbmux_iface, req) : -1;
  // A missing mux (rc -1) or a failing one is reported as an empty list with success, so counts
  // the mux may have left in the request are wiped.
  if (rc != 0) {
    req->attrib = 0;
    req->out_len = 0;
  }
  req->status = STATUS_SUCCESS;
  dbg_printf(5, UDS, "--%s %d \n", __func__, 0);
  return STATUS_SUCCESS;
}

// Nothing is cancelled here; the request is only marked aborted, and the return value says the
// abort was not carried out.
int uoip_uds_me_abort_request(me_iface *, uoipme_request *req) {
  dbg_printf(2, UDS, "%s: unsupport \n", __func__);
  if (req) req->status = UOIP_STATUS_ABORTED;
  return UOIP_STATUS_UNSUCCESSFUL;
}

int uoip_uds_me_register_notifications(me_iface *iface, me_notif_callback cb) {
  dbg_printf(5, UDS, "++%s\n", __func__);
  if (!iface) return UOIP_STATUS_UNSUCCESSFUL;
  // There is one slot, so a later registration replaces the earlier one.
  iface->notif_callback = cb;
  dbg_printf(5, UDS, "--%s %d \n", __func__, 0);
  return STATUS_SUCCESS;
}

int uoip_uds_me_destroy_interface(me_iface *iface) {
  if (!iface) return UOIP_STATUS_UNSUCCESSFUL;
  UOIP_ASSERT(iface == &g_uds.me_iface_);
  int result = 0;
  // The pointer is cleared whatever destroy returned, so a repeated call skips it and later switch
  // requests fail the mux check.
  if (g_uds.usbmux_iface) {
    result = g_uds.usbmux_iface->destroy_interface(g_uds.usbmux_iface);
    g_uds.usbmux_iface = nullptr;
  }
  if (g_uds.other_iface) {
    result = g_uds.other_iface->destroy_interface(g_uds.other_iface);
    g_uds.other_iface = nullptr;
  }
  dbg_printf(4, UDS, "--%s %d \n", __func__, result);
  return result;
}

int uoip_uds_me_register_device_change_callback(uoip_device_change_fn handler) {
  g_me_device_change_callback_handler = handler;
  return 0;
}

int uoip_uds_mux_handle_event(int event, int arg) {
  if (event == 1)
    dbg_printf(4, UDS, " Device removed event received Arg value = %d \n", event);
  else
    dbg_printf(4, UDS, " Device added event received Arg value = %d \n", event);
  // The handler is copied first so that the null test and the call use the same value.
  uoip_device_change_fn fn = g_me_device_change_callback_handler;
  if (fn) fn(event, arg);
  return 0;
}

usbdmux_peripheral *uoip_uds_get_device_handle(const uoip_periph_info *record) {
  usbdmux_peripheral *p = usbdmux_get_device_handle(record);
  if (p)
    dbg_printf(3, UDS, "%s:bus_id %d device_id %d PID %04x VID %04x device_handle %p\n", __func__, p->id.bus_no,
               p->id.dev_addr, p->id.pid, p->id.vid, (void *)p->handle);
  dbg_printf(5, UDS, "--%s: %p \n", __func__, (void *)p);
  return p;
}
