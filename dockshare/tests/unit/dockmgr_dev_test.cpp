// The dock manager's device handling with emulated devices: discovery
// queries and claims under the sharing policy, and the PAL server's connect
// and disconnect notifications.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support.h"
#include "uoip_dock_api.h"
#include "uoipme.h"
#include "usbd_mux.h"
#include "usbemu/usbemu.h"

using namespace usbemu;

namespace {


uoipme_notification* notif(uint32_t code, int32_t status, uint32_t length, size_t payload) {
  auto* n = static_cast<uoipme_notification*>(calloc(1, sizeof(uoipme_notification) + payload));
  n->code = code;
  n->status = status;
  n->length = length;
  return n;
}

std::vector<discovery_device_info> query() {
  uoipme_notification* n = notif(UOIPME_NOTIF_DISCOVERY_QUERY, -1, 16 * 1032, 16 * 1032);
  EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, n), 0);
  EXPECT_EQ(n->status, 0);
  std::vector<discovery_device_info> v;
  const auto* r = reinterpret_cast<const discovery_device_info*>(n->payload);
  for (uint32_t i = 0; i < n->length; i++) v.push_back(r[i]);
  free(n);
  return v;
}

std::vector<uint8_t> claim(uint16_t vid, uint16_t pid, uint8_t addr) {
  return {uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid), uint8_t(pid >> 8), 0xAA, 0xBB, addr, 0xCC};
}

class DockDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    bed = std::make_unique<Testbed>();
    kb = &bed->plug(std::make_unique<HidKeyboard>(), 1, 2);
    kb2 = &bed->plug(std::make_unique<HidKeyboard>(0x1234, 0x0001, "Second Keys"), 1, 3);
    gc = &bed->plug(std::make_unique<GameController>(), 1, 4);
    setenv("UOIP_POLICY_FILE", (dir.path + "/none.txt").c_str(), 1);  // the default policy
    static uint32_t hid_only = 0;
    static UoIP_port_list ports{{7201, 7202}, 2};
    UoIP_config_data cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.entries[0] = {UOIP_CONFIG_HID_SUPPORTED, &hid_only};
    cfg.entries[1] = {UOIP_CONFIG_DEVICE_SHARING_PORTS, &ports};
    cfg.count = 2;
    clear_events();
    UoIP_dock_RegisterForNotifications(collect_event);
    ASSERT_EQ(UoIP_dock_initialize(&cfg), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(UoIP_dock_uninitialize(), 0u);
    UoIP_dock_UnregisterNotifications();
    g_enable_hid_only = 1;
    unsetenv("UOIP_POLICY_FILE");
    bed.reset();
  }
  UoIP_device_info info(uint16_t vid, uint16_t pid) {
    UoIP_device_info d;
    memset(&d, 0, sizeof d);
    d.VID = vid;
    d.PID = pid;
    return d;
  }
  TempDir dir;
  std::unique_ptr<Testbed> bed;
  HidKeyboard* kb = nullptr;
  HidKeyboard* kb2 = nullptr;
  GameController* gc = nullptr;
};

