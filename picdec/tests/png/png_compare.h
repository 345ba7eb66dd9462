// Decoding a PNG through libpicdec.so and the block model, and comparing
// the output rows with libpng's decode converted by the block's own colour
// conversion.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpd_harness.h"
#include "png_fixtures.h"

namespace pngcmp {

using gpdtest::Harness;
using gpdtest::PhysBuf;

struct Decoded {
  int32_t in_rc = -99, out_rc = -99;
  GPD_PicInfo pic{};
  std::vector<uint8_t> out;  // output buffer contents
  uint32_t pitch = 0;
  bool guards = true;
  std::string violations;
};

// Bytes per pixel of each output format, as the format is documented; kept
// apart from the library's and the block model's tables, which it checks.
inline uint32_t bytes_per_pixel(uint32_t fmt) {
  static const uint32_t bytes[] = {4, 2, 2, 2, 1, 2};
  EXPECT_LT(fmt, 6u) << "no output format";
  return fmt < 6 ? bytes[fmt] : 0;
}

// Decodes png into a buffer sized for ow x oh pixels of format fmt; with roi
// set, decodes that region.
inline Decoded run(const std::vector<uint8_t> &png, uint32_t fmt, uint32_t ow, uint32_t oh, GPD_Roi *roi = nullptr,
                   uint32_t extra = 0, int scale = -1) {
  Decoded d;
  Harness h;
  if (scale >= 0) KApi_GPD_ScalingEnable(uint32_t(scale));
  PhysBuf in = h.input(png);
  d.in_rc = KApi_GPD_InputSource(&d.pic, in.pa, in.size);
  d.pitch = gpdtest::pitch_of(ow, bytes_per_pixel(fmt));
  PhysBuf out = h.output(d.pitch * oh + extra);
  if (d.in_rc == 0)
    d.out_rc = roi ? KApi_GPD_OutputDecodeROI(out.pa, fmt, out.size, roi) : KApi_GPD_OutputDecode(out.pa, fmt, out.size);
  d.out.assign(out.p, out.p + out.size);
  d.guards = Harness::guards_intact(out);
  d.violations = h.violations();
  if (scale >= 0) KApi_GPD_ScalingDisable();
  return d;
}

// Expected output rows: the reference pixels (sampled from region x0, y0
// every step pixels) converted to format fmt by the block's conversion.
inline std::vector<uint8_t> expected_row(const std::vector<uint8_t> &ref, uint32_t W, uint32_t y, uint32_t x0,
                                         uint32_t n, uint32_t step, uint32_t fmt) {
  std::vector<uint32_t> argb(n);
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t *p = &ref[(size_t(y) * W + x0 + i * step) * 4];
    argb[i] = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  std::vector<uint8_t> out(size_t(n) * 4 + 8);
  out.resize(gpdmodel::convert_row(argb.data(), n, fmt, out.data()));
  return out;
}

inline void expect_matches(const Decoded &d, const std::vector<uint8_t> &ref, uint32_t W, uint32_t x0, uint32_t y0,
                           uint32_t ow, uint32_t oh, uint32_t step, uint32_t fmt, const std::string &what) {
  ASSERT_EQ(d.in_rc, 0) << what;
  ASSERT_EQ(d.out_rc, 0) << what << "\n" << d.violations;
  EXPECT_EQ(d.pic.status, 0) << what;
  EXPECT_TRUE(d.guards) << what;
  EXPECT_EQ(d.violations, "") << what;
  for (uint32_t oy = 0; oy < oh; oy++) {
    auto want = expected_row(ref, W, y0 + oy * step, x0, ow, step, fmt);
    std::vector<uint8_t> got(d.out.begin() + size_t(oy) * d.pitch, d.out.begin() + size_t(oy) * d.pitch + want.size());
    if (got != want) {
      size_t i = 0;
      while (got[i] == want[i]) i++;
      ADD_FAILURE() << what << ": row " << oy << " differs at byte " << i << " (got " << int(got[i]) << ", want "
                    << int(want[i]) << ")";
      return;
    }
  }
}

}  // namespace pngcmp
