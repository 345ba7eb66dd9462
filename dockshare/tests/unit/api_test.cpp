// The exported API without any USB device attached: calling order, the
// configuration, the list protocol, refusals, and bringing the dock up and
// down repeatedly without leaving threads or descriptors behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "dbg_printf.h"
#include "test_support.h"
#include "uoip_dock_api.h"
#include "uoip_policy.h"
#include "uoipme.h"
#include "uoipme_port_manager.h"
#include "usbd_mux.h"

// Declared by hand, so the types and the size of 8 must be kept in step with the definitions.
extern uint32_t g_device_sharing_port[8];
extern uint32_t g_max_number_of_shareable_Devices;

namespace {

// Only the address is used, as a non-null context pointer to recognise later.
int g_host_ctx;

// The record is zeroed whole first, so every field but the three set here is 0.
UoIP_device_info device(uint32_t vid, uint32_t pid) {
  UoIP_device_info d;
  memset(&d, 0, sizeof d);
  d.VID = vid;
  d.PID = pid;
  d.state = UOIP_PERIPH_S_LOCAL;
  return d;
}

// Builds the entry list for initialise, in the order of the add calls, which some cases depend on.
// An entry holds the caller's pointer and not a copy, so the value has to outlive the initialise
// call; a null value is stored as it is, to provoke a refusal.
struct Config {
  UoIP_config_data data;
  Config() { memset(&data, 0, sizeof data); }
  Config& add(uint32_t id, void* value) {
    data.entries[data.count].id = id;
    data.entries[data.count].value = value;
    data.count++;
    return *this;
  }
};

class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_dir_ = new TempDir;
    // Never the set's own policy file.
    setenv("UOIP_POLICY_FILE", (policy_dir_->path + "/absent.txt").c_str(), 1);
  }
  // Several tests end with the dock up, and a failed ASSERT can leave any of them early, so the
  // flag decides whether there is something to take down. The dock goes down before the policy
  // directory is deleted, and the log level is put back for the next test.
  void TearDown() override {
    if (__atomic_load_n(&g_stack_initialized, __ATOMIC_ACQUIRE)) UoIP_dock_uninitialize();
    unsetenv("UOIP_POLICY_FILE");
    delete policy_dir_;
    __atomic_store_n(&g_dbg_trace_level, UOIP_DBG_DEFAULT_LEVEL, __ATOMIC_RELAXED);
  }
  TempDir* policy_dir_ = nullptr;
};

// These sizes are part of the interface: a list buffer is measured in bytes, so 528 is also the
// unit in which the space for devices is counted.
TEST_F(Api, RecordSizes) {
  EXPECT_EQ(sizeof(UoIP_device_info), 528u);
  EXPECT_EQ(sizeof(UoIP_notification), 552u);
  EXPECT_EQ(sizeof(uoip_periph_info), 1040u);
  EXPECT_EQ(sizeof(discovery_device_info), 1032u);
}

// The list call answers 0 before initialisation but writes neither output, which the 77s make
// visible. A null pointer is still refused with 3, while the sharing calls answer 2.
TEST_F(Api, RefusalsBeforeInitialisation) {
  UoIP_device_info list[2];
  uint32_t count = 77, need = 77;
  EXPECT_EQ(UoIP_dock_get_device_list(list, sizeof list, &count, &need), 0u);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(need, 77u);
  EXPECT_EQ(UoIP_dock_get_device_list(nullptr, sizeof list, &count, &need), 3u);
  EXPECT_EQ(UoIP_dock_get_device_list(list, sizeof list, nullptr, &need), 3u);
  EXPECT_EQ(UoIP_dock_get_device_list(list, sizeof list, &count, nullptr), 3u);
  EXPECT_EQ(UoIP_dock_share_device(device(1, 2), 0x7F000001), 2u);
  EXPECT_EQ(UoIP_dock_unshare_device(device(1, 2)), 2u);
  EXPECT_EQ(UoIP_dock_share_all_device(0x7F000001), 2u);
  EXPECT_EQ(UoIP_dock_unshare_all_device(), 2u);
  EXPECT_EQ(UoIP_dock_share_all_device_extended(0x7F000001), 2u);  // no dock manager: requests fail
  EXPECT_EQ(UoIP_dock_uninitialize(), 2u);
  // A null configuration is refused with 3 and must leave the dock down.
  EXPECT_EQ(UoIP_dock_initialize(nullptr), 3u);
}

