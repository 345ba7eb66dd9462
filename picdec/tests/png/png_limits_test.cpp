// Size limits of the block's register fields for wide PNG pictures: each
// limit decodes right (against libpng) at the largest width that fits and is
// refused one pixel past it. The widths are worked out from the field widths
// by hand: a scan line holds at most 65536 bytes (16-bit field of bytes - 1),
// an output row at most 262136 bytes (15-bit pitch in units of 8 bytes), a
// side at most 65535 pixels.
#include <gtest/gtest.h>

#include "gpd_harness.h"
#include "png_compare.h"
#include "png_fixtures.h"

using pngfix::Picture;
using namespace pngcmp;

namespace {

struct Limit {
  const char *name;
  int ct, depth;
  bool interlace;
  uint32_t fmt;
  int scale;       // -1: no scaling
  uint32_t width;  // largest width that fits
  uint32_t height = 3;
};

const Limit kLimits[] = {
    // Grey and palette rows always fit their scan line; ARGB8888 needs 4
    // bytes a pixel, so its pitch ends the width at 65534.
    {"grey1_argb", 0, 1, false, GPD_OUT_ARGB8888, -1, 65534},
    {"grey2_yuyv", 0, 2, false, GPD_OUT_YUYV, -1, 65535},
    {"grey4_rgb565_adam7", 0, 4, true, GPD_OUT_RGB565, -1, 65535},
    {"grey8_argb", 0, 8, false, GPD_OUT_ARGB8888, -1, 65534},
    {"grey8_argb_adam7", 0, 8, true, GPD_OUT_ARGB8888, -1, 65534},
    {"grey8_y8", 0, 8, false, GPD_OUT_Y8, -1, 65535},
    {"grey16_ya88", 0, 16, false, GPD_OUT_YA88, -1, 32768},
    {"grey16_argb_adam7", 0, 16, true, GPD_OUT_ARGB8888, -1, 32768},
    {"rgb8_argb", 2, 8, false, GPD_OUT_ARGB8888, -1, 21845},
    {"rgb8_yvyu_adam7", 2, 8, true, GPD_OUT_YVYU, -1, 21845},
    {"rgb16_rgb565", 2, 16, false, GPD_OUT_RGB565, -1, 10922},
    {"rgb16_argb_adam7", 2, 16, true, GPD_OUT_ARGB8888, -1, 10922},
    {"pal1_argb", 3, 1, false, GPD_OUT_ARGB8888, -1, 65534},
    {"pal2_argb_adam7", 3, 2, true, GPD_OUT_ARGB8888, -1, 65534},
    {"pal4_y8", 3, 4, false, GPD_OUT_Y8, -1, 65535},
    {"pal8_argb", 3, 8, false, GPD_OUT_ARGB8888, -1, 65534},
    {"pal8_yuyv_adam7", 3, 8, true, GPD_OUT_YUYV, -1, 65535},
    {"ga8_argb", 4, 8, false, GPD_OUT_ARGB8888, -1, 32768},
    {"ga8_ya88_adam7", 4, 8, true, GPD_OUT_YA88, -1, 32768},
    {"ga16_y8", 4, 16, false, GPD_OUT_Y8, -1, 16384},
    {"rgba8_argb", 6, 8, false, GPD_OUT_ARGB8888, -1, 16384},
    {"rgba8_ya88_adam7", 6, 8, true, GPD_OUT_YA88, -1, 16384},
    {"rgba16_yuyv", 6, 16, false, GPD_OUT_YUYV, -1, 8192},
    {"rgba16_argb_adam7", 6, 16, true, GPD_OUT_ARGB8888, -1, 8192},
    // Scaling shortens the output row, never the scan line.
    {"grey8_argb_half", 0, 8, false, GPD_OUT_ARGB8888, 0, 65535},
    {"rgb8_argb_quarter", 2, 8, false, GPD_OUT_ARGB8888, 1, 21845},
    {"rgba16_argb_eighth_adam7", 6, 16, true, GPD_OUT_ARGB8888, 2, 8192},
    {"ga8_argb_sixteenth", 4, 8, false, GPD_OUT_ARGB8888, 3, 32768},
    // One line interlaced has no seventh pass: its widest pass is the sixth,
    // of width / 2 pixels.
    {"rgb8_argb_adam7_one_line", 2, 8, true, GPD_OUT_ARGB8888, -1, 43691, 1},
    {"rgba16_y8_adam7_one_line", 6, 16, true, GPD_OUT_Y8, -1, 16385, 1},
};

Picture wide(const Limit &l, uint32_t width) {
  Picture s;
  s.color_type = l.ct;
  s.depth = l.depth;
  s.interlace = l.interlace;
  s.width = width;
  s.height = l.height;
  s.seed = width;
  return s;
}

// Cases print as their names.
void PrintTo(const Limit &c, std::ostream *os) { *os << c.name; }

class PngFieldLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(PngFieldLimit, LargestWidthDecodesAndOnePastIsRefused) {
  const Limit &l = GetParam();
  const uint32_t f = l.scale < 0 ? 1u : 2u << l.scale;
  const uint32_t B = bytes_per_pixel(l.fmt);
  {
    auto png = pngfix::encode(wide(l, l.width));
    uint32_t W = 0, H = 0;
    auto ref = pngfix::reference(png, &W, &H);
    ASSERT_EQ(W, l.width);
    const uint32_t ow = (W + f - 1) / f, oh = (H + f - 1) / f;
    // The output size check counts the unscaled picture.
    Decoded d = run(png, l.fmt, ow, oh, nullptr, l.scale < 0 ? 0 : H * gpdtest::pitch_of(W, B), l.scale);
    expect_matches(d, ref, W, 0, 0, ow, oh, f, l.fmt, std::string(l.name) + " at " + std::to_string(W));
  }
  if (l.width == 65535) {
    // One past is beyond the image-size fields: refused with the header.
    auto png = pngfix::encode(wide(l, 65536));
    Decoded d = run(png, l.fmt, 65536, l.height);
    EXPECT_EQ(d.in_rc, -1);
    EXPECT_EQ(d.pic.status, -1);
    return;
  }
  auto png = pngfix::encode(wide(l, l.width + 1));
  Decoded d = run(png, l.fmt, l.width + 1, l.height, nullptr, 0, l.scale);
  ASSERT_EQ(d.in_rc, 0);
  EXPECT_EQ(d.out_rc, -1) << l.name << " at " << l.width + 1;
  EXPECT_EQ(d.pic.status, -1);
  EXPECT_TRUE(d.guards);
  EXPECT_EQ(d.violations, "");
}

INSTANTIATE_TEST_SUITE_P(Widths, PngFieldLimit, ::testing::ValuesIn(kLimits),
                         [](const ::testing::TestParamInfo<Limit> &i) { return std::string(i.param.name); });

// A region's pitch is that of the region: 65534 ARGB8888 pixels of a picture
// 65535 wide fit, the full width does not.
TEST(PngFieldLimitRoi, RegionWidthEndsAtTheArgbPitch) {
  Picture s;
  s.color_type = 0, s.depth = 8, s.width = 65535, s.height = 2;
  auto png = pngfix::encode(s);
  auto ref = pngfix::reference(png);
  GPD_Roi fits{1, 0, 65534, 2};
  Decoded d = run(png, GPD_OUT_ARGB8888, 65534, 2, &fits);
  expect_matches(d, ref, 65535, 1, 0, 65534, 2, 1, GPD_OUT_ARGB8888, "region 65534 wide");
  GPD_Roi past{0, 0, 65535, 2};
  d = run(png, GPD_OUT_ARGB8888, 65535, 2, &past);
  EXPECT_EQ(d.out_rc, -1);
  EXPECT_EQ(d.pic.status, -1);
  EXPECT_EQ(d.violations, "");
}

}  // namespace
