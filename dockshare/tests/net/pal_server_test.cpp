// The PAL server over a real data connection on loopback, serving a device
// modelled in software.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "dbg_printf.h"
#include "media.h"
#include "pal_harness.h"
#include "remotehost/client.h"

using namespace remotehost;
using Bytes = std::vector<uint8_t>;

namespace {
constexpr uint16_t kPort = 5000;

// Polls until done() holds or ms have passed.
void waitUntil(const std::function<bool()>& done, int ms) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

struct Session {
  explicit Session(SoftUsb::Kind kind) : dev(kind) {
    EXPECT_EQ(dock.listen(kPort), 0);
    EXPECT_EQ(dock.share(dev, "127.0.0.1", kPort), 0u);
    EXPECT_TRUE(host.connect("127.0.0.1", kPort));
    EXPECT_TRUE(dock.waitCode(UOIPME_NOTIF_CONNECT, 2000));
    auto h = host.devOpen();
    EXPECT_TRUE(h.has_value());
  }
  uint16_t pipe(uint8_t idx) const { return uint16_t((host.ctrlHandle() & 0xFF00) | idx); }
  SoftUsb dev;
  PalDock dock;
  PalClient host;
};

// A mass-storage command block reading len bytes (READ(10)).
Bytes readCbw(uint32_t len) {
  Bytes c(31, 0);
  memcpy(c.data(), "USBC", 4);
  c[8] = uint8_t(len);
  c[9] = uint8_t(len >> 8);
  c[10] = uint8_t(len >> 16);
  c[12] = 0x80;
  c[14] = 10;
  c[15] = 0x28;  // READ(10)
  return c;
}

}  // namespace

TEST(PalServer, DevOpenAndVersion) {
  Session s(SoftUsb::Hid);
  EXPECT_EQ(s.host.ctrlHandle(), 0x0100);  // connection 0: device handle 1, pipe 0
  uint8_t st = 0;
  auto h = s.host.devOpen(1, &st);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h, 0);
  EXPECT_EQ(st, kPalStatusVersion);
  // The connection stays usable.
  EXPECT_TRUE(s.host.devOpen().has_value());
}

TEST(PalServer, EPCreateHandlesAndExistingPipe) {
  Session s(SoftUsb::Hid);
  auto hs = s.host.epCreate({{1, 0, 3, true, 8, 10}, {2, 0, 2, false, 512, 0}});
  ASSERT_TRUE(hs.has_value());
  EXPECT_EQ(*hs, (std::vector<uint16_t>{0x0111, 0x0102}));
  auto again = s.host.epCreate({{1, 0, 3, true, 8, 10}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (std::vector<uint16_t>{0x0111}));
  // A bulk pipe restarted is answered and unchanged.
  auto r = s.host.transact(makeEPRestart(0x0102, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hdr.ptype, 0x0148);
  EXPECT_EQ(r->hdr.status, 0);
}

TEST(PalServer, DescriptorsAndRequestsAnsweredByTheDock) {
  Session s(SoftUsb::Hid);
  auto d = s.host.control({0x80, 6, 0x0100, 0, 18});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->hdr.status, 0);
  EXPECT_EQ(d->payload, SoftUsb::deviceDescriptor(SoftUsb::Hid));
  auto c9 = s.host.control({0x80, 6, 0x0200, 0, 9});
  ASSERT_TRUE(c9);
  EXPECT_EQ(c9->payload.size(), 9u);
  auto c = s.host.control({0x80, 6, 0x0200, 0, 255});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->payload, SoftUsb::configDescriptor(SoftUsb::Hid));
  int before = s.dev.controlsAtDevice();
  auto a = s.host.control({0x00, 5, 7, 0, 0});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->hdr.status, 0);
  EXPECT_EQ(a->hdr.size, 0u);
  auto cfg = s.host.control({0x00, 9, 1, 0, 0});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(s.dev.controlsAtDevice(), before);  // neither reached the device
  // SET_INTERFACE 1 twice: the second does not reach the device; 0 twice does.
  ASSERT_TRUE(s.host.control({0x01, 11, 1, 0, 0}));
  ASSERT_TRUE(s.host.control({0x01, 11, 1, 0, 0}));
  EXPECT_EQ(s.dev.setInterfaceCalls(), 1);
  ASSERT_TRUE(s.host.control({0x01, 11, 0, 0, 0}));
  ASSERT_TRUE(s.host.control({0x01, 11, 0, 0, 0}));
  EXPECT_EQ(s.dev.setInterfaceCalls(), 3);
  // A class OUT request carries its data stage to the device.
  auto o = s.host.control({0x21, 9, 0x0200, 0, 1}, {0x01});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->hdr.size, 0u);
  EXPECT_EQ(s.dev.lastSetup(), (Bytes{0x21, 9, 0x00, 0x02, 0, 0, 1, 0}));
  // A stall is answered 0x30.
  auto st = s.host.control({0xC0, 0xEE, 0, 0, 4});
  ASSERT_TRUE(st);
  EXPECT_EQ(st->hdr.status, kPalStatusStall);
  EXPECT_EQ(st->hdr.size, 0u);
}

