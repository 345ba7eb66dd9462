// PNG decoding end to end: libpicdec.so through the decoder block model,
// compared with libpng's decode of the same pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "gpd_harness.h"
#include "gpd_png.h"
#include "png_fixtures.h"
#include "png_compare.h"

using gpdtest::Harness;
using gpdtest::PhysBuf;
using pngfix::Picture;
using namespace pngcmp;

namespace {

// Encodes synthetic pictures as PNG, decodes them through the library and compares the rows with a
// reference decode of the same bytes. Most of the work goes through run(), which sets up a new
// harness, applies the scaling, feeds the input, decodes and switches scaling off again, so no
// state passes from one picture to the next. Tests that need several calls on one input, or the
// header alone, drive the harness themselves. Regions, scaling, damaged checksums and refused
// calls have their own tests after the parameterized ones.
struct Case {
  std::string name;
  Picture s;
};

// The 15 colour type and depth pairs are the ones PNG allows; each is made plain and interlaced,
// and 14 special pictures follow. Names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
std::vector<Case> cases() {
  std::vector<Case> v;
  struct TD {
    int ct, depth;
    const char *n;
  } tds[] = {{0, 1, "grey1"}, {0, 2, "grey2"}, {0, 4, "grey4"}, {0, 8, "grey8"}, {0, 16, "grey16"},
             {2, 8, "rgb8"},  {2, 16, "rgb16"}, {3, 1, "pal1"},  {3, 2, "pal2"},  {3, 4, "pal4"},
             {3, 8, "pal8"},  {4, 8, "ga8"},    {4, 16, "ga16"}, {6, 8, "rgba8"}, {6, 16, "rgba16"}};
  for (auto &t : tds) {
    for (int il = 0; il < 2; il++) {
      Case c;
      c.name = std::string(t.n) + (il ? "_adam7" : "");
      c.s.color_type = t.ct;
      c.s.depth = t.depth;
      c.s.interlace = il;
      // An odd width leaves a partly used last byte at low depths: 37 one-bit pixels take 5 bytes
      // with 3 bits spare.
      c.s.width = 37;
      c.s.height = 23;
      c.s.seed = uint32_t(t.ct * 31 + t.depth + il);
      v.push_back(c);
    }
  }
  Case c;
  // Assigning a whole new Case puts the picture back to its defaults, so settings of the previous
  // case do not leak into this one.
  c = {"many_small_idats", {}};
  c.s.width = 61, c.s.height = 19, c.s.idat_size = 7;
  v.push_back(c);
  c = {"many_small_idats_adam7", {}};
  c.s.width = 29, c.s.height = 31, c.s.idat_size = 11, c.s.interlace = true, c.s.color_type = 6;
  v.push_back(c);
  c = {"fixed_huffman", {}};
  c.s.width = 50, c.s.height = 40, c.s.strategy = Z_FIXED, c.s.smooth = true;
  v.push_back(c);
  c = {"stored_blocks", {}};
  // A row takes at least 300 * 4 + 1 = 1201 bytes, so 90 rows make 108090, more than the 65535 a
  // single stored block can hold.
  c.s.width = 300, c.s.height = 90, c.s.level = 0, c.s.color_type = 6;  // several stored blocks
  v.push_back(c);
  c = {"smooth_large_window", {}};
  c.s.width = 513, c.s.height = 77, c.s.smooth = true, c.s.level = 9;
  v.push_back(c);
  c = {"palette_partial_alpha", {}};
  // Only the first 5 entries have their own alpha; by the PNG rules the other 11 are opaque.
  c.s.color_type = 3, c.s.depth = 4, c.s.palette_entries = 16, c.s.trns_entries = 5, c.s.width = 21, c.s.height = 9;
  v.push_back(c);
  c = {"palette_gamma_chunk", {}};
  c.s.color_type = 3, c.s.depth = 8, c.s.palette_entries = 200, c.s.gamma_chunk = true, c.s.width = 17;
  v.push_back(c);
  c = {"grey_key", {}};
  c.s.color_type = 0, c.s.depth = 8, c.s.trns_key = true, c.s.key[0] = 0x80;
  v.push_back(c);
  c = {"grey4_key", {}};
  // The key is in units of the file's depth, so 9 is matched against the raw 4-bit sample, not its
  // 8-bit expansion 153.
  c.s.color_type = 0, c.s.depth = 4, c.s.trns_key = true, c.s.key[0] = 9, c.s.width = 19;
  v.push_back(c);
  c = {"grey16_key_adam7", {}};
  // All 16 bits of the key count: matching the high byte 0x12 alone would make other greys
  // transparent too.
  c.s.color_type = 0, c.s.depth = 16, c.s.trns_key = true, c.s.key[0] = 0x1234, c.s.interlace = true;
  v.push_back(c);
  c = {"rgb_key", {}};
  c.s.color_type = 2, c.s.depth = 8, c.s.trns_key = true, c.s.key[0] = 10, c.s.key[1] = 20, c.s.key[2] = 30;
  v.push_back(c);
  c = {"rgb16_key", {}};
  c.s.color_type = 2, c.s.depth = 16, c.s.trns_key = true, c.s.key[0] = 0x0102, c.s.key[1] = 0x0304,
  c.s.key[2] = 0x0506;
  v.push_back(c);
  c = {"one_pixel", {}};
  c.s.width = 1, c.s.height = 1;
  v.push_back(c);
  c = {"one_pixel_adam7", {}};
  // Only the first of the seven Adam7 passes holds a pixel here; the empty ones contribute no
  // bytes at all, not even a filter byte.
  c.s.width = 1, c.s.height = 1, c.s.interlace = true;
  v.push_back(c);
  return v;
}

class PngDecode : public ::testing::TestWithParam<Case> {};

TEST_P(PngDecode, Argb8888MatchesLibpng) {
  const Case &c = GetParam();
  auto png = pngfix::encode(c.s);
  ASSERT_FALSE(png.empty());
  uint32_t W = 0, H = 0;
  auto ref = pngfix::reference(png, &W, &H);
  ASSERT_FALSE(ref.empty());
  Decoded d = run(png, GPD_OUT_ARGB8888, W, H);
  EXPECT_EQ(d.pic.width, W);
  EXPECT_EQ(d.pic.height, H);
  EXPECT_EQ(d.pic.interlace, c.s.interlace ? 1 : 0);
  // Reports the depth of the file, not of the output: grey with alpha at 16 bits gives 2 * 16 =
  // 32.
  EXPECT_EQ(d.pic.bpp, c.s.depth * pngfix::channels_of(c.s.color_type));
  EXPECT_EQ(d.pic.animated, 0);
  expect_matches(d, ref, W, 0, 0, W, H, 1, GPD_OUT_ARGB8888, c.name);
}

// The expected rows use the block model's own colour conversion, so this checks pixel position,
// pitch and row length, not the colour arithmetic.
TEST_P(PngDecode, OtherFormatsKeepGeometry) {
  const Case &c = GetParam();
  auto png = pngfix::encode(c.s);
  uint32_t W = 0, H = 0;
  auto ref = pngfix::reference(png, &W, &H);
  ASSERT_FALSE(ref.empty());
  for (uint32_t fmt : {GPD_OUT_YUYV, GPD_OUT_RGB565, GPD_OUT_YVYU, GPD_OUT_Y8, GPD_OUT_YA88}) {
    Decoded d = run(png, fmt, W, H);
    expect_matches(d, ref, W, 0, 0, W, H, 1, fmt, c.name + " format " + std::to_string(fmt));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PngDecode, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// Adam7 works in 8x8 cells, so these sizes cover every partial cell and the start of a second one.
// Up to width 4, for example, the second pass is empty.
TEST(PngDecodeGrid, InterlacedSizesOneToNine) {
  for (uint32_t w = 1; w <= 9; w++) {
    for (uint32_t h = 1; h <= 9; h++) {
      Picture s;
      s.width = w, s.height = h, s.interlace = true, s.color_type = 6, s.seed = w * 10 + h;
      auto png = pngfix::encode(s);
      auto ref = pngfix::reference(png);
      Decoded d = run(png, GPD_OUT_ARGB8888, w, h);
      expect_matches(d, ref, w, 0, 0, w, h, 1, GPD_OUT_ARGB8888, std::to_string(w) + "x" + std::to_string(h));
    }
  }
}

TEST(PngDecodeScale, EveryModeTakesEveryNthPixel) {
  for (int il = 0; il < 2; il++) {
    Picture s;
    s.width = 45, s.height = 37, s.interlace = il, s.color_type = 2;
    auto png = pngfix::encode(s);
    auto ref = pngfix::reference(png);
    for (uint32_t mode = 0; mode < 4; mode++) {
      // Modes 0 to 3 divide by 2, 4, 8 and 16, and a partial step still yields a pixel: by 8,
      // 45x37 becomes 6x5.
      uint32_t f = 2u << mode, ow = (45 + f - 1) / f, oh = (37 + f - 1) / f;
      // The size check counts the unscaled picture.
      Decoded d = run(png, GPD_OUT_ARGB8888, ow, oh, nullptr, 37 * gpdtest::pitch_of(45, 4), int(mode));
      expect_matches(d, ref, 45, 0, 0, ow, oh, f, GPD_OUT_ARGB8888, "scale mode " + std::to_string(mode));
    }
  }
}

TEST(PngDecodeRoi, ProgressiveRegion) {
  Picture s;
  s.width = 40, s.height = 30, s.color_type = 6;
  auto png = pngfix::encode(s);
  auto ref = pngfix::reference(png);
  for (uint32_t fmt : {GPD_OUT_ARGB8888, GPD_OUT_YUYV}) {
    // The region ends exactly at the last row (21 + 9 = 30), and its odd start and width make YUYV
    // pair pixels from the region's edge, not the picture's.
    GPD_Roi roi{13, 21, 11, 9};
    Decoded d = run(png, fmt, 11, 9, &roi);
    EXPECT_EQ(roi.hstart, 13u);
    expect_matches(d, ref, 40, 13, 21, 11, 9, 1, fmt, "region");
  }
}

TEST(PngDecodeRoi, InterlacedRegionRoundsToEight) {
  Picture s;
  s.width = 40, s.height = 33, s.color_type = 2, s.interlace = true;
  auto png = pngfix::encode(s);
  auto ref = pngfix::reference(png);
  GPD_Roi roi{13, 21, 12, 9};
  Decoded d = run(png, GPD_OUT_ARGB8888, 12, 9, &roi);
  // The start is rounded down to a multiple of 8 and written back into the caller's region, while
  // the size stays 12x9. The comparison must therefore begin at 8, 16.
  EXPECT_EQ(roi.hstart, 8u);
  EXPECT_EQ(roi.vstart, 16u);
  expect_matches(d, ref, 40, 8, 16, 12, 9, 1, GPD_OUT_ARGB8888, "interlaced region");
}

TEST(PngDecodeRoi, BadRegionsFail) {
  Picture s;
  s.width = 40, s.height = 30;
  auto png = pngfix::encode(s);
  GPD_Roi outside{30, 0, 11, 5};
  EXPECT_EQ(run(png, 0, 64, 64, &outside).out_rc, -1);
  // In 32 bits the start plus 0x20 wraps to 0x10, which lies inside the picture, so comparing the
  // plain sum would accept this region.
  GPD_Roi wraps{0xFFFFFFF0u, 0, 0x20, 5};
  EXPECT_EQ(run(png, 0, 64, 64, &wraps).out_rc, -1);
  Picture si = s;
  si.interlace = true;
  // Lies inside the picture, but is narrower than the 8 pixels an interlaced region needs.
  GPD_Roi narrow{8, 8, 7, 5};
  EXPECT_EQ(run(pngfix::encode(si), 0, 64, 64, &narrow).out_rc, -1);
}

TEST(PngDecode, RealPicture) {
  const char *path = "/usr/share/doc/libpng-dev/examples/pngtest.png";
  std::ifstream f(path, std::ios::binary);
  if (!f) GTEST_SKIP() << path << " not installed";
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  uint32_t W = 0, H = 0;
  auto ref = pngfix::reference(png, &W, &H);
  ASSERT_FALSE(ref.empty());
  Decoded d = run(png, GPD_OUT_ARGB8888, W, H);
  expect_matches(d, ref, W, 0, 0, W, H, 1, GPD_OUT_ARGB8888, "pngtest.png");
}

TEST(PngDecode, HeaderModeReportsTheImageHeader) {
  Picture s;
  s.width = 300, s.height = 7, s.color_type = 4, s.depth = 16, s.interlace = true;
  auto png = pngfix::encode(s);
  Harness h;
  PhysBuf in = h.input(png);
  GPD_PicInfo pic{};
  // A marker showing that reading the header leaves this member alone.
  pic.reserved = 0xDEADBEEF;
  EXPECT_EQ(KApi_GPD_InputSource(&pic, in.pa, in.size), 0);
  EXPECT_EQ(pic.width, 300u);
  EXPECT_EQ(pic.height, 7u);
  EXPECT_EQ(pic.bpp, 32);
  EXPECT_EQ(pic.interlace, 1);
  EXPECT_EQ(pic.status, 0);
  EXPECT_EQ(pic.reserved, 0xDEADBEEFu);
}

TEST(PngDecode, BadChecksumsStillDecode) {
  Picture s;
  s.width = 20, s.height = 10;
  auto png = pngfix::encode(s);
  // Taken before the damage, because libpng rejects a bad checksum in critical chunks.
  auto ref = pngfix::reference(png);
  // Break every chunk checksum and the zlib stream's Adler-32.
  for (size_t off = 8; off + 12 <= png.size();) {
    uint32_t len = get_length(&png[off]);
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, so this is the first
    // checksum byte and the next chunk starts 12 + len further on.
    png[off + 8 + len] ^= 0x55;
    if (png[off + 4] == 'I' && png[off + 5] == 'D') png[off + 8 + len - 1] ^= 0x55;
    off += 12 + len;
  }
  Decoded d = run(png, GPD_OUT_ARGB8888, 20, 10);
  expect_matches(d, ref, 20, 0, 0, 20, 10, 1, GPD_OUT_ARGB8888, "bad checksums");
}

TEST(PngDecode, OutputTooSmallOrUnknownFormatFails) {
  Picture s;
  s.width = 20, s.height = 10;
  auto png = pngfix::encode(s);
  // One harness serves all the calls, since the last one must succeed on the same input after two
  // refusals.
  Harness h;
  PhysBuf in = h.input(png);
  GPD_PicInfo pic{};
  ASSERT_EQ(KApi_GPD_InputSource(&pic, in.pa, in.size), 0);
  PhysBuf out = h.output(20 * 4 * 10);
  // One byte short of the 800 that 10 rows of 80 bytes need.
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, GPD_OUT_ARGB8888, 20 * 4 * 10 - 1), -1);
  EXPECT_EQ(pic.status, -1);
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, 6, out.size), -1);
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, GPD_OUT_ARGB8888, out.size), 0);
  EXPECT_TRUE(Harness::guards_intact(out));
}

}  // namespace
