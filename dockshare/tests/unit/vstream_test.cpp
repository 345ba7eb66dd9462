// The webcam streamer's pacing and payload, period by period, on a clock the
// test sets: which periods take a frame, the payload headers of every packet
// (flags, end of frame, frame id, presentation time, source clock), where the
// frame's bytes land, and the counters printed at stop.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "test_support.h"
#include "usbd_virtual.h"
#include "uvc_cam.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Runs the streamer's deadline arithmetic and its per-period event directly, with no waiting and
// no camera. The pacing test puts testClock behind g_camdev_clock, so each row sets its own
// present time. The period tests install a fake frame source fed from g_ready, queue a transfer on
// a virtual device's pipe, call uvc_stream_event once for a period and then read the transfer's
// buffer. The streamer keeps its state in globals, so SetUp resets it before each test and the
// swapped hooks are put back afterwards.
constexpr int64_t kSec = 1000000000;
constexpr int64_t kMs = 1000000;
constexpr uint32_t kPeriod = 16 * kMs;

int64_t g_now_ns;
void testClock(struct timespec* t) {
  t->tv_sec = time_t(g_now_ns / kSec);
  t->tv_nsec = long(g_now_ns % kSec);
}

struct PacingCase {
  const char* name;
  int64_t deadline;  // before the call
  int64_t now;
  int skips;
  int64_t next;  // deadline after the call
};

// The new deadline is the old one plus one period. If some time is left until then, but no more
// than the 2 ms margin, a further period is added and 1 is returned: at d + 14 ms exactly 2 ms are
// left, so the deadline becomes d + 32 ms. Whole periods already missed come back as a negative
// count without moving the deadline: 3 s late is 2984 ms past d + 16 ms, and 2984 / 16 gives -186.
TEST(StreamerPacing, DeadlinesAndSkips) {
  const int64_t d = 5 * kSec + 100 * kMs;
  const PacingCase cases[] = {
      {"on time", d, d + 1 * kMs, 0, d + 16 * kMs},
      {"2 ms and 1 ns left", d, d + 14 * kMs - 1, 0, d + 16 * kMs},
      {"exactly the margin left", d, d + 14 * kMs, 1, d + 32 * kMs},
      {"1 ms left", d, d + 15 * kMs, 1, d + 32 * kMs},
      {"1 ns left", d, d + 16 * kMs - 1, 1, d + 32 * kMs},
      {"reached", d, d + 16 * kMs, 0, d + 16 * kMs},
      {"13 ms late", d, d + 29 * kMs, 0, d + 16 * kMs},
      {"30 ms late", d, d + 46 * kMs, -1, d + 16 * kMs},
      {"3 s late (past a 32-bit count of ns)", d, d + 3 * kSec, -186, d + 16 * kMs},
      {"carry into the seconds", 7 * kSec + 999 * kMs, 7 * kSec + 999 * kMs, 0, 8 * kSec + 15 * kMs},
      {"skip carried into the seconds", 7 * kSec + 980 * kMs, 7 * kSec + 995 * kMs, 1, 8 * kSec + 12 * kMs},
  };
  camdev_clock_fn saved = g_camdev_clock;
  g_camdev_clock = testClock;
  for (const PacingCase& c : cases) {
    struct timespec t = {time_t(c.deadline / kSec), long(c.deadline % kSec)};
    g_now_ns = c.now;
    EXPECT_EQ(camdev_set_timeout(&t, kPeriod, 2 * kMs), c.skips) << c.name;
    EXPECT_EQ(int64_t(t.tv_sec) * kSec + t.tv_nsec, c.next) << c.name;
    // A carry left in tv_nsec would still give the right sum above, so the field's own range is
    // checked separately.
    EXPECT_LT(t.tv_nsec, kSec) << c.name;
  }
  g_camdev_clock = saved;
}

// ---- periods ----

