// UVC frames rebuilt from isochronous packets.
#include "remotehost/uvc.h"

namespace remotehost {

void UvcReassembler::feed(const uint8_t* p, size_t n) {
  // Both header bytes must be present and the stated length must lie within the packet, or the
  // reads and the copy below would leave it.
  if (n < 2 || p[0] < 2 || p[0] > n || !(p[1] & kUvcEoh)) {
    bad_packets++;
    return;
  }
  uint8_t hlen = p[0], flags = p[1];
  int fid = flags & kUvcFid;
  if (cur_fid_ >= 0 && fid != cur_fid_ && !cur_.empty()) {
    dropped_partial++;
    cur_.clear();
  }
  cur_fid_ = fid;
  cur_.insert(cur_.end(), p + hlen, p + n);
  if (flags & kUvcEof) {
    UvcFrame f;
    f.bytes.swap(cur_);
    f.fid = uint8_t(fid);
    if (hlen >= 6) f.pts = uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 24;
    frames.push_back(std::move(f));
    // With no frame open, the next packet may carry either frame id without counting as a drop.
    cur_fid_ = -1;
  }
}

bool UvcReassembler::feed(const PalMessage& isoc) {
  std::vector<IsocPacket> pkts;
  if (!decodeIsocResponse(isoc, &pkts)) return false;
  for (const IsocPacket& k : pkts)
    if (k.length) feed(k.data.data(), k.data.size());
  return true;
}

}  // namespace remotehost
