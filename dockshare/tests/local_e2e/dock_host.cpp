/*
 * Drives a dlopen()ed library from the host's side and gives the tests ways to observe it.
 * Function pointers are resolved once into a shared table, and configuration values are handed
 * over by address. The library's callbacks are plain functions, so they reach the current Host
 * through one global pointer and append to its buffers, which the tests read as copies. The
 * remaining helpers poll conditions and read /proc to see which threads and descriptors appear or
 * go away.
 */
#include "dock_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <thread>

namespace dockhost {

namespace {
// Lock order is g_host_mu, then the Host's mu_. Callbacks hold g_host_mu while they use the
// object, so the destructor cannot finish under them.
Host* g_host = nullptr;
std::mutex g_host_mu;

template <class F>
void resolve(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn) throw std::runtime_error(std::string("missing ") + name);
}

// Returns -1 if the directory cannot be opened. With descriptors 0, 1 and 2 open, opendir() adds a
// fourth entry and the result is still 3.
int count_dir(const char* path) {
  DIR* d = opendir(path);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - (strcmp(path, "/proc/self/fd") == 0 ? 1 : 0);  // the directory's own
}
}  // namespace

const Api& load(const std::string& path) {
  static Api api;
  static std::once_flag once;
  // A throw leaves the flag unset, so the next call tries again; after a success, later paths are
  // ignored.
  std::call_once(once, [&] {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error(dlerror());
    resolve(lib, api.initialize, "UoIP_dock_initialize");
    resolve(lib, api.uninitialize, "UoIP_dock_uninitialize");
    resolve(lib, api.get_device_list, "UoIP_dock_get_device_list");
    resolve(lib, api.share_device, "UoIP_dock_share_device");
    resolve(lib, api.unshare_device, "UoIP_dock_unshare_device");
    resolve(lib, api.share_all_device, "UoIP_dock_share_all_device");
    resolve(lib, api.share_all_device_extended, "UoIP_dock_share_all_device_extended");
    resolve(lib, api.unshare_all_device, "UoIP_dock_unshare_all_device");
    resolve(lib, api.register_notifications, "UoIP_dock_RegisterForNotifications");
    resolve(lib, api.unregister_notifications, "UoIP_dock_UnregisterNotifications");
    resolve(lib, api.set_hotplug_addr, "UoIP_dock_Sethotplugaddr");
    resolve(lib, api.set_log_level, "UoIP_set_log_level");
    // The library stays loaded for the process: its threads are joined by
    // uninitialise, its statics outlive every test.
  });
  return api;
}

// An id already present gets its value replaced in place, so each id appears once. Only the
// pointer is stored: the Config must stay alive and unmoved while its data is in use.
void Config::add(uint32_t id, void* value) {
  for (uint32_t i = 0; i < data_.count; ++i)
    if (data_.entries[i].id == id) {
      data_.entries[i].value = value;
      return;
    }
  data_.entries[data_.count].id = id;
  data_.entries[data_.count].value = value;
  ++data_.count;
}
Config& Config::hid_only(uint32_t on) {
  hid_ = on;
  add(UOIP_CONFIG_HID_SUPPORTED, &hid_);
  return *this;
}
Config& Config::ports(std::vector<uint32_t> p) {
  // Clears ports left from an earlier, longer list.
  ports_ = {};
  for (size_t i = 0; i < p.size() && i < 8; ++i) ports_.ports[i] = p[i];
  ports_.count = int32_t(p.size());
  add(UOIP_CONFIG_DEVICE_SHARING_PORTS, &ports_);
  return *this;
}
Config& Config::discovery_port(uint32_t port) {
  disc_ = port;
  add(UOIP_CONFIG_DISCOVERY_LISTENING_PORT, &disc_);
  return *this;
}
Config& Config::hotplug_addr(uint32_t addr) {
  addr_ = addr;
  add(UOIP_CONFIG_DEFAULT_HOPLUG_HOSTADDR, &addr_);
  return *this;
}
UoIP_config_data* Config::data() { return &data_; }

// The pointer is set before the callbacks are installed, so the first lines are not dropped. The
// lock is released first because a log line delivered on this thread during these calls would
// block on it.
Host::Host(const Api& api, uint32_t level) : api_(api) {
  {
    std::lock_guard<std::mutex> g(g_host_mu);
    g_host = this;
  }
  static int context;
  api_.set_log_level(level, on_log, &context);
  api_.register_notifications(on_event);
}
// Unregisters before locking, since a callback in progress may need the mutex. The log callback
// stays installed and returns early once the pointer is null.
Host::~Host() {
  api_.unregister_notifications();
  std::lock_guard<std::mutex> g(g_host_mu);
  g_host = nullptr;
}

