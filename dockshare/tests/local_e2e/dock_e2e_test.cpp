// libdockshare.so loaded by a host program and driven through its exported
// API, with emulated USB devices behind the real libusb.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "dock_host.h"
#include "usbemu/usbemu.h"

using namespace std::chrono_literals;
using dockhost::ipv4;

namespace {

const uint32_t kHost = ipv4(127, 0, 0, 1);
// The hot-plug check runs every 2 s; a loaded machine may delay a few.
const auto kChecks = 15000ms;

using dockhost::eventually;
const auto record = dockhost::device_record;

const UoIP_device_info* find(const std::vector<UoIP_device_info>& l, const usbemu::Device& d) {
  for (auto& r : l)
    if (r.VID == d.vid() && r.PID == d.pid()) return &r;
  return nullptr;
}

std::string tail(const std::vector<std::string>& lines, size_t n = 60) {
  std::string r;
  for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) r += lines[i];
  return r;
}

class DockE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = dockhost::use_default_policy();
    api = &dockhost::load(DOCKSHARE_SO);
    bed = std::make_unique<usbemu::Testbed>();
    host = std::make_unique<dockhost::Host>(*api);
  }
  void TearDown() override {
    if (up) api->uninitialize();
    host.reset();
    bed.reset();
    unsetenv("UOIP_POLICY_FILE");
  }
  void init(dockhost::Config& c) {
    ASSERT_EQ(api->initialize(c.data()), 0u);
    up = true;
  }
  void uninit() {
    ASSERT_EQ(api->uninitialize(), 0u);
    up = false;
  }
  UoIP_device_info rec(const usbemu::Device& d) { return record(d.vid(), d.pid()); }

  const dockhost::Api* api = nullptr;
  std::unique_ptr<usbemu::Testbed> bed;
  std::unique_ptr<dockhost::Host> host;
  bool up = false;
  std::string policy_;
};

struct Expect {
  uint16_t vid, pid;
  const char* name;
};

