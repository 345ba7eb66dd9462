// A remote host using shared devices through the real libdockshare.so, which
// a host program loads and drives through its exported API; the devices are
// emulated behind the real libusb.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "dock_host.h"
#include "remotehost/client.h"
#include "usbemu/usbemu.h"

using namespace std::chrono_literals;
using namespace remotehost;
using dockhost::ipv4;
using Bytes = std::vector<uint8_t>;

namespace {

const uint32_t kHost = ipv4(127, 0, 0, 1);
constexpr uint16_t kDisc = 56000;

using dockhost::eventually;

UoIP_device_info rec(const usbemu::Device& d) { return dockhost::device_record(d.vid(), d.pid()); }

class NetE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dockhost::use_default_policy();
    api = &dockhost::load(DOCKSHARE_SO);
    bed = std::make_unique<usbemu::Testbed>();
    host = std::make_unique<dockhost::Host>(*api, 3);
  }
  void TearDown() override {
    if (up) api->uninitialize();
    host.reset();
    bed.reset();
    unsetenv("UOIP_POLICY_FILE");
  }
  void init(uint32_t hidOnly) {
    cfg.hid_only(hidOnly).ports({50001, 50002});
    ASSERT_EQ(api->initialize(cfg.data()), 0u);
    up = true;
  }
  // The port the dock offers the device on, from a fresh discovery client.
  std::optional<OfferedDevice> offered(const usbemu::Device& d) {
    DiscoveryClient c;
    if (!c.connect("127.0.0.1", kDisc)) return std::nullopt;
    auto r = c.readReport();
    if (!r) return std::nullopt;
    for (auto& o : r->devices)
      if (o.vid == d.vid() && o.pid == d.pid()) return o;
    return std::nullopt;
  }
  size_t events(uint32_t kind) {
    size_t n = 0;
    for (auto& e : host->events()) n += e.event == kind;
    return n;
  }
  // A remote host connects to the offered port and opens the device, once
  // the dock has reported the connection.
  void connectAndOpen(PalClient& pc, uint16_t port) {
    ASSERT_TRUE(pc.connect("127.0.0.1", port));
    ASSERT_TRUE(eventually([&] { return events(UOIP_EVENT_DEVICE_CONNECTED) == 1; }));
    ASSERT_TRUE(pc.devOpen());
  }
  // Shares the device with this host, finds its port by discovery and opens
  // it from a remote host (ASSERT_NO_FATAL_FAILURE at the caller).
  void shareAndOpen(const usbemu::Device& d, PalClient& pc) {
    ASSERT_EQ(api->share_device(rec(d), kHost), 0u);
    auto o = offered(d);
    ASSERT_TRUE(o);
    connectAndOpen(pc, o->port);
  }

  const dockhost::Api* api = nullptr;
  std::unique_ptr<usbemu::Testbed> bed;
  std::unique_ptr<dockhost::Host> host;
  dockhost::Config cfg;
  bool up = false;
};

}  // namespace

