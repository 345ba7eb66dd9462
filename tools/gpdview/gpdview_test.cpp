// The host program decodes a GIF file into a PPM a person can look at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gif_fixtures.h"

using namespace gpdtest;

// Runs the built program as a shell command on a generated interlaced GIF and compares each pixel
// of the resulting PPM with the canvas that reference() computes from the same bytes.
TEST(Gpdview, DecodesAGifFileIntoAPpm) {
  GifPicture s;
  s.sw = 45;
  s.sh = 31;
  s.global = palette(64, 21);
  s.bg = 3;
  GifFrame f;
  // The frame covers columns 4 to 36 and rows 6 to 25 of the 45x31 canvas, so the area around it
  // is compared too.
  f.left = 4;
  f.top = 6;
  f.w = 33;
  f.h = 20;
  f.interlace = true;
  f.pixels = pattern(33, 20, 64, 8, 50);
  s.frames.push_back(f);
  std::vector<uint8_t> gif = write_gif(s);
  Reference ref = reference(gif, 0, 0, 45, 31);

  char dir[] = "/tmp/gpdview-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/in.gif", out = std::string(dir) + "/out.ppm";
  {
    // The inner scope closes the stream, so the file is complete before the program reads it.
    std::ofstream o(in, std::ios::binary);
    o.write(reinterpret_cast<const char *>(gif.data()), std::streamsize(gif.size()));
  }
  std::string cmd = std::string(GPDVIEW) + " " + in + " " + out + " > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream p(out, std::ios::binary);
  std::string magic;
  unsigned w = 0, h = 0, maxv = 0;
  p >> magic >> w >> h >> maxv;
  // Consumes the single whitespace byte after 255; left in place, it would shift every sample by
  // one.
  p.get();
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(w, 45u);
  ASSERT_EQ(h, 31u);
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  p.read(reinterpret_cast<char *>(rgb.data()), std::streamsize(rgb.size()));
  ASSERT_TRUE(p.good());
  for (size_t i = 0; i < size_t(w) * h; i++) {
    // PPM carries no alpha, so full opacity is filled in: 10, 20, 30 becomes 0xFF0A141E.
    uint32_t px = 0xFF000000u | uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    ASSERT_EQ(px, ref.after.back()[i]) << "pixel " << i;
  }
  EXPECT_NE(std::system(("rm -rf " + std::string(dir)).c_str()), -1);
}