TEST(PalServer, InterruptReportsAndCancel) {
  Session s(SoftUsb::Hid);
  ASSERT_TRUE(s.host.epCreate({{1, 0, 3, true, 8, 10}}));
  uint16_t sid = s.host.send(makeIn(0x0111, 3, 0, 64));
  EXPECT_FALSE(s.host.wait(0x0111, sid, 100));  // no report yet
  s.dev.pushReport({1, 0, 4, 0, 0, 0, 0, 0});
  auto r = s.host.wait(0x0111, sid);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hdr.size, 8u);
  EXPECT_EQ(r->hdr.reqid, 3);
  EXPECT_EQ(r->payload[2], 4);
  // Cleared while waiting: the cancelled interrupt request is not answered,
  // and the pipe takes no further requests.
  sid = s.host.send(makeIn(0x0111, 4, 0, 64));
  auto clr = s.host.transact(makeEPClearTransfers(0x0111, 0));
  ASSERT_TRUE(clr);
  EXPECT_EQ(clr->hdr.ptype, 0x0188);
  EXPECT_FALSE(s.host.wait(0x0111, sid, 200));
  sid = s.host.send(makeIn(0x0111, 5, 0, 64));
  s.dev.pushReport({9});
  EXPECT_FALSE(s.host.wait(0x0111, sid, 200));
  EXPECT_TRUE(s.host.devOpen().has_value());
}

TEST(PalServer, BulkOutInCancelAndAbort) {
  Session s(SoftUsb::MassStorage);
  auto hs = s.host.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}});
  ASSERT_TRUE(hs);
  // OUT data in two pieces, then another request in the same write as the rest.
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  Bytes out = encode(makeOut(0x0102, 1, 100, data));
  Bytes in = encode(makeIn(0x0111, 2, 101, 512));
  ASSERT_TRUE(s.host.sendBytes(Bytes(out.begin(), out.begin() + 300)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Bytes rest(out.begin() + 300, out.end());
  rest.insert(rest.end(), in.begin(), in.end());
  ASSERT_TRUE(s.host.sendBytes(rest));
  auto ro = s.host.wait(0x0102, 100);
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->hdr.size, 0u);
  EXPECT_EQ(s.dev.bulkOutData(), data);
  auto ri = s.host.wait(0x0111, 101);
  ASSERT_TRUE(ri);
  ASSERT_EQ(ri->payload.size(), 512u);
  EXPECT_EQ(ri->payload[1], 8);
  // Held at the device: cleared → 0x60; aborted by reqid → 0x60.
  s.dev.holdBulkIn(true);
  uint16_t a = s.host.send(makeIn(0x0111, 7, 0, 512));
  uint16_t b = s.host.send(makeIn(0x0111, 8, 0, 512));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto ab = s.host.transact(makeEPAbortTransfer(s.host.ctrlHandle(), 0, 0x0111, 8));
  ASSERT_TRUE(ab);
  auto rb = s.host.wait(0x0111, b);
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->hdr.status, kPalStatusCancelled);
  auto none = s.host.transact(makeEPAbortTransfer(s.host.ctrlHandle(), 0, 0x0111, 256 + 7));
  ASSERT_TRUE(none);
  EXPECT_FALSE(s.host.wait(0x0111, a, 100));
  ASSERT_TRUE(s.host.transact(makeEPClearTransfers(0x0111, 0)));
  auto ra = s.host.wait(0x0111, a);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->hdr.status, kPalStatusCancelled);
  EXPECT_EQ(ra->hdr.size, 0u);
  // Nine requests on one pipe: the ninth gets no slot and no answer.
  std::vector<uint16_t> sids;
  for (int i = 0; i < 9; ++i) sids.push_back(s.host.send(makeIn(0x0111, uint8_t(20 + i), 0, 64)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.dev.holdBulkIn(false);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(s.host.wait(0x0111, sids[i])) << i;
  EXPECT_FALSE(s.host.wait(0x0111, sids[8], 100));
}

TEST(PalServer, MassStorageReadPrefetch) {
  Session s(SoftUsb::MassStorage);
  ASSERT_TRUE(s.host.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}}));
  auto ro = s.host.transact(makeOut(0x0102, 1, 0, readCbw(65536)));
  ASSERT_TRUE(ro);
  // Both stages already came back from the device before the host asks.
  waitUntil([&] { return s.dev.inFlight() == 0; }, 500);
  auto rd = s.host.transact(makeIn(0x0111, 2, 0, 65536));
  ASSERT_TRUE(rd);
  EXPECT_EQ(rd->hdr.reqid, 2);
  ASSERT_EQ(rd->payload.size(), 65536u);
  EXPECT_EQ(rd->payload[1], 1 ^ 0x5A);
  auto rs = s.host.transact(makeIn(0x0111, 3, 0, 13));
  ASSERT_TRUE(rs);
  ASSERT_EQ(rs->payload.size(), 13u);
  EXPECT_EQ(memcmp(rs->payload.data(), "USBS", 4), 0);
  // A small read starts no prefetch: served as ordinary requests.
  ASSERT_TRUE(s.host.transact(makeOut(0x0102, 4, 0, readCbw(512))));
  auto small = s.host.transact(makeIn(0x0111, 5, 0, 512));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->payload.size(), 512u);
  auto st = s.host.transact(makeIn(0x0111, 6, 0, 13));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->payload.size(), 13u);
}

