// The discovery service over real TCP on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pal_harness.h"
#include "remotehost/client.h"

using namespace remotehost;

namespace {
constexpr uint16_t kDisc = 56000;
}

TEST(Discovery, EmptyOfferIsTwentyBytes) {
  PalDock dock;
  ASSERT_EQ(dock.startDiscovery(kDisc), 0);
  DiscoveryClient c;
  ASSERT_TRUE(c.connect("127.0.0.1", kDisc));
  uint8_t buf[64];
  long n = recvSome(c.fd(), buf, sizeof buf, 2000);
  // The literal size is checked apart from the comparison below, which relies on the test's own
  // encoder for the bytes.
  ASSERT_EQ(n, 20);
  std::vector<uint8_t> got(buf, buf + n);
  EXPECT_EQ(got, encodeDeviceList({}));
}

TEST(Discovery, TwoDevicesAndHotplugReports) {
  PalDock dock;
  dock.setOffer({makeRecord(5000, 0x046D, 0xC31C, 5, "Keyboard"), makeRecord(5001, 0x045E, 0x028E, 6, "Pad")});
  ASSERT_EQ(dock.startDiscovery(kDisc), 0);
  DiscoveryClient a, b;
  ASSERT_TRUE(a.connect("127.0.0.1", kDisc));
  ASSERT_TRUE(b.connect("127.0.0.1", kDisc));
  // Both clients read their first report before the hot-plug, so the next one each reads is the
  // hot-plug report. The first carries the whole offer, with the hotplug flag clear.
  for (auto* c : {&a, &b}) {
    auto r = c->readReport();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->hotplug);
    ASSERT_EQ(r->devices.size(), 2u);
    EXPECT_EQ(r->devices[0].port, 5000);
    EXPECT_EQ(r->devices[1].pid, 0x028E);
    EXPECT_EQ(r->devices[1].product, "Pad");
  }
  ASSERT_EQ(dock.hotplug(makeRecord(5002, 0x0781, 0x5581, 7, "Stick")), 0);
  for (auto* c : {&a, &b}) {
    auto r = c->readReport();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->hotplug);
    // A hot-plug report carries just the new device: one entry, not the two offered before plus
    // this one.
    ASSERT_EQ(r->devices.size(), 1u);
    EXPECT_EQ(r->devices[0].port, 5002);
  }
  // A client that went away is dropped; the others still get reports.
  a.close();
  // Gives the dock time to see the close before it sends the next report.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  dock.hotplug(makeRecord(5003, 1, 2, 8, "X"));
  auto r = b.readReport();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->devices[0].port, 5003);
}

TEST(Discovery, ClaimsAnsweredWithTheFailureWordKeepTheConnection) {
  PalDock dock;
  ASSERT_EQ(dock.startDiscovery(kDisc), 0);
  DiscoveryClient c;
  ASSERT_TRUE(c.connect("127.0.0.1", kDisc));
  ASSERT_TRUE(c.readReport());
  // The dock manager refuses the claim.
  dock.setClaimStatus(2);
  auto w = c.claim(0x046D, 0xC31C, 5);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, kClaimFailed);
  // The claim is notified even though it was refused.
  EXPECT_TRUE(dock.waitCode(UOIPME_NOTIF_DISCOVERY_CLAIM, 1000));
  // Claimed, but no device behind it: the claim is undone and refused.
  dock.setClaimStatus(0);
  w = c.claim(0x046D, 0xC31C, 5);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, kClaimFailed);
  // Split over two reads: the first piece is answered with the failure word.
  auto claim = encodeClaim(1, 2, 3);
  // The answer to the first four bytes is read before the rest is sent, so TCP can't join the
  // pieces into one whole claim. Each piece gets its own failure word, two for the one claim.
  ASSERT_TRUE(c.sendRaw(std::vector<uint8_t>(claim.begin(), claim.begin() + 4)));
  w = c.readAnswer();
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, kClaimFailed);
  ASSERT_TRUE(c.sendRaw(std::vector<uint8_t>(claim.begin() + 4, claim.end())));
  w = c.readAnswer();
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, kClaimFailed);
  // Garbage: three bytes.
  ASSERT_TRUE(c.sendRaw({0xFF, 0xFE, 0xFD}));
  w = c.readAnswer();
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, kClaimFailed);
  // Still connected: hot-plug reports arrive.
  ASSERT_EQ(dock.hotplug(makeRecord(5002, 1, 2, 3, "Y")), 0);
  // The same connection has had five failure words by now: two for whole claims, two for the
  // pieces and one for the garbage.
  auto r = c.readReport();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->hotplug);
}

TEST(Discovery, RestartClosesClientsAndStopEndsTheListener) {
  PalDock dock;
  ASSERT_EQ(dock.startDiscovery(kDisc), 0);
  DiscoveryClient c;
  ASSERT_TRUE(c.connect("127.0.0.1", kDisc));
  ASSERT_TRUE(c.readReport());
  // Starting again on the port in use succeeds without a stop first. It drops the client already
  // connected, and a new one is served on the same port.
  ASSERT_EQ(dock.startDiscovery(kDisc), 0);
  EXPECT_TRUE(c.closedByPeer(2000));
  DiscoveryClient d;
  ASSERT_TRUE(d.connect("127.0.0.1", kDisc));
  EXPECT_TRUE(d.readReport());
  ASSERT_EQ(dock.stopDiscovery(), 0);
  EXPECT_TRUE(d.closedByPeer(2000));
  DiscoveryClient e;
  // After the stop the port no longer accepts, where the restart above left it open.
  EXPECT_FALSE(e.connect("127.0.0.1", kDisc));
}

TEST(Discovery, QueryTheDockManagerCannotAnswerSendsNothing) {
  PalDock dock;
  // The offer is as empty as in EmptyOfferIsTwentyBytes; what differs is the second argument,
  // which makes the query fail. An empty offer gets a report, a failed query ends in a close.
  dock.setOffer({}, 0x0C0000001);
  ASSERT_EQ(dock.startDiscovery(kDisc), 0);
  DiscoveryClient c;
  ASSERT_TRUE(c.connect("127.0.0.1", kDisc));
  EXPECT_TRUE(c.closedByPeer(2000));
}