TEST_F(DockE2E, ListsHidDevicesOnlyOrEveryShareableOne) {
  bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 2);
  bed->plug(std::make_unique<usbemu::GameController>(), 1, 3);
  bed->plug(std::make_unique<usbemu::MassStorage>(), 1, 4);
  bed->plug(std::make_unique<usbemu::UvcCamera>(), 1, 5);
  bed->plug(std::make_unique<usbemu::Hub>(), 1, 6);
  struct Case {
    uint32_t hid_only;
    std::vector<Expect> listed;
  };
  const Case cases[] = {
      {1, {{0x04d9, 0x1603, "USB Keyboard"}}},
      {0,
       {{0x04d9, 0x1603, "USB Keyboard"},
        {0x045e, 0x028e, "Controller"},
        {0x0781, 0x5567, "Flash Disk"},
        {0x046d, 0x0825, "USB Camera"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hid_only);
    dockhost::Config cfg;
    cfg.hid_only(c.hid_only);
    init(cfg);
    std::vector<UoIP_device_info> l = dockhost::list(*api);
    ASSERT_EQ(l.size(), c.listed.size());
    std::set<uint32_t> ids;
    for (const Expect& e : c.listed) {
      auto it = std::find_if(l.begin(), l.end(), [&](const UoIP_device_info& r) {
        return r.VID == e.vid && r.PID == e.pid;
      });
      ASSERT_NE(it, l.end()) << std::hex << e.vid << ":" << e.pid;
      EXPECT_EQ(it->state, UOIP_PERIPH_S_LOCAL);
      EXPECT_STREQ(it->name, e.name);
      EXPECT_LT(it->id, l.size());
      ids.insert(it->id);
    }
    EXPECT_EQ(ids.size(), l.size());  // each record its own cache index
    uninit();
  }
}

TEST_F(DockE2E, ListBufferProtocol) {
  bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 2);
  bed->plug(std::make_unique<usbemu::GameController>(), 1, 3);
  bed->plug(std::make_unique<usbemu::MassStorage>(), 1, 4);
  UoIP_device_info buf[4];
  uint32_t count = 77, need = 77;
  // Before initialisation nothing is written.
  EXPECT_EQ(api->get_device_list(buf, sizeof buf, &count, &need), 0u);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(need, 77u);

  dockhost::Config cfg;
  cfg.hid_only(0);
  init(cfg);
  // Too short for one record: only the bytes needed.
  EXPECT_EQ(api->get_device_list(buf, 527, &count, &need), 0u);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(need, 3u * 528u);
  // Room for two: two records, bytes needed left alone; the name field past
  // the product string's zero keeps what the host had there.
  memset(buf, 0xab, sizeof buf);
  need = 5;
  EXPECT_EQ(api->get_device_list(buf, 2 * 528, &count, &need), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(need, 5u);
  for (int i = 0; i < 2; ++i) {
    size_t len = strlen(buf[i].name);
    ASSERT_LT(len + 1, sizeof buf[i].name);
    EXPECT_EQ(uint8_t(buf[i].name[len + 1]), 0xab);
    EXPECT_EQ(buf[i].state, UOIP_PERIPH_S_LOCAL);
  }
  EXPECT_EQ(uint8_t(buf[2].state), 0xab);  // the third slot untouched
  EXPECT_EQ(api->get_device_list(nullptr, sizeof buf, &count, &need), 3u);
  EXPECT_EQ(api->get_device_list(buf, sizeof buf, nullptr, &need), 3u);
  EXPECT_EQ(api->get_device_list(buf, sizeof buf, &count, nullptr), 3u);
}

TEST_F(DockE2E, ShareClaimsTheDeviceAndUnshareGivesItBack) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 7);
  dockhost::Config cfg;
  cfg.ports({50001, 50002});
  init(cfg);
  ASSERT_EQ(kb.driver(0), "usbhid");
  const dockhost::ThreadWatch threads;

  ASSERT_EQ(api->share_device(rec(kb), kHost), 0u);
  EXPECT_TRUE(kb.claimed(0));
  EXPECT_EQ(kb.driver(0), "usbfs");
  EXPECT_EQ(kb.detach_count(), 1);
  std::vector<UoIP_device_info> l = dockhost::list(*api);
  ASSERT_NE(find(l, kb), nullptr);
  EXPECT_EQ(find(l, kb)->state, UOIP_PERIPH_S_REMOTE);
  // The USB event thread runs while a device is claimed.
  EXPECT_TRUE(threads.added_becomes(1));

  ASSERT_EQ(api->unshare_device(rec(kb)), 0u);
  EXPECT_FALSE(kb.claimed(0));
  EXPECT_EQ(kb.driver(0), "usbhid");
  EXPECT_EQ(kb.attach_count(), 1);
  EXPECT_TRUE(threads.added_becomes(0));
  l = dockhost::list(*api);
  ASSERT_NE(find(l, kb), nullptr);
  EXPECT_EQ(find(l, kb)->state, UOIP_PERIPH_S_LOCAL);

  ASSERT_TRUE(host->wait_events(1, 3000ms));
  UoIP_notification ev = host->events().back();
  EXPECT_EQ(ev.event, UOIP_EVENT_DEVICE_RETURNED);
  EXPECT_EQ(ev.status, 0);
  EXPECT_EQ(ev.size, 552u);
  EXPECT_EQ(ev.VID, kb.vid());
  EXPECT_EQ(ev.PID, kb.pid());
  EXPECT_EQ(ev.device_address, 7u);

  // Its port went back: unsharing again finds none; an absent device is
  // not shared.
  EXPECT_EQ(api->unshare_device(rec(kb)), 2u);
  EXPECT_TRUE(host->logged("Can not find port number assigned to device."));
  EXPECT_EQ(api->share_device(record(0x1111, 0x2222), kHost), 2u);
  // Both ports are still free for two devices.
  ASSERT_EQ(api->share_device(rec(kb), kHost), 0u);
  EXPECT_TRUE(kb.claimed(0));
  EXPECT_EQ(api->unshare_all_device(), 0u);
  EXPECT_FALSE(kb.claimed(0));
}

