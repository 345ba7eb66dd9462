// The dock's USB mux brought up on its own, for claiming emulated devices.
#pragma once

#include <cstring>

#include "usbd_mux.h"

struct UsbMux {
  UsbMux() {
    g_enable_hid_only = 0;
    usbdmux_init_interface(&iface, this);
  }
  ~UsbMux() {
    if (iface) usbdmux_destroy(iface);
    g_enable_hid_only = 1;
  }
  usbdmux_peripheral* claim(uint16_t vid, uint16_t pid) {
    uoip_periph_info recs[8];
    memset(recs, 0, sizeof recs);
    int n = usbdmux_gather_devices(recs, 8);
    for (int i = 0; i < n; ++i)
      if (recs[i].vid == vid && recs[i].pid == pid) {
        rec = recs[i];
        return usbdmux_switch_to_remote_use(&rec);
      }
    return nullptr;
  }
  void release(uint16_t, uint16_t) { usbdmux_switch_to_local_use(&rec); }
  me_iface* iface = nullptr;
  uoip_periph_info rec{};
};
