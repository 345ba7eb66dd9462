// MJPEG frames of the camera model: a moving colour pattern encoded with
// libjpeg-turbo, the frame's sequence number in a comment segment right
// after the start of image, optional padding comments before the picture.
#include "v4l2model/v4l2model.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace v4l2model {

namespace {

constexpr size_t kMaxComment = 65533;  // data bytes of one COM segment

void put_comment(std::vector<uint8_t>& out, const uint8_t* text, size_t len) {
  const size_t seg = len + 2;
  out.insert(out.end(), {0xFF, 0xFE, uint8_t(seg >> 8), uint8_t(seg)});
  out.insert(out.end(), text, text + len);
}

}  // namespace

std::vector<uint8_t> Camera::make_frame(uint32_t seq) {
  const int w = int(width_), h = int(height_);
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      p[0] = uint8_t(x + seq * 4);
      p[1] = uint8_t(y + seq * 2);
      p[2] = uint8_t((x ^ y) + seq);
    }
  }
  tjhandle tj = tjInitCompress();
  if (!tj) throw std::runtime_error("tjInitCompress");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int r = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, TJSAMP_420, 75, TJFLAG_FASTDCT);
  tjDestroy(tj);
  if (r != 0 || size < 2) {
    tjFree(jpeg);
    throw std::runtime_error("tjCompress2");
  }
  std::vector<uint8_t> out{0xFF, 0xD8};
  char text[32];
  int n = snprintf(text, sizeof text, "frame %u", seq);
  put_comment(out, reinterpret_cast<const uint8_t*>(text), size_t(n));
  // Padding comments bring the frame up to the asked size.
  const size_t total = out.size() + size - 2;
  if (set_.min_frame_bytes > total) {
    size_t need = set_.min_frame_bytes - total;
    std::vector<uint8_t> pad(kMaxComment, 0x55);
    while (need > 0) {
      size_t take = need > kMaxComment + 4 ? kMaxComment : (need > 4 ? need - 4 : 0);
      put_comment(out, pad.data(), take);
      need -= std::min(need, take + 4);
    }
  }
  out.insert(out.end(), jpeg + 2, jpeg + size);
  tjFree(jpeg);
  return out;
}

long frame_sequence(const uint8_t* jpeg, size_t len) {
  if (len < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return -1;
  size_t p = 2;
  while (p + 4 <= len && jpeg[p] == 0xFF) {
    const uint8_t marker = jpeg[p + 1];
    const size_t seg = size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
    if (marker == 0xDA || seg < 2 || p + 2 + seg > len) return -1;
    if (marker == 0xFE) {
      std::string text(reinterpret_cast<const char*>(jpeg + p + 4), seg - 2);
      unsigned long v = 0;
      if (sscanf(text.c_str(), "frame %lu", &v) == 1 && text.compare(0, 6, "frame ") == 0) return long(v);
    }
    p += 2 + seg;
  }
  return -1;
}

}  // namespace v4l2model
