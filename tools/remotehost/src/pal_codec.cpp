/*
 * Builds request messages, decodes responses and cuts a received byte stream back into messages,
 * with integers in little-endian order. Outgoing messages come from the make functions and become
 * bytes in encode. Incoming bytes go into PalFramer::feed, come out of next as messages and are
 * then given to the decoder for their kind. The header's size is not always the number of bytes
 * that follow, so framing relies on payloadLength instead.
 */
#include "remotehost/pal_codec.h"

#include <cstring>

namespace remotehost {

namespace {
void put16(uint8_t* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
uint16_t get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

void encodeHdr(const PalHdr& h, uint8_t out[kPalHdrSize]) {
  put16(out, h.ptype);
  put16(out + 2, h.handle);
  out[4] = h.reqid;
  // Only 24 bits are sent: 0x012345 goes out as 45 23 01, and higher bits are dropped.
  out[5] = h.size & 0xFF;
  out[6] = (h.size >> 8) & 0xFF;
  out[7] = (h.size >> 16) & 0xFF;
  put16(out + 8, h.sid);
  out[10] = h.status;
  out[11] = h.rsvd;
}

PalHdr decodeHdr(const uint8_t in[kPalHdrSize]) {
  PalHdr h;
  h.ptype = get16(in);
  h.handle = get16(in + 2);
  h.reqid = in[4];
  h.size = in[5] | (in[6] << 8) | (in[7] << 16);
  h.sid = get16(in + 8);
  h.status = in[10];
  h.rsvd = in[11];
  return h;
}

// hdr.size is written as it stands and not compared with the payload, since an IN request names a
// size but carries no bytes. Whoever fills a message by hand must keep the two consistent.
std::vector<uint8_t> encode(const PalMessage& m) {
  std::vector<uint8_t> out(kPalHdrSize + m.payload.size());
  encodeHdr(m.hdr, out.data());
  if (!m.payload.empty())
    std::memcpy(out.data() + kPalHdrSize, m.payload.data(), m.payload.size());
  return out;
}

// EPCreate (3) with version 1 gives 3 << 6 | 1 = 0xC1. Bits 2 to 5 stay clear, which marks a
// control-plane request.
uint16_t controlPtype(uint8_t primitive, uint8_t version) {
  return uint16_t(((primitive & 0x1F) << 6) | (version & 3));
}

static PalMessage control(uint8_t prim, uint16_t handle, uint16_t sid,
                          std::vector<uint8_t> payload, uint8_t version = 0) {
  PalMessage m;
  m.hdr.ptype = controlPtype(prim, version);
  m.hdr.handle = handle;
  m.hdr.sid = sid;
  // Must be read before the move on the next line empties the vector.
  m.hdr.size = uint32_t(payload.size());
  m.payload = std::move(payload);
  return m;
}

PalMessage makeDevOpen(uint16_t handle, uint16_t sid, const DevOpenParams& p,
                       uint8_t version) {
  std::vector<uint8_t> pl(12, 0);
  pl[1] = p.address;
  pl[7] = p.hubAddress;
  pl[8] = p.portNumber;
  pl[10] = p.speed;
  return control(PAL_DevOpen, handle, sid, std::move(pl), version);
}

PalMessage makeEPCreate(uint16_t handle, uint16_t sid,
                        const std::vector<EndpointEntry>& eps) {
  // A 4-byte head and 12 bytes for each endpoint, so two endpoints take 28. The count has a single
  // byte, which limits eps to 255 entries.
  std::vector<uint8_t> pl(4 + 12 * eps.size(), 0);
  pl[2] = uint8_t(eps.size());
  for (size_t i = 0; i < eps.size(); ++i) {
    uint8_t* e = pl.data() + 4 + 12 * i;
    // The direction travels in its own byte below, so an endpoint address such as 0x81 is cut to
    // number 1.
    e[0] = eps[i].epNumber & 0x0F;
    e[1] = eps[i].isoHandleByte;
    e[2] = eps[i].bmAttributes;
    e[3] = eps[i].in ? 1 : 0;
    put16(e + 4, eps[i].wMaxPacketSize);
    e[6] = eps[i].bInterval;
  }
  return control(PAL_EPCreate, handle, sid, std::move(pl));
}

PalMessage makeEPInactivate(uint16_t handle, uint16_t sid) {
  return control(PAL_EPInactivate, handle, sid, {});
}
PalMessage makeEPRestart(uint16_t pipeHandle, uint16_t sid) {
  return control(PAL_EPRestart, pipeHandle, sid, {});
}
PalMessage makeEPClearTransfers(uint16_t pipeHandle, uint16_t sid) {
  return control(PAL_EPClearTransfers, pipeHandle, sid, {});
}
PalMessage makeEPDelete(uint16_t handle, uint16_t sid,
                        const std::vector<uint16_t>& handles) {
  std::vector<uint8_t> pl(4 + 2 * handles.size(), 0);
  // The count is at byte 0 here, unlike in EPCreate, where it is at byte 2.
  pl[0] = uint8_t(handles.size());
  for (size_t i = 0; i < handles.size(); ++i)
    put16(pl.data() + 4 + 2 * i, handles[i]);
  return control(PAL_EPDelete, handle, sid, std::move(pl));
}
PalMessage makeEPAbortTransfer(uint16_t handle, uint16_t sid,
                               uint16_t pipeHandle, uint32_t reqid) {
  std::vector<uint8_t> pl(8, 0);
  put16(pl.data() + 2, pipeHandle);
  put32(pl.data() + 4, reqid);
  return control(PAL_EPAbortTransfer, handle, sid, std::move(pl));
}

// The payload is the 8-byte setup packet followed by the OUT data, and size covers both: 4 data
// bytes give 12. wLength is sent as the caller set it and is not derived from outData.
PalMessage makeControl(uint16_t ctrlHandle, uint8_t reqid, uint16_t sid,
                       const SetupPacket& s,
                       const std::vector<uint8_t>& outData) {
  PalMessage m;
  m.hdr.ptype = kPtypeDataPlane;
  m.hdr.handle = ctrlHandle;
  m.hdr.reqid = reqid;
  m.hdr.sid = sid;
  m.payload.resize(8);
  m.payload[0] = s.bmRequestType;
  m.payload[1] = s.bRequest;
  put16(&m.payload[2], s.wValue);
  put16(&m.payload[4], s.wIndex);
  put16(&m.payload[6], s.wLength);
  m.payload.insert(m.payload.end(), outData.begin(), outData.end());
  m.hdr.size = uint32_t(m.payload.size());
  return m;
}

// The payload stays empty while size holds the length asked for, so a request for 512 bytes is
// still 12 bytes on the wire.
PalMessage makeIn(uint16_t pipeHandle, uint8_t reqid, uint16_t sid,
                  uint32_t length) {
  PalMessage m;
  m.hdr.ptype = kPtypeDataPlane;
  m.hdr.handle = pipeHandle;
  m.hdr.reqid = reqid;
  m.hdr.sid = sid;
  m.hdr.size = length;
  return m;
}

PalMessage makeOut(uint16_t pipeHandle, uint8_t reqid, uint16_t sid,
                   const std::vector<uint8_t>& data) {
  PalMessage m = makeIn(pipeHandle, reqid, sid, uint32_t(data.size()));
  m.payload = data;
  return m;
}

// Checks the form only. The status is left to the caller, who must look at it before using the
// handle.
bool decodeDevOpenResponse(const PalMessage& m, uint16_t* ctrlHandle) {
  if (!m.hdr.response() || m.hdr.primitive() != PAL_DevOpen ||
      m.payload.size() != 2)
    return false;
  *ctrlHandle = get16(m.payload.data());
  return true;
}

bool decodeEPCreateResponse(const PalMessage& m,
                            std::vector<uint16_t>* handles) {
  handles->clear();
  if (!m.hdr.response() || m.hdr.primitive() != PAL_EPCreate) return false;
  // A refusal is well formed only without a payload; it then returns true with no handles.
  if (m.hdr.status != kPalStatusOk) return m.payload.empty();
  if (m.payload.size() < 4) return false;
  uint32_t n = get32(m.payload.data());
  // The length must match exactly: three handles need 4 + 2 * 3 = 10 bytes.
  if (m.payload.size() != 4 + 2 * size_t(n)) return false;
  for (uint32_t i = 0; i < n; ++i)
    handles->push_back(get16(m.payload.data() + 4 + 2 * i));
  return true;
}

// The payload holds a packet count at byte 2, a table of 4-byte entries and then the packets' data
// back to back in table order. Two packets of 100 and 50 bytes need 4 + 8 + 150 = 162 bytes;
// leftover bytes make it false. pkts may already hold some packets when the result is false.
bool decodeIsocResponse(const PalMessage& m, std::vector<IsocPacket>* pkts) {
  pkts->clear();
  if (!m.hdr.isoc() || m.payload.size() < 4) return false;
  uint32_t n = get16(m.payload.data() + 2);
  size_t table = 4 + 4 * size_t(n);
  if (m.payload.size() < table) return false;
  size_t off = table;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = m.payload.data() + 4 + 4 * i;
    uint32_t len = e[0] | (e[1] << 8) | (e[2] << 16);
    if (off + len > m.payload.size()) return false;
    pkts->push_back({len, std::vector<uint8_t>(m.payload.begin() + off,
                                               m.payload.begin() + off + len)});
    off += len;
  }
  return off == m.payload.size();
}

// A response from an IN pipe does carry its data, so only requests are exempt. With pipe index 17
// and size 512, a request is followed by 0 bytes and a response by 512.
uint32_t payloadLength(const PalHdr& h) {
  if (h.dataPlane() && !h.response() && h.pipeIndex() >= 17) return 0;
  return h.size;
}

void PalFramer::feed(const uint8_t* p, size_t n) {
  // When everything has been consumed, the buffer can be emptied without moving any bytes.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.insert(buf_.end(), p, p + n);
}

// NeedMore leaves the buffer and pos_ untouched, so the same header is decoded again after the
// next feed. An error is permanent, because after a bad header the start of the next message
// cannot be found.
PalFramer::Result PalFramer::next(PalMessage* out) {
  if (!error_.empty()) return Result::Error;
  if (buf_.size() - pos_ < kPalHdrSize) return Result::NeedMore;
  PalHdr h = decodeHdr(buf_.data() + pos_);
  if (h.ptype & kPtypeUnsupported) {
    error_ = "unsupported bit set";
    return Result::Error;
  }
  uint32_t len = payloadLength(h);
  // Tested before waiting for the payload, so that an absurd length is refused at once instead of
  // having the buffer grow towards it.
  if (len > kPalMaxData + 8) {
    error_ = "oversize message";
    return Result::Error;
  }
  if (buf_.size() - pos_ < kPalHdrSize + len) return Result::NeedMore;
  out->hdr = h;
  out->payload.assign(buf_.begin() + pos_ + kPalHdrSize,
                      buf_.begin() + pos_ + kPalHdrSize + len);
  pos_ += kPalHdrSize + len;
  // Consumed bytes are erased only past 1 MiB, which avoids shifting the rest of the buffer after
  // every message.
  if (pos_ > (1u << 20)) {
    buf_.erase(buf_.begin(), buf_.begin() + pos_);
    pos_ = 0;
  }
  return Result::Message;
}

}  // namespace remotehost