TEST(PalServer, StreamSplitAtEveryOffset) {
  Session s(SoftUsb::MassStorage);
  ASSERT_TRUE(s.host.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}}));
  // At most two outstanding on the control pipe, as the protocol allows.
  std::vector<PalMessage> msgs = {
      makeControl(0x0100, 1, 202, {0x80, 6, 0x0100, 0, 18}),
      makeOut(0x0102, 2, 203, Bytes(40, 0x33)),
      makeIn(0x0111, 3, 204, 16),
      makeEPCreate(0x0100, 205, {{1, 0, 2, true, 512, 0}}),
  };
  Bytes stream;
  for (auto& m : msgs) {
    Bytes b = encode(m);
    stream.insert(stream.end(), b.begin(), b.end());
  }
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    ASSERT_TRUE(s.host.sendBytes(Bytes(stream.begin(), stream.begin() + cut)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(s.host.sendBytes(Bytes(stream.begin() + cut, stream.end())));
    for (auto& m : msgs) {
      auto r = s.host.wait(m.hdr.handle, m.hdr.sid, 1000);
      ASSERT_TRUE(r) << "cut " << cut << " sid " << m.hdr.sid;
      EXPECT_EQ(r->hdr.status, 0);
    }
  }
}

struct Malformed {
  const char* name;
  Bytes bytes;
  int answerStatus;  // -1: not answered
};

static Bytes hdr(uint16_t ptype, uint16_t handle, uint32_t size, uint16_t sid, Bytes payload = {}) {
  Bytes b = {uint8_t(ptype), uint8_t(ptype >> 8), uint8_t(handle), uint8_t(handle >> 8), 1,
             uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(sid), uint8_t(sid >> 8), 0, 0};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

TEST(PalServer, MalformedInputIsRefusedAndParsingGoesOn) {
  Session s(SoftUsb::MassStorage);
  ASSERT_TRUE(s.host.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}}));
  auto entry = [](uint8_t ep, uint8_t attr, bool in, uint16_t mps, uint8_t interval) {
    return Bytes{ep, 0, attr, uint8_t(in), uint8_t(mps), uint8_t(mps >> 8), interval, 0, 0, 0, 0, 0};
  };
  auto epcreate = [&](Bytes e) {
    Bytes pl = {0, 0, 1, 0};
    pl.insert(pl.end(), e.begin(), e.end());
    return hdr(0x00C0, 0x0100, uint32_t(pl.size()), 900, pl);
  };
  std::vector<Malformed> table = {
      {"response bit set", hdr(0x0088, 0x0100, 2, 900, {1, 2}), -1},
      {"unsupported bit set", hdr(0x0090, 0x0100, 3, 900, {1, 2, 3}), -1},
      {"unknown primitive", hdr(0x0280, 0x0100, 4, 900, {1, 2, 3, 4}), -1},
      {"EPInactivate", hdr(0x0100, 0x0100, 3, 900, {1, 2, 3}), -1},
      {"EPCreate shorter than its count", hdr(0x00C0, 0x0100, 4, 900, {0, 0, 3, 0}), kPalStatusError},
      {"EPCreate without count", hdr(0x00C0, 0x0100, 2, 900, {0, 0}), kPalStatusError},
      {"EPCreate index 16", epcreate(entry(0, 3, true, 8, 1)), kPalStatusError},
      {"EPCreate isoc bInterval 0", epcreate(entry(3, 1, true, 512, 0)), kPalStatusError},
      {"EPCreate isoc bInterval 9", epcreate(entry(3, 1, true, 512, 9)), kPalStatusError},
      {"EPCreate isoc block too big", epcreate(entry(3, 1, true, 0x17FF, 1)), kPalStatusError},
      {"EPDelete shorter than its count", hdr(0x01C0, 0x0100, 4, 900, {5, 0, 0, 0}), kPalStatusError},
      {"EPDelete of the control pipe", hdr(0x01C0, 0x0100, 6, 900, {1, 0, 0, 0, 0x00, 0x01}), 0},
      {"EPAbortTransfer short", hdr(0x0240, 0x0100, 4, 900, {0, 0, 0x11, 0x01}), kPalStatusError},
      {"data to a missing pipe", hdr(0x0004, 0x0105, 10, 900, Bytes(10, 7)), -1},
      {"data to index 16", hdr(0x0004, 0x0110, 4, 900, Bytes(4, 7)), -1},
      {"IN to a missing pipe", hdr(0x0004, 0x0114, 100000, 900), -1},
      {"control transfer without setup", hdr(0x0004, 0x0100, 4, 900, {1, 2, 3, 4}), -1},
      {"control OUT wLength beyond the data", hdr(0x0004, 0x0100, 12, 900, {0x21, 9, 0, 2, 0, 0, 100, 0, 1, 2, 3, 4}),
       kPalStatusError},
      {"control-plane message too long", hdr(0x01C0, 0x0100, 70000, 900, Bytes(70000, 0)), -1},
      {"OUT longer than a segment", hdr(0x0004, 0x0102, 400000, 900, Bytes(400000, 1)), -1},
      {"IN longer than a segment", hdr(0x0004, 0x0111, 400000, 900), -1},
  };
  uint16_t sid = 1000;
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Bytes b = c.bytes;
    Bytes good = encode(makeDevOpen(0x0100, ++sid, DevOpenParams{}));
    b.insert(b.end(), good.begin(), good.end());
    ASSERT_TRUE(s.host.sendBytes(b));
    auto ok = s.host.wait(0x0100, sid, 2000);
    ASSERT_TRUE(ok) << "the request after it was lost";
    EXPECT_EQ(ok->hdr.status, 0);
    uint16_t h = uint16_t(c.bytes[2] | (c.bytes[3] << 8));
    auto bad = s.host.wait(h, 900, c.answerStatus < 0 ? 50 : 1000);
    if (c.answerStatus < 0) {
      EXPECT_FALSE(bad);
    } else {
      ASSERT_TRUE(bad);
      EXPECT_EQ(bad->hdr.status, c.answerStatus);
    }
  }
  // Still a working connection with its pipes.
  auto d = s.host.control({0x80, 6, 0x0100, 0, 18});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->payload.size(), 18u);
  EXPECT_TRUE(s.host.transact(makeIn(0x0111, 9, 0, 64)));
}

