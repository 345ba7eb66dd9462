// Writes the fuzzer's seed inputs: libpng-written pictures of every colour
// type, interlaced or not, stored and fixed blocks, without their signature,
// each after a control byte.
#include <cstdio>
#include <string>

#include "png_fixtures.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int n = 0;
  struct {
    int ct, depth;
  } tds[] = {{0, 1}, {0, 4}, {0, 16}, {2, 8}, {2, 16}, {3, 2}, {3, 8}, {4, 8}, {6, 8}, {6, 16}};
  for (auto &t : tds) {
    for (int v = 0; v < 3; v++) {
      pngfix::Picture s;
      s.color_type = t.ct, s.depth = t.depth, s.interlace = v == 1, s.width = 9 + v * 5, s.height = 7 + v;
      s.idat_size = v == 2 ? 40 : 8192;
      s.level = v == 2 ? 0 : 6;
      s.strategy = v == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY;
      s.trns_entries = t.ct == 3 ? 2 : 0;
      s.trns_key = (t.ct == 0 || t.ct == 2) && v == 0;
      auto png = pngfix::encode(s);
      std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
      FILE *f = std::fopen(path.c_str(), "wb");
      if (!f) return 1;
      unsigned char ctl = static_cast<unsigned char>(n * 37);
      std::fwrite(&ctl, 1, 1, f);
      std::fwrite(png.data() + 8, 1, png.size() - 8, f);
      std::fclose(f);
    }
  }
  return 0;
}
