// Remote-host side of the dock's discovery service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace remotehost {

constexpr uint32_t kDiscMagic1 = 0x554F4950;  // "UOIP"
constexpr uint32_t kDiscMagic2 = 0x4C554D4F;  // "LUMO"
constexpr uint32_t kDiscVersion = 0x00010000;
constexpr size_t kDiscRecordSize = 1032;
constexpr size_t kDiscHeaderSize = 20;
constexpr size_t kHotplugReportSize = 1052;
constexpr uint32_t kClaimOk = 0x44430000;
constexpr uint32_t kClaimFailed = 0x44430001;

struct OfferedDevice {
  uint16_t port = 0, vid = 0, pid = 0;
  uint8_t address = 0;
  std::string manufacturer, product;
};

std::vector<uint8_t> encodeRecord(const OfferedDevice& d);
OfferedDevice decodeRecord(const uint8_t* rec);

struct DiscoveryReport {
  bool hotplug = false;
  std::vector<OfferedDevice> devices;
};

// Parses one report at the front of `buf`. Returns the bytes it takes, 0 when
// more bytes are needed, -1 when the bytes are no report.
long parseReport(const uint8_t* buf, size_t n, DiscoveryReport* out);

std::vector<uint8_t> encodeDeviceList(const std::vector<OfferedDevice>& d);
std::vector<uint8_t> encodeHotplug(const OfferedDevice& d);
std::vector<uint8_t> encodeClaim(uint16_t vid, uint16_t pid, uint8_t address);

}  // namespace remotehost