TEST_F(NetE2E, KeyboardSharedDiscoveredConnectedAndUsed) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 7);
  init(1);
  // Nothing shared yet: an empty offer.
  {
    DiscoveryClient c;
    ASSERT_TRUE(c.connect("127.0.0.1", kDisc));
    auto r = c.readReport();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->devices.empty());
  }
  DiscoveryClient watcher;
  ASSERT_TRUE(watcher.connect("127.0.0.1", kDisc));
  ASSERT_TRUE(watcher.readReport());

  ASSERT_EQ(api->share_device(rec(kb), kHost), 0u);
  auto o = offered(kb);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->address, 7);
  EXPECT_TRUE(o->port == 50001 || o->port == 50002);

  // Another address is refused on the device's port.
  PalClient stranger;
  ASSERT_TRUE(stranger.connect("127.0.0.1", o->port, "127.0.0.2"));
  EXPECT_TRUE(stranger.closedByPeer(2000));

  PalClient pc;
  ASSERT_TRUE(pc.connect("127.0.0.1", o->port, "127.0.0.1"));
  ASSERT_TRUE(eventually([&] { return events(UOIP_EVENT_DEVICE_CONNECTED) == 1; }));
  for (auto& e : host->events())
    if (e.event == UOIP_EVENT_DEVICE_CONNECTED) {
      EXPECT_EQ(e.VID, kb.vid());
      EXPECT_EQ(e.PID, kb.pid());
      EXPECT_EQ(e.device_address, 7u);
    }
  EXPECT_FALSE(offered(kb));  // connected: no longer offered

  auto h = pc.devOpen();
  ASSERT_TRUE(h);
  EXPECT_EQ(*h & 0xFF, 0);
  auto dd = pc.control({0x80, 6, 0x0100, 0, 18});
  ASSERT_TRUE(dd);
  ASSERT_EQ(dd->payload.size(), 18u);
  EXPECT_EQ(dd->payload[8] | (dd->payload[9] << 8), kb.vid());
  auto cd = pc.control({0x80, 6, 0x0200, 0, 9});
  ASSERT_TRUE(cd);
  ASSERT_EQ(cd->payload.size(), 9u);
  uint16_t total = uint16_t(cd->payload[2] | (cd->payload[3] << 8));
  auto full = pc.control({0x80, 6, 0x0200, 0, total});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->payload.size(), total);
  // Answered by the dock itself.
  int before = kb.urbs_submitted();
  auto sa = pc.control({0x00, 5, 9, 0, 0});
  ASSERT_TRUE(sa);
  EXPECT_EQ(sa->hdr.status, 0);
  EXPECT_EQ(kb.urbs_submitted(), before);

  auto hs = pc.epCreate({{1, 0, 3, true, 8, 10}});
  ASSERT_TRUE(hs);
  ASSERT_EQ(hs->size(), 1u);
  uint16_t intr = (*hs)[0];
  EXPECT_EQ(intr & 0xFF, 17);
  for (uint8_t key : {0x04, 0x05, 0x06}) {
    uint16_t sid = pc.send(makeIn(intr, pc.nextReqid(), 0, 8));
    kb.push_report({0, 0, key, 0, 0, 0, 0, 0});
    auto r = pc.wait(intr, sid);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->payload.size(), 8u);
    EXPECT_EQ(r->payload[2], key);
  }
  // A stalled endpoint answers 0x30.
  kb.set_stall(0x81, true);
  auto st = pc.transact(makeIn(intr, pc.nextReqid(), 0, 8));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->hdr.status, kPalStatusStall);
  kb.set_stall(0x81, false);
  ASSERT_TRUE(pc.control({0x02, 1, 0, 0x81, 0}));  // CLEAR_FEATURE(ENDPOINT_HALT)

  // Closing with a report request in flight: the device comes back after
  // the deferred disconnect.
  pc.send(makeIn(intr, pc.nextReqid(), 0, 8));
  ASSERT_TRUE(eventually([&] { return kb.urbs_in_flight() > 0; }));
  pc.close();
  ASSERT_TRUE(eventually([&] { return events(UOIP_EVENT_DEVICE_RETURNED) == 1; }, 5000ms));
  EXPECT_TRUE(eventually([&] { return !kb.claimed(0); }));
  EXPECT_EQ(kb.driver(0), "usbhid");
}

