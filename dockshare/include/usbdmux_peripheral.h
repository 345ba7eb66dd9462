// A claimed USB device as its provider (the USB mux, or the virtual device mux)
// hands it to the PAL server, and the provider's transfer table.
#pragma once

#include <libusb-1.0/libusb.h>
#include <stdint.h>

typedef struct usbdmux_peripheral usbdmux_peripheral;

// Which device: the one record that both the providers and the notification
// payloads (disconnect, device gone) use.
typedef struct usbdmux_periph_id {
  uint8_t bus_no;
  uint8_t dev_addr;
  uint16_t vid;
  uint16_t pid;
} usbdmux_periph_id;

// Transfers have libusb's layout, so callers fill them with libusb's helpers.
typedef struct usbd_xfer_ops {
  struct libusb_transfer *(*fp_alloc_xfer)(int iso_packets);
  void (*fp_free_xfer)(struct libusb_transfer *xfer);
  int (*fp_submit_xfer)(struct libusb_transfer *xfer);
  int (*fp_cancel_xfer)(struct libusb_transfer *xfer);
  int (*fp_set_configuration)(usbdmux_peripheral *periph, int config_value);
  int (*fp_set_interface)(usbdmux_peripheral *periph, int interface_no, int alt_setting);
  int (*fp_clear_halt)(usbdmux_peripheral *periph, unsigned int endpoint);
  int (*fp_create_pipe)(usbdmux_peripheral *periph, uint8_t ep_addr, uint8_t attributes,
                        uint16_t max_packet);  // may be null: the caller skips it
  void *fp_reserved;                           // always null
  void (*fp_destroy_pipe)(usbdmux_peripheral *periph, uint8_t ep_addr, uint8_t attributes,
                          uint16_t max_packet);  // may be null
} usbd_xfer_ops;

struct usbdmux_peripheral {
  usbdmux_periph_id id;
  struct libusb_config_descriptor *config;  // active configuration (owned)
  libusb_device_handle *handle;
  const usbd_xfer_ops *ops;
};