TEST(PalServer, CloseWithTransfersInFlightFreesAfterTheLastCompletion) {
  Session s(SoftUsb::MassStorage);
  ASSERT_TRUE(s.host.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}}));
  s.dev.holdBulkIn(true);
  s.host.send(makeIn(0x0111, 1, 0, 512));
  s.host.send(makeIn(0x0111, 2, 0, 512));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(s.dev.inFlight(), 2);
  s.host.close();
  // The cancellations come back and then the device context goes.
  EXPECT_TRUE(s.dock.waitCode(UOIPME_NOTIF_DISCONNECT, 3000));
  EXPECT_EQ(s.dev.inFlight(), 0);
  EXPECT_EQ(s.dock.pal->dev_list[0], nullptr);
  // The same device can be shared and connected again.
  EXPECT_EQ(s.dock.share(s.dev, "127.0.0.1", kPort), 0u);
  PalClient again;
  ASSERT_TRUE(again.connect("127.0.0.1", kPort));
  EXPECT_TRUE(s.dock.waitCode(UOIPME_NOTIF_CONNECT, 2000, 2));
  EXPECT_TRUE(again.devOpen().has_value());
}

namespace {
std::atomic<libusb_transfer*> g_unanswered{nullptr};
int (*g_real_cancel)(libusb_transfer*);
// A provider whose cancel is taken and never acted on.
int cancel_ignored(libusb_transfer* x) {
  g_unanswered = x;
  return 0;
}
std::atomic<int> g_gave_up{0};
void watch_log(const char* text, void*, uint32_t) {
  if (strstr(text, "given up")) g_gave_up++;
}
}  // namespace

