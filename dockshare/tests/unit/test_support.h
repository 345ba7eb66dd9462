// Helpers shared by the dock's unit tests.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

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
