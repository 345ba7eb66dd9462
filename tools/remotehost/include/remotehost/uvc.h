// Remote-host side of a UVC camera's isochronous stream: frames rebuilt from
// the packets of isochronous IN responses. Every packet starts with a payload
// header; a frame ends with the packet whose header has the end-of-frame bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "remotehost/pal_codec.h"

namespace remotehost {

constexpr uint8_t kUvcFid = 0x01;
constexpr uint8_t kUvcEof = 0x02;
constexpr uint8_t kUvcEoh = 0x80;

struct UvcFrame {
  std::vector<uint8_t> bytes;
  uint8_t fid = 0;
  uint32_t pts = 0;  // of the packet that ended it
};

class UvcReassembler {
 public:
  // One packet (header and payload). Packets of a malformed header are
  // counted and skipped; a frame id change without an end of frame drops
  // the unfinished frame.
  void feed(const uint8_t* p, size_t n);
  // Every packet of one isochronous IN response; false when it is none.
  bool feed(const PalMessage& isoc);

  std::deque<UvcFrame> frames;  // complete, oldest first
  int bad_packets = 0;
  int dropped_partial = 0;

 private:
  std::vector<uint8_t> cur_;
  int cur_fid_ = -1;
};

}  // namespace remotehost