void Host::on_log(const char* text, void*, uint32_t) {
  std::lock_guard<std::mutex> g(g_host_mu);
  if (!g_host) return;
  std::lock_guard<std::mutex> h(g_host->mu_);
  g_host->lines_.push_back(text ? text : "");
}

uint32_t Host::on_event(UoIP_notification* n) {
  {
    std::lock_guard<std::mutex> g(g_host_mu);
    if (g_host && n) {
      std::lock_guard<std::mutex> h(g_host->mu_);
      g_host->events_.push_back(*n);
      g_host->cv_.notify_all();
    }
  }
  // Freed even when no Host exists to copy it.
  free(n);  // the record belongs to the host
  return 0;
}

std::vector<std::string> Host::lines() {
  std::lock_guard<std::mutex> g(mu_);
  return lines_;
}
bool Host::logged(const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}
void Host::clear() {
  std::lock_guard<std::mutex> g(mu_);
  lines_.clear();
  events_.clear();
}
std::vector<UoIP_notification> Host::events() {
  std::lock_guard<std::mutex> g(mu_);
  return events_;
}
// n is the total since the last clear(), so events that arrived before the call count too. Returns
// false on timeout.
bool Host::wait_events(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, limit, [&] { return events_.size() >= n; });
}

std::vector<UoIP_device_info> list(const Api& api) {
  UoIP_device_info buf[8];
  memset(buf, 0, sizeof buf);
  uint32_t count = 0, need = 0;
  if (api.get_device_list(buf, sizeof buf, &count, &need) != 0) return {};
  // A call that reports only the bytes needed leaves count at 0, giving an empty list.
  return {buf, buf + (count > 8 ? 8 : count)};
}

UoIP_device_info device_record(uint16_t vid, uint16_t pid) {
  UoIP_device_info d;
  memset(&d, 0, sizeof d);
  d.VID = vid;
  d.PID = pid;
  d.state = UOIP_PERIPH_S_LOCAL;
  return d;
}

std::string use_default_policy() {
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp ? tmp : "/tmp") + "/uoip_config_absent.txt";
  setenv("UOIP_POLICY_FILE", path.c_str(), 1);
  return path;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    // One last look, in case the condition came true after the check above.
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

uint32_t ipv4(int a, int b, int c, int d) {
  // 127, 0, 0, 1 gives 0x7f000001. The casts keep a first octet above 127 from overflowing int.
  return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

int count_threads() { return count_dir("/proc/self/task"); }

// Two equal counts 20 ms apart end the wait; after 100 rounds the latest count is returned as it
// is.
int settled_thread_count() {
  int n = count_threads();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int m = count_threads();
    if (m == n) return n;
    n = m;
  }
  return n;
}

namespace {

std::string read_comm(const std::string& path) {
  char name[64] = "";
  if (FILE* f = fopen(path.c_str(), "r")) {
    if (!fgets(name, sizeof name, f)) name[0] = 0;
    fclose(f);
  }
  name[strcspn(name, "\n")] = 0;
  return name;
}

// Task ids of this process's threads that carry the main thread's name.
std::set<std::string> unnamed_threads() {
  std::set<std::string> r;
  // On Linux a new thread inherits its creator's name, so this matches threads nobody renamed, the
  // main one included.
  const std::string main_name = read_comm("/proc/self/comm");
  DIR* d = opendir("/proc/self/task");
  if (!d) return r;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // A thread that exits before its name is read yields an empty string and is left out.
    if (read_comm(std::string("/proc/self/task/") + e->d_name + "/comm") == main_name)
      r.insert(e->d_name);
  }
  closedir(d);
  return r;
}

}  // namespace

std::string thread_names() {
  std::string r;
  DIR* d = opendir("/proc/self/task");
  if (!d) return r;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    r += std::string(e->d_name) + ":" + read_comm(std::string("/proc/self/task/") + e->d_name + "/comm") + " ";
  }
  closedir(d);
  return r;
}
int count_fds() { return count_dir("/proc/self/fd"); }


ThreadWatch::ThreadWatch() : base_(unnamed_threads()) {}

int ThreadWatch::added() const {
  int n = 0;
  // Baseline threads that have exited do not lower the count: {100, 101} before and {100, 105} now
  // gives 1.
  for (const std::string& t : unnamed_threads()) n += base_.count(t) == 0;
  return n;
}

bool ThreadWatch::added_becomes(int n, std::chrono::milliseconds limit) const {
  return eventually([&] { return added() == n; }, limit);
}

}  // namespace dockhost