TEST_F(DockE2E, SharingPolicyDecides) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 2);
  auto& kb2 = bed->plug(std::make_unique<usbemu::HidKeyboard>(0x04d9, 0x1702, "Second Keyboard"), 1, 3);
  auto& gc = bed->plug(std::make_unique<usbemu::GameController>(), 1, 4);
  auto& ms = bed->plug(std::make_unique<usbemu::MassStorage>(), 1, 5);
  auto& cam = bed->plug(std::make_unique<usbemu::UvcCamera>(), 1, 6);
  dockhost::Config cfg;
  cfg.hid_only(0).ports({50011, 50012, 50013, 50014});
  init(cfg);
  struct Step {
    usbemu::Device* dev;
    uint32_t status;
    bool claimed;
  };
  const Step steps[] = {
      {&ms, 10, false},   // mass storage is not a supported class
      {&cam, 10, false},  // a camera that is not whitelisted
      {&gc, 0, true},     // the whitelisted game controller
      {&kb, 0, true},     // HID beside it: rule {HID 1, vendor 1}
      {&kb2, 12, false},  // two devices at once at most
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.dev->vid()) + ":" + std::to_string(s.dev->pid()));
    EXPECT_EQ(api->share_device(rec(*s.dev), kHost), s.status);
    EXPECT_EQ(s.dev->claimed(0), s.claimed);
  }
  EXPECT_EQ(api->unshare_all_device(), 0u);
  EXPECT_FALSE(gc.claimed(0));
  EXPECT_FALSE(kb.claimed(0));
  // The refusals left their ports free: two keyboards fit now.
  EXPECT_EQ(api->share_device(rec(kb), kHost), 0u);
  EXPECT_EQ(api->share_device(rec(kb2), kHost), 0u);
  EXPECT_TRUE(kb2.claimed(0));
}

// A policy file replaces the defaults: here it whitelists the camera and
// allows it beside one HID device, one device of each at once.
TEST_F(DockE2E, PolicyFileWhitelistsACamera) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 2);
  auto& kb2 = bed->plug(std::make_unique<usbemu::HidKeyboard>(0x04d9, 0x1702, "Second Keyboard"), 1, 3);
  auto& cam = bed->plug(std::make_unique<usbemu::UvcCamera>(), 1, 4);
  auto& gc = bed->plug(std::make_unique<usbemu::GameController>(), 1, 5);
  const std::string path = policy_ + ".given";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(" N<3>\n D<HI>\n W<0x46d, 825>\n R<HI>\n", f);
  fclose(f);
  setenv("UOIP_POLICY_FILE", path.c_str(), 1);
  dockhost::Config cfg;
  cfg.hid_only(0).ports({50051, 50052, 50053, 50054});
  init(cfg);
  EXPECT_TRUE(host->logged("Config File Found"));
  EXPECT_EQ(api->share_device(rec(gc), kHost), 10u);  // vendor class not in the file
  EXPECT_EQ(api->share_device(rec(cam), kHost), 0u);
  EXPECT_TRUE(cam.claimed(0));
  EXPECT_TRUE(cam.claimed(1));
  EXPECT_EQ(cam.driver(1), "usbfs");
  EXPECT_EQ(api->share_device(rec(kb), kHost), 0u);
  EXPECT_EQ(api->share_device(rec(kb2), kHost), 10u);  // no rule for two HID
  EXPECT_FALSE(kb2.claimed(0));
  EXPECT_EQ(api->unshare_all_device(), 0u);
  EXPECT_EQ(cam.driver(0), "uvcvideo");
  EXPECT_EQ(cam.driver(1), "uvcvideo");
  EXPECT_EQ(cam.attach_count(), 2);
  remove(path.c_str());
}

TEST_F(DockE2E, ShareAllAndExtendedShareAllChooseByClass) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 2);
  auto& gc = bed->plug(std::make_unique<usbemu::GameController>(), 1, 3);
  dockhost::Config cfg;
  cfg.hid_only(0).ports({50021, 50022, 50023});
  init(cfg);
  const dockhost::ThreadWatch threads;
  EXPECT_EQ(api->share_all_device(kHost), 0u);
  EXPECT_TRUE(kb.claimed(0));
  EXPECT_TRUE(gc.claimed(0));
  // One USB event thread for both claimed devices, gone with the last.
  EXPECT_TRUE(threads.added_becomes(1));
  EXPECT_EQ(api->unshare_all_device(), 0u);
  EXPECT_FALSE(kb.claimed(0));
  EXPECT_FALSE(gc.claimed(0));
  EXPECT_TRUE(threads.added_becomes(0));
  // The extended form shares HID devices and leaves vendor-specific ones.
  host->clear();
  EXPECT_EQ(api->share_all_device_extended(kHost), 0u);
  EXPECT_TRUE(kb.claimed(0));
  EXPECT_FALSE(gc.claimed(0));
  EXPECT_TRUE(host->logged("HID device"));
  EXPECT_TRUE(host->logged("default type device Device Class = 255"));
}