struct Frame {
  Bytes bytes;
};
std::deque<Frame*> g_ready;  // what the camera offers at the next take
std::vector<Frame*> g_given_back;
int g_takes;

// The streamer gets a pointer to the frame's own bytes, so a Frame has to stay in place until
// giveBack. With an empty queue the answer is null and the outputs stay unset; the call is counted
// either way.
void* take(const uint8_t** data, uint32_t* size) {
  ++g_takes;
  if (g_ready.empty()) return nullptr;
  Frame* f = g_ready.front();
  g_ready.pop_front();
  *data = f->bytes.data();
  *size = uint32_t(f->bytes.size());
  return f;
}
int giveBack(void* f) {
  g_given_back.push_back(static_cast<Frame*>(f));
  return 0;
}
int start(int, int, int) { return 0; }
void stop() {}

// i * 7 alone repeats every 256 bytes; the i / 251 term breaks that, so bytes copied from a wrong
// offset do not match by accident. With seed 0, byte 0 is 0 and byte 256 is 1.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + i / 251);
  return b;
}

void completed(struct libusb_transfer* x) { ++*static_cast<int*>(x->user_data); }

struct PeriodCase {
  bool transfer;  // one queued before the period
  long offer;     // bytes of the frame the camera has ready, -1 none
  bool taken;     // the period takes a frame
  int eof;        // packet with the end-of-frame bit, -1 none
  long sent;      // frame bytes carried
};

class StreamerPeriods : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved ahead of the first ASSERT, because TearDown runs even when SetUp stops early and would
    // otherwise put back an unset value.
    saved_ = g_camdev_frames;
    g_camdev_frames = {start, take, giveBack, stop};
    g_ready.clear();
    g_given_back.clear();
    g_takes = 0;
    ASSERT_EQ(usbd_virtual_init_interface(&iface_, nullptr), 0);
    dev_ = pg_vdev_list[0];
    ASSERT_EQ(vusb_pipe_create(dev_, 0x81, 5, 0x13FC), 0);
    g_camdev.stream_interval_ns = kPeriod;
    camdev_reset_stream(&g_camdev);
    g_camdev.stream_pipe = dev_->pipes[17];
    // The skip count is a global that outlives a test. Counted from zero, the third event is the
    // first to take a frame.
    frame_skip_counter = 0;
  }
  void TearDown() override {
    usbd_virtual_destroy(iface_);
    g_camdev_frames = saved_;
  }
  me_iface* iface_ = nullptr;
  vusb_device* dev_ = nullptr;
  camdev_frame_source saved_;
};

