// What the PNG path programs into the decoder block, read back from the
// block model's registers and colour table.
#include <gtest/gtest.h>

#include "gpd_harness.h"
#include "gpd_png.h"
#include "png_fixtures.h"

using gpdtest::Harness;
using gpdtest::PhysBuf;
using pngfix::Picture;

namespace {

// Keeps the harness and buffers alive after the calls, so a test can read back what was
// programmed. rc is the result of the last call made: a refused header skips the output call.
struct Decode {
  Harness h;
  PhysBuf in, out;
  GPD_PicInfo pic{};
  int32_t rc = -99;
  explicit Decode(const std::vector<uint8_t> &png, bool decode = true, uint32_t out_size = 1 << 16) {
    in = h.input(png);
    out = h.output(out_size);
    rc = KApi_GPD_InputSource(&pic, in.pa, in.size);
    if (decode && rc == 0) rc = KApi_GPD_OutputDecode(out.pa, GPD_OUT_ARGB8888, out.size);
  }
  gpdmodel::Block &m() { return h.model(); }
};

TEST(PngProgram, PaletteWithPartialTransparency) {
  Picture s;
  s.color_type = 3, s.depth = 4, s.palette_entries = 16, s.trns_entries = 4, s.width = 8, s.height = 4;
  auto png = pngfix::encode(s);
  Decode r(png);
  ASSERT_EQ(r.rc, 0);
  // The palette as written by the fixture generator.
  uint32_t seed = s.seed * 7 + 3;
  for (unsigned i = 0; i < 256; i++) {
    uint32_t want = 0;
    // Each entry draws R, G, B in that order from one running seed, so reordering the draws breaks
    // every later value. Alpha is 0, 37, 74, 111 for the first four entries, then 255.
    if (i < 16) {
      uint32_t R = pngfix::rnd(seed) & 0xFF, G = pngfix::rnd(seed) & 0xFF, B = pngfix::rnd(seed) & 0xFF;
      uint32_t A = i < 4 ? (i * 37) & 0xFF : 0xFF;
      want = R << 24 | G << 16 | B << 8 | A;
    }
    EXPECT_EQ(r.m().cmem(i), want) << i;
  }
  EXPECT_EQ(r.m().reg(0x4A) >> 15, 0u);  // no colour key
}

TEST(PngProgram, GreyColourKey) {
  Picture s;
  s.color_type = 0, s.depth = 8, s.trns_key = true, s.key[0] = 0x80;
  Decode r(pngfix::encode(s));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.m().reg(0x16), 0x80u);
  EXPECT_EQ(r.m().reg(0x4A) >> 15, 1u);
}

TEST(PngProgram, InterlacedPassMask) {
  // Bits 0 to 4 stand for Adam7 passes 2 to 6, set when the pass has pixels. 3x2 reaches column 1
  // (pass 6) and column 2 (pass 4), giving 0x14; its seventh pass has no bit here.
  struct {
    uint32_t w, h, mask;
  } cases[] = {{1, 1, 0}, {2, 1, 0x10}, {3, 2, 0x14}, {4, 3, 0x1C}, {5, 4, 0x1D}, {5, 5, 0x1F}, {1, 9, 0x0A}};
  for (auto &c : cases) {
    Picture s;
    s.width = c.w, s.height = c.h, s.interlace = true;
    Decode r(pngfix::encode(s));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ((r.m().reg(0x1B) >> 10) & 0x1F, c.mask) << c.w << "x" << c.h;
  }
}

TEST(PngProgram, ScaledPitch) {
  Picture s;
  s.width = 10, s.height = 6;
  auto png = pngfix::encode(s);
  Harness h;
  PhysBuf in = h.input(png), out = h.output(1 << 12);
  GPD_PicInfo pic{};
  ASSERT_EQ(KApi_GPD_InputSource(&pic, in.pa, in.size), 0);
  KApi_GPD_ScalingEnable(1);
  // Not an ASSERT, which would return before scaling is disabled again.
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, GPD_OUT_ARGB8888, out.size), 0);
  KApi_GPD_ScalingDisable();
  // Scale 1 divides by 4: 10 pixels round up to 3, or 12 bytes, so the pitch is 2 units of 8
  // bytes.
  EXPECT_EQ(h.model().reg(0x03) & 0x7FFF, (4u * 3 + 7) / 8);  // 3 pixels
}

TEST(PngProgram, HeaderModeOnlyResetsTheBlock) {
  Picture s;
  s.width = 10, s.height = 6, s.color_type = 6;
  Decode r(pngfix::encode(s), false);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.pic.width, 10u);
  EXPECT_EQ(r.m().reg(0x03), 0u);  // pitch
  EXPECT_EQ(r.m().reg32(0x0A), 0u);  // output start
  EXPECT_EQ(r.m().reg(0x4A), 0u);  // type, depth, key
  EXPECT_EQ(r.m().ltbl().size(), 0u);
  EXPECT_EQ(r.m().cmem_written(), 0u);
}

TEST(PngProgram, AnyChunkNamedIdIsImageData) {
  Picture s;
  s.width = 30, s.height = 20, s.idat_size = 100;
  auto png = pngfix::encode(s);
  auto ref = pngfix::reference(png);
  // Rename every image-data chunk but the first: "ID" and anything after.
  int n = 0;
  for (size_t off = 8; off + 12 <= png.size();) {
    uint32_t len = get_length(&png[off]);
    // n++ runs only for ID chunks and yields 0 for the first, which keeps its name. The stored CRC
    // is left as it was.
    if (png[off + 4] == 'I' && png[off + 5] == 'D' && n++) png[off + 6] = 'x';
    off += 12 + len;
  }
  ASSERT_GT(n, 2);
  // Rows of 120 bytes are a multiple of 8, so the output has no padding and compares whole.
  Decode r(png, true, 30 * 4 * 20);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(std::vector<uint8_t>(r.out.p, r.out.p + r.out.size), ref);
}

}  // namespace
