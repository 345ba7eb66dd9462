// Helpers shared by the dock's unit tests.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "os_workqueue.h"
#include "uoip_dock_api.h"

// Collects the lines the dock hands to its logging callback.
struct LogCapture {
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines();
  bool contains(const std::string& text);
  void clear();
};

// A private temporary directory, removed with its files at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string file(const std::string& name, const std::string& content);
  std::string path;
};

// Collects the notifications the dock hands to the host's callback, freeing
// each as the host must.
uint32_t collect_event(UoIP_notification* n);
std::vector<UoIP_notification> events();
void clear_events();

int count_threads();
int count_fds();

// Runs fn on the dock's work-queue worker and waits for it: what fn changes
// is ordered with what the worker does before and after.
void on_worker(const std::function<void()>& fn);

// Keeps the dock's work-queue worker busy from construction on, for `hold`
// by the worker's own clock: nothing the test thread does meanwhile orders
// what the worker does afterwards. The destructor waits for the hold's end.
class WorkerHold {
 public:
  explicit WorkerHold(std::chrono::milliseconds hold);
  ~WorkerHold();
  // Waits until the worker has run past the hold (true) or 30 s have passed.
  bool wait_end();

 private:
  static void run(os_work_item* item);
  os_work_item item_{};  // first: the queue hands this address back
  std::chrono::milliseconds hold_;
  std::atomic<bool> started_{false}, ended_{false};
};