TEST_F(DockDevices, DiscoveryClaimsObeyThePolicyAndPortlessDevicesAreSkipped) {
  ASSERT_EQ(UoIP_dock_share_device(info(0x04d9, 0x1603), 0x7F000001), 0u);
  EXPECT_TRUE(kb->claimed(0));
  auto offer = query();
  ASSERT_EQ(offer.size(), 1u);
  EXPECT_EQ(offer[0].port, 7201);
  EXPECT_EQ(offer[0].vid, 0x04d9);
  EXPECT_EQ(offer[0].dev_addr, 2);
  EXPECT_STREQ(offer[0].product, "USB Keyboard");

  // VID and PID match, the address does not: -1.
  uoip_periph_info rec;
  auto c = claim(0x045e, 0x028e, 9);
  EXPECT_EQ(uoipme_claim_peripherals(c.data(), &rec), -1);
  // The controller beside one keyboard is allowed ({HID 1, vendor 1}).
  uoipme_notification* n = notif(UOIPME_NOTIF_DISCOVERY_CLAIM, 0x0FFFFFFF, 20, 1048);
  c = claim(0x045e, 0x028e, 4);
  memcpy(n->payload, c.data(), 8);
  EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, n), 0);
  EXPECT_EQ(n->status, 0);
  memcpy(&rec, n->payload, sizeof rec);
  free(n);
  EXPECT_EQ(rec.vid, 0x045e);
  EXPECT_EQ(rec.state, UOIP_PERIPH_S_REMOTE);
  EXPECT_TRUE(gc->claimed(0));
  // Taken already.
  EXPECT_EQ(uoipme_claim_peripherals(c.data(), &rec), (int)STATUS_UNSUCCESSFUL);
  // A third device is beyond the policy's two at once.
  c = claim(0x1234, 0x0001, 3);
  EXPECT_EQ(uoipme_claim_peripherals(c.data(), &rec), (int)STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(kb2->claimed(0));

  // The claimed controller has no sharing port: it is left out, the shared
  // keyboard is still offered.
  offer = query();
  ASSERT_EQ(offer.size(), 1u);
  EXPECT_EQ(offer[0].pid, 0x1603);

  // A claim whose connection could not be made is given back.
  uoip_periph_info gone;
  memset(&gone, 0, sizeof gone);
  gone.vid = 0x045e;
  gone.pid = 0x028e;
  gone.dev_addr = 4;
  gone.bus_no = 1;
  EXPECT_EQ(uoipme_release_claim(&gone), 0);
  EXPECT_FALSE(gc->claimed(0));
  EXPECT_EQ(gc->driver(0), "xpad");
}

TEST_F(DockDevices, ConnectAndDisconnectNotifications) {
  ASSERT_EQ(UoIP_dock_share_device(info(0x04d9, 0x1603), 0x7F000001), 0u);
  uoipme_notification* n = notif(UOIPME_NOTIF_CONNECT, 0, 1052, sizeof(uoip_periph_info));
  auto* p = reinterpret_cast<uoip_periph_info*>(n->payload);
  p->vid = 0x04d9;
  p->pid = 0x1603;
  p->dev_addr = 2;
  EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, n), 0);
  free(n);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, UOIP_EVENT_DEVICE_CONNECTED);
  EXPECT_EQ(ev[0].device_address, 2u);
  EXPECT_TRUE(query().empty());  // connected: no longer offered

  n = notif(UOIPME_NOTIF_DISCONNECT, 0, 0, sizeof(usbdmux_periph_id));
  auto* id = reinterpret_cast<usbdmux_periph_id*>(n->payload);
  *id = usbdmux_periph_id{1, 2, 0x04d9, 0x1603};
  EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, n), 0);
  EXPECT_EQ(n->status, 0);
  free(n);
  ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].event, UOIP_EVENT_DEVICE_RETURNED);
  EXPECT_EQ(ev[1].status, 0);
  EXPECT_FALSE(kb->claimed(0));
  EXPECT_EQ(kb->driver(0), "usbhid");

  // The port stays with the device until it is unshared; the unshare's
  // disconnect finds the device back already and still reports it.
  UoIP_device_info list[8];
  uint32_t count = 0, need = 0;
  ASSERT_EQ(UoIP_dock_get_device_list(list, sizeof list, &count, &need), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(UoIP_dock_unshare_device(info(0x04d9, 0x1603)), 0u);
  ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2].event, UOIP_EVENT_DEVICE_RETURNED);
  EXPECT_NE(ev[2].status, 0);
}

}  // namespace

