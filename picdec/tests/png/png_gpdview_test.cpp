// The host program gpdview decodes PNG files through picdec and the block
// model; its PPM and PNG output match libpng's decode of the input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "png_fixtures.h"

namespace {

// mkdtemp fills in the template in place, so it has to be a writable array. An empty string means
// failure.
std::string tmpdir() {
  char t[] = "/tmp/png_gpdview_XXXXXX";
  const char *d = mkdtemp(t);
  return d ? d : "";
}

// A file that cannot be opened gives an empty vector, which the size check in the test then
// catches.
std::vector<uint8_t> slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Returns the status from system(), zero only when the program ran and exited with 0. The shell
// splits args at spaces.
int gpdview(const std::string &args) { return std::system((std::string(GPDVIEW) + " " + args + " >/dev/null").c_str()); }

TEST(PngGpdview, WritesPpmAndPngMatchingLibpng) {
  std::string dir = tmpdir();
  ASSERT_FALSE(dir.empty());
  pngfix::Picture s;
  s.width = 29, s.height = 17, s.color_type = 3, s.depth = 4, s.interlace = true, s.trns_entries = 3;
  auto png = pngfix::encode(s);
  {
    std::ofstream f(dir + "/in.png", std::ios::binary);
    f.write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
  }
  auto ref = pngfix::reference(png);  // B, G, R, A
  ASSERT_EQ(gpdview(dir + "/in.png " + dir + "/out.ppm"), 0);
  auto ppm = slurp(dir + "/out.ppm");
  std::string head = "P6\n29 17\n255\n";
  ASSERT_GE(ppm.size(), head.size() + 29 * 17 * 3);
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + long(head.size())), head);
  // The reference is B, G, R, A and PPM is R, G, B, so channel c is at offset 2 - c: red at 2,
  // blue at 0. PPM carries no alpha.
  for (size_t i = 0; i < 29 * 17; i++)
    for (int c = 0; c < 3; c++) ASSERT_EQ(ppm[head.size() + i * 3 + c], ref[i * 4 + 2 - c]) << i;

  ASSERT_EQ(gpdview(dir + "/in.png " + dir + "/out.png"), 0);
  // Compares decoded pixels, alpha included, because two encoders may write different bytes for
  // one picture.
  auto back = pngfix::reference(slurp(dir + "/out.png"));
  EXPECT_EQ(back, ref);

  EXPECT_NE(gpdview(dir + "/missing.png " + dir + "/x.ppm"), 0);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
