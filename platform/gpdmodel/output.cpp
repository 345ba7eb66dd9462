// Output stage of the decoder block model: pixel format conversion.
#include "gpdmodel.h"

namespace gpdmodel {

// Formats 1, 2, 3 and 5 all average two bytes a pixel. The default also gives 2 for codes that
// convert_row does not handle.
unsigned bytes_per_pixel(unsigned format) {
  switch (format) {
    case 0: return 4;
    case 4: return 1;
    default: return 2;
  }
}

// Fixed-point sums scaled by 256, and the 128 inside each bracket rounds to nearest. Alpha is
// ignored. White gives 235, 128, 128: 220 * 255 + 128 = 56228, shifted down to 219, plus 16.
void to_yuv(uint32_t argb, uint8_t *y, uint8_t *u, uint8_t *v) {
  int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  *y = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  *u = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  *v = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

unsigned convert_row(const uint32_t *argb, unsigned n, unsigned format, uint8_t *dst) {
  uint8_t *d = dst;
  switch (format) {
    case 0:
      for (unsigned i = 0; i < n; i++) {
        uint32_t p = argb[i];
        *d++ = uint8_t(p);
        *d++ = uint8_t(p >> 8);
        *d++ = uint8_t(p >> 16);
        *d++ = uint8_t(p >> 24);
      }
      break;
    case 1:
    case 3:
      // 4:2:2, chroma of a pixel pair is the mean of the two.
      for (unsigned i = 0; i < n; i += 2) {
        uint8_t y0, u0, v0, y1, u1, v1;
        to_yuv(argb[i], &y0, &u0, &v0);
        // An odd last pixel has no partner, so it is written as two bytes with its own first
        // chroma sample. The row therefore stays at 2 * n bytes.
        if (i + 1 < n) {
          to_yuv(argb[i + 1], &y1, &u1, &v1);
          uint8_t u = uint8_t((u0 + u1 + 1) / 2), v = uint8_t((v0 + v1 + 1) / 2);
          *d++ = y0;
          *d++ = format == 1 ? u : v;
          *d++ = y1;
          *d++ = format == 1 ? v : u;
        } else {
          *d++ = y0;
          *d++ = format == 1 ? u0 : v0;
        }
      }
      break;
    case 2:
      for (unsigned i = 0; i < n; i++) {
        uint32_t p = argb[i];
        // Keeps the top 5, 6 and 5 bits, stored low byte first: 0xFF8040 becomes 31, 32, 8, which
        // is 0xFC08.
        uint16_t w = uint16_t(((p >> 19) & 0x1F) << 11 | ((p >> 10) & 0x3F) << 5 | ((p >> 3) & 0x1F));
        *d++ = uint8_t(w);
        *d++ = uint8_t(w >> 8);
      }
      break;
    case 4:
      for (unsigned i = 0; i < n; i++) {
        uint8_t y, u, v;
        to_yuv(argb[i], &y, &u, &v);
        *d++ = y;
      }
      break;
    case 5:
      for (unsigned i = 0; i < n; i++) {
        uint8_t y, u, v;
        to_yuv(argb[i], &y, &u, &v);
        *d++ = y;
        *d++ = uint8_t(argb[i] >> 24);
      }
      break;
    // An unhandled format writes nothing, so the returned length is 0.
    default:
      break;
  }
  return unsigned(d - dst);
}

}  // namespace gpdmodel
