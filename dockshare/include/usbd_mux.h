// USB mux: the set's real USB devices through libusb.
#pragma once

#include <stdbool.h>

#include "me_iface.h"
#include "usbdmux_peripheral.h"

// Twice UOIP_MAX_PERIPHS: a list command's buffer holds 8 records, so code passing lists between
// the two must bound by the smaller count.
#define USBDMUX_MAX_PERIPHS 16

typedef int (*usbdmux_event_fn)(int event, int arg);

// Listing filter: while 1 only HID-class devices are listed.
extern uint32_t g_enable_hid_only;

int usbdmux_init_interface(me_iface **result, void *owner_ctx);
int usbdmmux_register_event_handler(usbdmux_event_fn cb);
int usbdmux_me_submit_request(me_iface *iface, uoipme_request *req);
int usbdmux_me_abort_request(me_iface *iface, uoipme_request *req);
int usbdmux_me_register_notifications(me_iface *iface, me_notif_callback cb);
int usbdmux_destroy(me_iface *iface);

usbdmux_peripheral *usbdmux_get_device_handle(const uoip_periph_info *record);
usbdmux_peripheral *usbdmux_switch_to_remote_use(uoip_periph_info *record);
int usbdmux_switch_to_local_use(uoip_periph_info *record);
// Capacity counts whole records, not bytes: 8 records of 1040 bytes need an 8320-byte buffer.
int usbdmux_gather_devices(uoip_periph_info *records, int capacity);
usbdmux_peripheral *usbdmux_create_peripheral(const uoip_periph_info *record);
libusb_device_handle *usbdmux_claim_peripheral(usbdmux_peripheral *periph);
int usbdmux_destroy_peripheral(usbdmux_peripheral *periph);
int usbdmux_cleanup_peripheral(usbdmux_peripheral *periph);
void usbdmux_set_periph_state(uoip_periph_info *record);
// Sees the device descriptor alone, where a bDeviceClass of 0 means that the interfaces name the
// class.
bool usbdmux_is_valid_class(const struct libusb_device_descriptor *desc);
void usbdmux_dbg_print_config(const struct libusb_config_descriptor *config);

// Matches fp_set_configuration of the transfer table, whose control request may hold the worker
// for up to 5 s.
int usbdmux_set_configuration(usbdmux_peripheral *periph, int config_value);
int usbdmux_set_interface(usbdmux_peripheral *periph, int interface_no, int alt_setting);
// Bit 7 of an endpoint address gives the direction: 0x81 is IN endpoint 1, 0x01 OUT endpoint 1.
int usbdmux_clear_halt(usbdmux_peripheral *periph, unsigned int endpoint);

// Has libusb's pollfd notifier signature; events holds poll flags such as POLLIN.
void usbdmux_libusb_pollfd_added_cb(int fd, short events, void *user_data);
// libusb may also call a removal notifier during libusb_exit, so whatever user_data points to must
// outlive that call.
void usbdmux_libusb_pollfd_removed_cb(int fd, void *user_data);

// Whether the USB event thread runs (tests and diagnostics).
int usbdmux_event_thread_running(void);
