// The dock's USB mux brought up on its own, for claiming emulated devices.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "pal_harness.h"
#include "remotehost/client.h"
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

// Shares a claimed peripheral with 127.0.0.1 through the PAL server on port
// 5000, and a remote host there connects and opens it (ASSERT_NO_FATAL_FAILURE
// at the caller).
inline void shareAndOpen(PalDock& dock, usbdmux_peripheral* periph, remotehost::PalClient& pc) {
  ASSERT_EQ(dock.listen(5000), 0);
  ASSERT_EQ(dock.share(periph, "127.0.0.1", 5000), 0u);
  ASSERT_TRUE(pc.connect("127.0.0.1", 5000));
  ASSERT_TRUE(dock.waitCode(UOIPME_NOTIF_CONNECT, 2000));
  ASSERT_TRUE(pc.devOpen());
}
