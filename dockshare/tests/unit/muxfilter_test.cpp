// The UVC configuration filter on emulated cameras through the real libusb:
// a table of descriptor sets, each read by muxfilter_create_device from a
// device plugged with it, against filtered bytes typed here from the UVC
// layout.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "muxfilter.h"
#include "muxfilter_check.h"
#include "muxfilter_fixtures.h"
#include "usbemu/usbemu.h"

namespace {

using namespace muxfix;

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
    // What the header counted behind it is all gone: it keeps its own length.
    const Bytes body = cat({vc, both_formats_streaming({})});
    const Bytes out = cat({vc, kVsIf0, header1(14)});
    r.push_back({"no_colour_matching", 0x046D, 0x0821, config(body), true, true, config(out), ""});
  }
  {
    // A camera whose input header claims more formats than it has bytes is
    // shared unfiltered.
    Bytes body = cat({vc, both_formats_streaming()});
    body[vc.size() + kVsIf0.size() + 3] = 40;
    r.push_back({"formats_past_the_input_header", 0x046D, 0x0821, config(body), true, false, {},
                 "input header bLength 15 bNumFormats 40"});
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
      EXPECT_TRUE(muxfilter_well_formed(f->filtered_cfg, int(len)));
      EXPECT_EQ(Bytes(f->filtered_cfg, f->filtered_cfg + len), row.filtered);
      free(f);
    }
  }
  libusb_close(h);
  libusb_exit(ctx);
}

INSTANTIATE_TEST_SUITE_P(Configurations, Filter, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string("_") + info.param.name; });

// Hostile descriptor sets straight into the filter, with an output of just
// MUXFILTER_MAX_CFG_SIZE bytes: each is refused (-1) or gives the filtered
// set here, well formed.
struct HostileRow {
  const char* name;
  Bytes configuration;
  Bytes filtered;  // empty: refused
};
void PrintTo(const HostileRow& r, std::ostream* os) { *os << r.name; }

Bytes header_of(uint8_t length, uint8_t formats, uint16_t total) {
  Bytes h{length, 0x24, 1, formats, uint8_t(total), uint8_t(total >> 8), 0x81, 0, 3, 0, 0, 0, 1};
  h.resize(length, 0x00);
  return h;
}

std::vector<HostileRow> hostile_rows() {
  const Bytes vc = video_control();
  std::vector<HostileRow> r;
  // bNumFormats above bLength: the cut header would be about 4 GB long.
  r.push_back({"formats_above_the_header_length",
               config(cat({kVsIf0, header_of(20, 40, 200), kMjpeg2, frame(7, 1), kColour, kVsIf1, kIsoEp})), {}});
  r.push_back({"formats_above_the_header_length_further_in",
               config(cat({vc, kVsIf0, header_of(20, 40, 200), kMjpeg2, frame(7, 1), kColour, kVsIf1, kIsoEp})), {}});
  // The same as the last descriptor: the output's total wraps to 7.
  r.push_back({"total_wraps_below_the_first_descriptor", config(cat({kVsIf0, header_of(15, 27, 15)})), {}});
  r.push_back({"formats_one_past_the_control_bytes",
               config(cat({vc, kVsIf0, header_of(15, 3, 15), kMjpeg2, frame(7, 1), kColour})), {}});
  {
    Bytes c = cat({{4, 0x41, 0, 0}, vc});  // a vendor descriptor where the configuration belongs
    c[2] = uint8_t(c.size());
    r.push_back({"first_descriptor_no_configuration", c, {}});
    Bytes s = cat({{7, 2, 0, 0, 2, 1, 0}, vc});
    s[2] = uint8_t(s.size());
    r.push_back({"configuration_descriptor_too_short", s, {}});
  }
  {
    // The header counts fewer bytes behind it than the filter takes away.
    const Bytes in_vs = cat({kVsIf0, header2(20), kUncompressed, frame(5, 1), frame(5, 2), kColour, kMjpeg2,
                             frame(7, 1), frame(7, 2), kColour, kVsIf1, kIsoEp});
    const Bytes out_vs = cat({kVsIf0, header1(14), kMjpeg1, frame(7, 1), frame(7, 2), kColour, kVsIf1, kIsoEp});
    r.push_back({"header_total_below_what_is_dropped", config(cat({vc, in_vs})), config(cat({vc, out_vs}))});
  }
  return r;
}

class HostileFilter : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileFilter, RefusedOrWellFormed) {
  const HostileRow& row = GetParam();
  ASSERT_LE(row.configuration.size(), size_t(MUXFILTER_MAX_CFG_SIZE));
  // As the configuration read leaves them: a buffer of the largest size.
  std::unique_ptr<uint8_t[]> in(new uint8_t[MUXFILTER_MAX_CFG_SIZE]());
  std::unique_ptr<uint8_t[]> out(new uint8_t[MUXFILTER_MAX_CFG_SIZE]());
  memcpy(in.get(), row.configuration.data(), row.configuration.size());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int n = muxfilter_parse_config(in.get(), out.get());
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  if (row.filtered.empty()) {
    EXPECT_EQ(n, -1);
    EXPECT_NE(err, "");
  } else {
    ASSERT_TRUE(muxfilter_well_formed(out.get(), n)) << n;
    EXPECT_EQ(Bytes(out.get(), out.get() + n), row.filtered);
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, HostileFilter, ::testing::ValuesIn(hostile_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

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
