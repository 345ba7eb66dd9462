// libdockshare.so loaded by a host program on the machine as it is, with
// no USB device: it comes up, lists nothing and goes down without leaving
// a thread or a descriptor behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "dock_host.h"

namespace {

TEST(DockWithoutDevices, InitialiseListNothingUninitialise) {
  dockhost::use_default_policy();
  const dockhost::Api& api = dockhost::load(DOCKSHARE_SO);
  // Runtimes (ThreadSanitizer's) start a helper thread with the first
  // thread of the process: have it before the count.
  std::thread([] {}).join();
  const int threads = dockhost::settled_thread_count(), fds = dockhost::count_fds();
  {
    dockhost::Host host(api);
    for (int cycle = 0; cycle < 2; ++cycle) {
      SCOPED_TRACE(cycle);
      dockhost::Config cfg;
      ASSERT_EQ(api.initialize(cfg.data()), 0u);
      EXPECT_GT(dockhost::count_threads(), threads);  // worker, poll and hot-plug threads
      UoIP_device_info buf[8];
      uint32_t count = 99, need = 99;
      EXPECT_EQ(api.get_device_list(buf, sizeof buf, &count, &need), 0u);
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(api.get_device_list(buf, 100, &count, &need), 0u);
      EXPECT_EQ(need, 0u);
      EXPECT_EQ(api.share_all_device(dockhost::ipv4(127, 0, 0, 1)), 2u);
      EXPECT_EQ(api.unshare_all_device(), 0u);
      ASSERT_EQ(api.uninitialize(), 0u);
    }
    EXPECT_EQ(api.uninitialize(), 2u);
  }
  // A joined thread leaves /proc a moment after the join returns.
  for (int i = 0; i < 200 && dockhost::count_threads() != threads; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(dockhost::count_threads(), threads);
  EXPECT_EQ(dockhost::count_fds(), fds);
  unsetenv("UOIP_POLICY_FILE");
}

}  // namespace