TEST_F(NetE2E, ControllerOutInCancelUnshareAndReinitialise) {
  // Vendor-specific, on the default whitelist; listed with HID-only off.
  auto& pad = bed->plug(std::make_unique<usbemu::GameController>(), 1, 4);
  init(0);
  PalClient pc;
  ASSERT_NO_FATAL_FAILURE(shareAndOpen(pad, pc));
  ASSERT_TRUE(pc.control({0x00, 9, 1, 0, 0}));
  auto hs = pc.epCreate({{1, 0, 3, true, 32, 4}, {1, 0, 3, false, 32, 8}});
  ASSERT_TRUE(hs);
  ASSERT_EQ(hs->size(), 2u);
  uint16_t in = (*hs)[0], out = (*hs)[1];
  EXPECT_EQ(in & 0xFF, 17);
  EXPECT_EQ(out & 0xFF, 1);

  Bytes rumble = {0x00, 0x08, 0x00, 0x40, 0x40, 0, 0, 0};
  auto wo = pc.transact(makeOut(out, pc.nextReqid(), 0, rumble));
  ASSERT_TRUE(wo);
  EXPECT_EQ(wo->hdr.status, 0);
  EXPECT_EQ(wo->hdr.size, 0u);
  ASSERT_TRUE(eventually([&] { return !pad.outputs().empty(); }));
  EXPECT_EQ(pad.outputs().back(), rumble);

  Bytes report(20, 0);
  report[1] = 20;
  report[3] = 0x10;  // a button
  uint16_t sid = pc.send(makeIn(in, pc.nextReqid(), 0, 32));
  pad.push_report(report);
  auto ri = pc.wait(in, sid);
  ASSERT_TRUE(ri);
  EXPECT_EQ(ri->payload, report);

  // Aborted by its request id: an interrupt request cancelled is not
  // answered, and the pipe takes no more requests; deleting and creating
  // it again gives a working pipe.
  uint8_t id = pc.nextReqid();
  sid = pc.send(makeIn(in, id, 0, 32));
  ASSERT_TRUE(eventually([&] { return pad.urbs_in_flight() > 0; }));
  ASSERT_TRUE(pc.transact(makeEPAbortTransfer(pc.ctrlHandle(), 0, in, id)));
  EXPECT_FALSE(pc.wait(in, sid, 200));
  ASSERT_TRUE(pc.transact(makeEPDelete(pc.ctrlHandle(), 0, {in})));
  hs = pc.epCreate({{1, 0, 3, true, 32, 4}});
  ASSERT_TRUE(hs);
  sid = pc.send(makeIn(in, pc.nextReqid(), 0, 32));
  pad.push_report(report);
  EXPECT_TRUE(pc.wait(in, sid));

  // Unshare with a request still at the device: it ends the connection and
  // completes once the deferred disconnect has finished.
  pc.send(makeIn(in, pc.nextReqid(), 0, 32));
  ASSERT_TRUE(eventually([&] { return pad.urbs_in_flight() > 0; }));
  ASSERT_EQ(api->unshare_device(rec(pad)), 0u);
  EXPECT_EQ(pad.urbs_in_flight(), 0);
  EXPECT_TRUE(pc.closedByPeer(3000));
  EXPECT_TRUE(eventually([&] { return !pad.claimed(0); }));
  ASSERT_TRUE(eventually([&] { return events(UOIP_EVENT_DEVICE_RETURNED) >= 1; }));

  // Down and up again: sharing and connecting work as before.
  ASSERT_EQ(api->uninitialize(), 0u);
  up = false;
  ASSERT_EQ(api->initialize(cfg.data()), 0u);
  up = true;
  ASSERT_EQ(api->share_device(rec(pad), kHost), 0u);
  auto o = offered(pad);
  ASSERT_TRUE(o);
  PalClient again;
  ASSERT_TRUE(again.connect("127.0.0.1", o->port));
  ASSERT_TRUE(again.devOpen());
  auto dd = again.control({0x80, 6, 0x0100, 0, 18});
  ASSERT_TRUE(dd);
  EXPECT_EQ(dd->payload.size(), 18u);
}

TEST_F(NetE2E, ClaimThroughDiscovery) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 9);
  init(1);
  DiscoveryClient c;
  ASSERT_TRUE(c.connect("127.0.0.1", kDisc));
  ASSERT_TRUE(c.readReport());
  // No such device: refused, the connection stays.
  auto w = c.claim(0x1234, 0x5678, 3);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, kClaimFailed);
  // The keyboard: claimed for remote use and answered with the success word.
  w = c.claim(kb.vid(), kb.pid(), 9);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, kClaimOk);
  EXPECT_TRUE(eventually([&] { return kb.claimed(0); }));
  // Taken already: the second claim is refused.
  w = c.claim(kb.vid(), kb.pid(), 9);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, kClaimFailed);
}

