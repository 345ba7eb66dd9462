/*
 * Converts between offered devices and the discovery byte layout, in which multi-byte numbers are
 * little-endian. A report is a 20-byte header and then records of 1032 bytes; a claim is eight
 * bytes without a header. The header word at byte 12 selects the form: zero marks a hot-plug
 * report with one record, another value is the total length of a device list whose count follows
 * at byte 16.
 */
#include "remotehost/discovery.h"

#include <cstring>

namespace remotehost {

namespace {
uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF);
}
// Stops at `max` when there is no terminator, so a completely filled field is not read past its
// end.
std::string cstr(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}
}  // namespace

std::vector<uint8_t> encodeRecord(const OfferedDevice& d) {
  std::vector<uint8_t> r(kDiscRecordSize, 0);
  r[0] = d.port & 0xFF;
  r[1] = d.port >> 8;
  r[2] = d.vid & 0xFF;
  r[3] = d.vid >> 8;
  r[4] = d.pid & 0xFF;
  r[5] = d.pid >> 8;
  r[6] = d.address;
  // Each name field is 512 bytes and the record starts zeroed, so copying at most 511 leaves a
  // terminating zero.
  std::memcpy(&r[8], d.manufacturer.data(),
              std::min<size_t>(d.manufacturer.size(), 511));
  std::memcpy(&r[520], d.product.data(),
              std::min<size_t>(d.product.size(), 511));
  return r;
}

OfferedDevice decodeRecord(const uint8_t* r) {
  OfferedDevice d;
  d.port = r[0] | (r[1] << 8);
  d.vid = r[2] | (r[3] << 8);
  d.pid = r[4] | (r[5] << 8);
  d.address = r[6];
  d.manufacturer = cstr(r + 8, 512);
  d.product = cstr(r + 520, 512);
  return d;
}

long parseReport(const uint8_t* buf, size_t n, DiscoveryReport* out) {
  if (n < kDiscHeaderSize) return 0;
  if (get32(buf) != kDiscMagic1 || get32(buf + 4) != kDiscMagic2 ||
      get32(buf + 8) != kDiscVersion)
    return -1;
  uint32_t w12 = get32(buf + 12), w16 = get32(buf + 16);
  out->devices.clear();
  if (w12 == 0) {  // hot-plug report: word 16 holds the length
    if (w16 != kHotplugReportSize) return -1;
    if (n < kHotplugReportSize) return 0;
    out->hotplug = true;
    out->devices.push_back(decodeRecord(buf + kDiscHeaderSize));
    return long(kHotplugReportSize);
  }
  // Two devices must give 20 + 2 * 1032 = 2084, and an empty list 20. The cap of 16 also bounds
  // what a caller may have to buffer, to 16532 bytes.
  if (w16 > 16 || w12 != kDiscHeaderSize + kDiscRecordSize * w16) return -1;
  if (n < w12) return 0;
  out->hotplug = false;
  for (uint32_t i = 0; i < w16; ++i)
    out->devices.push_back(
        decodeRecord(buf + kDiscHeaderSize + kDiscRecordSize * i));
  return long(w12);
}

std::vector<uint8_t> encodeDeviceList(const std::vector<OfferedDevice>& d) {
  std::vector<uint8_t> v;
  put32(v, kDiscMagic1);
  put32(v, kDiscMagic2);
  put32(v, kDiscVersion);
  put32(v, uint32_t(kDiscHeaderSize + kDiscRecordSize * d.size()));
  put32(v, uint32_t(d.size()));
  for (const auto& x : d) {
    auto r = encodeRecord(x);
    v.insert(v.end(), r.begin(), r.end());
  }
  return v;
}

std::vector<uint8_t> encodeHotplug(const OfferedDevice& d) {
  std::vector<uint8_t> v;
  put32(v, kDiscMagic1);
  put32(v, kDiscMagic2);
  put32(v, kDiscVersion);
  put32(v, 0);
  put32(v, uint32_t(kHotplugReportSize));
  auto r = encodeRecord(d);
  v.insert(v.end(), r.begin(), r.end());
  return v;
}

// vid and pid sit two bytes earlier than in a record, which begins with the port; the address is
// at byte 6 in both.
std::vector<uint8_t> encodeClaim(uint16_t vid, uint16_t pid, uint8_t address) {
  return {uint8_t(vid & 0xFF), uint8_t(vid >> 8), uint8_t(pid & 0xFF),
          uint8_t(pid >> 8),   0,                 0,
          address,             0};
}

}  // namespace remotehost
