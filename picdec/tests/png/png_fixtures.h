// PNG fixtures written with libpng, and libpng's own decode of them as the
// reference: expanded to 8-bit BGRA (0xAARRGGBB little-endian), no gamma.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pngfix {

// Recipe for one test picture: make_rows turns it into raw rows and encode wraps those in a PNG
// file. Equal recipes give equal pixels. Colour type and depth must be a pair PNG allows, such as
// type 3 with depth 1, 2, 4 or 8.
struct Picture {
  uint32_t width = 8, height = 8;
  int color_type = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlace = false;
  int level = 6;                  // zlib level; 0 gives stored blocks
  int strategy = Z_DEFAULT_STRATEGY;  // Z_FIXED gives fixed-Huffman blocks
  size_t idat_size = 8192;        // bytes of image data per IDAT chunk
  int palette_entries = 0;        // colour type 3: 0 means 2^depth
  int trns_entries = 0;           // palette alphas
  bool trns_key = false;          // grey / RGB colour key
  // Compared per channel: grey uses key[0], RGB uses all three. At depth 8 only the low byte
  // reaches the rows, and below 8 the value must be under 2^depth.
  uint16_t key[3] = {0, 0, 0};
  uint32_t seed = 1;
  bool smooth = false;            // gradients (compressible) instead of noise
  int noise_bits = 0;             // noise added to the gradients' low bits
  bool gamma_chunk = false;       // an ancillary chunk before the palette
};

// Linear congruential step modulo 2^32 that advances the caller's state. The low 8 bits are
// dropped because they repeat with short periods. From state 1 the new state is 1103527590 and the
// result 4310654.
inline uint32_t rnd(uint32_t &s) {
  s = s * 1103515245u + 12345u;
  return s >> 8;
}

