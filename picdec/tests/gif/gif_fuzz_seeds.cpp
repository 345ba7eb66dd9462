// Writes the GIF fuzzer's seed inputs: pictures written by giflib's encoder
// (still and animated, interlaced, local tables, transparency, disposal,
// frames off the origin), each after a control byte and without the "GIF"
// the target puts in front.
#include <cstdio>
#include <string>

#include "gif_fixtures.h"

using namespace gpdtest;

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  std::vector<GifPicture> pictures;
  for (int v = 0; v < 8; v++) {
    GifPicture s;
    s.sw = 5 + v * 7, s.sh = 3 + v * 5;
    s.global = v == 3 ? std::vector<uint32_t>{} : palette(2 << (v % 8), uint32_t(v));
    s.bg = v % 2;
    s.netscape = v >= 4;
    const int frames = v >= 4 ? 3 : 1;
    for (int i = 0; i < frames; i++) {
      GifFrame f;
      f.left = i, f.top = i * 2 % s.sh;
      f.w = s.sw - f.left, f.h = s.sh - f.top;
      f.interlace = (v + i) % 3 == 1;
      const bool local = v == 3 || (i == 1 && v % 2 == 0);
      if (local) f.local = palette(16, uint32_t(v + i));
      const int colours = local ? 16 : int(s.global.size());
      f.pixels = pattern(f.w, f.h, colours, uint32_t(v * 10 + i), 30);
      f.gce = v >= 2;
      f.disposal = i == 2 ? 2 : 1;
      f.delay = 5 + i;
      f.trans = (v + i) % 2 ? 1 : -1;
      s.frames.push_back(f);
    }
    pictures.push_back(s);
  }
  int n = 0;
  for (const GifPicture &s : pictures) {
    std::vector<uint8_t> gif = write_gif(s);
    for (unsigned char ctl : {0x00, 0x13, 0x81, 0x92}) {
      std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
      FILE *f = std::fopen(path.c_str(), "wb");
      if (!f) return 1;
      std::fwrite(&ctl, 1, 1, f);
      std::fwrite(gif.data() + 3, 1, gif.size() - 3, f);
      std::fclose(f);
    }
  }
  return 0;
}
