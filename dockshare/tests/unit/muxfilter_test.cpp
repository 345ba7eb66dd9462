// The UVC configuration filter on emulated cameras through the real libusb:
// a table of descriptor sets, each read by muxfilter_create_device from a
// device plugged with it, against filtered bytes typed here from the UVC
// layout.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "muxfilter.h"
#include "usbemu/usbemu.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes frame(uint8_t subtype, uint8_t index) {  // 30 bytes, one discrete interval
  Bytes f{30, 0x24, subtype, index, 0, 0x80, 0x02, 0xE0, 0x01};
  f.resize(30, 0x11);
  f[25] = 1;
  return f;
}

const Bytes kIad{8, 0x0B, 0, 2, 0x0E, 0x03, 0, 0};
const Bytes kVcIf{9, 4, 0, 0, 1, 0x0E, 1, 0, 0};
const Bytes kVcHeader{13, 0x24, 1, 0x00, 0x01, 22, 0, 0x00, 0x6C, 0xDC, 0x02, 1, 1};
const Bytes kVcOut{9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0};
const Bytes kVcEp{7, 5, 0x83, 3, 16, 0, 8};
const Bytes kVsIf0{9, 4, 1, 0, 0, 0x0E, 2, 0, 0};
const Bytes kUncompressed{27, 0x24, 4, 1, 2, 'Y', 'U', 'Y', '2', 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B,
                          0x71, 16, 1, 0, 0, 0, 0};
const Bytes kColour{6, 0x24, 0x0D, 1, 1, 4};
const Bytes kVsIf1{9, 4, 1, 1, 1, 0x0E, 2, 0, 0};
const Bytes kIsoEp{7, 5, 0x81, 5, 0x00, 0x04, 1};

// Input header of two formats (controls 0x00, then 0x04) and the MJPEG
// format with the camera's index 2; as the host must see them: one format
// with the MJPEG controls, and index 1.
Bytes header2(uint16_t total) { return {15, 0x24, 1, 2, uint8_t(total), uint8_t(total >> 8), 0x81, 0, 3, 0, 0, 0, 1, 0x00, 0x04}; }
Bytes header1(uint16_t total) { return {14, 0x24, 1, 1, uint8_t(total), uint8_t(total >> 8), 0x81, 0, 3, 0, 0, 0, 1, 0x04}; }
const Bytes kMjpeg2{11, 0x24, 6, 2, 2, 1, 1, 0, 0, 0, 0};
const Bytes kMjpeg1{11, 0x24, 6, 1, 2, 1, 1, 0, 0, 0, 0};

Bytes config(const Bytes& body, int total = -1) {
  const size_t n = total < 0 ? 9 + body.size() : size_t(total);
  return cat({{9, 2, uint8_t(n), uint8_t(n >> 8), 2, 1, 0, 0x80, 250}, body});
}

Bytes video_control() { return cat({kIad, kVcIf, kVcHeader, kVcOut, kVcEp}); }
// Streaming interface with both formats: header 15, uncompressed 27 + 60 +
// 6, MJPEG 11 + 60 + 6.
Bytes both_formats_streaming(const Bytes& colour = kColour) {
  const uint16_t total = uint16_t(15 + 27 + 60 + colour.size() + 11 + 60 + colour.size());
  return cat({kVsIf0, header2(total), kUncompressed, frame(5, 1), frame(5, 2), colour, kMjpeg2, frame(7, 1),
              frame(7, 2), colour, kVsIf1, kIsoEp});
}
Bytes filtered_streaming() {
  return cat({kVsIf0, header1(14 + 11 + 60 + 6), kMjpeg1, frame(7, 1), frame(7, 2), kColour, kVsIf1, kIsoEp});
}