inline int channels_of(int ct) {
  switch (ct) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// Output sink for libpng. encode passes its address as the io pointer, so it must outlive the
// write calls.
struct MemWriter {
  std::vector<uint8_t> out;
  static void write(png_structp p, png_bytep d, png_size_t n) {
    auto *w = static_cast<MemWriter *>(png_get_io_ptr(p));
    w->out.insert(w->out.end(), d, d + n);
  }
  // Nothing is buffered here. A real function is given because libpng would otherwise use its
  // stdio flush on the io pointer.
  static void flush(png_structp) {}
};

// Raw rows (packed as in the file) of the picture a Picture describes.
inline std::vector<std::vector<uint8_t>> make_rows(const Picture &s) {
  uint32_t seed = s.seed;
  int ch = channels_of(s.color_type);
  // Rounds up to whole bytes: 9 pixels of depth 1 need (9 + 7) / 8 = 2 bytes. The rows start
  // zeroed, which the OR of packed pixels below relies on.
  size_t rowbytes = (size_t(s.width) * ch * s.depth + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(s.height, std::vector<uint8_t>(rowbytes));
  // Keeps indexes inside the palette when it has fewer than 2^depth entries.
  int maxidx = s.color_type == PNG_COLOR_TYPE_PALETTE
                   ? (s.palette_entries ? s.palette_entries : (1 << s.depth))
                   : (1 << s.depth);
  for (uint32_t y = 0; y < s.height; y++) {
    auto &r = rows[y];
    if (s.depth < 8) {
      int per = 8 / s.depth;
      for (uint32_t x = 0; x < s.width; x++) {
        uint32_t v = s.smooth ? ((x + y) / 3) : rnd(seed);
        v %= uint32_t(maxidx);
        if (s.color_type == PNG_COLOR_TYPE_GRAY && s.trns_key && (x + y) % 5 == 0) v = s.key[0];
        // The leftmost pixel takes the highest bits: at depth 4, x = 0 shifts by 4 and x = 1 by 0.
        int shift = 8 - s.depth * (1 + int(x % per));
        r[x / per] = uint8_t(r[x / per] | (v << shift));
      }
    } else {
      int bps = s.depth / 8;
      for (uint32_t x = 0; x < s.width; x++) {
        for (int c = 0; c < ch; c++) {
          uint32_t v = s.smooth ? (x * 7 + y * 3 + c * 40) : rnd(seed);
          if (s.smooth && s.noise_bits) v += rnd(seed) & ((1u << s.noise_bits) - 1);
          if (s.color_type == PNG_COLOR_TYPE_PALETTE) v %= uint32_t(maxidx);
          // Samples of 16 bits are big-endian. The high byte is v >> 3, so it varies even for
          // small gradient values: v = 40 is stored as 5, 40.
          if (bps == 2) {
            r[(x * ch + c) * 2] = uint8_t(v >> 3);
            r[(x * ch + c) * 2 + 1] = uint8_t(v);
          } else {
            r[x * ch + c] = uint8_t(v);
          }
        }
        // A colour key matches only when the whole pixel equals it, so every channel is
        // overwritten, after any noise, on one diagonal in five.
        if (s.trns_key && (x + y) % 5 == 0 && s.color_type != PNG_COLOR_TYPE_PALETTE) {
          for (int c = 0; c < ch; c++) {
            if (bps == 2) {
              r[(x * ch + c) * 2] = uint8_t(s.key[c] >> 8);
              r[(x * ch + c) * 2 + 1] = uint8_t(s.key[c]);
            } else {
              r[x * ch + c] = uint8_t(s.key[c]);
            }
          }
        }
      }
    }
  }
  return rows;
}

// Returns the complete file including its signature, or an empty vector if libpng reports an
// error.
inline std::vector<uint8_t> encode(const Picture &s) {
  MemWriter w;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return {};
  }
  png_set_write_fn(p, &w, MemWriter::write, MemWriter::flush);
  png_set_IHDR(p, info, s.width, s.height, s.depth, s.color_type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(p, s.level);
  png_set_compression_strategy(p, s.strategy);
  // libpng emits an IDAT chunk whenever this buffer fills, so its size sets the chunk size.
  png_set_compression_buffer_size(p, s.idat_size);
  png_set_filter(p, 0, PNG_ALL_FILTERS);
  if (s.gamma_chunk) png_set_gAMA_fixed(p, info, 45455);
  std::vector<png_color> pal;
  std::vector<png_byte> alphas;
  if (s.color_type == PNG_COLOR_TYPE_PALETTE) {
    int n = s.palette_entries ? s.palette_entries : (1 << s.depth);
    // The palette has its own random sequence, so changing the picture size leaves its colours
    // alone.
    uint32_t seed = s.seed * 7 + 3;
    for (int i = 0; i < n; i++) pal.push_back(png_color{png_byte(rnd(seed)), png_byte(rnd(seed)), png_byte(rnd(seed))});
    png_set_PLTE(p, info, pal.data(), n);
    // Alphas run 0, 37, 74 and so on, wrapping at 256. Entry 0 is fully transparent, and palette
    // entries beyond the list are opaque.
    for (int i = 0; i < s.trns_entries; i++) alphas.push_back(png_byte(i * 37));
    if (!alphas.empty()) png_set_tRNS(p, info, alphas.data(), int(alphas.size()), nullptr);
  } else if (s.trns_key) {
    png_color_16 key{};
    key.gray = s.key[0];
    key.red = s.key[0];
    key.green = s.key[1];
    key.blue = s.key[2];
    png_set_tRNS(p, info, nullptr, 0, &key);
  }
  auto rows = make_rows(s);
  // libpng keeps only these pointers, so rows and ptrs must live until png_write_png returns.
  std::vector<png_bytep> ptrs;
  for (auto &r : rows) ptrs.push_back(r.data());
  png_set_rows(p, info, ptrs.data());
  png_write_png(p, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&p, &info);
  return w.out;
}

struct MemReader {
  const std::vector<uint8_t> *in;
  size_t pos = 0;
  static void read(png_structp p, png_bytep d, png_size_t n) {
    auto *r = static_cast<MemReader *>(png_get_io_ptr(p));
    // png_error does not return: it jumps to the setjmp branch in reference, so the copy below
    // never runs past the input.
    if (r->pos + n > r->in->size()) png_error(p, "short read");
    std::memcpy(d, r->in->data() + r->pos, n);
    r->pos += n;
  }
};

// libpng's decode: width x height BGRA pixels, or empty on error.
inline std::vector<uint8_t> reference(const std::vector<uint8_t> &png, uint32_t *w = nullptr, uint32_t *h = nullptr) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  std::vector<uint8_t> out;
  std::vector<png_bytep> ptrs;
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    return {};
  }
  MemReader r{&png};
  png_set_read_fn(p, &r, MemReader::read);
  // Chunks with a wrong CRC are used without a warning, so a bad checksum alone does not make the
  // reference fail.
  png_set_crc_action(p, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(p, info);
  png_set_expand(p);
  png_set_strip_16(p);
  png_set_gray_to_rgb(p);
  png_set_tRNS_to_alpha(p);
  // Filler goes only into pixels that still lack alpha. Alpha from the file or from tRNS is kept.
  png_set_filler(p, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(p);
  // Must precede png_read_update_info so that png_read_image can combine the Adam7 passes into
  // full rows.
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  uint32_t W = png_get_image_width(p, info), H = png_get_image_height(p, info);
  // The transforms above leave four bytes per pixel. The size_t cast keeps the product from
  // wrapping at 32 bits.
  out.assign(size_t(W) * H * 4, 0);
  for (uint32_t y = 0; y < H; y++) ptrs.push_back(out.data() + size_t(y) * W * 4);
  png_read_image(p, ptrs.data());
  png_destroy_read_struct(&p, &info, nullptr);
  // The sizes are stored only on success; after an error the caller's variables are unchanged.
  if (w) *w = W;
  if (h) *h = H;
  return out;
}

}  // namespace pngfix
