// GIF frames at the edges of what the block holds: the widest frame whose
// pitch fits its 15-bit field (units of 8 bytes: 65534 ARGB8888 pixels,
// any 16-bit width in 2-byte formats), compared with giflib, one past it
// refused; and empty frames, which decode to nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "gif_fixtures.h"
#include "gpd_harness.h"

using namespace gpdtest;

namespace {

GifPicture wide(int w, bool interlace) {
  GifPicture s;
  s.sw = w, s.sh = 2, s.global = palette(64, 7), s.bg = 1;
  GifFrame f;
  f.w = w, f.h = 2, f.interlace = interlace, f.pixels = pattern(w, 2, 64, 11, 20);
  s.frames.push_back(f);
  return s;
}

struct Result {
  int32_t rc = -99;
  GPD_PicInfo info{};
  std::vector<uint8_t> canvas;
  std::string violations;
};

Result decode(const std::vector<uint8_t> &gif, uint32_t fmt, uint32_t out_size, const GPD_Roi *roi = nullptr) {
  Result r;
  Harness h;
  PhysBuf in = h.input(gif);
  PhysBuf out = h.output(out_size);
  r.rc = KApi_GPD_InputSource(&r.info, in.pa, in.size);
  GPD_Roi region = roi ? *roi : GPD_Roi{};
  if (r.rc == 0)
    r.rc = roi ? KApi_GPD_OutputDecodeROI(out.pa, fmt, out.size, &region) : KApi_GPD_OutputDecode(out.pa, fmt, out.size);
  r.canvas.assign(out.p, out.p + out.size / 2);
  r.violations = h.violations();
  return r;
}

// Canvas rows of w pixels at x0 of the reference, in format fmt.
void expect_canvas(const Result &r, const std::vector<uint32_t> &ref, uint32_t ref_w, uint32_t x0, uint32_t w,
                   uint32_t h, uint32_t fmt, const std::string &what) {
  ASSERT_EQ(r.rc, 0) << what << "\n" << r.violations;
  EXPECT_EQ(r.info.status, 0) << what;
  EXPECT_EQ(r.violations, "") << what;
  const uint32_t P = pitch_of(w, fmt == 0 ? 4 : 2);
  std::vector<uint8_t> want(size_t(w) * 4 + 8);
  for (uint32_t y = 0; y < h; y++) {
    want.resize(gpdmodel::convert_row(&ref[size_t(y) * ref_w + x0], w, fmt, want.data()));
    if (std::memcmp(&r.canvas[size_t(y) * P], want.data(), want.size()) != 0) {
      ADD_FAILURE() << what << ": row " << y << " differs";
      return;
    }
  }
}

struct WidthCase {
  const char *name;
  uint32_t fmt;
  bool interlace;
  int width;  // largest that fits
};

const WidthCase kWidths[] = {
    {"argb8888", GPD_OUT_ARGB8888, false, 65534}, {"argb8888_interlaced", GPD_OUT_ARGB8888, true, 65534},
    {"yuyv", GPD_OUT_YUYV, false, 65535},         {"rgb565", GPD_OUT_RGB565, true, 65535},
    {"yvyu", GPD_OUT_YVYU, false, 65535},
};

// Cases print as their names.
void PrintTo(const WidthCase &c, std::ostream *os) { *os << c.name; }

class GifFieldLimit : public ::testing::TestWithParam<WidthCase> {};

TEST_P(GifFieldLimit, WidestFrameDecodesAndOnePastIsRefused) {
  const WidthCase &c = GetParam();
  const uint32_t out_size = 2 * pitch_of(65535, 4) * 9 + 64;
  std::vector<uint8_t> gif = write_gif(wide(c.width, c.interlace));
  Reference ref = reference(gif, 0, 0, c.width, 2);
  expect_canvas(decode(gif, c.fmt, out_size), ref.after[0], c.width, 0, c.width, 2, c.fmt, c.name);
  if (c.width == 65535) return;  // a GIF side has 16 bits
  Result r = decode(write_gif(wide(c.width + 1, c.interlace)), c.fmt, out_size);
  EXPECT_EQ(r.rc, -1) << c.name;
  EXPECT_EQ(r.info.status, -1) << c.name;
  EXPECT_EQ(r.violations, "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Widths, GifFieldLimit, ::testing::ValuesIn(kWidths),
                         [](const ::testing::TestParamInfo<WidthCase> &i) { return std::string(i.param.name); });

// In a region the frame's pitch is that of its part inside the region.
TEST(GifFieldLimitRoi, RegionWidthEndsAtTheArgbPitch) {
  std::vector<uint8_t> gif = write_gif(wide(65535, false));
  Reference ref = reference(gif, 0, 0, 65535, 2);
  const uint32_t out_size = 2 * pitch_of(65535, 4) * 9 + 64;
  GPD_Roi fits{1, 0, 65534, 2};
  expect_canvas(decode(gif, 0, out_size, &fits), ref.after[0], 65535, 1, 65534, 2, 0, "region 65534 wide");
  GPD_Roi past{0, 0, 65535, 2};
  Result r = decode(gif, 0, out_size, &past);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.info.status, -1);
}

// ---- empty frames ----

// Offsets of the image descriptors of a GIF.
std::vector<size_t> image_offsets(const std::vector<uint8_t> &g) {
  std::vector<size_t> out;
  size_t p = 13 + ((g[10] & 0x80) ? 3u << ((g[10] & 7) + 1) : 0);
  auto skip_sub_blocks = [&] {
    while (p < g.size() && g[p]) p += 1 + g[p];
    p++;
  };
  while (p < g.size() && g[p] != 0x3B) {
    if (g[p] == 0x21) {
      p += 2;
      skip_sub_blocks();
    } else {
      out.push_back(p);
      uint8_t packed = g[p + 9];
      p += 10 + ((packed & 0x80) ? 3u << ((packed & 7) + 1) : 0) + 1;  // with the code-size byte
      skip_sub_blocks();
    }
  }
  return out;
}

GifPicture three_frames() {
  GifPicture s;
  s.sw = 24, s.sh = 16, s.global = palette(16, 2), s.bg = 5, s.netscape = true;
  GifFrame a;
  a.w = 24, a.h = 16, a.pixels = pattern(24, 16, 16, 1, 30);
  GifFrame e;  // becomes empty: its width or height is patched to 0
  e.left = 3, e.top = 2, e.w = 2, e.h = 2, e.pixels = {1, 2, 3, 4};
  GifFrame c;
  c.left = 4, c.top = 6, c.w = 10, c.h = 7, c.interlace = true, c.pixels = pattern(10, 7, 16, 9, 50);
  s.frames = {a, e, c};
  return s;
}

// The middle frame with width (field 5) or height (field 7) 0.
std::vector<uint8_t> with_empty_frame(size_t field) {
  std::vector<uint8_t> gif = write_gif(three_frames());
  size_t at = image_offsets(gif).at(1) + field;
  gif[at] = gif[at + 1] = 0;
  return gif;
}

// The canvas giflib draws without the empty frame.
std::vector<uint32_t> canvas_without_it(int x0, int y0, int w, int h) {
  GifPicture s = three_frames();
  s.frames.erase(s.frames.begin() + 1);
  return reference(write_gif(s), x0, y0, w, h).after.back();
}

TEST(GifEmptyFrame, HeaderModeReportsThePicture) {
  GifPicture s = three_frames();
  s.frames.erase(s.frames.begin());  // the empty frame comes first
  for (size_t field : {size_t(5), size_t(7)}) {
    std::vector<uint8_t> gif = write_gif(s);
    size_t at = image_offsets(gif).at(0) + field;
    gif[at] = gif[at + 1] = 0;
    Harness h;
    PhysBuf in = h.input(gif);
    GPD_PicInfo info{};
    EXPECT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0) << field;
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.width, 24u);
    EXPECT_EQ(info.height, 16u);
  }
}

