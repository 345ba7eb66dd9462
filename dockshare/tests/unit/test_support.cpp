/*
 * Backs the test helpers with file-level state: log lines and notifications go into global
 * vectors, each behind its own mutex, because the dock's callbacks carry no test object. Tests
 * read copies taken under the same lock, so a callback on another thread can't disturb an
 * iteration. The worker helpers embed an os_work_item in a waiting object, and that object must
 * outlive the worker's use of it.
 */
#include "test_support.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "dbg_printf.h"

namespace {
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;
int g_log_ctx;

void capture(const char* text, void*, uint32_t) {
  std::lock_guard<std::mutex> l(g_log_mutex);
  g_log_lines.emplace_back(text);
}

// The count includes the descriptor opendir itself holds when dir is /proc/self/fd, so compare two
// counts rather than trusting one. Returns -1 if the directory can't be opened.
int count_dir(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}
}  // namespace

LogCapture::LogCapture() {
  clear();
  // The context goes in before the callback, both with release order, so a thread that acquires
  // the callback also sees a non-null context.
  __atomic_store_n(&g_AppContext, (void*)&g_log_ctx, __ATOMIC_RELEASE);
  uoip_log_fn fn = capture;
  __atomic_store_n(&g_LoggingFunc, fn, __ATOMIC_RELEASE);
}

LogCapture::~LogCapture() { __atomic_store_n(&g_LoggingFunc, (uoip_log_fn) nullptr, __ATOMIC_RELEASE); }

std::vector<std::string> LogCapture::lines() {
  std::lock_guard<std::mutex> l(g_log_mutex);
  return g_log_lines;
}

bool LogCapture::contains(const std::string& text) {
  std::lock_guard<std::mutex> l(g_log_mutex);
  for (auto& s : g_log_lines)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> l(g_log_mutex);
  g_log_lines.clear();
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dockunit.XXXXXX";
  // mkdtemp rewrites the X's in place, so it needs a writable, terminated copy. If it fails, path
  // stays empty and the destructor does nothing.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data())) path = buf.data();
}

TempDir::~TempDir() {
  if (path.empty()) return;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') unlink((path + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(path.c_str());
}

std::string TempDir::file(const std::string& name, const std::string& content) {
  std::string p = path + "/" + name;
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

namespace {
std::mutex g_events_mutex;
std::vector<UoIP_notification> g_events;
}  // namespace

uint32_t collect_event(UoIP_notification* n) {
  std::lock_guard<std::mutex> l(g_events_mutex);
  g_events.push_back(*n);
  free(n);
  return 0;
}

std::vector<UoIP_notification> events() {
  std::lock_guard<std::mutex> l(g_events_mutex);
  return g_events;
}

void clear_events() {
  std::lock_guard<std::mutex> l(g_events_mutex);
  g_events.clear();
}

int count_threads() { return count_dir("/proc/self/task"); }
int count_fds() { return count_dir("/proc/self/fd"); }

namespace {
struct QueuedCall {
  os_work_item item{};  // first: the queue hands this address back
  const std::function<void()>* fn = nullptr;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};
}  // namespace

void on_worker(const std::function<void()>& fn) {
  QueuedCall call;
  call.fn = &fn;
  call.item.work = [](os_work_item* it) {
    QueuedCall* c = reinterpret_cast<QueuedCall*>(it);
    (*c->fn)();
    // Notifying under the lock keeps the waiter from returning and destroying call, which lives on
    // its stack, while the worker still uses cv.
    std::lock_guard<std::mutex> l(c->m);
    c->done = true;
    c->cv.notify_all();
  };
  if (os_workqueue_enqueue(&g_wqueue, &call.item) != 0) {
    fn();  // no worker: nothing runs beside the caller
    return;
  }
  std::unique_lock<std::mutex> l(call.m);
  call.cv.wait(l, [&] { return call.done; });
}

WorkerHold::WorkerHold(std::chrono::milliseconds hold) : hold_(hold) {
  item_.work = run;
  if (os_workqueue_enqueue(&g_wqueue, &item_) != 0) {
    ended_ = true;
    return;
  }
  // Gives up after about 5 s (500 sleeps of 10 ms) if the worker hasn't reached run.
  for (int i = 0; i < 500 && !started_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The worker writes ended_ through the embedded item, so the object has to stay alive until then.
WorkerHold::~WorkerHold() { wait_end(); }

void WorkerHold::run(os_work_item* item) {
  WorkerHold* h = reinterpret_cast<WorkerHold*>(item);
  h->started_ = true;
  std::this_thread::sleep_for(h->hold_);
  h->ended_ = true;
}

bool WorkerHold::wait_end() {
  for (int i = 0; i < 3000 && !ended_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ended_;
}