// A claim passes what a share passes: the HID-only setting and the sharing
// policy. A refused claim leaves the device with its kernel driver.
struct RefusedClaim {
  const char* name;
  uint32_t hidOnly;
  std::vector<const usbemu::Device*> sharedFirst;
  const usbemu::Device* claimed;
  const char* driver;
};

TEST_F(NetE2E, ClaimsThePolicyOrTheHidOnlySettingRefuse) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 2);
  auto& kb2 = bed->plug(std::make_unique<usbemu::HidKeyboard>(0x1234, 0x0001, "Second Keys"), 1, 3);
  auto& kb3 = bed->plug(std::make_unique<usbemu::HidKeyboard>(0x1234, 0x0002, "Third Keys"), 1, 6);
  auto& pad = bed->plug(std::make_unique<usbemu::GameController>(), 1, 4);
  auto& disk = bed->plug(std::make_unique<usbemu::MassStorage>(), 1, 5);
  const std::vector<RefusedClaim> table = {
      {"vendor-specific device while HID-only", 1, {}, &pad, "xpad"},
      {"mass storage, not in the policy", 0, {}, &disk, "usb-storage"},
      {"a third device beside the policy's two at once", 0, {&kb, &kb2}, &kb3, "usbhid"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    init(c.hidOnly);
    for (const usbemu::Device* d : c.sharedFirst) ASSERT_EQ(api->share_device(rec(*d), kHost), 0u);
    DiscoveryClient dc;
    ASSERT_TRUE(dc.connect("127.0.0.1", kDisc));
    ASSERT_TRUE(dc.readReport());
    auto w = dc.claim(c.claimed->vid(), c.claimed->pid(), uint8_t(c.claimed->address()));
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, kClaimFailed);
    EXPECT_FALSE(c.claimed->claimed(0));
    EXPECT_EQ(c.claimed->driver(0), c.driver);
    ASSERT_EQ(api->uninitialize(), 0u);
    up = false;
  }
}

// A device claimed through discovery has no sharing port; the host
// application takes it back as any shared device, one by one or all at once.
TEST_F(NetE2E, ClaimedDevicesAreTakenBackByTheHostApplication) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 9);
  auto& pad = bed->plug(std::make_unique<usbemu::GameController>(), 1, 4);
  init(0);
  DiscoveryClient c;
  ASSERT_TRUE(c.connect("127.0.0.1", kDisc));
  ASSERT_TRUE(c.readReport());
  for (usbemu::Device* d : {static_cast<usbemu::Device*>(&kb), static_cast<usbemu::Device*>(&pad)}) {
    auto w = c.claim(d->vid(), d->pid(), uint8_t(d->address()));
    ASSERT_TRUE(w);
    ASSERT_EQ(*w, kClaimOk);
    ASSERT_TRUE(eventually([&] { return d->claimed(0); }));
  }
  EXPECT_EQ(api->unshare_device(rec(kb)), 0u);
  EXPECT_TRUE(eventually([&] { return !kb.claimed(0); }));
  EXPECT_EQ(kb.driver(0), "usbhid");
  EXPECT_EQ(api->unshare_all_device(), 0u);
  EXPECT_TRUE(eventually([&] { return !pad.claimed(0); }));
  EXPECT_EQ(pad.driver(0), "xpad");
  EXPECT_EQ(events(UOIP_EVENT_DEVICE_RETURNED), 2u);
  for (auto& d : dockhost::list(*api)) {
    EXPECT_EQ(d.state, UOIP_PERIPH_S_LOCAL) << d.name;
  }
  // Local again: shared as any device.
  PalClient pc;
  ASSERT_NO_FATAL_FAILURE(shareAndOpen(kb, pc));
}

