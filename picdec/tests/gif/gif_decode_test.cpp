// GIF decoding end to end: picdec drives the decoder block model and the
// canvas is compared with giflib's decode of the same stream.
#include <gtest/gtest.h>

#include <cstdio>

#include "gif_fixtures.h"
// Each fixture picture is encoded in memory, decoded once by giflib into reference canvases and
// once by picdec through the block model, and the two results are compared. cases() supplies the
// pictures, and GifDecode runs two tests on each of them. The first compares every canvas pixel in
// ARGB8888 and also covers frame-by-frame decoding. The second goes through the three 16-bit
// formats and checks the background and the last frame's own pixels. Inside a test the Harness
// must exist before any buffer is allocated, and the input source must be accepted before a decode
// call.
extern "C" void rgb2yuv(int32_t r, int32_t g, int32_t b, uint8_t *y, uint8_t *u, uint8_t *v);
#include "gpd_harness.h"

using namespace gpdtest;

namespace {

// One parameter of the suite. roi is read only when mode is GPD_MODE_ROI, and gifmode 1 leads to
// the frame-by-frame checks only if the picture also has its netscape flag set.
struct Case {
  const char *name;
  GifPicture pic;
  uint32_t mode;  // GPD_MODE_DECODE or GPD_MODE_ROI
  GPD_Roi roi;
  int gifmode;
};

// Leaves the control block, transparency, disposal, interlace and local table at their defaults,
// so a case sets just the property it is about. colours must not exceed the size of the table the
// frame will use.
GifFrame frame(int l, int t, int w, int h, int colours, uint32_t seed, int noise = 30) {
  GifFrame f;
  f.left = l;
  f.top = t;
  f.w = w;
  f.h = h;
  f.pixels = pattern(w, h, colours, seed, noise);
  return f;
}

// Table sizes are powers of two, because the test compares 1 << bpp with the size of the global
// table.
std::vector<Case> cases() {
  std::vector<Case> v;
  {
    Case c{"still", {}, GPD_MODE_DECODE, {}, 0};
    c.pic.sw = 64; c.pic.sh = 48; c.pic.global = palette(256, 1); c.pic.bg = 5;
    c.pic.frames.push_back(frame(0, 0, 64, 48, 256, 7, 60));
    v.push_back(c);
  }
  {
    Case c{"large_noisy", {}, GPD_MODE_DECODE, {}, 0};
    c.pic.sw = 203; c.pic.sh = 131; c.pic.global = palette(256, 2); c.pic.bg = 0;
    // Noise 100 disturbs every pixel. The odd width matters too: 203 * 4 = 812 bytes are rounded
    // up to a pitch of 816, so rows carry padding.
    c.pic.frames.push_back(frame(0, 0, 203, 131, 256, 11, 100));
    v.push_back(c);
  }
  {
    Case c{"two_colours", {}, GPD_MODE_DECODE, {}, 0};
    c.pic.sw = 17; c.pic.sh = 9; c.pic.global = {0x000000, 0xFFFFFF}; c.pic.bg = 1;
    c.pic.frames.push_back(frame(0, 0, 17, 9, 2, 3, 50));
    v.push_back(c);
  }
  {
    Case c{"interlaced", {}, GPD_MODE_DECODE, {}, 0};
    c.pic.sw = 37; c.pic.sh = 29; c.pic.global = palette(16, 3); c.pic.bg = 2;
    GifFrame f = frame(0, 0, 37, 29, 16, 5);
    f.interlace = true;
    c.pic.frames.push_back(f);
    v.push_back(c);
  }
  {
    Case c{"transparent", {}, GPD_MODE_DECODE, {}, 0};
    c.pic.sw = 40; c.pic.sh = 30; c.pic.global = palette(8, 4); c.pic.bg = 1;
    c.pic.frames.push_back(frame(0, 0, 40, 30, 8, 9));
    GifFrame f = frame(5, 5, 30, 20, 8, 13, 80);
    f.gce = true;
    // Pixels with index 3 must let the first frame show through.
    f.trans = 3;
    c.pic.frames.push_back(f);
    v.push_back(c);
  }
  {
    Case c{"frame_offset", {}, GPD_MODE_DECODE, {}, 0};
    c.pic.sw = 80; c.pic.sh = 60; c.pic.global = palette(32, 5); c.pic.bg = 3;
    // The frame covers only part of the screen, so the rest has to come out as background entry 3.
    c.pic.frames.push_back(frame(10, 20, 30, 20, 32, 17));
    v.push_back(c);
  }
  {
    Case c{"local_table", {}, GPD_MODE_DECODE, {}, 0};
    c.pic.sw = 50; c.pic.sh = 40; c.pic.global = palette(4, 6); c.pic.bg = 0;
    c.pic.frames.push_back(frame(0, 0, 50, 40, 4, 19));
    GifFrame f = frame(7, 3, 33, 21, 8, 23);
    // Index values 4 to 7 exist only in this local table, as the global one has 4 entries.
    f.local = palette(8, 77);
    c.pic.frames.push_back(f);
    v.push_back(c);
  }
  {
    Case c{"disposal2", {}, GPD_MODE_DECODE, {}, 0};
    c.pic.sw = 48; c.pic.sh = 32; c.pic.global = palette(16, 7); c.pic.bg = 4;
    c.pic.frames.push_back(frame(0, 0, 48, 32, 16, 29));
    GifFrame f = frame(8, 8, 16, 12, 16, 31);
    f.gce = true;
    // The refill happens before this frame is drawn, so nothing of the first frame may remain
    // around the 16 x 12 rectangle.
    f.disposal = 2;
    c.pic.frames.push_back(f);
    v.push_back(c);
  }
  {
    Case c{"no_global_table", {}, GPD_MODE_DECODE, {}, 0};
    // With no global table there is no background entry, and the reference falls back to opaque
    // black.
    c.pic.sw = 20; c.pic.sh = 20; c.pic.bg = 0;
    GifFrame f = frame(0, 0, 20, 20, 16, 37);
    f.local = palette(16, 5);
    c.pic.frames.push_back(f);
    v.push_back(c);
  }
  {
    Case c{"background_index_past_table", {}, GPD_MODE_DECODE, {}, 0};
    // Index 8 is the first one past an 8-entry table, which also gives opaque black.
    c.pic.sw = 30; c.pic.sh = 30; c.pic.global = palette(8, 8); c.pic.bg = 8;
    c.pic.frames.push_back(frame(5, 5, 10, 10, 8, 41));
    v.push_back(c);
  }
  {
    Case c{"region", {}, GPD_MODE_ROI, {16, 16, 32, 32}, 0};
    c.pic.sw = 64; c.pic.sh = 64; c.pic.global = palette(64, 9); c.pic.bg = 1;
    c.pic.frames.push_back(frame(0, 0, 64, 64, 64, 43));
    v.push_back(c);
  }
  {
    Case c{"frame_partly_outside_region", {}, GPD_MODE_ROI, {0, 0, 50, 50}, 0};
    c.pic.sw = 64; c.pic.sh = 64; c.pic.global = palette(16, 10); c.pic.bg = 2;
    c.pic.frames.push_back(frame(0, 0, 64, 64, 16, 47));
    // Columns 40 to 59 and rows 35 to 59 against a 50 x 50 region: only the frame's top left 10 x
    // 15 pixels are visible.
    c.pic.frames.push_back(frame(40, 35, 20, 25, 16, 53));
    v.push_back(c);
  }
  {
    Case c{"frame_outside_region", {}, GPD_MODE_ROI, {0, 0, 20, 20}, 0};
    c.pic.sw = 64; c.pic.sh = 64; c.pic.global = palette(16, 11); c.pic.bg = 6;
    // This frame lies wholly outside the 20 x 20 region and must leave no trace, while the next
    // one lies wholly inside.
    c.pic.frames.push_back(frame(30, 30, 20, 20, 16, 59));
    c.pic.frames.push_back(frame(2, 3, 10, 10, 16, 61));
    v.push_back(c);
  }
  {
    // The region starts at row 13, so the first visible row is not one from the first interlace
    // pass.
    Case c{"interlaced_region", {}, GPD_MODE_ROI, {5, 13, 40, 30}, 0};
    c.pic.sw = 60; c.pic.sh = 60; c.pic.global = palette(32, 12); c.pic.bg = 0;
    GifFrame f = frame(0, 0, 60, 60, 32, 67);
    f.interlace = true;
    c.pic.frames.push_back(f);
    v.push_back(c);
  }
  {
    // Mode 0 on an animated picture: a single decode call has to composite all three frames and
    // report the last delay, 30.
    Case c{"animated_all_frames", {}, GPD_MODE_DECODE, {}, 0};
    c.pic.sw = 32; c.pic.sh = 24; c.pic.global = palette(16, 13); c.pic.bg = 0; c.pic.netscape = true;
    for (int i = 0; i < 3; i++) {
      GifFrame f = frame(i * 4, i * 2, 20, 16, 16, 71 + i);
      f.gce = true;
      f.delay = 10 * (i + 1);
      c.pic.frames.push_back(f);
    }
    v.push_back(c);
  }
  {
    Case c{"animated_frame_by_frame", {}, GPD_MODE_DECODE, {}, 1};
    c.pic.sw = 32; c.pic.sh = 24; c.pic.global = palette(16, 14); c.pic.bg = 2; c.pic.netscape = true;
    for (int i = 0; i < 4; i++) {
      GifFrame f = frame(i * 3, i * 2, 20, 16, 16, 81 + i);
      f.gce = true;
      // Delays of 5, 12, 19 and 26 differ from each other, so a duration left from another frame
      // is noticed.
      f.delay = 5 + 7 * i;
      f.trans = i == 2 ? 1 : -1;
      f.disposal = i == 3 ? 2 : 1;
      c.pic.frames.push_back(f);
    }
    v.push_back(c);
  }
  {
    Case c{"animated_interlaced_frame_by_frame", {}, GPD_MODE_DECODE, {}, 1};
    c.pic.sw = 32; c.pic.sh = 24; c.pic.global = palette(16, 15); c.pic.bg = 3; c.pic.netscape = true;
    for (int i = 0; i < 3; i++) {
      GifFrame f = frame(i * 5, i * 3, 16, 12, 16, 91 + i);
      f.gce = true;
      f.delay = 3 + i;
      f.interlace = i == 1;
      // The last frame switches to its own table after two frames that use the global one.
      f.local = i == 2 ? palette(16, 99) : std::vector<uint32_t>();
      c.pic.frames.push_back(f);
    }
    v.push_back(c);
  }
  return v;
}

// Drops the padding at the end of each row, so the result can be compared with a reference canvas
// as a whole. For a width of 17, 68 bytes are copied from every 72.
std::vector<uint32_t> read_canvas(const PhysBuf &out, uint32_t w, uint32_t h) {
  std::vector<uint32_t> c(size_t(w) * h);
  uint32_t P = pitch_of(w, 4);
  for (uint32_t y = 0; y < h; y++) std::memcpy(&c[size_t(y) * w], out.p + size_t(y) * P, size_t(w) * 4);
  return c;
}

// Region (x0, y0, w, h) of the case's canvas.
void region_of(const Case &c, int *x0, int *y0, int *w, int *h) {
  // A full decode covers the logical screen, which can be larger than any frame in it.
  if (c.mode == GPD_MODE_ROI) {
    *x0 = int(c.roi.hstart); *y0 = int(c.roi.vstart); *w = int(c.roi.width); *h = int(c.roi.height);
  } else {
    *x0 = 0; *y0 = 0; *w = c.pic.sw; *h = c.pic.sh;
  }
}

int32_t decode(const Case &c, const PhysBuf &out, uint32_t format) {
  // A local copy keeps the shared test parameter out of the call's reach.
  GPD_Roi roi = c.roi;
  return c.mode == GPD_MODE_ROI ? KApi_GPD_OutputDecodeROI(out.pa, format, out.size, &roi)
                                : KApi_GPD_OutputDecode(out.pa, format, out.size);
}

// Leaves room for two pictures at the 4-byte pitch, plus 8 spare rows each and 256 bytes. A 17 x 9
// canvas gets 2 * 72 * 17 + 256 = 2704 bytes, and the 16-bit formats need less.
uint32_t out_size(int w, int h) { return 2 * pitch_of(uint32_t(w), 4) * uint32_t(h + 8) + 256; }

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class GifDecode : public ::testing::TestWithParam<Case> {};

TEST_P(GifDecode, Argb8888MatchesGiflib) {
  const Case &c = GetParam();
  Harness h;
  KApi_GPD_SetGIFMode(c.gifmode);
  std::vector<uint8_t> gif = write_gif(c.pic);
  int x0, y0, w, hh;
  region_of(c, &x0, &y0, &w, &hh);
  Reference ref = reference(gif, x0, y0, w, hh);

  PhysBuf in = h.input(gif);
  // info is handed over only here, yet its status is checked after later decode calls, so it has
  // to stay alive until the last of them.
  GPD_PicInfo info{};
  ASSERT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
  EXPECT_EQ(info.width, uint32_t(c.pic.sw));
  EXPECT_EQ(info.height, uint32_t(c.pic.sh));
  EXPECT_EQ(info.interlace, c.pic.frames[0].interlace ? 1 : 0);
  EXPECT_EQ(info.animated, c.pic.netscape ? 1 : 0);
  if (!c.pic.global.empty()) {
    // A table of 256 entries must give bpp 8, and one of 2 entries bpp 1.
    EXPECT_EQ(1u << info.bpp, c.pic.global.size());
  }

  PhysBuf out = h.output(out_size(w, hh));
  int32_t st = decode(c, out, GPD_OUT_ARGB8888);
  if (c.gifmode && c.pic.netscape) {
    // One frame per call: 2 for each frame, then 0 at the terminator.
    for (size_t i = 0; i < c.pic.frames.size(); i++) {
      ASSERT_EQ(st, 2) << "frame " << i << "\n" << h.violations();
      EXPECT_EQ(info.status, 2);
      EXPECT_EQ(KApi_GPD_GetDuration(), c.pic.frames[i].delay);
      EXPECT_EQ(read_canvas(out, uint32_t(w), uint32_t(hh)), ref.after[i]) << "frame " << i;
      // Fetches the next frame for the following round. With four frames the fourth of these calls
      // meets the terminator and returns 0, which is checked after the loop.
      st = KApi_GPD_OutputDecodeMGIF(out.pa, GPD_OUT_ARGB8888, out.size);
    }
    EXPECT_EQ(st, 0);
    EXPECT_EQ(info.status, 0);
    // Nothing follows the terminator.
    EXPECT_EQ(KApi_GPD_OutputDecodeMGIF(out.pa, GPD_OUT_ARGB8888, out.size), -1);
  } else {
    ASSERT_EQ(st, 0) << h.violations();
    EXPECT_EQ(read_canvas(out, uint32_t(w), uint32_t(hh)), ref.after.back());
    // Without a control block in the last frame the test makes no demand on the duration.
    if (c.pic.frames.back().gce) {
      EXPECT_EQ(KApi_GPD_GetDuration(), c.pic.frames.back().delay);
    }
  }
  EXPECT_TRUE(Harness::guards_intact(out));
  EXPECT_EQ(h.violations(), "");
}

// Background and frame geometry in the 16-bit formats.
TEST_P(GifDecode, OtherFormatsKeepGeometryAndBackground) {
  const Case &c = GetParam();
  if (c.gifmode) GTEST_SKIP() << "frame by frame is covered in ARGB8888";
  int x0, y0, w, hh;
  region_of(c, &x0, &y0, &w, &hh);
  std::vector<uint8_t> gif = write_gif(c.pic);
  Reference ref = reference(gif, x0, y0, w, hh);
  // Canvas pixels that no frame covers.
  std::vector<bool> covered(size_t(w) * hh, false);
  // Marks pixels under any frame's rectangle, transparent ones included, so what stays unmarked
  // must be pure background.
  for (const GifFrame &f : c.pic.frames)
    for (int y = 0; y < f.h; y++)
      for (int x = 0; x < f.w; x++) {
        // Screen position minus region origin gives the canvas position; parts of a frame outside
        // the region are skipped.
        int cx = f.left + x - x0, cy = f.top + y - y0;
        if (cx >= 0 && cy >= 0 && cx < w && cy < hh) covered[size_t(cy) * w + cx] = true;
      }
  uint32_t bg = ref.background;
  int br = (bg >> 16) & 0xFF, bgc = (bg >> 8) & 0xFF, bb = bg & 0xFF;
  uint8_t y, u, v;
  rgb2yuv(br, bgc, bb, &y, &u, &v);
  // Format 2 is checked as RGB565. Formats 1 and 3 hold luma in the first byte and alternating
  // chroma in the second, with U first in format 1 and V first in format 3.
  for (uint32_t format : {1u, 2u, 3u}) {
    SCOPED_TRACE("format " + std::to_string(format));
    Harness h;
    PhysBuf in = h.input(gif);
    GPD_PicInfo info{};
    ASSERT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
    PhysBuf out = h.output(out_size(w, hh));
    ASSERT_EQ(decode(c, out, format), 0) << h.violations();
    uint32_t P = pitch_of(uint32_t(w), 2);
    const GifFrame &last = c.pic.frames.back();
    for (int cy = 0; cy < hh; cy++)
      for (int cx = 0; cx < w; cx++) {
        const uint8_t *px = out.p + size_t(cy) * P + size_t(cx) * 2;
        if (!covered[size_t(cy) * w + cx]) {
          if (format == 2) {
            // Keeps the top 5, 6 and 5 bits: a background of 0xFF8040 becomes 0xFC08.
            uint16_t want = uint16_t((br & 0xF8) << 8 | (bgc & 0xFC) << 3 | bb >> 3);
            ASSERT_EQ(px[0] | px[1] << 8, want) << cx << "," << cy;
          } else {
            ASSERT_EQ(px[0], y) << cx << "," << cy;
            uint8_t chroma = (cx & 1) ? (format == 1 ? v : u) : (format == 1 ? u : v);
            ASSERT_EQ(px[1], chroma) << cx << "," << cy;
          }
          continue;
        }
        // Inside the last frame: its colours in the output format.
        int fx = cx + x0 - last.left, fy = cy + y0 - last.top;
        // Pixels that only earlier frames cover are not compared in these formats.
        if (fx < 0 || fy < 0 || fx >= last.w || fy >= last.h) continue;
        uint32_t rgb = ref.after.back()[size_t(cy) * w + cx];
        // A transparent pixel shows what lies below, so its value is not a colour of this frame.
        if (last.trans >= 0 && last.pixels[size_t(fy) * last.w + fx] == last.trans) continue;
        int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        if (format == 2) {
          uint16_t want = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
          ASSERT_EQ(px[0] | px[1] << 8, want) << cx << "," << cy;
        } else {
          // Integer BT.601 luma in the 16 to 235 range: white gives (56228 >> 8) + 16 = 235. The
          // comparison allows a difference of 2, and chroma is not checked here.
          int want = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
          ASSERT_NEAR(px[0], want, 2) << cx << "," << cy;
        }
      }
    EXPECT_TRUE(Harness::guards_intact(out));
    EXPECT_EQ(h.violations(), "");
  }
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, GifDecode, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
