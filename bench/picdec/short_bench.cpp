// Times short and cut pictures end to end through picdec and the decoder
// block model: each must fail within a few milliseconds whatever it
// declares. Reports, per case, the result, the wall-clock time of the input
// and decode calls and the part of it spent in the OS layer's waits.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "gif_fixtures.h"
#include "gpd_api.h"
#include "gpdmodel.h"
#include "kvos.h"
#include "png_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> cut(const std::vector<uint8_t> &v, size_t n) { return {v.begin(), v.begin() + long(n)}; }

std::vector<Case> cases() {
  std::vector<Case> v;
  // Screen 8 x 8 without a global table, image descriptor with a local
  // table of 256 entries, nothing after it: 23 bytes.
  std::vector<uint8_t> local = {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0, 0, 0,
                                0x2C, 0, 0, 0, 0, 8, 0, 8, 0, 0x87};
  v.push_back({"gif_23_bytes_local_256", local});
  gpdtest::GifPicture s;
  s.sw = 64, s.sh = 48, s.global = gpdtest::palette(64, 1), s.netscape = true;
  for (int i = 0; i < 3; i++) {
    gpdtest::GifFrame f;
    f.w = 64, f.h = 48, f.pixels = gpdtest::pattern(64, 48, 64, uint32_t(i), 30), f.interlace = i == 1;
    s.frames.push_back(f);
  }
  std::vector<uint8_t> gif = gpdtest::write_gif(s);
  v.push_back({"gif_cut_in_global_table", cut(gif, 40)});
  v.push_back({"gif_cut_in_frame_data", cut(gif, gif.size() / 3)});
  v.push_back({"gif_trailer_missing", cut(gif, gif.size() - 1)});
  pngfix::Picture p;
  p.width = 64, p.height = 48, p.idat_size = 256;
  std::vector<uint8_t> png = pngfix::encode(p);
  v.push_back({"png_cut_in_header", cut(png, 20)});
  v.push_back({"png_cut_in_image_data", cut(png, png.size() / 2)});
  // The first image-data chunk ends where the input ends.
  size_t off = 8;
  while (off + 8 <= png.size() && std::memcmp(&png[off + 4], "IDAT", 4) != 0)
    off += 12 + (size_t(png[off]) << 24 | size_t(png[off + 1]) << 16 | size_t(png[off + 2]) << 8 | png[off + 3]);
  off += 12 + (size_t(png[off]) << 24 | size_t(png[off + 1]) << 16 | size_t(png[off + 2]) << 8 | png[off + 3]);
  v.push_back({"png_cut_between_chunks", cut(png, off)});
  return v;
}

}  // namespace

int main() {
  std::printf("%-28s %6s %6s %10s %10s\n", "case", "bytes", "result", "call ms", "waits ms");
  gpdmodel::Block &m = gpdmodel::Block::instance();
  for (const Case &c : cases()) {
    double best = 1e9, waits = 0;
    int32_t rc = 0;
    for (int rep = 0; rep < 5; rep++) {
      const uint32_t in_pa = benchsetup::fresh_decoder(m, c.bytes);
      uint32_t out_pa = 0;
      const uint32_t out_size = 64 * 48 * 4 * 2 + 64;
      kvos_alloc(out_size, 0, &out_pa);
      GPD_PicInfo pic{};
      auto t0 = Clock::now();
      rc = KApi_GPD_InputSource(&pic, in_pa, uint32_t(c.bytes.size()));
      if (rc == 0) rc = KApi_GPD_OutputDecode(out_pa, GPD_OUT_ARGB8888, out_size);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (ms < best) {
        best = ms;
        waits = kvos_delay_total_us() / 1e3;
      }
      m.uninstall();
    }
    std::printf("%-28s %6zu %6d %10.3f %10.3f\n", c.name.c_str(), c.bytes.size(), rc, best, waits);
  }
  return 0;
}