TEST_F(NetE2E, SharingASharedDeviceAgainLeavesTheFirstShareAlone) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 7);
  init(1);
  ASSERT_EQ(api->share_device(rec(kb), kHost), 0u);
  auto o = offered(kb);
  ASSERT_TRUE(o);
  const uint32_t other = ipv4(127, 0, 0, 2);
  // Waiting for its host, then connected: a share from the same host or
  // another is refused as unavailable and the first share goes on.
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "waiting");
    for (uint32_t h : {kHost, other}) EXPECT_EQ(api->share_device(rec(kb), h), 5u);
    EXPECT_TRUE(kb.claimed(0));
    auto l = dockhost::list(*api);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].state, UOIP_PERIPH_S_REMOTE);
    if (!connected) {
      auto again = offered(kb);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->port, o->port);
    }
  }
  PalClient pc;
  ASSERT_NO_FATAL_FAILURE(connectAndOpen(pc, o->port));
  for (uint32_t h : {kHost, other}) EXPECT_EQ(api->share_device(rec(kb), h), 5u);
  // The first host's transfers go on.
  auto dd = pc.control({0x80, 6, 0x0100, 0, 18});
  ASSERT_TRUE(dd);
  EXPECT_EQ(dd->payload.size(), 18u);
  auto hs = pc.epCreate({{1, 0, 3, true, 8, 10}});
  ASSERT_TRUE(hs);
  uint16_t intr = (*hs)[0];
  uint16_t sid = pc.send(makeIn(intr, pc.nextReqid(), 0, 8));
  kb.push_report({0, 0, 0x04, 0, 0, 0, 0, 0});
  auto r = pc.wait(intr, sid);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload.size(), 8u);
  EXPECT_EQ(events(UOIP_EVENT_DEVICE_RETURNED), 0u);
  // Unsharing takes back the one share.
  ASSERT_EQ(api->unshare_device(rec(kb)), 0u);
  EXPECT_TRUE(pc.closedByPeer(3000));
  EXPECT_TRUE(eventually([&] { return !kb.claimed(0); }));
}

// A device keeps its port when its host leaves; shared again, it is offered
// and reached on one port, every time (more often than the pool has ports).
TEST_F(NetE2E, SharedAgainAfterItsHostLeftIsReachedOnTheOfferedPort) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 7);
  init(1);
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(api->share_device(rec(kb), kHost), 0u);
    auto o = offered(kb);
    ASSERT_TRUE(o);
    PalClient pc;
    ASSERT_TRUE(pc.connect("127.0.0.1", o->port));
    ASSERT_TRUE(eventually([&] { return events(UOIP_EVENT_DEVICE_CONNECTED) == size_t(round + 1); }));
    ASSERT_TRUE(pc.devOpen());
    pc.close();
    ASSERT_TRUE(eventually([&] { return events(UOIP_EVENT_DEVICE_RETURNED) == size_t(round + 1); }));
    ASSERT_TRUE(eventually([&] { return !kb.claimed(0); }));
  }
  // It holds one port still: the unshare releases it, a second finds none.
  ASSERT_EQ(api->unshare_device(rec(kb)), 0u);
  EXPECT_EQ(api->unshare_device(rec(kb)), 2u);
}

// Writes a setting of this test's own network namespace, and puts the old
// value back at the end.
struct NetnsSetting {
  NetnsSetting(const std::string& path, const std::string& value) : path_(path) {
    std::ifstream in(path);
    std::getline(in, old_);
    std::ofstream(path) << value;
    std::ifstream check(path);
    std::getline(check, now_);
  }
  ~NetnsSetting() {
    if (!old_.empty()) std::ofstream(path_) << old_;
  }
  std::string path_, old_, now_;
};

