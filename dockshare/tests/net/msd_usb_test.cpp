// Bulk transfers and the mass-storage read prefetch on an emulated USB
// stick behind the real libusb and the dock's USB mux. The sharing policy
// never admits mass storage, so the PAL server is driven here directly, as
// the dock manager would after a claim.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "pal_harness.h"
#include "remotehost/client.h"
#include "usb_mux_glue.h"
#include "usbemu/usbemu.h"

using namespace remotehost;
using Bytes = std::vector<uint8_t>;

namespace {
Bytes cbw(uint32_t tag, uint32_t len, bool in, uint8_t op, uint32_t lba, uint16_t blocks) {
  Bytes c(31, 0);
  memcpy(c.data(), "USBC", 4);
  c[4] = uint8_t(tag);
  c[8] = uint8_t(len);
  c[9] = uint8_t(len >> 8);
  c[10] = uint8_t(len >> 16);
  c[12] = in ? 0x80 : 0;
  c[14] = 10;
  c[15] = op;
  c[17] = uint8_t(lba >> 24);
  c[18] = uint8_t(lba >> 16);
  c[19] = uint8_t(lba >> 8);
  c[20] = uint8_t(lba);
  c[22] = uint8_t(blocks >> 8);
  c[23] = uint8_t(blocks);
  return c;
}
}  // namespace

TEST(MassStorageOverUsb, BulkPrefetchCancelAndClose) {
  usbemu::Testbed bed;
  auto& ms = bed.plug(std::make_unique<usbemu::MassStorage>(2048), 1, 4);
  Bytes disk(64 * 512);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t(i * 13 + 1);
  ms.write_disk(100 * 512, disk);

  UsbMux mux;
  usbdmux_peripheral* periph = mux.claim(ms.vid(), ms.pid());
  ASSERT_NE(periph, nullptr);
  {
    PalDock dock;
    PalClient pc;
    ASSERT_NO_FATAL_FAILURE(shareAndOpen(dock, periph, pc));
    ASSERT_TRUE(pc.control({0x00, 9, 1, 0, 0}));
    auto hs = pc.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}});
    ASSERT_TRUE(hs);
    uint16_t in = (*hs)[0], out = (*hs)[1];

    // READ(10) of 64 blocks: after the command block's response the data
    // and status stages are already at the device.
    int before = ms.urbs_submitted();
    auto r1 = pc.transact(makeOut(out, pc.nextReqid(), 0, cbw(1, 32768, true, 0x28, 100, 64)));
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->hdr.size, 0u);
    for (int i = 0; i < 200 && ms.urbs_submitted() < before + 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(ms.urbs_submitted(), before + 3);  // libusb may split the data stage
    uint8_t id = pc.nextReqid();
    auto data = pc.transact(makeIn(in, id, 0, 32768));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->hdr.reqid, id);
    EXPECT_EQ(data->payload, disk);
    auto csw = pc.transact(makeIn(in, pc.nextReqid(), 0, 13));
    ASSERT_TRUE(csw);
    ASSERT_EQ(csw->payload.size(), 13u);
    EXPECT_EQ(memcmp(csw->payload.data(), "USBS", 4), 0);
    EXPECT_EQ(csw->payload[12], 0);

    // A 512-byte read is served request by request.
    ASSERT_TRUE(pc.transact(makeOut(out, pc.nextReqid(), 0, cbw(2, 512, true, 0x28, 100, 1))));
    auto small = pc.transact(makeIn(in, pc.nextReqid(), 0, 512));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->payload, Bytes(disk.begin(), disk.begin() + 512));
    ASSERT_TRUE(pc.transact(makeIn(in, pc.nextReqid(), 0, 13)));

    // WRITE(10) of 4 blocks over bulk OUT.
    Bytes wr(2048, 0xA5);
    ASSERT_TRUE(pc.transact(makeOut(out, pc.nextReqid(), 0, cbw(3, 2048, false, 0x2A, 10, 4))));
    auto wo = pc.transact(makeOut(out, pc.nextReqid(), 0, wr));
    ASSERT_TRUE(wo);
    EXPECT_EQ(wo->hdr.status, 0);
    ASSERT_TRUE(pc.transact(makeIn(in, pc.nextReqid(), 0, 13)));
    EXPECT_EQ(ms.read_disk(10 * 512, 2048), wr);

    // Nothing to read: the request waits; clearing answers it cancelled.
    uint16_t sid = pc.send(makeIn(in, pc.nextReqid(), 0, 512));
    EXPECT_FALSE(pc.wait(in, sid, 100));
    ASSERT_TRUE(pc.transact(makeEPClearTransfers(in, 0)));
    auto c = pc.wait(in, sid);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->hdr.status, kPalStatusCancelled);

    // Closed with a request at the device: the context goes once it is back.
    pc.send(makeIn(in, pc.nextReqid(), 0, 512));
    for (int i = 0; i < 200 && ms.urbs_in_flight() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pc.close();
    EXPECT_TRUE(dock.waitCode(UOIPME_NOTIF_DISCONNECT, 3000));
    EXPECT_EQ(ms.urbs_in_flight(), 0);
  }
  mux.release(ms.vid(), ms.pid());
}
