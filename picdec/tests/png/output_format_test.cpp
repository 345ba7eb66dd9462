// Output formats across the library's layers: the bytes of each format, and
// a value that is no format.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpd_api.h"
#include "gpd_gif.h"
#include "gpd_harness.h"
#include "kvos.h"
#include "png_fixtures.h"

using gpdtest::Harness;
using gpdtest::PhysBuf;

namespace {

// The GIF background fill writes one solid colour in each format's layout:
// width pixels in row 0, the same bytes in every row at the pitch, nothing
// in the padding.
TEST(OutputFormat, BackgroundFillInEveryFormat) {
  const uint8_t colours[] = {0, 0, 0, 200, 100, 50};
  GPD_ColorMapObject map{2, 1, colours};
  GPD_GifFileRec file;
  std::memset(&file, 0, sizeof file);
  file.SColorMap = &map;
  file.SBackGroundColor = 1;
  uint8_t y, u, v;
  rgb2yuv(200, 100, 50, &y, &u, &v);
  struct Case {
    uint32_t format;
    std::vector<uint8_t> row;  // 3 pixels
  } cases[] = {
      {GPD_OUT_ARGB8888, {50, 100, 200, 0xFF, 50, 100, 200, 0xFF, 50, 100, 200, 0xFF}},
      {GPD_OUT_YUYV, {y, u, y, v, y, u}},
      {GPD_OUT_RGB565, {0x26, 0xCB, 0x26, 0xCB, 0x26, 0xCB}},
      {GPD_OUT_YVYU, {y, v, y, u, y, v}},
      {GPD_OUT_Y8, {y, y, y}},
      {GPD_OUT_YA88, {y, 0xFF, y, 0xFF, y, 0xFF}},
      {6, {}},
      {0xFFFFFFFFu, {}},
  };
  const uint32_t pitch = 16, height = 2, size = pitch * (height + 1);
  uint32_t pa = 0;
  uint8_t *canvas = static_cast<uint8_t *>(kvos_alloc(size, 0, &pa));
  ASSERT_NE(canvas, nullptr);
  for (const Case &c : cases) {
    std::memset(canvas, 0xEE, size);
    std::vector<uint8_t> want(size, 0xEE);
    for (uint32_t k = 0; k < height; k++) std::copy(c.row.begin(), c.row.end(), want.begin() + k * pitch);
    FillBkColor(&file, uint32_t(reinterpret_cast<uintptr_t>(canvas)), c.format, 3, height, pitch);
    EXPECT_EQ(std::vector<uint8_t>(canvas, canvas + size), want) << "format " << c.format;
  }
}

// A GIF of one pixel; with `frames` set, an animated GIF of that many.
std::vector<uint8_t> tiny_gif(int frames = 0) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};
  const uint8_t netscape[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  const uint8_t control[] = {0x21, 0xF9, 4, 0, 10, 0, 0, 0};
  const uint8_t image[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
  if (frames) g.insert(g.end(), std::begin(netscape), std::end(netscape));
  for (int i = 0; i < (frames ? frames : 1); i++) {
    g.insert(g.end(), std::begin(control), std::end(control));
    g.insert(g.end(), std::begin(image), std::end(image));
  }
  g.push_back(0x3B);
  return g;
}

enum Call { kDecode, kRoi, kNextFrame };

int32_t decode(Call call, const PhysBuf &out, uint32_t format) {
  GPD_Roi roi{0, 0, 1, 1};
  switch (call) {
    case kDecode: return KApi_GPD_OutputDecode(out.pa, format, out.size);
    case kRoi: return KApi_GPD_OutputDecodeROI(out.pa, format, out.size, &roi);
    case kNextFrame: break;
  }
  return KApi_GPD_OutputDecodeMGIF(out.pa, format, out.size);
}

// A value that is no output format is refused by every decode call of both
// paths alike: -1 and status -1, the rest of the record, the output buffer
// and the picture as they were, so that the same call with a format goes on
// as if the refused one had not been made.
TEST(OutputFormat, UnknownFormatRefusedByEveryDecodeCall) {
  struct Case {
    const char *name;
    std::vector<uint8_t> picture;
    Call call;
    int32_t after;  // result of the same call in ARGB8888 after the refusals
  } cases[] = {
      {"gif whole", tiny_gif(), kDecode, 0},
      {"gif region", tiny_gif(), kRoi, 0},
      {"gif next frame", tiny_gif(2), kNextFrame, 2},
      {"png whole", pngfix::encode(pngfix::Picture{}), kDecode, 0},
      {"png region", pngfix::encode(pngfix::Picture{}), kRoi, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KApi_GPD_SetGIFMode(c.call == kNextFrame ? 1 : 0);
    Harness h;
    PhysBuf in = h.input(c.picture);
    GPD_PicInfo info{};
    ASSERT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
    PhysBuf out = h.output(4096);
    if (c.call == kNextFrame) {
      ASSERT_EQ(KApi_GPD_OutputDecode(out.pa, GPD_OUT_ARGB8888, out.size), 2) << h.violations();
    }
    const GPD_PicInfo before = info;
    const std::vector<uint8_t> canvas(out.p, out.p + out.size);
    for (uint32_t format : {6u, 7u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
      EXPECT_EQ(decode(c.call, out, format), -1) << "format " << format;
      EXPECT_EQ(info.status, -1);
      EXPECT_EQ(info.width, before.width);
      EXPECT_EQ(info.height, before.height);
      EXPECT_EQ(info.bpp, before.bpp);
      EXPECT_EQ(info.interlace, before.interlace);
      EXPECT_EQ(info.animated, before.animated);
      EXPECT_TRUE(std::equal(canvas.begin(), canvas.end(), out.p)) << "format " << format;
      EXPECT_TRUE(Harness::guards_intact(out));
    }
    EXPECT_EQ(decode(c.call, out, GPD_OUT_ARGB8888), c.after) << h.violations();
    EXPECT_EQ(info.status, c.after);
  }
  KApi_GPD_SetGIFMode(0);
}

}  // namespace
