// Wire format of the PAL protocol and the discovery reports, as the remote
// host encodes and decodes them.
#include <gtest/gtest.h>

#include "remotehost/discovery.h"
#include "remotehost/pal_codec.h"

using namespace remotehost;
using Bytes = std::vector<uint8_t>;

// One request as the make functions build it, beside the exact bytes it must have on the wire. The
// encoder test and the framer test both read these pairs.
struct Golden {
  const char* name;
  PalMessage msg;
  Bytes bytes;
};

// The 12-byte header holds two bytes of type, two of handle, one of request id, three of size, two
// of sid, then the status, low byte first. The IN request's 70000 is 0x011170, hence 0x70, 0x11,
// 0x01; there the size is the length asked for and no payload follows. EPCreate has 4 bytes with
// the count and two 12-byte entries, so its size is 28.
static std::vector<Golden> requestTable() {
  EndpointEntry in1{1, 0, 3, true, 8, 10};
  EndpointEntry out2{2, 0, 2, false, 512, 0};
  SetupPacket getDev{0x80, 6, 0x0100, 0, 18};
  return {
      {"DevOpen", makeDevOpen(0x0100, 0x1234, DevOpenParams{5, 0, 1, 2}),
       {0x80, 0x00, 0x00, 0x01, 0x00, 12, 0, 0, 0x34, 0x12, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0}},
      {"DevOpen version 1", makeDevOpen(0x0100, 1, DevOpenParams{5, 0, 1, 2}, 1),
       {0x81, 0x00, 0x00, 0x01, 0x00, 12, 0, 0, 1, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0}},
      {"EPCreate", makeEPCreate(0x0100, 2, {in1, out2}),
       {0xC0, 0x00, 0x00, 0x01, 0x00, 28, 0, 0, 2, 0, 0, 0,
        0, 0, 2, 0,
        1, 0, 3, 1, 8, 0, 10, 0, 0, 0, 0, 0,
        2, 0, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0}},
      {"EPInactivate", makeEPInactivate(0x0111, 3), {0x00, 0x01, 0x11, 0x01, 0, 0, 0, 0, 3, 0, 0, 0}},
      {"EPRestart", makeEPRestart(0x0111, 4), {0x40, 0x01, 0x11, 0x01, 0, 0, 0, 0, 4, 0, 0, 0}},
      {"EPClearTransfers", makeEPClearTransfers(0x0102, 5), {0x80, 0x01, 0x02, 0x01, 0, 0, 0, 0, 5, 0, 0, 0}},
      {"EPDelete", makeEPDelete(0x0100, 6, {0x0111, 0x0102}),
       {0xC0, 0x01, 0x00, 0x01, 0, 8, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 0x11, 0x01, 0x02, 0x01}},
      {"EPAbortTransfer", makeEPAbortTransfer(0x0100, 7, 0x0111, 42),
       {0x40, 0x02, 0x00, 0x01, 0, 8, 0, 0, 7, 0, 0, 0, 0, 0, 0x11, 0x01, 42, 0, 0, 0}},
      {"control IN", makeControl(0x0100, 9, 8, getDev),
       {0x04, 0x00, 0x00, 0x01, 9, 8, 0, 0, 8, 0, 0, 0, 0x80, 6, 0x00, 0x01, 0, 0, 18, 0}},
      {"control OUT", makeControl(0x0100, 10, 9, SetupPacket{0x21, 9, 0x0200, 0, 2}, {0xAA, 0xBB}),
       {0x04, 0x00, 0x00, 0x01, 10, 10, 0, 0, 9, 0, 0, 0, 0x21, 9, 0x00, 0x02, 0, 0, 2, 0, 0xAA, 0xBB}},
      {"IN request", makeIn(0x0111, 11, 10, 70000),
       {0x04, 0x00, 0x11, 0x01, 11, 0x70, 0x11, 0x01, 10, 0, 0, 0}},
      {"OUT request", makeOut(0x0102, 12, 11, {1, 2, 3}),
       {0x04, 0x00, 0x02, 0x01, 12, 3, 0, 0, 11, 0, 0, 0, 1, 2, 3}},
  };
}

