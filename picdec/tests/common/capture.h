// Captures what the code under test prints on standard output.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace gpdtest {

class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    fd_ = memfd_create("stdout-capture", MFD_CLOEXEC);
    saved_ = dup(1);
    dup2(fd_, 1);
  }
  ~StdoutCapture() { finish(); }
  // Restores standard output and returns what was printed.
  std::string finish() {
    if (saved_ >= 0) {
      fflush(stdout);
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
      off_t n = lseek(fd_, 0, SEEK_END);
      text_.resize(size_t(n));
      if (n > 0 && pread(fd_, &text_[0], size_t(n), 0) != n) text_.clear();
      close(fd_);
    }
    return text_;
  }

 private:
  int fd_ = -1, saved_ = -1;
  std::string text_;
};

}  // namespace gpdtest