// Whoever receives a notification owns it and releases it with free.
uint32_t cb_a(UoIP_notification* n) {
  free(n);
  return 0;
}
uint32_t cb_b(UoIP_notification* n) {
  free(n);
  return 1;
}
void log_a(const char*, void*, uint32_t) {}

TEST_F(Api, CallbacksAndLogSettings) {
  EXPECT_EQ(UoIP_dock_RegisterForNotifications(cb_a), 0u);
  // Registering null reports success yet keeps cb_a; only the unregister call clears the callback.
  EXPECT_EQ(UoIP_dock_RegisterForNotifications(nullptr), 0u);
  EXPECT_EQ(__atomic_load_n(&g_me_callback, __ATOMIC_ACQUIRE), cb_a);
  EXPECT_EQ(UoIP_dock_RegisterForNotifications(cb_b), 0u);
  EXPECT_EQ(__atomic_load_n(&g_me_callback, __ATOMIC_ACQUIRE), cb_b);
  EXPECT_EQ(UoIP_dock_UnregisterNotifications(), 0u);
  EXPECT_EQ(__atomic_load_n(&g_me_callback, __ATOMIC_ACQUIRE), nullptr);

  // A null context is refused before anything changes, so the level is still the default
  // afterwards.
  EXPECT_EQ(UoIP_set_log_level(4, log_a, nullptr), 2u);
  EXPECT_EQ(g_dbg_trace_level, UOIP_DBG_DEFAULT_LEVEL);
  EXPECT_EQ(UoIP_set_log_level(4, log_a, &g_host_ctx), 0u);
  EXPECT_EQ(g_dbg_trace_level, 4u);
  EXPECT_EQ(g_LoggingFunc, log_a);
  EXPECT_EQ(g_AppContext, &g_host_ctx);
  int other;
  EXPECT_EQ(UoIP_set_log_level(9, nullptr, &other), 0u);
  EXPECT_EQ(g_dbg_trace_level, 0u);  // above 5: nothing is logged
  EXPECT_EQ(g_LoggingFunc, log_a);   // callback and context kept
  EXPECT_EQ(g_AppContext, &g_host_ctx);
  EXPECT_EQ(g_dbg_trace_flags, UOIP_DBG_DEFAULT_FLAGS);
  // Passing a null callback keeps the old one, so this call restores the level only and the
  // pointer has to be cleared directly.
  EXPECT_EQ(UoIP_set_log_level(UOIP_DBG_DEFAULT_LEVEL, nullptr, &other), 0u);
  g_LoggingFunc = nullptr;

  uint32_t addr = 0x0A000005;
  EXPECT_EQ(UoIP_dock_Sethotplugaddr(nullptr), 2u);
  EXPECT_EQ(UoIP_dock_Sethotplugaddr(&addr), 0u);
  EXPECT_EQ(g_latest_ip_addr, 0x0A000005u);
  // Zero is accepted as an address and replaces the earlier one; only a null pointer is refused.
  addr = 0;
  EXPECT_EQ(UoIP_dock_Sethotplugaddr(&addr), 0u);
  EXPECT_EQ(g_latest_ip_addr, 0u);
}

// One table row: kind selects both the entries built and the checks made afterwards, and result is
// what initialise must return.
struct ConfigCase {
  const char* name;
  int kind;
  uint32_t result;
};

