// A remote host on the filtered camera 046D:0821 behind the real libusb and
// the dock's USB mux: it reads the configuration without the uncompressed
// format, and the probe and commit controls speak its numbering (MJPEG is
// format 1) while the camera hears its own (2).
#include <gtest/gtest.h>

#include <cstring>

#include "muxfilter.h"
#include "pal_harness.h"
#include "remotehost/client.h"
#include "usb_mux_glue.h"
#include "usbemu/usbemu.h"

using namespace remotehost;
using Bytes = std::vector<uint8_t>;

namespace {

// Walks a descriptor set: (type, subtype) of each descriptor.
std::vector<std::pair<uint8_t, uint8_t>> kinds(const Bytes& cfg) {
  std::vector<std::pair<uint8_t, uint8_t>> k;
  for (size_t p = 0; p + 2 <= cfg.size() && cfg[p] >= 2; p += cfg[p])
    k.push_back({cfg[p + 1], p + 2 < cfg.size() ? cfg[p + 2] : 0});
  return k;
}

Bytes probe(uint8_t format, uint8_t frame) {
  Bytes p(26, 0);
  p[0] = 1;
  p[2] = format;
  p[3] = frame;
  p[4] = 0x15;  // 333333 x 100 ns
  p[5] = 0x16;
  p[6] = 0x05;
  return p;
}

TEST(FilteredCameraOverPal, ConfigurationAndFormatIndex) {
  usbemu::Testbed bed;
  auto& cam = bed.plug(std::make_unique<usbemu::FilteredCamera>(), 1, 6);
  const Bytes orig = usbemu::FilteredCamera::configuration();

  UsbMux mux;
  usbdmux_peripheral* periph = mux.claim(0x046D, 0x0821);
  ASSERT_NE(periph, nullptr);
  {
    PalDock dock;
    PalClient pc;
    ASSERT_NO_FATAL_FAILURE(shareAndOpen(dock, periph, pc));

    auto dd = pc.control({0x80, 6, 0x0100, 0, 18});
    ASSERT_TRUE(dd);
    ASSERT_EQ(dd->payload.size(), 18u);
    EXPECT_EQ(dd->payload[8] | (dd->payload[9] << 8), 0x046D);
    EXPECT_EQ(dd->payload[10] | (dd->payload[11] << 8), 0x0821);

    // The whole configuration: the uncompressed format (27 bytes), its two
    // frames (30 each) and colour matching (6) are gone, and the header has
    // one control byte left.
    auto full = pc.control({0x80, 6, 0x0200, 0, 4096});
    ASSERT_TRUE(full);
    const Bytes& cfg = full->payload;
    ASSERT_EQ(cfg.size(), orig.size() - 27 - 60 - 6 - 1);
    EXPECT_EQ(size_t(cfg[2] | (cfg[3] << 8)), cfg.size());
    size_t hdr = 0;
    for (size_t p = 0; p < cfg.size(); p += cfg[p])
      if (cfg[p + 1] == 0x24 && cfg[p + 2] == 1 && cfg[p] == 14) hdr = p;
    ASSERT_NE(hdr, 0u);
    int formats = 0;
    for (auto [type, sub] : kinds(Bytes(cfg.begin() + long(hdr), cfg.end()))) {
      if (type != 0x24) continue;
      EXPECT_NE(sub, 4) << "uncompressed format left in";
      EXPECT_NE(sub, 5) << "uncompressed frame left in";
      formats += sub == 6;
    }
    EXPECT_EQ(formats, 1);
    EXPECT_EQ(cfg[hdr + 3], 1);     // bNumFormats
    EXPECT_EQ(cfg[hdr + 13], 0x04);  // the MJPEG format's controls
    EXPECT_EQ(cfg[hdr + 14 + 3], 1);  // MJPEG bFormatIndex, right after the header
    EXPECT_EQ(size_t(cfg[hdr + 4] | (cfg[hdr + 5] << 8)), size_t(14 + 11 + 60 + 6));

    // Cut to the host's wLength, the totals already the filtered ones.
    auto head = pc.control({0x80, 6, 0x0200, 0, 9});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->payload, Bytes(cfg.begin(), cfg.begin() + 9));

    // Probe and commit: the host's format 1 reaches the camera as 2 and
    // comes back as 1.
    auto set = pc.control({0x21, 1, 0x0100, 1, 26}, probe(1, 2));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->hdr.status, 0);
    ASSERT_EQ(cam.probed().size(), 26u);
    EXPECT_EQ(cam.probed()[2], 2);
    EXPECT_EQ(cam.probed()[3], 2);
    auto get = pc.control({0xA1, 0x81, 0x0100, 1, 26});
    ASSERT_TRUE(get);
    ASSERT_EQ(get->payload.size(), 26u);
    EXPECT_EQ(get->payload[2], 1);
    EXPECT_EQ(get->payload[3], 2);
    auto commit = pc.control({0x21, 1, 0x0200, 1, 26}, probe(1, 2));
    ASSERT_TRUE(commit);
    ASSERT_EQ(cam.committed().size(), 26u);
    EXPECT_EQ(cam.committed()[2], 2);

    pc.close();
    EXPECT_TRUE(dock.waitCode(UOIPME_NOTIF_DISCONNECT, 3000));
  }
  mux.release(0x046D, 0x0821);
}

// Another camera is shared as it is.
TEST(FilteredCameraOverPal, OtherCameraUnfiltered) {
  usbemu::Testbed bed;
  auto& cam = bed.plug(std::make_unique<usbemu::UvcCamera>(), 1, 7);
  UsbMux mux;
  usbdmux_peripheral* periph = mux.claim(cam.vid(), cam.pid());
  ASSERT_NE(periph, nullptr);
  {
    PalDock dock;
    PalClient pc;
    ASSERT_NO_FATAL_FAILURE(shareAndOpen(dock, periph, pc));
    auto full = pc.control({0x80, 6, 0x0200, 0, 4096});
    ASSERT_TRUE(full);
    const Bytes& d = cam.descriptors();
    EXPECT_EQ(full->payload, Bytes(d.begin() + 18, d.end()));
    ASSERT_TRUE(pc.control({0x21, 1, 0x0100, 1, 26}, probe(1, 1)));
    EXPECT_EQ(cam.probed()[2], 1);
    pc.close();
    EXPECT_TRUE(dock.waitCode(UOIPME_NOTIF_DISCONNECT, 3000));
  }
  mux.release(cam.vid(), cam.pid());
}

}  // namespace
