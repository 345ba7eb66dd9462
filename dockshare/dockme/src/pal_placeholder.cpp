// Stand-in for the PAL server until it lands: every command fails (2), so the
// dock comes up and lists devices but says plainly that sharing cannot finish.
#include <stdlib.h>
#include <string.h>

#include "dbg_printf.h"
#include "uoip_pal_iface.h"

// Builds an interface whose handlers check their pointers, store a notification callback and
// refuse each submitted command at once. palserver_init_interface allocates the block and
// placeholder_destroy frees it, so the pointer is dead after that call.
static int placeholder_submit(me_iface *iface, uoipme_request *req) {
  if (!iface || !req) return UOIP_STATUS_INVALID_PARAMETERS;
  req->status = UOIP_STATUS_UNSUCCESSFUL;
  dbg_printf(2, UOIP_DBG_PAL, "%s: no PAL server, command %u refused\n", __func__, req->command);
  return UOIP_STATUS_UNSUCCESSFUL;
}

static int placeholder_abort(me_iface *iface, uoipme_request *req) {
  if (!iface || !req) return UOIP_STATUS_INVALID_PARAMETERS;
  // A submit has already finished when it returns, so there is no pending work to stop and marking
  // the request is enough.
  req->status = UOIP_STATUS_ABORTED;
  return STATUS_SUCCESS;
}

static int placeholder_register(me_iface *iface, me_notif_callback cb) {
  if (!iface || !cb) return UOIP_STATUS_INVALID_PARAMETERS;
  iface->notif_callback = cb;
  return STATUS_SUCCESS;
}

static int placeholder_destroy(me_iface *iface) {
  if (!iface) return UOIP_STATUS_INVALID_PARAMETERS;
  free(iface);
  return STATUS_SUCCESS;
}

int palserver_init_interface(me_iface **result, void *owner_ctx) {
  if (!result || !owner_ctx) return UOIP_STATUS_INVALID_PARAMETERS;
  // Zeroed memory leaves notif_callback null until placeholder_register stores one. On failure
  // *result is left untouched.
  me_iface *iface = static_cast<me_iface *>(calloc(1, sizeof *iface));
  if (!iface) return UOIP_STATUS_NO_MEMORY;
  iface->pContext = iface;
  iface->me_context = owner_ctx;
  iface->submit_request = placeholder_submit;
  iface->abort_request = placeholder_abort;
  iface->register_notifications = placeholder_register;
  iface->destroy_interface = placeholder_destroy;
  *result = iface;
  return STATUS_SUCCESS;
}
