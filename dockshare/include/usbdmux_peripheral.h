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
// The PAL server is the caller, on the worker thread unless said otherwise.
// A submitted transfer's callback runs once, on the provider's completion
// thread (the USB event thread; the webcam's streaming thread), or inside
// fp_cancel_xfer, or inside fp_submit_xfer for a control transfer (the
// virtual device mux): the caller holds no lock the callback takes there.
typedef struct usbd_xfer_ops {
  // Does not block. A transfer with that many isochronous packet
  // descriptors, or null. The caller owns it until it frees it with
  // fp_free_xfer (never libusb_free_transfer: it is the provider's).
  struct libusb_transfer *(*fp_alloc_xfer)(int iso_packets);
  // Does not block. On the worker or in a callback (its own included), only
  // while the transfer is not submitted; perhaps under a pipe's mutex.
  void (*fp_free_xfer)(struct libusb_transfer *xfer);
  // Does not wait for the transfer. 0: the provider holds it until its
  // callback, which hands it back; a negative libusb error: no callback, the
  // caller still holds it (LIBUSB_ERROR_NO_DEVICE: the device is gone). An
  // isochronous transfer is submitted under its pipe's mutex, also from a
  // callback, so its callback must come later, on the completion thread.
  int (*fp_submit_xfer)(struct libusb_transfer *xfer);
  // Does not wait for the transfer; its callback still runs once, with the
  // cancelled status unless it had finished, perhaps inside this call. A
  // libusb status (an error when there is nothing to cancel).
  int (*fp_cancel_xfer)(struct libusb_transfer *xfer);
  // For the host's SET_CONFIGURATION, SET_INTERFACE and CLEAR_FEATURE of an
  // endpoint. Each may block: a real device's control request, up to the
  // kernel's 5 s control time-out; the webcam's set_interface starts its
  // streamer and capture, or stops them (waiting up to one 16 ms period).
  // A libusb status; the host is answered with success either way.
  int (*fp_set_configuration)(usbdmux_peripheral *periph, int config_value);
  int (*fp_set_interface)(usbdmux_peripheral *periph, int interface_no, int alt_setting);
  int (*fp_clear_halt)(usbdmux_peripheral *periph, unsigned int endpoint);
  // May be null (skipped). Does not block. Before the endpoint's pipe is
  // made: 0 to go on, anything else leaves the endpoint without a pipe.
  int (*fp_create_pipe)(usbdmux_peripheral *periph, uint8_t ep_addr, uint8_t attributes,
                        uint16_t max_packet);
  void *fp_reserved;  // always null
  // May be null (skipped). Does not block. After the pipe's transfers were
  // cancelled (some of their callbacks may still be on their way).
  void (*fp_destroy_pipe)(usbdmux_peripheral *periph, uint8_t ep_addr, uint8_t attributes,
                          uint16_t max_packet);
} usbd_xfer_ops;

struct usbdmux_peripheral {
  usbdmux_periph_id id;
  struct libusb_config_descriptor *config;  // active configuration (owned)
  libusb_device_handle *handle;
  const usbd_xfer_ops *ops;
};