TEST(PalServer, DisconnectWhoseTransfersNeverComeBackIsGivenUp) {
  Session s(SoftUsb::MassStorage);
  ASSERT_TRUE(s.host.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}}));
  s.dev.holdBulkIn(true);
  g_real_cancel = s.dev.ops.fp_cancel_xfer;
  // The worker is the one that cancels: the table is changed there.
  s.dock.onWorker([&] { s.dev.ops.fp_cancel_xfer = cancel_ignored; });
  s.host.send(makeIn(0x0111, 1, 0, 512));
  waitUntil([&] { return s.dev.inFlight() != 0; }, 1000);
  ASSERT_EQ(s.dev.inFlight(), 1);
  g_gave_up = 0;
  uoip_log_fn fn = watch_log;
  __atomic_store_n(&g_AppContext, (void*)&g_gave_up, __ATOMIC_RELEASE);
  __atomic_store_n(&g_LoggingFunc, fn, __ATOMIC_RELEASE);
  s.host.close();
  // Past its bound the deferred disconnect says so once and holds no one;
  // the device context stays while its transfer is out.
  waitUntil([&] { return g_gave_up != 0; }, MEDIA_DPC_DEADLINE_MS + 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  __atomic_store_n(&g_LoggingFunc, (uoip_log_fn) nullptr, __ATOMIC_RELEASE);
  EXPECT_EQ(g_gave_up.load(), 1);
  EXPECT_EQ(s.dock.countCode(UOIPME_NOTIF_DISCONNECT), 0);
  EXPECT_NE(s.dock.pal->dev_list[0], nullptr);
  // The transfer comes back at last: the device context goes and the dock
  // manager hears of the disconnect. It is cancelled on the worker: once the
  // real cancel is back, the worker's next retry may cancel it too, and its
  // completion frees it.
  s.dock.onWorker([&] {
    s.dev.ops.fp_cancel_xfer = g_real_cancel;
    if (libusb_transfer* x = g_unanswered.exchange(nullptr)) g_real_cancel(x);
  });
  waitUntil([&] { return s.dev.inFlight() == 0; }, 3000);
  EXPECT_EQ(s.dev.inFlight(), 0);
  EXPECT_TRUE(s.dock.waitCode(UOIPME_NOTIF_DISCONNECT, 3000));
  EXPECT_EQ(s.dock.pal->dev_list[0], nullptr);
  EXPECT_EQ(s.dev.liveTransfers(), 0);
}

TEST(PalServer, ConnectionsThatMatchNothingAreClosed) {
  Session s(SoftUsb::Hid);
  PalClient other;
  ASSERT_TRUE(other.connect("127.0.0.1", kPort, "127.0.0.2"));
  EXPECT_TRUE(other.closedByPeer(2000));
  PalClient second;  // the entry is taken: a second connection is refused too
  ASSERT_TRUE(second.connect("127.0.0.1", kPort));
  EXPECT_TRUE(second.closedByPeer(2000));
  EXPECT_TRUE(s.host.devOpen().has_value());
}

TEST(PalServer, IsochronousInStreamsBetweenRestartAndClear) {
  Session s(SoftUsb::Hid);
  // wMaxPacketSize 0x0200, bInterval 4: 512-byte packets, 16 a transfer.
  auto hs = s.host.epCreate({{3, 0x07, 1, true, 0x0200, 4}});
  ASSERT_TRUE(hs);
  ASSERT_EQ(hs->size(), 1u);
  uint16_t iso = (*hs)[0];
  EXPECT_EQ(iso, 0x0713);  // high byte from the entry, index 3 + 16
  auto r = s.host.transact(makeEPRestart(iso, 0));
  ASSERT_TRUE(r);
  int prev = -1;
  for (int i = 0; i < 20; ++i) {
    auto m = s.host.waitAny(2000);
    ASSERT_TRUE(m) << i;
    ASSERT_TRUE(m->hdr.isoc());
    EXPECT_EQ(m->hdr.ptype, 0x002C);
    EXPECT_EQ(m->hdr.handle, iso);
    std::vector<IsocPacket> pk;
    ASSERT_TRUE(decodeIsocResponse(*m, &pk));
    ASSERT_EQ(pk.size(), 16u);
    EXPECT_EQ(pk[0].length, 100u);
    EXPECT_EQ(pk[2].length, 0u);
    EXPECT_EQ(pk[3].data, Bytes(100, 3));
    EXPECT_EQ(m->hdr.size, 4u + 4 * 16 + 14 * 100);
    if (prev >= 0) {
      EXPECT_EQ(m->hdr.reqid, uint8_t(prev + 1));
    }
    prev = m->hdr.reqid;
  }
  auto c = s.host.transact(makeEPClearTransfers(iso, 0), 7000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->hdr.ptype, 0x0188);
  while (s.host.waitAny(100)) {
  }
  int submitted = s.dev.isoSubmitted();
  // A stopped pipe stays stopped: a restart is answered, nothing streams.
  ASSERT_TRUE(s.host.transact(makeEPRestart(iso, 0)));
  EXPECT_FALSE(s.host.waitAny(100));
  EXPECT_EQ(s.dev.isoSubmitted(), submitted);
  // Deleted and created again, it streams again; the connection then ends
  // with the stream running.
  ASSERT_TRUE(s.host.transact(makeEPDelete(s.host.ctrlHandle(), 0, {iso})));
  ASSERT_TRUE(s.host.epCreate({{3, 0x07, 1, true, 0x0200, 4}}));
  ASSERT_TRUE(s.host.transact(makeEPRestart(iso, 0)));
  auto m = s.host.waitAny(2000);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->hdr.isoc());
  s.host.close();
  EXPECT_TRUE(s.dock.waitCode(UOIPME_NOTIF_DISCONNECT, 8000));
  EXPECT_EQ(s.dock.pal->dev_list[0], nullptr);
}