class ApiConfig : public Api, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ApiConfig, Entries) {
  // The discovery port is 65536 + 56123 = 121659, more than 16 bits hold; case 0 expects it back
  // uncut.
  static uint32_t max_dev = 4, disc_port = 0x10000 + 56123, hid = 0, host = 0xC0A80001;
  static UoIP_port_list ports, many_ports, negative_ports;
  ports = UoIP_port_list{{7001, 7002, 7003}, 3};
  many_ports = UoIP_port_list{{1, 2, 3, 4, 5, 6, 7, 8}, 12};
  negative_ports = UoIP_port_list{{9, 9, 9}, -1};
  Config c;
  switch (GetParam().kind) {
    case 0: c.add(0, &max_dev).add(1, &disc_port).add(2, &ports).add(3, &hid).add(4, &host); break;
    case 1: c.add(0, nullptr).add(2, &ports); break;   // a later ports entry clears the 3
    case 2: c.add(0, nullptr); break;
    case 3: c.add(1, nullptr); break;
    case 4: c.add(2, nullptr).add(0, &max_dev); break;  // ports null: stops at once
    case 5: c.add(3, nullptr); break;
    case 6: c.add(4, nullptr); break;
    case 7: c.add(42, nullptr).add(99, &max_dev); break;  // unknown ids are skipped
    case 8: c.add(2, &many_ports); break;
    case 9: c.add(2, &negative_ports); break;
  }
  // These globals outlive a test, so they get known values first. With g_enable_hid_only at 1, a 0
  // afterwards shows that the entry was applied, and a zeroed port table shows which slots were
  // written: three ports leave slot 3 at 0.
  memset(g_device_sharing_port, 0, 8 * sizeof(uint32_t));
  g_enable_hid_only = 1;
  g_latest_ip_addr = 0;
  EXPECT_EQ(UoIP_dock_initialize(&c.data), GetParam().result);
  // The flag must agree with the result: a refused configuration leaves the stack down.
  EXPECT_EQ(__atomic_load_n(&g_stack_initialized, __ATOMIC_ACQUIRE), GetParam().result == 0 ? 1u : 0u);
  switch (GetParam().kind) {
    case 0:
      EXPECT_EQ(g_max_number_of_shareable_Devices, 4u);
      EXPECT_EQ(g_device_sharing_port[2], 7003u);
      EXPECT_EQ(g_device_sharing_port[3], 0u);
      EXPECT_EQ(g_enable_hid_only, 0u);
      EXPECT_EQ(g_latest_ip_addr, 0xC0A80001u);
      EXPECT_EQ(g_discovery_listening_port, 0x10000u + 56123);
      break;
    case 4: EXPECT_NE(g_max_number_of_shareable_Devices, 5u); break;
    // The list claims 12 ports but the table has 8 slots, so the copy stops there: slots 0 to 7
    // hold 1 to 8.
    case 8:
      for (int i = 0; i < 8; i++) EXPECT_EQ(g_device_sharing_port[i], (uint32_t)i + 1);
      break;
    // A count of -1 copies nothing, so the 9 from the list never reaches slot 0.
    case 9: EXPECT_EQ(g_device_sharing_port[0], 0u); break;
  }
  // Only a successful initialise has anything to take down.
  if (GetParam().result == 0) {
    EXPECT_EQ(UoIP_dock_uninitialize(), 0u);
  }
  g_enable_hid_only = 1;
  g_latest_ip_addr = 0;
  g_discovery_listening_port = 0;
}

INSTANTIATE_TEST_SUITE_P(Table, ApiConfig,
                         ::testing::Values(ConfigCase{"all_ids", 0, 0}, ConfigCase{"null_max_then_ports", 1, 0},
                                           ConfigCase{"null_max", 2, 3}, ConfigCase{"null_discovery", 3, 3},
                                           ConfigCase{"null_ports", 4, 3}, ConfigCase{"null_hid", 5, 3},
                                           ConfigCase{"null_hostaddr", 6, 3}, ConfigCase{"unknown_ids", 7, 0},
                                           ConfigCase{"nine_ports_copy_eight", 8, 0},
                                           ConfigCase{"negative_port_count", 9, 0}),
                         [](const ::testing::TestParamInfo<ConfigCase>& i) { return std::string(i.param.name); });