// A host that keeps asking for reports and descriptors and never reads the
// answers: the host application's calls still come back within a few
// seconds.
TEST_F(NetE2E, AHostThatStopsReadingDoesNotHangTheHostApplication) {
  // Send buffers of at most 64 KiB, so the dock's fill within a second.
  NetnsSetting wmem("/proc/sys/net/ipv4/tcp_wmem", "4096\t16384\t65536");
  ASSERT_EQ(wmem.now_, "4096\t16384\t65536");
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 7);
  init(1);
  PalClient pc;
  ASSERT_NO_FATAL_FAILURE(shareAndOpen(kb, pc));
  auto hs = pc.epCreate({{1, 0, 3, true, 8, 10}});
  ASSERT_TRUE(hs);
  const uint16_t intr = (*hs)[0], ctrl = pc.ctrlHandle();
  int small = 2048;
  ASSERT_EQ(setsockopt(pc.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  const int fd = pc.fd();
  std::atomic<bool> stop{false}, dropped{false};
  std::atomic<int64_t> blocked_since_ms{-1};
  std::atomic<size_t> asked{0};
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  std::thread host([&] {
    // Report requests, and descriptor reads between them so the answers
    // pile up fast.
    uint8_t reqid = 100;
    auto limit = std::chrono::steady_clock::now() + 20s;
    while (!stop && std::chrono::steady_clock::now() < limit) {
      size_t k = asked;
      uint16_t sid = uint16_t(k % 60000 + 1);
      bool report = k % 4 == 0;
      if (report && k < 40000) kb.push_report({0, 0, 0x04, 0, 0, 0, 0, 0});
      auto b = encode(report ? makeIn(intr, reqid++, sid, 8) : makeControl(ctrl, reqid++, sid, {0x80, 6, 0x0200, 0, 34}));
      ssize_t n = ::send(fd, b.data(), b.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == ssize_t(b.size())) {
        asked++;
        blocked_since_ms = -1;
        std::this_thread::sleep_for(100us);  // a steady stream, not a flood
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        dropped = true;
        break;
      }
      if (blocked_since_ms < 0) blocked_since_ms = now_ms();
      std::this_thread::sleep_for(1ms);
    }
  });
  // Until the dock has stopped taking requests for half a second (its worker
  // would be stuck in a send) or dropped the connection.
  auto limit = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < limit && !dropped &&
         !(blocked_since_ms >= 0 && now_ms() - blocked_since_ms > 500))
    std::this_thread::sleep_for(10ms);
  EXPECT_GT(asked.load(), 100u);
  auto timed_ms = [](const std::function<uint32_t()>& call, uint32_t& rc) {
    auto t0 = std::chrono::steady_clock::now();
    rc = call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  uint32_t rc = 99;
  EXPECT_LT(timed_ms([&] { return api->unshare_device(rec(kb)); }, rc), 4000);
  EXPECT_EQ(rc, 0u);
  EXPECT_TRUE(eventually([&] { return !kb.claimed(0); }, 5000ms));
  EXPECT_LT(timed_ms([&] { return api->uninitialize(); }, rc), 4000);
  EXPECT_EQ(rc, 0u);
  up = false;
  stop = true;
  host.join();
}

TEST_F(NetE2E, DiscoveryConnectionsLeaveRoomForShares) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 7);
  init(1);
  std::vector<std::unique_ptr<DiscoveryClient>> held;
  for (int i = 0; i < 200; i++) {
    held.push_back(std::make_unique<DiscoveryClient>());
    ASSERT_TRUE(held.back()->connect("127.0.0.1", kDisc)) << i;
  }
  // Each is taken in and served its report (some after SYN retries, so not
  // in the order they connected).
  for (size_t i = 0; i < held.size(); i++) ASSERT_TRUE(held[i]->readReport()) << i;
  // The idlest gave way to newer ones: a few are still open.
  int open = 0;
  for (auto& c : held) open += !c->closedByPeer(100);
  EXPECT_GE(open, 1);
  EXPECT_LE(open, 8);
  PalClient pc;
  ASSERT_NO_FATAL_FAILURE(shareAndOpen(kb, pc));
  auto dd = pc.control({0x80, 6, 0x0100, 0, 18});
  ASSERT_TRUE(dd);
  EXPECT_EQ(dd->payload.size(), 18u);
  EXPECT_TRUE(offered(kb) == std::nullopt);  // connected: no longer offered
}