// Vendor descriptors of n bytes in all (pieces of at most 255).
Bytes padding(size_t n) {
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

struct Row {
  const char* name;
  uint16_t vid, pid;
  Bytes configuration;
  bool matches;          // muxfilter_match_vid_pid accepts the device
  bool record;           // a filter record is made
  Bytes filtered;        // its filtered configuration
  const char* err_text;  // on standard error
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::vector<Row> rows() {
  const Bytes vc = video_control();
  const Bytes in_body = cat({vc, both_formats_streaming()});
  const Bytes out_body = cat({vc, filtered_streaming()});
  std::vector<Row> r;
  r.push_back({"both_formats", 0x046D, 0x0821, config(in_body), true, true, config(out_body), ""});
  {
    const Bytes pad = padding(4096 - 9 - in_body.size());
    r.push_back({"exactly_4096_bytes", 0x046D, 0x0821, config(cat({in_body, pad})), true, true,
                 config(cat({out_body, pad})), ""});
    const Bytes pad1 = padding(4097 - 9 - in_body.size());
    r.push_back({"4097_bytes", 0x046D, 0x0821, config(cat({in_body, pad1})), true, false, {},
                 "MUXFILTER_MAX_CFG_SIZE (4096) exceeded wTotalLength 4097 \n"});
  }
  {
    Bytes zero = cat({vc, kVsIf0, Bytes{0, 0x24}, both_formats_streaming()});
    r.push_back({"blength_0", 0x046D, 0x0821, config(zero), true, false, {}, "bLength 0"});
  }
  {
    Bytes past = in_body;
    past[past.size() - 7] = 40;  // the last endpoint claims 40 bytes
    r.push_back({"runs_past_the_end", 0x046D, 0x0821, config(past), true, false, {}, "runs past"});
  }
  {
    // Without colour matching the drop runs to the end of the set.
    const Bytes body = cat({vc, both_formats_streaming({})});
    const size_t dropped = body.size() - vc.size() - 9 - 15;
    const uint16_t vs_total = uint16_t(15 + 27 + 60 + 11 + 60);
    const Bytes out = cat({vc, kVsIf0, header1(uint16_t(vs_total - dropped - 1))});
    r.push_back({"no_colour_matching", 0x046D, 0x0821, config(body), true, true, config(out), ""});
  }
  r.push_back({"another_vid_pid", 0x046D, 0x0825, config(in_body), false, false, {}, ""});
  return r;
}

class Filter : public ::testing::TestWithParam<Row> {};

TEST_P(Filter, DescriptorSet) {
  const Row& row = GetParam();
  usbemu::Testbed bed;
  Bytes blob = cat({{18, 1, 0x00, 0x02, 0xEF, 2, 1, 64, uint8_t(row.vid), uint8_t(row.vid >> 8), uint8_t(row.pid),
                     uint8_t(row.pid >> 8), 0x10, 0, 1, 2, 0, 1},
                    row.configuration});
  bed.plug(std::make_unique<usbemu::Device>(blob, std::vector<std::string>{"usbemu", "Camera"},
                                            std::vector<std::string>{"", ""}),
           1, 5);
  libusb_context* ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, row.vid, row.pid);
  ASSERT_NE(h, nullptr);

  EXPECT_EQ(muxfilter_match_vid_pid(row.vid, row.pid), row.matches ? 0 : -1);
  if (row.matches) {
    testing::internal::CaptureStderr();
    muxfilter_device* f = muxfilter_create_device(h, row.vid, row.pid);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(row.err_text), std::string::npos) << err;
    ASSERT_EQ(f != nullptr, row.record);
    if (f) {
      EXPECT_EQ(f->dev_format_index, 2u);
      EXPECT_EQ(f->host_format_index, 1u);
      EXPECT_EQ(f->vid, row.vid);
      EXPECT_EQ(f->pid, row.pid);
      const size_t len = size_t(f->filtered_cfg[2] | (f->filtered_cfg[3] << 8));
      EXPECT_EQ(Bytes(f->filtered_cfg, f->filtered_cfg + len), row.filtered);
      free(f);
    }
  }
  libusb_close(h);
  libusb_exit(ctx);
}

INSTANTIATE_TEST_SUITE_P(Configurations, Filter, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string("_") + info.param.name; });

TEST(FilterMatch, FollowsTheSetting) {
  EXPECT_EQ(g_filter_pidvid, 0x0821046Du);
  EXPECT_EQ(muxfilter_match_vid_pid(0x046D, 0x0821), 0);
  EXPECT_EQ(muxfilter_match_vid_pid(0x0821, 0x046D), -1);
  g_filter_pidvid = 0x12345678u;
  EXPECT_EQ(muxfilter_match_vid_pid(0x5678, 0x1234), 0);
  EXPECT_EQ(muxfilter_match_vid_pid(0x046D, 0x0821), -1);
  g_filter_pidvid = 0x0821046Du;
}

TEST(FilterCreate, NullHandle) { EXPECT_EQ(muxfilter_create_device(nullptr, 0x046D, 0x0821), nullptr); }

// A camera that does not answer the configuration read in time is shared
// unfiltered: the read gives up after its time-out.
TEST(FilterCreate, ConfigurationReadTimesOut) {
  usbemu::Testbed bed;
  auto& cam = bed.plug(std::make_unique<usbemu::FilteredCamera>(), 1, 5);
  libusb_context* ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, 0x046D, 0x0821);
  ASSERT_NE(h, nullptr);
  cam.set_delay(0, std::chrono::milliseconds(4000));
  testing::internal::CaptureStderr();
  const auto t0 = std::chrono::steady_clock::now();
  muxfilter_device* f = muxfilter_create_device(h, 0x046D, 0x0821);
  const auto waited = std::chrono::steady_clock::now() - t0;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(f, nullptr);
  free(f);
  EXPECT_NE(err.find("configuration read failed -7"), std::string::npos) << err;  // LIBUSB_ERROR_TIMEOUT
  EXPECT_LT(waited, std::chrono::milliseconds(3500));
  cam.set_delay(0, std::chrono::milliseconds(0));
  libusb_close(h);
  libusb_exit(ctx);
}

}  // namespace