TEST_F(Api, CyclesLeaveNoThreadOrDescriptorBehind) {
  // A first cycle outside the count: sanitizers start helper threads of
  // their own on the first thread creation.
  Config warm;
  ASSERT_EQ(UoIP_dock_initialize(&warm.data), 0u);
  ASSERT_EQ(UoIP_dock_uninitialize(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The baseline is taken after the pause, so threads of the warm-up cycle that are still leaving
  // /proc are not counted in it.
  int threads = count_threads(), fds = count_fds();
  for (int cycle = 0; cycle < 3; cycle++) {
    Config c;
    ASSERT_EQ(UoIP_dock_initialize(&c.data), 0u) << cycle;
    UoIP_device_info list[8];
    uint32_t count = 99, need = 99;
    ASSERT_EQ(UoIP_dock_get_device_list(list, sizeof list, &count, &need), 0u);
    // With a large enough buffer the call writes the number of devices and leaves need alone,
    // hence 0 and an untouched 99.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(need, 99u);
    ASSERT_EQ(UoIP_dock_uninitialize(), 0u);
  }
  // Each initialise is matched by one uninitialise; a further one is refused.
  EXPECT_EQ(UoIP_dock_uninitialize(), 2u);
  // A joined thread leaves /proc a moment after the join returns.
  for (int i = 0; i < 100 && count_threads() != threads; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(count_threads(), threads);
  EXPECT_EQ(count_fds(), fds);
}

TEST_F(Api, SecondInitialiseChangesNothing) {
  Config c;
  ASSERT_EQ(UoIP_dock_initialize(&c.data), 0u);
  // A marker in the shared table: were the second initialise to run the set-up again, the table
  // would be cleared and the marker lost.
  g_shared_periph_info[3].vid = 0x1234;
  LogCapture log;
  EXPECT_EQ(UoIP_dock_initialize(&c.data), 0u);
  EXPECT_TRUE(log.contains("UoIP Stack Already Initialized\n"));
  EXPECT_EQ(g_shared_periph_info[3].vid, 0x1234);
  // One uninitialise is enough after two initialise calls, as the second was not counted; the next
  // initialise therefore starts afresh.
  EXPECT_EQ(UoIP_dock_uninitialize(), 0u);
  ASSERT_EQ(UoIP_dock_initialize(&c.data), 0u);  // a fresh cycle clears the table
  EXPECT_EQ(g_shared_periph_info[3].vid, 0);
}

TEST_F(Api, ShortListBufferReportsBytesNeeded) {
  Config c;
  ASSERT_EQ(UoIP_dock_initialize(&c.data), 0u);
  UoIP_device_info list[1];
  uint32_t count = 5, need = 5;
  // 527 is one byte short of a single 528-byte record. The outputs now swap roles compared with a
  // sufficient buffer: count keeps its 5 and need is written.
  EXPECT_EQ(UoIP_dock_get_device_list(list, 527, &count, &need), 0u);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(need, 0u);  // 528 x no cached device
}

TEST_F(Api, SharingRefusals) {
  static UoIP_port_list ports{{7101, 7102}, 2};
  Config c;
  c.add(2, &ports);
  ASSERT_EQ(UoIP_dock_initialize(&c.data), 0u);
  LogCapture log;
  // Level 5 is the highest that still logs, so the messages looked for below are not held back.
  // TearDown restores the default.
  __atomic_store_n(&g_dbg_trace_level, 5, __ATOMIC_RELAXED);
  // Not attached: refused, every port stays free.
  EXPECT_EQ(UoIP_dock_share_device(device(0x45E, 0x28E), 0x7F000001), 2u);
  EXPECT_TRUE(log.contains("device not present in global cache"));
  // The address is remembered even though the share itself was refused.
  EXPECT_EQ(g_latest_ip_addr, 0x7F000001u);
  uint32_t p;
  // The lookup takes the PID before the VID, the reverse of device(); 2 means that no port is
  // assigned to this pair.
  EXPECT_EQ(port_manager_lookup_port_no(&p, 0x28E, 0x45E), 2);
  EXPECT_EQ(UoIP_dock_unshare_device(device(0x45E, 0x28E)), 2u);
  EXPECT_TRUE(log.contains("Can not find port number assigned to device.\n"));
  // With nothing connected, unsharing everything succeeds, whereas sharing everything below is
  // refused.
  EXPECT_EQ(UoIP_dock_unshare_all_device(), 0u);
  EXPECT_TRUE(log.contains("No Remotely Connected Devices\n"));
  EXPECT_EQ(UoIP_dock_share_all_device(0x7F000002), 2u);  // nothing to share
  // The two configured ports are given out first, then slots of port 0.
  uint32_t a, b;
  // Both configured ports are taken by made-up devices, so the share that follows can only get a
  // slot whose port is 0.
  ASSERT_EQ(port_manager_get_available_port(&a, 1, 1, 1), 0);
  ASSERT_EQ(port_manager_get_available_port(&b, 2, 2, 2), 0);
  EXPECT_EQ(a, 7101u);
  EXPECT_EQ(b, 7102u);
  // Emptied so that the check for no "Start Listening" looks at the second share alone.
  log.clear();
  // A slot without a configured port is no sharing port.
  EXPECT_EQ(UoIP_dock_share_device(device(0x45E, 0x28E), 0x7F000001), 2u);
  EXPECT_TRUE(log.contains("Port No Error\n"));
  EXPECT_FALSE(log.contains("Start Listening"));
  // The refused share leaves no assignment behind for the device.
  EXPECT_EQ(port_manager_lookup_port_no(&p, 0x28E, 0x45E), 2);
}

TEST_F(Api, PolicyFileOverride) {
  std::string path = policy_dir_->file("uoip_config.txt", "xN<1>\nxD<H>\nxR<H>\n");
  // Replaces the absent file named by SetUp, and has to come before initialise, which loads the
  // policy.
  setenv("UOIP_POLICY_FILE", path.c_str(), 1);
  LogCapture log;
  // Raised before initialise, since the message looked for is logged during that call.
  __atomic_store_n(&g_dbg_trace_level, 3, __ATOMIC_RELAXED);
  Config c;
  ASSERT_EQ(UoIP_dock_initialize(&c.data), 0u);
  EXPECT_TRUE(log.contains("Config File Found"));
  ASSERT_NE(g_policy_data, nullptr);
  EXPECT_EQ(g_policy_data->devices_at_once, 1);
  EXPECT_STREQ(uoipme_policy_path(), path.c_str());
  // The path follows the environment at each call, so it falls back to the default at once, even
  // with the dock still up.
  unsetenv("UOIP_POLICY_FILE");
  EXPECT_STREQ(uoipme_policy_path(), "/usr/local/lumo/uoip_config.txt");
}

// From the host's notification callback (the worker), the discovery restart
// cannot be served: with nothing to share, that is the answer.
TEST_F(Api, ExtendedShareAllOnTheWorkerAnswersTheUnservedRestart) {
  Config c;
  ASSERT_EQ(UoIP_dock_initialize(&c.data), 0u);
  uint32_t rc = 99;
  // rc is captured by reference and read straight afterwards, so this relies on on_worker
  // returning only once the call has run; the initial 99 would show that it had not.
  on_worker([&] { rc = UoIP_dock_share_all_device_extended(0x7F000001); });
  EXPECT_EQ(rc, 5u);
}

TEST_F(Api, UninitialiseIsPromptWhenNoCheckRuns) {
  Config c;
  ASSERT_EQ(UoIP_dock_initialize(&c.data), 0u);
  // Gives the dock's threads time to settle, so that the measurement covers taking down a running
  // dock and not one still starting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(UoIP_dock_uninitialize(), 0u);
  // The bound is on the whole call, measured on the steady clock so that a change of the system
  // time cannot upset it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
}

}  // namespace
