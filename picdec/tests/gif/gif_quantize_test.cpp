// giflib's quantizer as the library carries it: called through libpicdec, it
// maps each pixel to a colour of its table. Its frames are stack-protected,
// so on ARM this also runs the library's own stack guard.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Rgb {
  uint8_t r, g, b;
};

extern "C" int QuantizeBuffer(unsigned width, unsigned height, int *colour_count, uint8_t *red,
                              uint8_t *green, uint8_t *blue, uint8_t *out, Rgb *table);

TEST(GiflibQuantizer, MapsEveryPixelToItsColour) {
  // Multiples of 8 survive the quantizer's five bits per primary exactly.
  const Rgb colours[] = {{0, 0, 0}, {248, 0, 0}, {0, 248, 0}, {8, 16, 240}};
  const unsigned w = 7, h = 5;
  std::vector<uint8_t> red, green, blue;
  for (unsigned i = 0; i < w * h; ++i) {
    const Rgb &c = colours[(i * 3 + i / w) % 4];
    red.push_back(c.r);
    green.push_back(c.g);
    blue.push_back(c.b);
  }
  std::vector<uint8_t> out(w * h, 0xEE);
  std::vector<Rgb> table(256);
  int count = 256;
  ASSERT_EQ(QuantizeBuffer(w, h, &count, red.data(), green.data(), blue.data(), out.data(), table.data()), 1);
  ASSERT_GE(count, 4);
  ASSERT_LE(count, 256);
  for (unsigned i = 0; i < w * h; ++i) {
    ASSERT_LT(out[i], count) << i;
    const Rgb &got = table[out[i]];
    EXPECT_EQ(got.r, red[i]) << i;
    EXPECT_EQ(got.g, green[i]) << i;
    EXPECT_EQ(got.b, blue[i]) << i;
  }
}

}  // namespace
