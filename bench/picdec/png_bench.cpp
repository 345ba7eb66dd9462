// Decodes a set of PNG pictures through picdec and the decoder block model
// and reports, per picture, picdec's own time (everything outside the
// model's engines and the waits on the block), the model's engine time, the
// register and port traffic, and libpng's decode time for the same picture.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "gpd_api.h"
#include "gpdmodel.h"
#include "kvos.h"
#include "gpd_png.h"
#include "png_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time as fractional milliseconds, so runs well under 1 ms keep their precision in the
// subtractions made in main.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Cost of one register access through the OS layer stand-in into the model
// (the model's side of every access), measured with the block idle.
void access_cost(double *read_ns, double *write_ns) {
  // Repeats the block setup of fresh_decoder without starting a decoder, so the loops time nothing
  // but accesses. Milliseconds times 1e6 over n gives nanoseconds per access: 10 ms for 2,000,000
  // reads is 5 ns.
  gpdmodel::Block &m = gpdmodel::Block::instance();
  kvos_free_all();
  kvos_reset();
  m.power_on();
  m.install();
  uint32_t reg = kvos_window_base() + gpdmodel::kBankOffset + 4 * 0x70;  // a spare register
  const int n = 2000000;
  // Volatile, so the compiler must perform the store for each value read; loop overhead is part of
  // the measured cost.
  volatile uint32_t sink = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < n; i++) sink = sink + KvOS_ReadReg32(reg);
  *read_ns = ms_since(t0) * 1e6 / n;
  t0 = Clock::now();
  for (int i = 0; i < n; i++) KvOS_WriteReg32(reg, uint32_t(i) & 0xFFFF);
  *write_ns = ms_since(t0) * 1e6 / n;
  m.uninstall();
}

// Label of the printed row and the settings its PNG is encoded from.
struct Pic {
  std::string name;
  pngfix::Picture s;
};

}  // namespace

int main(int argc, char **argv) {
  int reps = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<Pic> pics;
  auto add = [&](const char *name, uint32_t w, uint32_t h, int ct, bool il, bool smooth) {
    Pic p;
    p.name = name;
    p.s.width = w, p.s.height = h, p.s.color_type = ct, p.s.interlace = il, p.s.smooth = smooth;
    pics.push_back(p);
  };
  add("rgb 256x256 noise", 256, 256, 2, false, false);
  add("rgba 1024x1024 smooth", 1024, 1024, 6, false, true);
  add("rgb 1024x1024 noise", 1024, 1024, 2, false, false);
  add("rgba 1024x1024 adam7", 1024, 1024, 6, true, true);
  add("rgb 2048x1536 smooth", 2048, 1536, 2, false, true);
  add("rgb 1280x960 photo-like", 1280, 960, 2, false, true);
  // The add helper has no parameter for noise bits, so they are set on the picture just pushed;
  // this line must directly follow its add call.
  pics.back().s.noise_bits = 6;

  double rd_ns = 0, wr_ns = 0;
  access_cost(&rd_ns, &wr_ns);
  std::printf("register access through the stand-in: read %.1f ns, write %.1f ns\n", rd_ns, wr_ns);

  gpdmodel::Block &m = gpdmodel::Block::instance();
  std::printf("%-24s %7s %6s %9s %9s %9s %9s %8s %8s %7s %8s %8s\n", "picture", "png KB", "blocks", "picdec ms",
              "excl.acc", "model ms", "libpng ms", "reg rd", "reg wr", "port rd", "picdec %", "excl.acc");
  for (const Pic &p : pics) {
    auto png = pngfix::encode(p.s);
    double lib_ms = 1e30, own_ms = 1e30, model_ms = 0;
    uint64_t rd = 0, wr = 0, port = 0;
    for (int r = 0; r < reps; r++) {
      auto t0 = Clock::now();
      auto ref = pngfix::reference(png);
      lib_ms = std::min(lib_ms, ms_since(t0));
      if (ref.empty()) return 1;
    }
    for (int r = 0; r < reps; r++) {
      // Starts by freeing all earlier OS layer allocations, so the output buffer has to be
      // allocated after it, again in each repetition.
      const uint32_t in_pa = benchsetup::fresh_decoder(m, png);
      uint32_t out_pa = 0;
      uint32_t out_size = p.s.width * 4 * p.s.height;
      if (!kvos_alloc(out_size, 0, &out_pa)) return 1;
      GPD_PicInfo pic{};
      if (KApi_GPD_InputSource(&pic, in_pa, uint32_t(png.size())) != 0) return 1;
      // Reset after the input call, so the counters, like the clock and the delay baseline below,
      // cover the output decode alone.
      m.stats() = gpdmodel::Stats();
      uint64_t d0 = kvos_delay_total_us();
      auto t0 = Clock::now();
      int32_t rc = KApi_GPD_OutputDecode(out_pa, GPD_OUT_ARGB8888, out_size);
      double total = ms_since(t0);
      if (rc != 0) {
        std::fprintf(stderr, "%s: decode failed\n", p.name.c_str());
        return 1;
      }
      double engine = m.stats().engine_ns / 1e6;
      double waits = (kvos_delay_total_us() - d0) / 1e3;
      double own = total - engine - waits;
      // The fastest repetition wins, and its engine time and access counts are taken with it, so
      // the subtraction below combines figures of one and the same run.
      if (own < own_ms) {
        own_ms = own;
        model_ms = engine;
        rd = m.stats().reg_reads;
        wr = m.stats().reg_writes;
        port = m.stats().port_reads;
      }
      m.uninstall();
    }
    // Removes the estimated cost of the accesses: 10,000 reads at 5 ns take 0.05 ms off own_ms.
    // The per-access cost is an average from a separate loop, so the difference can fall below
    // zero and is then held at 0.
    double excl = own_ms - (double(rd + port) * rd_ns + double(wr) * wr_ns) / 1e6;
    if (excl < 0) excl = 0;
    // Both percentages are relative to libpng's best time: 2 ms of own time against 8 ms prints
    // 25%.
    std::printf("%-24s %7.1f %6u %9.3f %9.3f %9.3f %9.3f %8llu %8llu %7llu %7.2f%% %7.2f%%\n", p.name.c_str(),
                png.size() / 1024.0, blk_cnt, own_ms, excl, model_ms, lib_ms, (unsigned long long)rd,
                (unsigned long long)wr, (unsigned long long)port, 100.0 * own_ms / lib_ms, 100.0 * excl / lib_ms);
  }
  return 0;
}
