// What every filtered configuration must be, whatever the camera sent: a
// configuration descriptor first, whose wTotalLength is the filter's result
// and fits the output, and descriptors of at least 2 bytes that fill it
// exactly. Shared by the filter's tests and its fuzz target.
#pragma once

#include <stdint.h>

#include "muxfilter.h"

inline bool muxfilter_well_formed(const uint8_t* out, int result) {
  if (result < 9 || result > MUXFILTER_MAX_CFG_SIZE) return false;
  const uint32_t total = uint32_t(out[2] | (out[3] << 8));
  if (total != uint32_t(result) || out[0] < 9 || out[1] != 2) return false;
  uint32_t off = 0;
  while (off < total) {
    const uint32_t len = out[off];
    if (len < 2 || len > total - off) return false;
    off += len;
  }
  return off == total;
}
