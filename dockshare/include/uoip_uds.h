// Device server: the dock manager's provider of local USB devices.
#pragma once

#include "me_iface.h"
#include "usbdmux_peripheral.h"

typedef void (*uoip_device_change_fn)(int event, int arg);

int uoip_uds_me_init_interface(me_iface **result, void *owner_ctx);
int uoip_uds_me_submit_request(me_iface *iface, uoipme_request *req);
int uoip_uds_me_abort_request(me_iface *iface, uoipme_request *req);
int uoip_uds_me_register_notifications(me_iface *iface, me_notif_callback cb);
int uoip_uds_me_destroy_interface(me_iface *iface);
int uoip_uds_handlecmd_get_shared_list(uoipme_request *req);
int uoip_uds_me_register_device_change_callback(uoip_device_change_fn handler);
int uoip_uds_mux_handle_event(int event, int arg);

// The claimed device with the record's PID and VID, or null. Used by the media
// layer for connect and disconnect commands and for discovery claims.
usbdmux_peripheral *uoip_uds_get_device_handle(const uoip_periph_info *record);
