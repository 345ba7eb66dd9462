// Helpers shared by the dock's unit tests.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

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

int count_threads();
int count_fds();
