// Descriptor sets of UVC cameras, typed from the UVC layout: the pieces of a
// camera with an uncompressed and an MJPEG format, and the same camera as
// the filter must show it. Shared by the filter's tests and the seeds of its
// fuzz target.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

namespace muxfix {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes frame(uint8_t subtype, uint8_t index) {  // 30 bytes, one discrete interval
  Bytes f{30, 0x24, subtype, index, 0, 0x80, 0x02, 0xE0, 0x01};
  f.resize(30, 0x11);
  f[25] = 1;
  return f;
}

inline const Bytes kIad{8, 0x0B, 0, 2, 0x0E, 0x03, 0, 0};
inline const Bytes kVcIf{9, 4, 0, 0, 1, 0x0E, 1, 0, 0};
inline const Bytes kVcHeader{13, 0x24, 1, 0x00, 0x01, 22, 0, 0x00, 0x6C, 0xDC, 0x02, 1, 1};
inline const Bytes kVcOut{9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0};
inline const Bytes kVcEp{7, 5, 0x83, 3, 16, 0, 8};
inline const Bytes kVsIf0{9, 4, 1, 0, 0, 0x0E, 2, 0, 0};
inline const Bytes kUncompressed{27, 0x24, 4, 1, 2, 'Y', 'U', 'Y', '2', 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B,
                                 0x71, 16, 1, 0, 0, 0, 0};
inline const Bytes kColour{6, 0x24, 0x0D, 1, 1, 4};
inline const Bytes kVsIf1{9, 4, 1, 1, 1, 0x0E, 2, 0, 0};
inline const Bytes kIsoEp{7, 5, 0x81, 5, 0x00, 0x04, 1};

// Input header of two formats (controls 0x00, then 0x04) and the MJPEG
// format with the camera's index 2; as the host must see them: one format
// with the MJPEG controls, and index 1.
inline Bytes header2(uint16_t total) { return {15, 0x24, 1, 2, uint8_t(total), uint8_t(total >> 8), 0x81, 0, 3, 0, 0, 0, 1, 0x00, 0x04}; }
inline Bytes header1(uint16_t total) { return {14, 0x24, 1, 1, uint8_t(total), uint8_t(total >> 8), 0x81, 0, 3, 0, 0, 0, 1, 0x04}; }
inline const Bytes kMjpeg2{11, 0x24, 6, 2, 2, 1, 1, 0, 0, 0, 0};
inline const Bytes kMjpeg1{11, 0x24, 6, 1, 2, 1, 1, 0, 0, 0, 0};

inline Bytes config(const Bytes& body, int total = -1) {
  const size_t n = total < 0 ? 9 + body.size() : size_t(total);
  return cat({{9, 2, uint8_t(n), uint8_t(n >> 8), 2, 1, 0, 0x80, 250}, body});
}

inline Bytes video_control() { return cat({kIad, kVcIf, kVcHeader, kVcOut, kVcEp}); }
// Streaming interface with both formats: header 15, uncompressed 27 + 60 +
// 6, MJPEG 11 + 60 + 6.
inline Bytes both_formats_streaming(const Bytes& colour = kColour) {
  const uint16_t total = uint16_t(15 + 27 + 60 + colour.size() + 11 + 60 + colour.size());
  return cat({kVsIf0, header2(total), kUncompressed, frame(5, 1), frame(5, 2), colour, kMjpeg2, frame(7, 1),
              frame(7, 2), colour, kVsIf1, kIsoEp});
}
inline Bytes filtered_streaming() {
  return cat({kVsIf0, header1(14 + 11 + 60 + 6), kMjpeg1, frame(7, 1), frame(7, 2), kColour, kVsIf1, kIsoEp});
}

// Vendor descriptors of n bytes in all (pieces of at most 255).
inline Bytes padding(size_t n) {
  Bytes out;
  while (n > 0) {
    size_t len = n > 255 ? (n - 255 >= 2 ? 255 : 200) : n;
    Bytes d(len, 0x5A);
    d[0] = uint8_t(len);
    d[1] = 0x41;
    out.insert(out.end(), d.begin(), d.end());
    n -= len;
  }
  return out;
}

}  // namespace muxfix