// A provider that completes a cancelled transfer inside the cancel call
// itself. A worker caught in a deadlock cannot be torn down, so a case that
// finds one ends the program with the failure.
#define ASSERT_OR_END(cond, what)            \
  do {                                       \
    if (!(cond)) {                           \
      ADD_FAILURE() << what;                 \
      fflush(stdout);                        \
      std::_Exit(1);                         \
    }                                        \
  } while (0)

struct SyncCancelCase {
  const char* name;
  SoftUsb::Kind kind;
  std::function<void(Session&)> run;
};

TEST(PalServer, CancelCompletingInsideTheCallIsAnswered) {
  std::vector<SyncCancelCase> table = {
      {"bulk IN cleared", SoftUsb::MassStorage,
       [](Session& s) {
         ASSERT_TRUE(s.host.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}}));
         s.dev.holdBulkIn(true);
         uint16_t a = s.host.send(makeIn(0x0111, 7, 0, 512));
         uint16_t b = s.host.send(makeIn(0x0111, 8, 0, 512));
         waitUntil([&] { return s.dev.inFlight() >= 2; }, 500);
         auto clr = s.host.transact(makeEPClearTransfers(0x0111, 0), 3000);
         ASSERT_OR_END(clr, "PAL_EPClearTransfers not answered");
         for (uint16_t sid : {a, b}) {
           auto r = s.host.wait(0x0111, sid, 2000);
           ASSERT_TRUE(r);
           EXPECT_EQ(r->hdr.status, kPalStatusCancelled);
         }
         // The pipe stays in use.
         s.dev.holdBulkIn(false);
         EXPECT_TRUE(s.host.transact(makeIn(0x0111, 9, 0, 64)));
       }},
      {"bulk IN aborted by reqid", SoftUsb::MassStorage,
       [](Session& s) {
         ASSERT_TRUE(s.host.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}}));
         s.dev.holdBulkIn(true);
         uint16_t b = s.host.send(makeIn(0x0111, 8, 0, 512));
         waitUntil([&] { return s.dev.inFlight() >= 1; }, 500);
         auto ab = s.host.transact(makeEPAbortTransfer(s.host.ctrlHandle(), 0, 0x0111, 8), 3000);
         ASSERT_OR_END(ab, "PAL_EPAbortTransfer not answered");
         auto r = s.host.wait(0x0111, b, 2000);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->hdr.status, kPalStatusCancelled);
       }},
      {"interrupt IN cleared", SoftUsb::Hid,
       [](Session& s) {
         ASSERT_TRUE(s.host.epCreate({{1, 0, 3, true, 8, 10}}));
         uint16_t sid = s.host.send(makeIn(0x0111, 3, 0, 64));
         waitUntil([&] { return s.dev.inFlight() >= 1; }, 500);
         auto clr = s.host.transact(makeEPClearTransfers(0x0111, 0), 3000);
         ASSERT_OR_END(clr, "PAL_EPClearTransfers not answered");
         EXPECT_FALSE(s.host.wait(0x0111, sid, 100));
       }},
      {"isochronous stream cleared", SoftUsb::Hid,
       [](Session& s) {
         auto hs = s.host.epCreate({{3, 0x07, 1, true, 0x0200, 4}});
         ASSERT_TRUE(hs);
         uint16_t iso = (*hs)[0];
         ASSERT_TRUE(s.host.transact(makeEPRestart(iso, 0)));
         ASSERT_TRUE(s.host.waitAny(2000));
         auto clr = s.host.transact(makeEPClearTransfers(iso, 0), 3000);
         ASSERT_OR_END(clr, "PAL_EPClearTransfers not answered");
         EXPECT_TRUE(s.host.devOpen().has_value());
       }},
      {"connection closed with bulk IN at the device", SoftUsb::MassStorage,
       [](Session& s) {
         ASSERT_TRUE(s.host.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}}));
         s.dev.holdBulkIn(true);
         s.host.send(makeIn(0x0111, 1, 0, 512));
         s.host.send(makeIn(0x0111, 2, 0, 512));
         waitUntil([&] { return s.dev.inFlight() >= 2; }, 500);
         s.host.close();
         ASSERT_OR_END(s.dock.waitCode(UOIPME_NOTIF_DISCONNECT, 3000), "the device context was not freed");
         EXPECT_EQ(s.dev.inFlight(), 0);
       }},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Session s(c.kind);
    s.dev.completeInCancel(true);
    c.run(s);
    s.dev.completeInCancel(false);
  }
}