TEST(PalCodec, RequestGoldenBytes) {
  for (const auto& g : requestTable()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(encode(g.msg), g.bytes);
  }
}

// One framer takes all these messages in turn, so one that used too few or too many bytes would
// spoil the next.
TEST(PalCodec, ResponseGoldenBytes) {
  // DevOpen answered with the control pipe's handle.
  Bytes devOpen = {0x88, 0x00, 0x00, 0x01, 0, 2, 0, 0, 0x34, 0x12, 0, 0, 0x00, 0x01};
  PalFramer f;
  f.feed(devOpen.data(), devOpen.size());
  PalMessage m;
  ASSERT_EQ(f.next(&m), PalFramer::Result::Message);
  uint16_t h = 0;
  ASSERT_TRUE(decodeDevOpenResponse(m, &h));
  EXPECT_EQ(h, 0x0100);
  EXPECT_EQ(m.hdr.sid, 0x1234);

  Bytes epCreate = {0xC8, 0x00, 0x00, 0x01, 0, 8, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0x11, 0x01, 0x02, 0x01};
  f.feed(epCreate.data(), epCreate.size());
  ASSERT_EQ(f.next(&m), PalFramer::Result::Message);
  std::vector<uint16_t> hs;
  ASSERT_TRUE(decodeEPCreateResponse(m, &hs));
  EXPECT_EQ(hs, (std::vector<uint16_t>{0x0111, 0x0102}));

  Bytes epFail = {0xC8, 0x00, 0x00, 0x01, 0, 0, 0, 0, 3, 0, 0x20, 0};
  f.feed(epFail.data(), epFail.size());
  ASSERT_EQ(f.next(&m), PalFramer::Result::Message);
  // A refused create still decodes: the call returns true and the status at byte 10 tells of the
  // failure. hs holds two handles from the decode above, so finding it empty also shows that old
  // ones are cleared.
  ASSERT_TRUE(decodeEPCreateResponse(m, &hs));
  EXPECT_EQ(m.hdr.status, kPalStatusError);
  EXPECT_TRUE(hs.empty());

  // Empty responses of primitives 5, 6, 7 and 9, and a stalled transfer.
  for (uint16_t pt : {0x0148, 0x0188, 0x01C8, 0x0248, 0x000C}) {
    // The primitive number sits above the low six bits and bit 3 marks a response: 0x0148 >> 6 is
    // 5. Only the transfer, 0x000C, gets the stall status 0x30.
    Bytes b = {uint8_t(pt), uint8_t(pt >> 8), 0x11, 0x01, 7, 0, 0, 0, 9, 0, pt == 0x000C ? uint8_t(0x30) : uint8_t(0), 0};
    f.feed(b.data(), b.size());
    ASSERT_EQ(f.next(&m), PalFramer::Result::Message);
    EXPECT_TRUE(m.hdr.response());
    EXPECT_EQ(m.hdr.ptype, pt);
    EXPECT_EQ(m.hdr.size, 0u);
  }

  // Isochronous IN: 8 packets, packets 2 and 5 empty, the others 100 bytes.
  Bytes iso = {0x2C, 0x00, 0x91, 0x03, 0xFF, 0x7C, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 8, 0};
  // Empty packets have a 4-byte entry too, so each packet keeps its index.
  for (int i = 0; i < 8; ++i) {
    uint8_t len = (i == 2 || i == 5) ? 0 : 100;
    iso.insert(iso.end(), {len, 0, 0, 0});
  }
  for (int i = 0; i < 600; ++i) iso.push_back(uint8_t(i));
  f.feed(iso.data(), iso.size());
  ASSERT_EQ(f.next(&m), PalFramer::Result::Message);
  // 4 bytes with the count, 8 entries of 4 and 6 packets of 100: 4 + 32 + 600 = 636, the header's
  // 0x00027C.
  EXPECT_EQ(m.hdr.size, 636u);
  std::vector<IsocPacket> pk;
  ASSERT_TRUE(decodeIsocResponse(m, &pk));
  ASSERT_EQ(pk.size(), 8u);
  std::vector<uint32_t> lens;
  for (auto& p : pk) lens.push_back(p.length);
  EXPECT_EQ(lens, (std::vector<uint32_t>{100, 100, 0, 100, 100, 0, 100, 100}));
  EXPECT_EQ(f.buffered(), 0u);
}