namespace {

int (*g_pal_submit)(me_iface*, uoipme_request*);

// The PAL layer refusing every connect request.
int refuse_connect(me_iface* iface, uoipme_request* req) {
  if (req->command == UOIPME_CMD_CONNECT) {
    req->status = UOIP_STATUS_DEVICE_ERROR;
    return UOIP_STATUS_DEVICE_ERROR;
  }
  return g_pal_submit(iface, req);
}

TEST_F(DockDevices, FailedConnectGivesTheDeviceBack) {
  ASSERT_NE(g_uoipme.pal_iface, nullptr);
  g_pal_submit = g_uoipme.pal_iface->submit_request;
  g_uoipme.pal_iface->submit_request = refuse_connect;
  uint32_t rc = UoIP_dock_share_device(info(0x04d9, 0x1603), 0x7F000001);
  g_uoipme.pal_iface->submit_request = g_pal_submit;
  EXPECT_EQ(rc, 5u);
  EXPECT_FALSE(kb->claimed(0));  // claimed, then given back
  EXPECT_EQ(kb->driver(0), "usbhid");
  UoIP_device_info list[8];
  uint32_t count = 0, need = 0;
  ASSERT_EQ(UoIP_dock_get_device_list(list, sizeof list, &count, &need), 0u);
  for (uint32_t i = 0; i < count; i++) EXPECT_EQ(list[i].state, UOIP_PERIPH_S_LOCAL) << i;
  // The port went back to the pool: the next share takes the first port.
  ASSERT_EQ(UoIP_dock_share_device(info(0x04d9, 0x1603), 0x7F000001), 0u);
  EXPECT_TRUE(kb->claimed(0));
  EXPECT_EQ(query().at(0).port, 7201);
}

}  // namespace

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST_F(DockDevices, UninitialiseWithAHostConnected) {
  ASSERT_EQ(UoIP_dock_share_device(info(0x04d9, 0x1603), 0x7F000001), 0u);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(7201);
  sa.sin_addr.s_addr = htonl(0x7F000001);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << strerror(errno);
  bool connected = false;
  for (int i = 0; i < 300 && !connected; i++) {
    for (auto& e : events()) connected |= e.event == UOIP_EVENT_DEVICE_CONNECTED;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(connected);
  // Taking the dock down with the host connected: the layers below still
  // call through the dock manager while they go, and the device ends up
  // back with its kernel driver.
  EXPECT_EQ(UoIP_dock_uninitialize(), 0u);
  EXPECT_FALSE(kb->claimed(0));
  EXPECT_EQ(kb->driver(0), "usbhid");
  close(s);
  // TearDown uninitialises; bring the dock up again for it.
  UoIP_config_data cfg;
  memset(&cfg, 0, sizeof cfg);
  ASSERT_EQ(UoIP_dock_initialize(&cfg), 0u);
}

}  // namespace

#include "uoipme_port_manager.h"