TEST(GifEmptyFrame, DecodesWithoutDrawing) {
  const uint32_t out_size = 2 * pitch_of(24, 4) * (16 + 7) + 64;
  for (size_t field : {size_t(5), size_t(7)}) {
    std::vector<uint8_t> gif = with_empty_frame(field);
    expect_canvas(decode(gif, 0, out_size), canvas_without_it(0, 0, 24, 16), 24, 0, 24, 16, 0,
                  "whole picture, field " + std::to_string(field));
    GPD_Roi region{2, 1, 16, 12};
    expect_canvas(decode(gif, 0, out_size, &region), canvas_without_it(2, 1, 16, 12), 16, 0, 16, 12, 0,
                  "region, field " + std::to_string(field));
  }
}

TEST(GifEmptyFrame, IsAFrameOfItsOwnFrameByFrame) {
  std::vector<uint8_t> gif = with_empty_frame(5);
  Harness h;
  PhysBuf in = h.input(gif);
  PhysBuf out = h.output(2 * pitch_of(24, 4) * 16 + 64);
  GPD_PicInfo info{};
  ASSERT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
  KApi_GPD_SetGIFMode(1);
  std::vector<int32_t> results = {KApi_GPD_OutputDecode(out.pa, 0, out.size)};
  while (results.back() == 2 && results.size() < 8) results.push_back(KApi_GPD_OutputDecodeMGIF(out.pa, 0, out.size));
  KApi_GPD_SetGIFMode(0);
  // Frames 1, 2 (empty) and 3 stop with 2 each; the trailer ends with 0.
  EXPECT_EQ(results, (std::vector<int32_t>{2, 2, 2, 0}));
  Result r;
  r.rc = results.back();
  r.info = info;
  r.canvas.assign(out.p, out.p + out.size / 2);
  expect_canvas(r, canvas_without_it(0, 0, 24, 16), 24, 0, 24, 16, 0, "frame by frame");
}

}  // namespace