// The twelve requests make 233 bytes, cut at 0 through 233, so either feed may be empty. A cut at
// 30 lets the first 24-byte message out and leaves 6 bytes of the next header waiting. The IN
// request declares 70000 bytes but carries none, and the OUT request right behind it must still
// come out.
TEST(PalCodec, FramerSameMessagesAtEverySplit) {
  Bytes stream;
  for (const auto& g : requestTable()) stream.insert(stream.end(), g.bytes.begin(), g.bytes.end());
  size_t expected = requestTable().size();
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    PalFramer f;
    std::vector<Bytes> got;
    PalMessage m;
    f.feed(stream.data(), cut);
    while (f.next(&m) == PalFramer::Result::Message) got.push_back(encode(m));
    f.feed(stream.data() + cut, stream.size() - cut);
    while (f.next(&m) == PalFramer::Result::Message) got.push_back(encode(m));
    // Stops on a wrong count, since the loop below would index past the end of a short got.
    ASSERT_EQ(got.size(), expected) << "cut at " << cut;
    size_t i = 0;
    for (const auto& g : requestTable()) EXPECT_EQ(got[i++], g.bytes) << "cut at " << cut;
  }
}

// Both inputs are bare headers. The first sets bit 4 of the type; the second declares 0xFFFFFF
// bytes and must be refused from the header alone, not kept waiting for its payload.
TEST(PalCodec, FramerRefusesBadStreams) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"unsupported bit", {0x90, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"oversize", {0x0C, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PalFramer f;
    f.feed(c.bytes.data(), c.bytes.size());
    PalMessage m;
    EXPECT_EQ(f.next(&m), PalFramer::Result::Error);
  }
}

// A report is a 20-byte header and 1032 bytes per device: 1052 for one, 2084 for two. parseReport
// returns the bytes it used, 0 when the report is incomplete, and -1 for data that is no report.
TEST(DiscoveryCodec, Reports) {
  OfferedDevice a{5000, 0x046D, 0xC31C, 5, "Logi", "Keyboard"};
  OfferedDevice b{5001, 0x045E, 0x028E, 6, "MS", "Controller"};
  Bytes empty = encodeDeviceList({});
  ASSERT_EQ(empty.size(), 20u);
  EXPECT_EQ(empty, (Bytes{0x50, 0x49, 0x4F, 0x55, 0x4F, 0x4D, 0x55, 0x4C, 0, 0, 1, 0, 20, 0, 0, 0, 0, 0, 0, 0}));
  Bytes two = encodeDeviceList({a, b});
  EXPECT_EQ(two.size(), 2084u);
  DiscoveryReport r;
  EXPECT_EQ(parseReport(two.data(), two.size(), &r), 2084);
  ASSERT_EQ(r.devices.size(), 2u);
  EXPECT_FALSE(r.hotplug);
  EXPECT_EQ(r.devices[1].port, 5001);
  EXPECT_EQ(r.devices[1].product, "Controller");
  EXPECT_EQ(parseReport(two.data(), 2083, &r), 0);
  Bytes hp = encodeHotplug(a);
  ASSERT_EQ(hp.size(), 1052u);
  EXPECT_EQ(hp[12], 0);
  EXPECT_EQ(hp[16] | (hp[17] << 8), 1052);
  EXPECT_EQ(parseReport(hp.data(), hp.size(), &r), 1052);
  EXPECT_TRUE(r.hotplug);
  EXPECT_EQ(r.devices[0].vid, 0x046D);
  // Forty bytes are more than a header, so the refusal is for the content, not for missing data.
  Bytes garbage(40, 0x11);
  EXPECT_EQ(parseReport(garbage.data(), garbage.size(), &r), -1);
  EXPECT_EQ(encodeClaim(0x046D, 0xC31C, 5), (Bytes{0x6D, 0x04, 0x1C, 0xC3, 0, 0, 5, 0}));
}