TEST_F(DockE2E, HotPlugCheckSharesNewDevicesAndTakesRemovedOnesBack) {
  dockhost::Config cfg;
  cfg.ports({50031, 50032});
  init(cfg);
  // The address of the last share stays in force across initialisations.
  uint32_t none = 0;
  ASSERT_EQ(api->set_hotplug_addr(&none), 0u);
  const dockhost::ThreadWatch threads;
  // No hot-plug address yet: a new device is listed and stays local.
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 9);
  EXPECT_TRUE(eventually([&] { return host->logged("IP address is NULL."); }, kChecks));
  EXPECT_FALSE(kb.claimed(0));

  // The check after the address is set shares it (no list call in between:
  // that would refresh the cache, and the check would see no change).
  uint32_t addr = kHost;
  ASSERT_EQ(api->set_hotplug_addr(&addr), 0u);
  EXPECT_EQ(api->set_hotplug_addr(nullptr), 2u);
  ASSERT_TRUE(eventually([&] { return kb.claimed(0); }, kChecks));
  EXPECT_EQ(kb.driver(0), "usbfs");
  // The check ends by refreshing the cache and sending the hot-plug report;
  // a device gone before that refresh would never be seen leaving.
  ASSERT_TRUE(eventually([&] { return host->logged("--notify_client_for_discovery"); }, kChecks));
  EXPECT_TRUE(threads.added_becomes(1));

  // Unplugged while shared: disconnected, given back, its port released.
  host->clear();
  bed->unplug(kb);
  ASSERT_TRUE(host->wait_events(1, kChecks)) << tail(host->lines(), 400);
  EXPECT_EQ(host->events()[0].event, UOIP_EVENT_DEVICE_RETURNED);
  EXPECT_EQ(host->events()[0].VID, kb.vid());
  EXPECT_TRUE(threads.added_becomes(0));
  EXPECT_TRUE(eventually([&] { return dockhost::list(*api).empty(); }));
  // A device plugged while a check runs may be taken into the cache by that
  // check's closing refresh without being shared: plug once a later check
  // has compared the (empty) lists.
  host->clear();
  ASSERT_TRUE(eventually([&] { return host->logged("Old Cache Count = 0"); }, kChecks));
  // The port is free again for the next device.
  auto& gc = bed->plug(std::make_unique<usbemu::GameController>(), 1, 10);
  (void)gc;
  auto& kb2 = bed->plug(std::make_unique<usbemu::HidKeyboard>(0x04d9, 0x1702, "Second"), 1, 11);
  EXPECT_TRUE(eventually([&] { return kb2.claimed(0); }, kChecks)) << tail(host->lines(), 300);
}

TEST_F(DockE2E, UninitialiseReleasesClaimsAndTheDockComesUpAgain) {
  auto& kb = bed->plug(std::make_unique<usbemu::HidKeyboard>(), 1, 2);
  const dockhost::ThreadWatch threads;
  const int fds = dockhost::count_fds();
  SCOPED_TRACE("threads before: " + dockhost::thread_names());
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    dockhost::Config cfg;
    cfg.ports({50041});
    init(cfg);
    host->clear();
    EXPECT_EQ(api->initialize(cfg.data()), 0u);
    EXPECT_TRUE(host->logged("UoIP Stack Already Initialized"));
    std::vector<UoIP_device_info> l = dockhost::list(*api);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].state, UOIP_PERIPH_S_LOCAL);
    ASSERT_EQ(api->share_device(rec(kb), kHost), 0u);
    EXPECT_TRUE(kb.claimed(0));
    // Taking the dock down gives every claimed device back.
    uninit();
    EXPECT_FALSE(kb.claimed(0));
    EXPECT_EQ(kb.driver(0), "usbhid");
    EXPECT_EQ(api->uninitialize(), 2u);
  }
  EXPECT_TRUE(threads.added_becomes(0)) << dockhost::thread_names();
  EXPECT_TRUE(eventually([&] { return dockhost::count_fds() == fds; }));
  // The emulation sees a closed client when its own thread gets to it.
  EXPECT_TRUE(eventually([&] { return kb.open_count() == 0; })) << kb.open_count();
}

}  // namespace