namespace {

TEST_F(DockDevices, UnpluggedSharedDeviceIsTakenBackByTheCheck) {
  ASSERT_EQ(UoIP_dock_share_device(info(0x04d9, 0x1603), 0x7F000001), 0u);
  uint32_t port = 0;
  ASSERT_EQ(port_manager_lookup_port_no(&port, 0x1603, 0x04d9), 0);
  EXPECT_EQ(port, 7201u);
  bed->unplug(*kb);
  std::vector<UoIP_notification> ev;
  for (int i = 0; i < 600 && ev.empty(); i++) {
    ev = events();
    if (ev.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, UOIP_EVENT_DEVICE_RETURNED);
  EXPECT_EQ(ev[0].VID, 0x04d9u);
  EXPECT_EQ(ev[0].PID, 0x1603u);
  EXPECT_EQ(ev[0].device_address, 2u);  // the device's address, not its cache index
  EXPECT_EQ(port_manager_lookup_port_no(&port, 0x1603, 0x04d9), 2);  // port released
}

}  // namespace

#include "dbg_printf.h"
#include "uoip_hotplug.h"

namespace {

// While installed, the cache is refreshed from inside the device-change
// check, right after it has found the removed devices: what a host thread
// listing the devices at that moment does.
struct RefreshMidCheck {
  RefreshMidCheck() {
    level = __atomic_load_n(&g_dbg_trace_level, __ATOMIC_RELAXED);
    __atomic_store_n(&g_dbg_trace_level, 5u, __ATOMIC_RELAXED);
    __atomic_store_n(&g_AppContext, (void*)this, __ATOMIC_RELEASE);
    uoip_log_fn fn = on_log;
    __atomic_store_n(&g_LoggingFunc, fn, __ATOMIC_RELEASE);
  }
  ~RefreshMidCheck() {
    __atomic_store_n(&g_LoggingFunc, (uoip_log_fn) nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&g_dbg_trace_level, level, __ATOMIC_RELAXED);
  }
  static void on_log(const char* text, void* ctx, uint32_t) {
    if (strncmp(text, "Found Removed devices", 21) != 0) return;
    static_cast<RefreshMidCheck*>(ctx)->refreshes++;
    update_device_list();
  }
  uint32_t level;
  int refreshes = 0;
};

struct TakeBackCase {
  const char* name;
  int extra_devices;      // keyboards plugged beside the fixture's three
  int shared_entry;       // cache index of the device shared and unplugged
  bool refresh_mid_check;
  bool refresh_before_check;  // a device-list call between unplug and check
  bool swap;  // another device plugged in place of the shared one
};

void PrintTo(const TakeBackCase& c, std::ostream* os) { *os << c.name; }

class DeviceChange : public DockDevices, public ::testing::WithParamInterface<TakeBackCase> {};

TEST_P(DeviceChange, UnpluggedSharedDeviceIsTakenBack) {
  const TakeBackCase& c = GetParam();
  hotplug_deinit();  // the test runs the checks itself
  std::vector<Device*> devs = {kb, kb2, gc};
  for (int i = 0; i < c.extra_devices; i++)
    devs.push_back(&bed->plug(std::make_unique<HidKeyboard>(0x2000 + i, 0x0100 + i, "Extra Keys"), 1, 5 + i));
  UoIP_device_info list[8];
  uint32_t count = 0, need = 0;
  ASSERT_EQ(UoIP_dock_get_device_list(list, sizeof list, &count, &need), 0u);
  ASSERT_EQ(count, 3u + c.extra_devices);
  const UoIP_device_info target = list[c.shared_entry];
  Device* dev = nullptr;
  for (Device* d : devs)
    if (d->vid() == target.VID && d->pid() == target.PID) dev = d;
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(UoIP_dock_share_device(info(target.VID, target.PID), 0x7F000001), 0u);
  ASSERT_TRUE(dev->claimed(0));
  uint8_t addr = uint8_t(dev->address());

  bed->unplug(*dev);
  if (c.swap) bed->plug(std::make_unique<HidKeyboard>(0x3000, 0x0300, "Replacement Keys"), 1, 20);
  if (c.refresh_before_check) {
    ASSERT_EQ(UoIP_dock_get_device_list(list, sizeof list, &count, &need), 0u);
    EXPECT_EQ(count, 2u + c.extra_devices + (c.swap ? 1 : 0));
  }
  clear_events();
  {
    std::unique_ptr<RefreshMidCheck> hook;
    if (c.refresh_mid_check) hook = std::make_unique<RefreshMidCheck>();
    handle_uds_event_device_list_changed(2, 0);
    if (hook) {
      EXPECT_EQ(hook->refreshes, 1);
    }
  }
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, UOIP_EVENT_DEVICE_RETURNED);
  EXPECT_EQ(ev[0].status, 0);
  EXPECT_EQ(ev[0].VID, target.VID);
  EXPECT_EQ(ev[0].PID, target.PID);
  EXPECT_EQ(ev[0].device_address, addr);
  uint32_t port = 0;
  EXPECT_EQ(port_manager_lookup_port_no(&port, target.PID, target.VID), 2);  // port released
  uoip_periph_info gone;
  memset(&gone, 0, sizeof gone);
  gone.vid = uint16_t(target.VID);
  gone.pid = uint16_t(target.PID);
  EXPECT_EQ(usbdmux_get_device_handle(&gone), nullptr);  // the mux let go of it
  // The other devices stay local, and a second check finds nothing to do.
  ASSERT_EQ(UoIP_dock_get_device_list(list, sizeof list, &count, &need), 0u);
  for (uint32_t i = 0; i < count; i++) {
    EXPECT_FALSE(list[i].VID == target.VID && list[i].PID == target.PID) << i;
    if (!(c.swap && list[i].VID == 0x3000)) {
      EXPECT_EQ(list[i].state, UOIP_PERIPH_S_LOCAL) << i;
    }
  }
  handle_uds_event_device_list_changed(2, 0);
  EXPECT_EQ(events().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, DeviceChange,
    ::testing::Values(TakeBackCase{"RefreshBetweenSnapshotAndTakeBack", 0, 0, true, false, false},
                      TakeBackCase{"RefreshBetweenUnplugAndCheck", 0, 1, false, true, false},
                      TakeBackCase{"EightDevicesAttached", 5, 7, false, false, false},
                      TakeBackCase{"EightDevicesWithARefresh", 5, 3, true, false, false},
                      TakeBackCase{"SwappedBetweenTwoChecks", 0, 0, false, false, true},
                      TakeBackCase{"SwappedAndListedBeforeTheCheck", 0, 2, false, true, true}),
    [](const ::testing::TestParamInfo<TakeBackCase>& i) { return std::string(i.param.name); });

}  // namespace

#include "remotehost/client.h"

namespace {

// Polls until cond holds or ms have passed.
bool eventually(const std::function<bool()>& cond, int ms = 3000) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

size_t count_events(uint32_t kind) {
  size_t n = 0;
  for (auto& e : events()) n += e.event == kind;
  return n;
}

// A remote host on 127.0.0.1 opens the data connection of a device shared
// with it on `port` (ASSERT_NO_FATAL_FAILURE at the caller).
void connect_host(remotehost::PalClient& pc, uint16_t port) {
  size_t before = count_events(UOIP_EVENT_DEVICE_CONNECTED);
  ASSERT_TRUE(pc.connect("127.0.0.1", port));
  ASSERT_TRUE(eventually([&] { return count_events(UOIP_EVENT_DEVICE_CONNECTED) > before; }));
  ASSERT_TRUE(pc.devOpen());
}

// Two shares of a keyboard whose host has left, the second made while the
// first waits for the worker: one shares it, the other is refused, and the
// keyboard holds the one port on which it is offered and reached.
TEST_F(DockDevices, TwoSharesOfADeviceAtOnceLeaveItOnePort) {
  const UoIP_device_info keys = info(0x04d9, 0x1603);
  ASSERT_EQ(UoIP_dock_share_device(keys, 0x7F000001), 0u);
  {
    remotehost::PalClient host;
    ASSERT_NO_FATAL_FAILURE(connect_host(host, 7201));
  }
  ASSERT_TRUE(eventually([&] { return count_events(UOIP_EVENT_DEVICE_RETURNED) == 1 && !kb->claimed(0); }));
  uint32_t first = 99, second = 99;
  {
    WorkerHold hold(std::chrono::milliseconds(600));
    std::thread a([&] { first = UoIP_dock_share_device(keys, 0x7F000001); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread b([&] { second = UoIP_dock_share_device(keys, 0x7F000001); });
    a.join();
    b.join();
  }
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 5u);
  uint32_t port = 0;
  ASSERT_EQ(port_manager_lookup_port_no(&port, keys.PID, keys.VID), 0);
  auto offer = query();
  ASSERT_EQ(offer.size(), 1u);
  EXPECT_EQ(offer[0].port, port);
  remotehost::PalClient again;
  ASSERT_NO_FATAL_FAILURE(connect_host(again, uint16_t(port)));
}

// Brings the dock up again with three sharing ports and a policy that
// admits the fixture's three devices at once.
void reinit_for_three(TempDir& dir) {
  ASSERT_EQ(UoIP_dock_uninitialize(), 0u);
  std::string policy = dir.file("three.txt", "<N 3>\n<D HV>\n<W 045e,028e>\n<R HHV>\n");
  setenv("UOIP_POLICY_FILE", policy.c_str(), 1);
  static uint32_t hid_only = 0;
  static UoIP_port_list ports{{7201, 7202, 7203}, 3};
  UoIP_config_data cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.entries[0] = {UOIP_CONFIG_HID_SUPPORTED, &hid_only};
  cfg.entries[1] = {UOIP_CONFIG_DEVICE_SHARING_PORTS, &ports};
  cfg.count = 2;
  ASSERT_EQ(UoIP_dock_initialize(&cfg), 0u);
}

// With the worker held past the bound, an unshare, a share and the take-back
// of an unplugged shared device, running at once, are given up before the
// worker reaches them. Each answers a failure and leaves things as they
// were; done again, each does its work.
TEST_F(DockDevices, CommandsGivenUpAnswerAFailureAndLeaveTheDockAsItWas) {
  ASSERT_NO_FATAL_FAILURE(reinit_for_three(dir));
  hotplug_deinit();  // the test runs the device-change checks itself
  const UoIP_device_info keys = info(0x04d9, 0x1603), second = info(0x1234, 0x0001), pad = info(0x045e, 0x028e);
  ASSERT_EQ(UoIP_dock_share_device(keys, 0x7F000001), 0u);
  remotehost::PalClient host;
  ASSERT_NO_FATAL_FAILURE(connect_host(host, 7201));
  ASSERT_EQ(UoIP_dock_share_device(pad, 0x7F000001), 0u);
  uint32_t port = 0;
  ASSERT_EQ(port_manager_lookup_port_no(&port, pad.PID, pad.VID), 0);
  EXPECT_EQ(port, 7202u);
  bed->unplug(*gc);
  uint32_t unshared = 99, shared = 99;
  {
    WorkerHold hold(std::chrono::milliseconds(UOIPME_SYNC_WAIT_MS + 1500));
    std::thread sharer([&] { shared = UoIP_dock_share_device(second, 0x7F000001); });
    std::thread check([] { handle_uds_event_device_list_changed(2, 0); });
    unshared = UoIP_dock_unshare_device(keys);
    sharer.join();
    check.join();
  }
  EXPECT_EQ(unshared, 2u);
  EXPECT_EQ(shared, 5u);
  // The worker has dropped all three: the keyboard is still with its host,
  // the second keyboard local, the unplugged controller still held, each
  // port where it was.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(kb->claimed(0));
  EXPECT_FALSE(host.closedByPeer(100));
  EXPECT_TRUE(host.devOpen());
  EXPECT_FALSE(kb2->claimed(0));
  EXPECT_EQ(port_manager_lookup_port_no(&port, keys.PID, keys.VID), 0);
  EXPECT_EQ(port, 7201u);
  EXPECT_EQ(port_manager_lookup_port_no(&port, second.PID, second.VID), 2);
  EXPECT_EQ(port_manager_lookup_port_no(&port, pad.PID, pad.VID), 0);
  uoip_periph_info gone;
  memset(&gone, 0, sizeof gone);
  gone.vid = 0x045e;
  gone.pid = 0x028e;
  EXPECT_NE(usbdmux_get_device_handle(&gone), nullptr);
  EXPECT_EQ(count_events(UOIP_EVENT_DEVICE_RETURNED), 0u);

  // Again: the keyboard comes back from its host, the next check takes the
  // controller back, and the second keyboard is shared on a port that takes
  // its host's connection.
  EXPECT_EQ(UoIP_dock_unshare_device(keys), 0u);
  EXPECT_TRUE(host.closedByPeer(3000));
  EXPECT_TRUE(eventually([&] { return !kb->claimed(0); }));
  EXPECT_EQ(kb->driver(0), "usbhid");
  handle_uds_event_device_list_changed(2, 0);
  EXPECT_EQ(usbdmux_get_device_handle(&gone), nullptr);
  EXPECT_EQ(port_manager_lookup_port_no(&port, pad.PID, pad.VID), 2);
  EXPECT_EQ(count_events(UOIP_EVENT_DEVICE_RETURNED), 2u);
  ASSERT_EQ(UoIP_dock_share_device(second, 0x7F000001), 0u);
  EXPECT_TRUE(kb2->claimed(0));
  ASSERT_EQ(port_manager_lookup_port_no(&port, second.PID, second.VID), 0);
  remotehost::PalClient other;
  ASSERT_NO_FATAL_FAILURE(connect_host(other, uint16_t(port)));
}

}  // namespace

#include "media.h"
#include "remotehost/pal_codec.h"

namespace {

// The USB mux's cancel taken and not acted on: a transfer cancelled while
// installed stays at the device until it finishes by itself.
struct CancelIgnored {
  explicit CancelIgnored(const uoip_periph_info& rec) {
    usbdmux_peripheral* p = usbdmux_get_device_handle(&rec);
    EXPECT_NE(p, nullptr);
    if (!p) return;
    ops = const_cast<usbd_xfer_ops*>(p->ops);
    real = ops->fp_cancel_xfer;
    on_worker([this] { ops->fp_cancel_xfer = [](libusb_transfer*) { return 0; }; });
  }
  ~CancelIgnored() { restore(); }
  // The worker is the one that cancels: the table is changed there.
  void restore() {
    if (ops) on_worker([this] { ops->fp_cancel_xfer = real; });
    ops = nullptr;
  }
  usbd_xfer_ops* ops = nullptr;
  int (*real)(libusb_transfer*) = nullptr;
};

struct LateTransferCase {
  const char* name;
  bool unshare;  // the host application unshares; else the remote host leaves
};

void PrintTo(const LateTransferCase& c, std::ostream* os) { *os << c.name; }

class LateTransfer : public DockDevices, public ::testing::WithParamInterface<LateTransferCase> {};

// The connection of a shared keyboard ends while a report request is at the
// device and the cancel is not acted on: the disconnect stops waiting after
// its bound, and when the transfer comes back at last the keyboard returns
// to local use by itself and can be shared again.
TEST_P(LateTransfer, DeviceComesBackWhenTheTransferDoes) {
  const UoIP_device_info keys = info(0x04d9, 0x1603);
  ASSERT_EQ(UoIP_dock_share_device(keys, 0x7F000001), 0u);
  remotehost::PalClient host;
  ASSERT_NO_FATAL_FAILURE(connect_host(host, 7201));
  auto hs = host.epCreate({{1, 0, 3, true, 8, 10}});
  ASSERT_TRUE(hs);
  host.send(remotehost::makeIn((*hs)[0], host.nextReqid(), 0, 8));
  ASSERT_TRUE(eventually([&] { return kb->urbs_in_flight() > 0; }));
  uoip_periph_info rec;
  memset(&rec, 0, sizeof rec);
  rec.vid = 0x04d9;
  rec.pid = 0x1603;
  CancelIgnored ignored(rec);
  auto t0 = std::chrono::steady_clock::now();
  if (GetParam().unshare) {
    EXPECT_EQ(UoIP_dock_unshare_device(keys), 0u);  // disconnected; the keyboard follows
    EXPECT_TRUE(host.closedByPeer(100));
  } else {
    host.close();
  }
  std::this_thread::sleep_until(t0 + std::chrono::milliseconds(MEDIA_DPC_DEADLINE_MS + 1000));
  EXPECT_TRUE(kb->claimed(0));  // still out at the device
  EXPECT_EQ(count_events(UOIP_EVENT_DEVICE_RETURNED), 0u);

  ignored.restore();
  kb->push_report({0, 0, 0x04, 0, 0, 0, 0, 0});
  EXPECT_TRUE(eventually([&] { return !kb->claimed(0) && kb->driver(0) == "usbhid"; }));
  EXPECT_TRUE(eventually([&] { return count_events(UOIP_EVENT_DEVICE_RETURNED) == 1; }));
  ASSERT_EQ(UoIP_dock_share_device(keys, 0x7F000001), 0u);
  uint32_t port = 0;
  ASSERT_EQ(port_manager_lookup_port_no(&port, keys.PID, keys.VID), 0);
  remotehost::PalClient again;
  ASSERT_NO_FATAL_FAILURE(connect_host(again, uint16_t(port)));
}

INSTANTIATE_TEST_SUITE_P(Ends, LateTransfer,
                         ::testing::Values(LateTransferCase{"HostLeaves", false}, LateTransferCase{"Unshared", true}),
                         [](const ::testing::TestParamInfo<LateTransferCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A dock call made by the host from its notification callback, which runs on
// the dock's work-queue worker: the media commands it needs cannot be served
// there.
struct FromCallbackCase {
  const char* name;
  uint32_t (*call)();
};

void PrintTo(const FromCallbackCase& c, std::ostream* os) { *os << c.name; }

UoIP_device_info keyboard() {
  UoIP_device_info d;
  memset(&d, 0, sizeof d);
  d.VID = 0x04d9;
  d.PID = 0x1603;
  return d;
}

// Armed with the call to make on the next connect event, then disarmed.
std::atomic<uint32_t (*)()> g_call_on_connect{nullptr};
std::atomic<uint32_t> g_called_result{99};

uint32_t call_on_connect(UoIP_notification* n) {
  bool connected = n->event == UOIP_EVENT_DEVICE_CONNECTED;
  collect_event(n);
  if (connected)
    if (uint32_t (*call)() = g_call_on_connect.exchange(nullptr)) g_called_result = call();
  return 0;
}

class FromCallback : public DockDevices, public ::testing::WithParamInterface<FromCallbackCase> {};

// The call answers a failure at once and leaves the shared keyboard with its
// host, on its port; the same unshare from the host's own thread then takes
// it back.
TEST_P(FromCallback, CallAnswersAFailureAndLeavesTheShareForALaterUnshare) {
  const UoIP_device_info keys = keyboard();
  ASSERT_EQ(UoIP_dock_share_device(keys, 0x7F000001), 0u);
  g_called_result = 99;
  g_call_on_connect = GetParam().call;
  UoIP_dock_RegisterForNotifications(call_on_connect);
  remotehost::PalClient host;
  ASSERT_NO_FATAL_FAILURE(connect_host(host, 7201));
  ASSERT_TRUE(eventually([] { return g_called_result != 99; }));
  EXPECT_EQ(g_called_result.load(), 2u);
  EXPECT_TRUE(kb->claimed(0));
  EXPECT_FALSE(host.closedByPeer(100));
  EXPECT_TRUE(host.devOpen());
  uint32_t port = 0;
  EXPECT_EQ(port_manager_lookup_port_no(&port, keys.PID, keys.VID), 0);
  EXPECT_EQ(port, 7201u);
  EXPECT_FALSE(kb2->claimed(0));
  EXPECT_FALSE(gc->claimed(0));
  EXPECT_EQ(count_events(UOIP_EVENT_DEVICE_RETURNED), 0u);

  EXPECT_EQ(UoIP_dock_unshare_device(keys), 0u);
  EXPECT_TRUE(host.closedByPeer(3000));
  EXPECT_TRUE(eventually([&] { return !kb->claimed(0); }));
  EXPECT_EQ(kb->driver(0), "usbhid");
  EXPECT_EQ(port_manager_lookup_port_no(&port, keys.PID, keys.VID), 2);
  EXPECT_TRUE(eventually([] { return count_events(UOIP_EVENT_DEVICE_RETURNED) == 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FromCallback,
    ::testing::Values(FromCallbackCase{"Unshare", [] { return UoIP_dock_unshare_device(keyboard()); }},
                      FromCallbackCase{"UnshareAll", [] { return UoIP_dock_unshare_all_device(); }},
                      FromCallbackCase{"ShareAll", [] { return UoIP_dock_share_all_device(0x7F000001); }},
                      FromCallbackCase{"ShareAllExtended",
                                       [] { return UoIP_dock_share_all_device_extended(0x7F000001); }},
                      FromCallbackCase{"Uninitialise", [] { return UoIP_dock_uninitialize(); }}),
    [](const ::testing::TestParamInfo<FromCallbackCase>& i) { return std::string(i.param.name); });

}  // namespace