TEST_F(StreamerPeriods, HeadersFramesAndCountersAtStop) {
  // One row is one event. A frame is taken at every third one (3, 6, 9, 12), whether or not it can
  // be sent. 390144 is 128 packets of 3048 bytes, a packet being 3060 bytes less its 12-byte
  // header.
  const PeriodCase periods[] = {
      {true, 5000, false, -1, 0},         // 1: headers only
      {true, 5000, false, -1, 0},         // 2: headers only
      {true, 5000, true, 1, 5000},        // 3: 3048 + 1952 bytes, end of frame in packet 1
      {false, -1, false, -1, 0},          // 4: nothing queued
      {true, -1, false, -1, 0},           // 5
      {true, 390145, true, -1, 0},        // 6: one byte too many for a transfer: dropped
      {true, -1, false, -1, 0},           // 7
      {true, -1, false, -1, 0},           // 8
      {true, 390144, true, 127, 390144},  // 9: exactly 128 full packets
      {true, -1, false, -1, 0},           // 10
      {true, -1, false, -1, 0},           // 11
      {false, 100, true, -1, 0},          // 12: taken, nothing queued: given back unsent
  };
  LogCapture log;
  const size_t kLen = 128 * 3060;
  // Sized once, since g_ready and the checks below hold addresses of the elements, which a growing
  // vector would move.
  std::vector<Frame> frames(sizeof periods / sizeof periods[0]);
  uint8_t fid = 0;
  int completions = 0;
  testing::internal::CaptureStderr();
  for (size_t k = 0; k < frames.size(); ++k) {
    const PeriodCase& c = periods[k];
    SCOPED_TRACE("period " + std::to_string(k + 1));
    g_ready.clear();
    if (c.offer >= 0) {
      frames[k].bytes = pattern(size_t(c.offer), uint8_t(k));
      g_ready.push_back(&frames[k]);
    }
    // Filled with a non-zero byte, so that a header byte which should be zero but was not written
    // shows up.
    Bytes buf(kLen, 0xEE);
    struct libusb_transfer* x = vusb_alloc_transfer(128);
    int done = 0;
    libusb_fill_iso_transfer(x, reinterpret_cast<libusb_device_handle*>(dev_), 0x81, buf.data(), int(kLen), 128,
                             completed, &done, 0);
    libusb_set_iso_packet_lengths(x, 3060);
    if (c.transfer) {
      ASSERT_EQ(vusb_submit_transfer(x), 0);
    }
    int takes = g_takes;
    size_t back = g_given_back.size();

    uvc_stream_event(&g_camdev, 0);

    EXPECT_EQ(g_takes - takes, c.taken ? 1 : 0);
    if (c.offer >= 0 && c.taken) {
      ASSERT_EQ(g_given_back.size(), back + 1);  // every frame taken goes back
      EXPECT_EQ(g_given_back.back(), &frames[k]);
    }
    // A transfer that was not submitted gets no completion and is freed here. The period still
    // counts: period 5 starts at PTS 16 x 4 + 1 = 65 although period 4 sent nothing.
    if (!c.transfer) {
      EXPECT_EQ(done, 0);
      vusb_free_transfer(x);
      continue;
    }
    ASSERT_EQ(done, 1);
    completions++;
    EXPECT_EQ(x->status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(x->actual_length, int(128 * 12 + c.sent));
    size_t at = 0;
    for (int p = 0; p < 128; ++p) {
      SCOPED_TRACE("packet " + std::to_string(p));
      const uint8_t* pkt = buf.data() + size_t(p) * 3060;
      // Packets are filled in order until the frame runs out, and the rest carry a header alone.
      // For 5000 bytes this gives 3048, then 1952, then 0 for packets 2 to 127.
      uint32_t carried = c.sent > 0 && at < size_t(c.sent) ? uint32_t(std::min<size_t>(3048, c.sent - at)) : 0;
      ASSERT_EQ(x->iso_packet_desc[p].actual_length, 12 + carried);
      EXPECT_EQ(x->iso_packet_desc[p].status, LIBUSB_TRANSFER_COMPLETED);
      // Both clocks follow from the packet's position alone: PTS steps once in 8 packets, SCR by
      // 750 a packet. Packet 0 of period 3 (k = 2) has PTS 33 and SCR 750 x 257 = 192750.
      uint32_t pts = uint32_t(16 * k + p / 8 + 1);
      uint64_t scr = 750ull * (128 * k + p + 1);
      const Bytes want = {12,
                          uint8_t(0x8C | fid | (p == c.eof ? 2 : 0)),
                          uint8_t(pts), uint8_t(pts >> 8), uint8_t(pts >> 16), uint8_t(pts >> 24),
                          uint8_t(scr), uint8_t(scr >> 8), uint8_t(scr >> 16), uint8_t(scr >> 24),
                          uint8_t(scr >> 32), uint8_t(scr >> 40)};
      EXPECT_EQ(Bytes(pkt, pkt + 12), want);
      if (carried) {
        EXPECT_EQ(memcmp(pkt + 12, frames[k].bytes.data() + at, carried), 0);
      }
      at += carried;
      if (p == c.eof) fid ^= 1;  // the packets after a frame's end carry the other id
    }
    vusb_free_transfer(x);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("frame of 390145 bytes does not fit one transfer (390144), dropped"), std::string::npos);

  // Two frames were sent to their end, in periods 3 and 9, so the id has flipped twice. The
  // dropped frame of period 6 did not flip it.
  EXPECT_EQ(g_camdev.frame_id, 0);
  camdev_stop_streaming(&g_camdev);
  // 1536 is 12 periods of 128 packets. The 2 null transfers are periods 4 and 12, which leaves 10
  // completed; the 9 null and 3 successful frames add up to the 12 periods.
  EXPECT_TRUE(log.contains("Streamer -- skip_cnt: 0 uf_cnt: 1536 null_xfers: 2 null_frames: 9 \n"));
  EXPECT_TRUE(log.contains("STATS -- total 12  succ_frames: 3 succ_xfers: 10 completions: 10 \n"));
  EXPECT_EQ(completions, 10);
}

// Compares with literal bytes, so a mistake shared by the streamer and the formulas of the test
// above would still be caught here.
TEST_F(StreamerPeriods, FirstPacketsAsBytes) {
  Frame f{pattern(5000, 1)};
  Bytes bufs[3];
  for (int k = 0; k < 3; ++k) {
    // assign replaces the queue, so the frame left untaken in periods 1 and 2 does not pile up in
    // it.
    g_ready.assign({&f});
    bufs[k].assign(128 * 3060, 0);
    struct libusb_transfer* x = vusb_alloc_transfer(128);
    int done = 0;
    libusb_fill_iso_transfer(x, reinterpret_cast<libusb_device_handle*>(dev_), 0x81, bufs[k].data(), 128 * 3060, 128,
                             completed, &done, 0);
    libusb_set_iso_packet_lengths(x, 3060);
    ASSERT_EQ(vusb_submit_transfer(x), 0);
    uvc_stream_event(&g_camdev, 0);
    ASSERT_EQ(done, 1);
    vusb_free_transfer(x);
  }
  // Period 1, packet 0: PTS 1, SCR 750.
  EXPECT_EQ(Bytes(bufs[0].begin(), bufs[0].begin() + 12), (Bytes{0x0C, 0x8C, 0x01, 0, 0, 0, 0xEE, 0x02, 0, 0, 0, 0}));
  // Period 2, packet 127: PTS 32, SCR 256 x 750 = 192000.
  const uint8_t* p = bufs[1].data() + 127 * 3060;
  EXPECT_EQ(Bytes(p, p + 12), (Bytes{0x0C, 0x8C, 0x20, 0, 0, 0, 0x00, 0xEE, 0x02, 0, 0, 0}));
  // Period 3: the frame ends in packet 1 (end of frame, id 0); packet 2 has id 1.
  EXPECT_EQ(bufs[2][3060 + 1], 0x8E);
  EXPECT_EQ(bufs[2][2 * 3060 + 1], 0x8D);
}

// A period fills 128 packets, so a transfer of 64 is turned down. It must still complete, with an
// error status and no bytes, or its owner would go on waiting for it.
TEST_F(StreamerPeriods, TransferOfAnotherShapeIsRefused) {
  Bytes buf(64 * 3060);
  struct libusb_transfer* x = vusb_alloc_transfer(64);
  int done = 0;
  libusb_fill_iso_transfer(x, reinterpret_cast<libusb_device_handle*>(dev_), 0x81, buf.data(), int(buf.size()), 64,
                           completed, &done, 0);
  libusb_set_iso_packet_lengths(x, 3060);
  ASSERT_EQ(vusb_submit_transfer(x), 0);
  testing::internal::CaptureStderr();
  uvc_stream_event(&g_camdev, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("transfer of 64 packets refused"), std::string::npos);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(x->status, LIBUSB_TRANSFER_ERROR);
  EXPECT_EQ(x->actual_length, 0);
  vusb_free_transfer(x);
}

}  // namespace
