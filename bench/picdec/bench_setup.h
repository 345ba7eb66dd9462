// The start of every timed decode in the picdec benchmarks: the OS layer
// stand-in and the block model fresh, the decoder on a new work area and
// the picture's bytes in simulated physical memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "gpd_api.h"
#include "gpdmodel.h"
#include "kvos.h"

namespace benchsetup {

// Returns the physical address of the picture's bytes.
inline uint32_t fresh_decoder(gpdmodel::Block &m, const std::vector<uint8_t> &bytes) {
  kvos_free_all();
  kvos_reset();
  m.power_on();
  m.install();
  uint32_t work_pa = 0, in_pa = 0;
  kvos_alloc(0x100000, 0, &work_pa);
  KApi_GPD_Init(work_pa);
  uint8_t *in = static_cast<uint8_t *>(kvos_alloc(uint32_t(bytes.size()), 0, &in_pa));
  std::memcpy(in, bytes.data(), bytes.size());
  return in_pa;
}

}  // namespace benchsetup
