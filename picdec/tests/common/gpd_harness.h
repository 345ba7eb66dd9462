// Test harness of libpicdec.so: the OS layer stand-in, the decoder block
// model in strict mode, a work area, and buffers in simulated physical
// memory with guard bytes around the output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpd_api.h"
#include "gpdmodel.h"
#include "kvos.h"

namespace gpdtest {

struct PhysBuf {
  uint8_t *p = nullptr;  // cached CPU view
  uint32_t pa = 0;
  uint32_t size = 0;
};

constexpr uint32_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

class Harness {
 public:
  explicit Harness(bool strict = true, int work_arena = 0, bool init = true) {
    kvos_free_all();
    kvos_reset();
    gpdmodel::Block &m = gpdmodel::Block::instance();
    m.power_on();
    m.set_strict(strict);
    m.install();
    uint32_t pa = 0;
    void *w = kvos_alloc(0x100000, work_arena, &pa);
    EXPECT_NE(w, nullptr);
    work_pa = pa;
    if (init) addr = KApi_GPD_Init(work_pa);
  }
  ~Harness() { gpdmodel::Block::instance().uninstall(); }

  gpdmodel::Block &model() { return gpdmodel::Block::instance(); }

  PhysBuf input(const std::vector<uint8_t> &bytes, int arena = 0) {
    PhysBuf b;
    b.size = uint32_t(bytes.size());
    b.p = static_cast<uint8_t *>(kvos_alloc(b.size, arena, &b.pa));
    EXPECT_NE(b.p, nullptr);
    if (b.p && !bytes.empty()) std::memcpy(b.p, bytes.data(), bytes.size());
    return b;
  }

  // Input whose last byte lies just before an inaccessible guard page.
  PhysBuf input_at_guard(const std::vector<uint8_t> &bytes) {
    uint32_t n = uint32_t(bytes.size());
    uint32_t rounded = (n + 63) & ~63u;
    uint32_t pa = 0;
    uint8_t *p = static_cast<uint8_t *>(kvos_alloc(rounded ? rounded : 64, 0, &pa));
    EXPECT_NE(p, nullptr);
    PhysBuf b{p + (rounded - n), pa + (rounded - n), n};
    if (n) std::memcpy(b.p, bytes.data(), n);
    return b;
  }

  // An output buffer of size bytes with guard bytes before and after it;
  // the model refuses (and reports) block writes outside it.
  PhysBuf output(uint32_t size, int arena = 0) {
    uint32_t pa = 0;
    uint8_t *p = static_cast<uint8_t *>(kvos_alloc(size + 2 * kGuard, arena, &pa));
    EXPECT_NE(p, nullptr);
    std::memset(p, kGuardByte, size + 2 * kGuard);
    PhysBuf b{p + kGuard, pa + kGuard, size};
    model().set_output_window(b.pa, b.size);
    return b;
  }

  static bool guards_intact(const PhysBuf &b) {
    for (uint32_t i = 0; i < kGuard; i++)
      if (b.p[-1 - int(i)] != kGuardByte || b.p[b.size + i] != kGuardByte) return false;
    return true;
  }

  std::string violations() {
    std::string s;
    for (auto &v : model().violations()) s += v + "\n";
    return s;
  }

  uint32_t work_pa = 0;
  GPD_AddrInfo *addr = nullptr;
};

inline uint32_t pitch_of(uint32_t width, uint32_t bpp) { return (width * bpp + 7) & ~7u; }

}  // namespace gpdtest
