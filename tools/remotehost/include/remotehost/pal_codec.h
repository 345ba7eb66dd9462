// Remote-host side of the dock's USB-over-TCP protocol: message encoding,
// response decoding and stream framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace remotehost {

constexpr size_t kPalHdrSize = 12;
constexpr uint32_t kPalMaxData = 393752;  // one segment of the dock

// ptype bits
constexpr uint16_t kPtypeDataPlane = 1u << 2;
constexpr uint16_t kPtypeResponse = 1u << 3;
constexpr uint16_t kPtypeUnsupported = 1u << 4;
constexpr uint16_t kPtypeIsocIn = 1u << 5;

// control-plane primitives (ptype bits 6..10)
enum PalPrimitive : uint8_t {
  PAL_DevOpen = 2,
  PAL_EPCreate = 3,
  PAL_EPInactivate = 4,
  PAL_EPRestart = 5,
  PAL_EPClearTransfers = 6,
  PAL_EPDelete = 7,
  PAL_EPAbortTransfer = 9,
};

// response status values
constexpr uint8_t kPalStatusOk = 0x00;
constexpr uint8_t kPalStatusError = 0x20;
constexpr uint8_t kPalStatusStall = 0x30;
constexpr uint8_t kPalStatusCancelled = 0x60;
constexpr uint8_t kPalStatusVersion = 0xA0;

struct PalHdr {
  uint16_t ptype = 0;
  uint16_t handle = 0;
  uint8_t reqid = 0;
  uint32_t size = 0;  // 24 bits on the wire
  uint16_t sid = 0;
  uint8_t status = 0;
  uint8_t rsvd = 0;

  uint8_t primitive() const { return (ptype >> 6) & 0x1F; }
  uint8_t version() const { return ptype & 3; }
  bool dataPlane() const { return ptype & kPtypeDataPlane; }
  bool response() const { return ptype & kPtypeResponse; }
  bool isoc() const { return ptype & kPtypeIsocIn; }
  uint8_t pipeIndex() const { return handle & 0xFF; }
};

void encodeHdr(const PalHdr& h, uint8_t out[kPalHdrSize]);
PalHdr decodeHdr(const uint8_t in[kPalHdrSize]);

struct PalMessage {
  PalHdr hdr;
  std::vector<uint8_t> payload;
};

// Whole message bytes (header + payload).
std::vector<uint8_t> encode(const PalMessage& m);

uint16_t controlPtype(uint8_t primitive, uint8_t version = 0);

// Request builders. `sid` and `reqid` are the host's to choose.
struct DevOpenParams {
  uint8_t address = 1, hubAddress = 0, portNumber = 1, speed = 2;
};
PalMessage makeDevOpen(uint16_t handle, uint16_t sid, const DevOpenParams& p,
                       uint8_t version = 0);

struct EndpointEntry {
  uint8_t epNumber = 0;
  uint8_t isoHandleByte = 0;
  uint8_t bmAttributes = 0;
  bool in = false;
  uint16_t wMaxPacketSize = 0;
  uint8_t bInterval = 0;
};
PalMessage makeEPCreate(uint16_t handle, uint16_t sid,
                        const std::vector<EndpointEntry>& eps);
PalMessage makeEPInactivate(uint16_t handle, uint16_t sid);
PalMessage makeEPRestart(uint16_t pipeHandle, uint16_t sid);
PalMessage makeEPClearTransfers(uint16_t pipeHandle, uint16_t sid);
PalMessage makeEPDelete(uint16_t handle, uint16_t sid,
                        const std::vector<uint16_t>& handles);
PalMessage makeEPAbortTransfer(uint16_t handle, uint16_t sid,
                               uint16_t pipeHandle, uint32_t reqid);

struct SetupPacket {
  uint8_t bmRequestType = 0, bRequest = 0;
  uint16_t wValue = 0, wIndex = 0, wLength = 0;
};
PalMessage makeControl(uint16_t ctrlHandle, uint8_t reqid, uint16_t sid,
                       const SetupPacket& s,
                       const std::vector<uint8_t>& outData = {});
// IN request: header only, size = bytes asked for.
PalMessage makeIn(uint16_t pipeHandle, uint8_t reqid, uint16_t sid,
                  uint32_t length);
PalMessage makeOut(uint16_t pipeHandle, uint8_t reqid, uint16_t sid,
                   const std::vector<uint8_t>& data);

// Response decoders; false when the payload does not have the form.
bool decodeDevOpenResponse(const PalMessage& m, uint16_t* ctrlHandle);
bool decodeEPCreateResponse(const PalMessage& m,
                            std::vector<uint16_t>* handles);

struct IsocPacket {
  uint32_t length;
  std::vector<uint8_t> data;
};
bool decodeIsocResponse(const PalMessage& m, std::vector<IsocPacket>* pkts);

// Bytes that follow a header: `size`, except for a data-plane request to an
// IN pipe (index 17 and up), which carries none.
uint32_t payloadLength(const PalHdr& h);

// Splits a byte stream into messages. Each fed chunk may end anywhere.
class PalFramer {
 public:
  enum class Result { Message, NeedMore, Error };
  void feed(const uint8_t* p, size_t n);
  Result next(PalMessage* out);
  const std::string& error() const { return error_; }
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace remotehost
