// Virtual device mux: a USB device provider beside the USB mux, with the same
// me_iface and transfer table, over the dock's own virtual devices. Nothing in
// the dock brings it up; its host calls usbd_virtual_init_interface.
#pragma once

#include "me_iface.h"
#include "uoip_dock_api.h"
#include "usbdmux_peripheral.h"

#define USBD_VIRTUAL_MAX_PERIPHS 16

extern "C" UOIP_EXPORT int usbd_virtual_init_interface(me_iface **result, void *owner_ctx);

int usbd_virtual_submit_request(me_iface *iface, uoipme_request *req);
int usbd_virtual_abort_request(me_iface *iface, uoipme_request *req);
int usbd_virtual_register_notifications(me_iface *iface, me_notif_callback cb);
int usbd_virtual_destroy(me_iface *iface);

int usbd_virtual_gather_devices(uoip_periph_info *records, int capacity);
usbdmux_peripheral *usbd_virtual_get_device_handle(const uoip_periph_info *record);
usbdmux_peripheral *usbd_virtual_switch_to_remote_use(uoip_periph_info *record);
int usbd_virtual_switch_to_local_use(uoip_periph_info *record);
usbdmux_peripheral *usbd_virtual_create_peripheral(const uoip_periph_info *record);
libusb_device_handle *usbd_virtual_claim_peripheral(usbdmux_peripheral *periph);
int usbd_virtual_destroy_peripheral(usbdmux_peripheral *periph);
int usbd_virtual_cleanup_peripheral(usbdmux_peripheral *periph);
void usbd_virtual_set_periph_state(uoip_periph_info *record);

int usbd_virtual_set_configuration(usbdmux_peripheral *periph, int config_value);
int usbd_virtual_set_interface(usbdmux_peripheral *periph, int interface_no, int alt_setting);
int usbd_virtual_clear_halt(usbdmux_peripheral *periph, unsigned int endpoint);
int usbd_virtual_create_pipe(usbdmux_peripheral *periph, uint8_t ep_addr, uint8_t attributes,
                             uint16_t max_packet);
void usbd_virtual_destroy_pipe(usbdmux_peripheral *periph, uint8_t ep_addr, uint8_t attributes,
                               uint16_t max_packet);