// An OUT transfer that fails consumes exactly its declared bytes, across
// reads: a payload that holds a valid header is never executed.
struct OutFailure {
  const char* name;
  EndpointEntry ep;
  std::function<void(Session&)> before;   // before the header goes out
  std::function<void(Session&)> between;  // between the first and second piece
};

TEST(PalServer, FailedOutTransferNeverExecutesItsPayload) {
  // Until the earlier 8-byte transfer has been at the device and come back.
  auto waitIdle = [](Session& s) {
    waitUntil([&] { return s.dev.bulkOutData().size() >= 8 && s.dev.inFlight() == 0; }, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  const EndpointEntry bulkOut{2, 0, 2, false, 512, 0};
  const EndpointEntry intrOut{3, 0, 3, false, 8, 10};
  std::vector<OutFailure> table = {
      {"device gone at the submission after the last piece", bulkOut,
       [](Session& s) { s.dev.failOutSubmit(LIBUSB_ERROR_NO_DEVICE); }, nullptr},
      {"submission refused after the last piece", bulkOut,
       [](Session& s) { s.dev.failOutSubmit(LIBUSB_ERROR_IO); }, nullptr},
      {"pipe made inactive while data is still owed", intrOut,
       [](Session& s) {
         // An earlier transfer on the pipe ends in error once the next
         // message has started: the pipe goes inactive under it.
         s.dev.holdOut(true);
         s.dev.outStatus(LIBUSB_TRANSFER_ERROR);
         s.host.send(makeOut(0x0103, 1, 0, Bytes(8, 1)));
       },
       [&](Session& s) {
         s.dev.holdOut(false);
         waitIdle(s);
       }},
      {"pipe inactive before the header", intrOut,
       [&](Session& s) {
         s.dev.outStatus(LIBUSB_TRANSFER_ERROR);
         s.host.send(makeOut(0x0103, 1, 0, Bytes(8, 1)));
         waitIdle(s);
       },
       nullptr},
  };
  const uint16_t kEmbedded = 777;
  Bytes inner = encode(makeDevOpen(0x0100, kEmbedded, DevOpenParams{}));
  Bytes data(600, 0x33);
  std::copy(inner.begin(), inner.end(), data.begin() + 200);
  std::copy(inner.begin(), inner.end(), data.begin() + 400);
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Session s(SoftUsb::Hid);
    auto hs = s.host.epCreate({c.ep});
    ASSERT_TRUE(hs);
    uint16_t pipe = (*hs)[0];
    c.before(s);
    Bytes out = encode(makeOut(pipe, 2, 50, data));
    // Three reads: the header with the first 200 bytes, then 200 bytes
    // twice, each piece starting with the embedded header.
    const size_t cuts[] = {0, PAL_HDR_LEN + 200, PAL_HDR_LEN + 400, out.size()};
    for (int piece = 0; piece < 3; ++piece) {
      ASSERT_TRUE(s.host.sendBytes(Bytes(out.begin() + cuts[piece], out.begin() + cuts[piece + 1])));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (piece == 0 && c.between) c.between(s);
    }
    EXPECT_FALSE(s.host.wait(0x0100, kEmbedded, 100)) << "a header inside OUT data was executed";
    auto after = s.host.transact(makeDevOpen(0x0100, 901, DevOpenParams{}), 2000);
    ASSERT_TRUE(after) << "the stream lost its place";
    EXPECT_EQ(after->hdr.status, 0);
    EXPECT_FALSE(s.host.wait(pipe, 50, 50)) << "the failed transfer was answered";
  }
}

// A host clears a halted interrupt endpoint to use it again: requests it
// sends after the clear are served, whether the cancelled transfers come
// back later or inside the cancel call.
TEST(PalServer, ClearedHaltLeavesTheInterruptPipeInUse) {
  for (bool inCancel : {false, true}) {
    SCOPED_TRACE(inCancel ? "completed inside cancel" : "completed later");
    Session s(SoftUsb::Hid);
    s.dev.completeInCancel(inCancel);
    ASSERT_TRUE(s.host.epCreate({{1, 0, 3, true, 8, 10}}));
    uint16_t stalled = s.host.send(makeIn(0x0111, 1, 0, 64));
    uint16_t waiting = s.host.send(makeIn(0x0111, 2, 0, 64));
    waitUntil([&] { return s.dev.inFlight() >= 2; }, 500);
    s.dev.pushStall();
    auto st = s.host.wait(0x0111, stalled, 2000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->hdr.status, kPalStatusStall);
    // CLEAR_FEATURE(ENDPOINT_HALT) on endpoint 0x81.
    auto clr = s.host.control({0x02, 1, 0, 0x81, 0}, {}, 3000);
    ASSERT_OR_END(clr, "CLEAR_FEATURE not answered");
    EXPECT_EQ(clr->hdr.status, 0);
    EXPECT_EQ(s.dev.clearHaltCalls(), 1);
    EXPECT_FALSE(s.host.wait(0x0111, waiting, 100));  // cancelled by the clear
    for (uint8_t k = 0; k < 3; ++k) {
      uint16_t sid = s.host.send(makeIn(0x0111, uint8_t(10 + k), 0, 64));
      s.dev.pushReport({k, 0, uint8_t(4 + k)});
      auto r = s.host.wait(0x0111, sid, 2000);
      ASSERT_TRUE(r) << "report " << int(k);
      EXPECT_EQ(r->hdr.status, 0);
      EXPECT_EQ(r->payload, (Bytes{k, 0, uint8_t(4 + k)}));
    }
  }
}

// A stop that finds responses still being sent keeps the stream's transfers;
// a later restart must not lose them.
TEST(PalServer, IsochronousRestartAfterAStopWithResponsesInFlightLeaksNothing) {
  for (bool restartAtOnce : {false, true}) {
    SCOPED_TRACE(restartAtOnce ? "restarted while the responses are being sent" : "restarted after they went out");
    Session s(SoftUsb::Hid);
    auto hs = s.host.epCreate({{3, 0x07, 1, true, 0x0200, 4}});
    ASSERT_TRUE(hs);
    uint16_t iso = (*hs)[0];
    ASSERT_TRUE(s.host.transact(makeEPRestart(iso, 0)));
    ASSERT_TRUE(s.host.waitAny(2000));
    bool inFlight = false;
    s.dock.onWorker([&] {
      // A completion that returns has queued its response behind this item:
      // the stop below finds it still being sent.
      int n = s.dev.isoCompleted();
      waitUntil([&] { return s.dev.isoCompleted() != n; }, 2000);
      inFlight = s.dev.isoCompleted() != n;
      uoipdev* dev = s.dock.pal->dev_list[0];
      pal_pipe* pipe = dev->pipes[iso & 0xFF];
      palserver_isoc_stop_streaming(dev, pipe);
      if (restartAtOnce) palserver_isoc_start_streaming(dev, pipe);
    });
    ASSERT_TRUE(inFlight);
    while (s.host.waitAny(100)) {
    }
    if (!restartAtOnce) {
      ASSERT_TRUE(s.host.transact(makeEPRestart(iso, 0)));
    }
    EXPECT_FALSE(s.host.waitAny(100));  // a stopped pipe stays stopped
    ASSERT_TRUE(s.host.transact(makeEPDelete(s.host.ctrlHandle(), 0, {iso})));
    EXPECT_EQ(s.dev.liveTransfers(), 0);
  }
}

// A host that makes the mass-storage bulk IN index an isochronous pipe,
// restarts it while the device fails its transfers (as when unplugged), and
// sends a read command block: when the connection ends, every transfer the
// dock took from the provider has been given back.
struct StreamFailure {
  const char* name;
  std::function<void(SoftUsb&)> fail;
  std::function<void(Session&)> settle;  // until the failure has played out
  int liveAfterRestart;                  // transfers held then; -1: not looked at
};

TEST(PalServer, EveryTransferIsGivenBackWhenTheConnectionEnds) {
  std::vector<StreamFailure> table = {
      {"isochronous submissions refused", [](SoftUsb& d) { d.failIsoSubmit(LIBUSB_ERROR_NO_DEVICE); },
       [](Session&) {}, 0},
      {"isochronous transfers back with no device", [](SoftUsb& d) { d.isoStatus(LIBUSB_TRANSFER_NO_DEVICE); },
       [](Session& s) { waitUntil([&] { return s.dev.isoCompleted() >= 4; }, 2000); }, -1},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Session s(SoftUsb::MassStorage);
    auto hs = s.host.epCreate({{1, 0x07, 1, true, 0x0200, 4}, {2, 0, 2, false, 512, 0}});
    ASSERT_TRUE(hs);
    ASSERT_EQ(hs->size(), 2u);
    uint16_t iso = (*hs)[0];
    c.fail(s.dev);
    ASSERT_TRUE(s.host.transact(makeEPRestart(iso, 0)));
    c.settle(s);
    if (c.liveAfterRestart >= 0) {
      EXPECT_EQ(s.dev.liveTransfers(), c.liveAfterRestart);
    }
    auto r = s.host.transact(makeOut(0x0102, 1, 0, readCbw(65536)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hdr.status, 0);
    s.host.close();
    ASSERT_TRUE(s.dock.waitCode(UOIPME_NOTIF_DISCONNECT, 8000));
    EXPECT_EQ(s.dock.pal->dev_list[0], nullptr);
    EXPECT_EQ(s.dev.liveTransfers(), 0);
  }
}
