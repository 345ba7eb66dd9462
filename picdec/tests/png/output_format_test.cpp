// Output formats across the library's layers: the bytes of each format, and
// a value that is no format.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpd_api.h"
#include "gpd_gif.h"
#include "kvos.h"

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

}  // namespace
