// The part every picdec fuzz target shares: a fresh block model, OS layer
// and work area for each input, the input behind the format's fixed prefix,
// an output window between guard bytes, and the checks after the decode.
// A failed check traps, which the fuzzer reports as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "gpd_api.h"
#include "gpdmodel.h"
#include "kvos.h"

namespace fuzzharness {

constexpr uint32_t kOutSize = 64 * 1024;
constexpr uint32_t kGuard = 64;

struct Run {
  gpdmodel::Block *block = nullptr;
  uint32_t in_pa = 0;
  uint32_t in_size = 0;   // prefix and input
  uint32_t out_pa = 0;    // the output window, kOutSize bytes
  uint8_t *out = nullptr; // the whole buffer, guards included
};

// Starts the block, initialises the decoder and places the input and output.
inline Run Begin(const void *prefix, size_t prefix_len, const uint8_t *data, size_t size) {
  Run r;
  kvos_free_all();
  kvos_reset();
  r.block = &gpdmodel::Block::instance();
  r.block->power_on();
  r.block->install();
  uint32_t work_pa = 0;
  if (!kvos_alloc(0x100000, 0, &work_pa)) __builtin_trap();
  KApi_GPD_Init(work_pa);

  r.in_size = uint32_t(size + prefix_len);
  uint8_t *in = static_cast<uint8_t *>(kvos_alloc(r.in_size, 0, &r.in_pa));
  if (!in) __builtin_trap();
  std::memcpy(in, prefix, prefix_len);
  if (size) std::memcpy(in + prefix_len, data, size);

  uint32_t out_pa = 0;
  r.out = static_cast<uint8_t *>(kvos_alloc(kOutSize + 2 * kGuard, 0, &out_pa));
  if (!r.out) __builtin_trap();
  std::memset(r.out, 0xA5, kOutSize + 2 * kGuard);
  r.out_pa = out_pa + kGuard;
  r.block->set_output_window(r.out_pa, kOutSize);
  return r;
}

// Traps on a written guard byte or a block access outside its buffers, then
// takes the block model down.
inline void End(const Run &r) {
  for (uint32_t i = 0; i < kGuard; i++)
    if (r.out[i] != 0xA5 || r.out[kGuard + kOutSize + i] != 0xA5) __builtin_trap();
  for (const std::string &v : r.block->violations())
    if (v.find("outside") != std::string::npos) __builtin_trap();
  r.block->uninstall();
}

}  // namespace fuzzharness
