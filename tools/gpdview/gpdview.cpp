// gpdview: decodes a GIF or PNG file through libpicdec.so and the decoder
// block model into a PPM or PNG file.
//
//   gpdview [--roi x,y,w,h] input.gif|input.png output.ppm|output.png
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpd_api.h"
#include "gpdmodel.h"
#include "kvos.h"

namespace {

// Takes one picture from file to file: the input is copied into simulated memory, decoded there by
// the library into 32-bit pixels, reordered to R, G, B, A and written in the format the output
// name asks for. Memory from kvos_alloc has two addresses, a pointer for this program and a
// physical address for the KApi_GPD calls. The block model is powered on and installed before the
// first library call, and the input source is set before decoding, as its info gives the output
// size. The exit status is 2 for a bad command line and 1 for a later failure.
int usage() {
  std::fprintf(stderr, "usage: gpdview [--roi x,y,w,h] input.gif|input.png output.ppm|output.png\n");
  return 2;
}

// Appends to out. An empty file still gives true, so main tests for empty data itself.
bool read_file(const char *path, std::vector<uint8_t> *out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// The length test comes first because s.size() - n would wrap for a shorter string. Case counts:
// ".PNG" does not match ".png".
bool ends_with(const std::string &s, const char *tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// rgba: w * h pixels, 4 bytes R, G, B, A each.
bool write_ppm(const char *path, const std::vector<uint8_t> &rgba, uint32_t w, uint32_t h) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%u %u\n255\n", w, h);
  // Writes three of every four bytes, since PPM has no alpha channel.
  for (size_t i = 0; i < size_t(w) * h; i++) std::fwrite(&rgba[i * 4], 1, 3, f);
  return std::fclose(f) == 0;
}

bool write_png(const char *path, const std::vector<uint8_t> &rgba, uint32_t w, uint32_t h) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // With no error handlers given, libpng reports errors by jumping back to this setjmp, so a
  // failure in a later png call also ends in this cleanup. The order of the tests matters: png
  // must exist before its jump buffer is used.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; y++) png_write_row(png, const_cast<png_bytep>(&rgba[size_t(y) * w * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  bool roi = false;
  GPD_Roi region{};
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--roi") == 0) {
    if (arg + 1 >= argc ||
        std::sscanf(argv[arg + 1], "%u,%u,%u,%u", &region.hstart, &region.vstart, &region.width, &region.height) != 4)
      return usage();
    roi = true;
    // Skips the option and its value: for "--roi 8,8,16,16 a.gif b.png" argc is 5 and arg becomes
    // 3, leaving the two paths.
    arg += 2;
  }
  if (argc - arg != 2) return usage();
  const char *in_path = argv[arg], *out_path = argv[arg + 1];

  std::vector<uint8_t> data;
  if (!read_file(in_path, &data) || data.empty()) {
    std::fprintf(stderr, "gpdview: cannot read %s\n", in_path);
    return 1;
  }
  gpdmodel::Block &block = gpdmodel::Block::instance();
  block.power_on();
  block.install();

  uint32_t work_pa = 0, in_pa = 0, out_pa = 0;
  // Work area for the library, 1 MiB; the pointer is only tested, as the library gets the physical
  // address.
  if (!kvos_alloc(0x100000, 0, &work_pa)) return 1;
  uint8_t *in = static_cast<uint8_t *>(kvos_alloc(uint32_t(data.size()), 0, &in_pa));
  if (!in) {
    std::fprintf(stderr, "gpdview: input too large\n");
    return 1;
  }
  std::memcpy(in, data.data(), data.size());
  KApi_GPD_Init(work_pa);
  KApi_GPD_SetGIFMode(0);  // animated GIFs: every frame into one canvas

  GPD_PicInfo info{};
  if (KApi_GPD_InputSource(&info, in_pa, uint32_t(data.size())) != 0) {
    std::fprintf(stderr, "gpdview: %s is not a picture picdec can read\n", in_path);
    return 1;
  }
  uint32_t w = roi ? region.width : info.width, h = roi ? region.height : info.height;
  // Rows are padded to a multiple of 8 bytes: a width of 45 needs 180 bytes and gets 184.
  uint32_t pitch = (w * 4 + 7) & ~7u;
  // Computed in 64 bits so that the limit is tested before narrowing to uint32_t. For 45x31 this
  // gives 2 * 184 * 39 + 64 = 14416 bytes.
  uint64_t size64 = 2ull * pitch * (uint64_t(h) + 8) + 64;
  if (size64 > (64u << 20)) {
    std::fprintf(stderr, "gpdview: %ux%u is too large for the simulated memory\n", w, h);
    return 1;
  }
  uint32_t size = uint32_t(size64);
  uint8_t *out = static_cast<uint8_t *>(kvos_alloc(size, 0, &out_pa));
  if (!out) return 1;
  int32_t st = roi ? KApi_GPD_OutputDecodeROI(out_pa, GPD_OUT_ARGB8888, size, &region)
                   : KApi_GPD_OutputDecode(out_pa, GPD_OUT_ARGB8888, size);
  if (st != 0) {
    std::fprintf(stderr, "gpdview: decode failed (%d)\n", st);
    return 1;
  }
  // The region may have been moved to multiples of 8 (interlaced PNG).
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      // Source rows advance by pitch, destination rows by w * 4, which drops the row padding.
      const uint8_t *p = out + size_t(y) * pitch + size_t(x) * 4;  // B, G, R, A
      uint8_t *q = &rgba[(size_t(y) * w + x) * 4];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = p[3];
    }
  bool ok = ends_with(out_path, ".png") ? write_png(out_path, rgba, w, h) : write_ppm(out_path, rgba, w, h);
  if (!ok) {
    std::fprintf(stderr, "gpdview: cannot write %s\n", out_path);
    return 1;
  }
  // Reports the size of the whole picture, even when only a region was written.
  std::printf("%s: %ux%u, %u bits per pixel%s -> %s\n", in_path, info.width, info.height, info.bpp,
              info.interlace ? ", interlaced" : "", out_path);
  return 0;
}
