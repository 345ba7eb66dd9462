// Output formats of the decoder block, one row per GPD_OutColor value, with
// what the layers need to know of each. A value without a row is no format,
// and every layer refuses it.
#ifndef GPD_FORMAT_H
#define GPD_FORMAT_H

#include <stdint.h>

#include "gpd_api.h"

// What one byte of a solid colour holds in a format.
enum GPD_ColourByte : uint8_t {
  GPD_BYTE_B,
  GPD_BYTE_G,
  GPD_BYTE_R,
  GPD_BYTE_Y,
  GPD_BYTE_U,
  GPD_BYTE_V,
  GPD_BYTE_OPAQUE,     // alpha 0xFF
  GPD_BYTE_RGB565_LO,  // the 16-bit word, low byte first
  GPD_BYTE_RGB565_HI,
};

struct GPD_OutFormat {
  uint8_t bytes;  // bytes per pixel
  uint8_t gif;    // 1: the GIF path writes the format
  // A solid colour repeats every `period` bytes (4 for a 4:2:2 pixel pair).
  uint8_t period;
  GPD_ColourByte colour[4];
};

static constexpr GPD_OutFormat kGpdOutFormats[] = {
    /* GPD_OUT_ARGB8888 */ {4, 1, 4, {GPD_BYTE_B, GPD_BYTE_G, GPD_BYTE_R, GPD_BYTE_OPAQUE}},
    /* GPD_OUT_YUYV */ {2, 1, 4, {GPD_BYTE_Y, GPD_BYTE_U, GPD_BYTE_Y, GPD_BYTE_V}},
    /* GPD_OUT_RGB565 */ {2, 1, 2, {GPD_BYTE_RGB565_LO, GPD_BYTE_RGB565_HI}},
    /* GPD_OUT_YVYU */ {2, 1, 4, {GPD_BYTE_Y, GPD_BYTE_V, GPD_BYTE_Y, GPD_BYTE_U}},
    /* GPD_OUT_Y8 */ {1, 0, 1, {GPD_BYTE_Y}},
    /* GPD_OUT_YA88 */ {2, 0, 2, {GPD_BYTE_Y, GPD_BYTE_OPAQUE}},
};

// The row of format f, or none when f is no output format.
static inline const GPD_OutFormat *gpd_out_format(uint32_t f) {
  return f < sizeof kGpdOutFormats / sizeof kGpdOutFormats[0] ? &kGpdOutFormats[f] : nullptr;
}

#endif
