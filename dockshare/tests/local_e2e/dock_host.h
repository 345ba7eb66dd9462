// A host application's view of libdockshare.so: the library is loaded with
// dlopen() and driven only through its exported UoIP_ functions, as the
// set's host application does.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "uoip_dock_api.h"

namespace dockhost {

struct Api {
  decltype(&UoIP_dock_initialize) initialize = nullptr;
  decltype(&UoIP_dock_uninitialize) uninitialize = nullptr;
  decltype(&UoIP_dock_get_device_list) get_device_list = nullptr;
  decltype(&UoIP_dock_share_device) share_device = nullptr;
  decltype(&UoIP_dock_unshare_device) unshare_device = nullptr;
  decltype(&UoIP_dock_share_all_device) share_all_device = nullptr;
  decltype(&UoIP_dock_share_all_device_extended) share_all_device_extended = nullptr;
  decltype(&UoIP_dock_unshare_all_device) unshare_all_device = nullptr;
  decltype(&UoIP_dock_RegisterForNotifications) register_notifications = nullptr;
  decltype(&UoIP_dock_UnregisterNotifications) unregister_notifications = nullptr;
  decltype(&UoIP_dock_Sethotplugaddr) set_hotplug_addr = nullptr;
  decltype(&UoIP_set_log_level) set_log_level = nullptr;
};

// Loads the library once per process; throws with dlerror() text.
const Api& load(const std::string& path);

// Configuration entries handed to UoIP_dock_initialize; the values live
// in the object.
class Config {
 public:
  Config& hid_only(uint32_t on);
  Config& ports(std::vector<uint32_t> ports);
  Config& discovery_port(uint32_t port);
  Config& hotplug_addr(uint32_t addr);
  UoIP_config_data* data();

 private:
  void add(uint32_t id, void* value);
  UoIP_config_data data_{};
  uint32_t hid_ = 1, disc_ = 0, addr_ = 0;
  UoIP_port_list ports_{};
};

// What the dock tells its host: log lines and notifications (copied, the
// records freed as the host must).
class Host {
 public:
  explicit Host(const Api& api, uint32_t level = 4);  // installs both callbacks
  ~Host();  // removes the notification callback
  std::vector<std::string> lines();
  bool logged(const std::string& text);
  void clear();
  std::vector<UoIP_notification> events();
  // Waits until n events have arrived.
  bool wait_events(size_t n, std::chrono::milliseconds limit);

 private:
  static void on_log(const char* text, void* ctx, uint32_t level);
  static uint32_t on_event(UoIP_notification* n);
  const Api& api_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<UoIP_notification> events_;
};

// The device list through the API (buffer of 8 records).
std::vector<UoIP_device_info> list(const Api& api);
// A device record as the API takes it: VID, PID, local state, rest zero.
UoIP_device_info device_record(uint16_t vid, uint16_t pid);
// Points the dock at a policy file that does not exist in this test's
// $TMPDIR (the defaults), never the set's own file; returns its path.
std::string use_default_policy();
// Waits until cond holds, looking every 10 ms, or the limit has passed.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

uint32_t ipv4(int a, int b, int c, int d);
int count_threads();
// The thread count once threads that were joined have left /proc.
int settled_thread_count();
std::string thread_names();  // "tid:name ..." of this process

// Threads started since a baseline. Only unnamed threads count (those that
// carry the main thread's name, as the dock's do); GLib and umockdev name
// theirs and start them when they please. A thread of an earlier test that
// leaves /proc late is in the baseline and never counts.
class ThreadWatch {
 public:
  ThreadWatch();
  int added() const;
  // Waits until exactly n threads have been added (a joined thread leaves
  // /proc a little later).
  bool added_becomes(int n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  std::set<std::string> base_;
};
int count_fds();

}  // namespace dockhost
