// End to end: the V4L2 camera model on "/dev/video0", the dock's capture,
// streamer and virtual webcam, the PAL server, and a remote host over TCP
// that streams from the webcam and rebuilds its frames; then the stream is
// stopped and everything is taken down with nothing left behind.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "muxfilter.h"
#include "test_support.h"
#include "uvc_cam.h"
#include "v4l2model/v4l2model.h"
#include "vusb.h"
#include "webcam_host.h"

using namespace remotehost;

namespace {

// Width and height in a JPEG's start-of-frame segment; 0x0 when there is none.
std::pair<uint32_t, uint32_t> jpeg_size(const std::vector<uint8_t>& j) {
  for (size_t i = 2; i + 9 < j.size(); ++i)
    if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2))
      return {uint32_t(j[i + 7] << 8 | j[i + 8]), uint32_t(j[i + 5] << 8 | j[i + 6])};
  return {0, 0};
}

// The emulation notices a closed descriptor on its own thread: bounded wait.
bool eventually(const std::function<bool()>& pred, int ms = 2000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (pred()) return true;
    usleep(10000);
  }
  return pred();
}

// Thread count once the emulation's threads have come and gone.
int settled_threads() {
  int n = count_threads();
  for (int i = 0; i < 50; ++i) {
    usleep(20000);
    int m = count_threads();
    if (m == n) return n;
    n = m;
  }
  return n;
}

void v4l2_warm_up() {
  int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
  if (fd >= 0) {
    v4l2_capability cap{};
    ioctl(fd, VIDIOC_QUERYCAP, &cap);
    close(fd);
  }
}

struct SizeCase {
  uint8_t frame_index;
  uint32_t width, height;
};

class WebcamEndToEnd : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WebcamEndToEnd, HostReceivesTheCameraFramesInOrder) {
  const SizeCase c = GetParam();
  ASSERT_TRUE(v4l2model::Camera::preload_active());
  v4l2model::Camera camera;
  // The emulation's own handler thread and descriptors come with the first
  // client of the device; they are there before the count.
  v4l2_warm_up();
  const int threads = settled_threads();
  const int fds = count_fds();
  {
    WebcamHost host;
    ASSERT_NE(host.periph, nullptr);
    ASSERT_TRUE(host.connect(5000));
    // The configuration the host reads is the webcam's.
    auto cfg = host.pc.control({0x80, 6, 0x0200, 0, 1024});
    ASSERT_TRUE(cfg);
    ASSERT_EQ(cfg->payload.size(), 272u);
    EXPECT_EQ(cfg->payload[2] | cfg->payload[3] << 8, 272);
    ASSERT_TRUE(host.commit(c.frame_index));
    EXPECT_EQ(g_width, c.width);
    EXPECT_EQ(g_height, c.height);

    ASSERT_TRUE(host.start_stream());
    EXPECT_EQ(g_camdev.streaming, 1);
    std::vector<UvcFrame> got;
    ASSERT_TRUE(host.collect(8, 10000, [&](const UvcFrame& f) { got.push_back(f); }));
    ASSERT_TRUE(host.stop_stream());
    EXPECT_EQ(g_camdev.streaming, 0);
    EXPECT_FALSE(camera.streaming());
    EXPECT_EQ(pg_vdev_list[0]->pipes[17], nullptr);  // the isochronous pipe went with alternate 1

    // Byte for byte the frames the camera handed out, in order and without a
    // gap from the first one the host saw; frame ids alternate.
    std::vector<v4l2model::Frame> made = camera.frames();
    long first = v4l2model::frame_sequence(got[0].bytes.data(), got[0].bytes.size());
    ASSERT_GE(first, 0);
    size_t at = 0;
    while (at < made.size() && made[at].sequence != uint32_t(first)) at++;
    ASSERT_LT(at, made.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      ASSERT_LT(at + i, made.size());
      EXPECT_EQ(got[i].bytes, made[at + i].jpeg);
      EXPECT_EQ(jpeg_size(got[i].bytes), std::make_pair(c.width, c.height));
      if (i) {
        EXPECT_NE(got[i].fid, got[i - 1].fid);
      }
    }
    EXPECT_EQ(host.rx.bad_packets, 0);
    EXPECT_EQ(host.rx.dropped_partial, 0);

    ASSERT_TRUE(host.disconnect());
    host.shut_down();
  }
  EXPECT_EQ(vusb_live_transfers(), 0);
  EXPECT_TRUE(eventually([&] { return camera.open_clients() == 0; }));
  // None of the dock's threads is left (the emulation's own may end meanwhile).
  EXPECT_TRUE(eventually([&] { return count_threads() <= threads; }));
  EXPECT_LE(count_fds(), fds);  // the emulation may drop its own meanwhile
}

TEST(WebcamHostGone, StreamEndsWhenTheWebcamIsGivenBack) {
  ASSERT_TRUE(v4l2model::Camera::preload_active());
  v4l2model::Camera camera;
  v4l2_warm_up();
  const int threads = settled_threads();
  WebcamHost host;
  ASSERT_TRUE(host.connect(5001));
  ASSERT_TRUE(host.start_stream());
  ASSERT_TRUE(host.collect(2, 5000, nullptr));
  // The host goes away while streaming; the PAL server lets its pipes go.
  ASSERT_TRUE(host.disconnect());
  EXPECT_EQ(pg_vdev_list[0]->pipes[17], nullptr);
  EXPECT_EQ(g_camdev.streaming, 1);
  usbd_virtual_switch_to_local_use(&host.rec);
  host.periph = nullptr;
  EXPECT_EQ(g_camdev.streaming, 0);
  EXPECT_FALSE(camera.streaming());
  host.shut_down();
  EXPECT_EQ(vusb_live_transfers(), 0);
  // None of the dock's threads is left (the emulation's own may end meanwhile).
  EXPECT_TRUE(eventually([&] { return count_threads() <= threads; }));
}

// The host application takes the webcam away while a remote host is
// connected to it: given back to local use, or the whole virtual mux
// destroyed, idle or streaming. The host sees its connection closed, and
// what the PAL server held of the webcam is gone with it.
struct TakenAwayCase {
  const char* name;
  bool streaming;
  bool destroy_mux;  // else given back to local use
  uint16_t port;
};

class WebcamTakenAway : public ::testing::TestWithParam<TakenAwayCase> {};

TEST_P(WebcamTakenAway, HostConnectionClosesAndNothingIsLeft) {
  const TakenAwayCase c = GetParam();
  ASSERT_TRUE(v4l2model::Camera::preload_active());
  v4l2model::Camera camera;
  v4l2_warm_up();
  const int threads = settled_threads();
  {
    WebcamHost host;
    ASSERT_TRUE(host.connect(c.port));
    if (c.streaming) {
      ASSERT_TRUE(host.commit(3));
      ASSERT_TRUE(host.start_stream());
      ASSERT_TRUE(host.collect(2, 5000, nullptr));
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (c.destroy_mux) {
      EXPECT_EQ(host.vmux->destroy_interface(host.vmux), 0);
      host.vmux = nullptr;
    } else {
      EXPECT_EQ(usbd_virtual_switch_to_local_use(&host.rec), 0);
    }
    host.periph = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // The host, not knowing yet, asks for the device descriptor.
    host.pc.send(makeControl(host.pc.ctrlHandle(), host.pc.nextReqid(), 0, {0x80, 6, 0x0100, 0, 18}));
    EXPECT_TRUE(host.pc.closedByPeer(3000));

    int contexts = -1;
    host.dock->onWorker([&] {
      contexts = 0;
      for (uoipdev* d : host.dock->pal->dev_list) contexts += d != nullptr;
    });
    EXPECT_EQ(contexts, 0);
    EXPECT_EQ(vusb_live_transfers(), 0);
    EXPECT_EQ(g_camdev.streaming, 0);
    EXPECT_FALSE(camera.streaming());
    host.shut_down();
  }
  EXPECT_EQ(vusb_live_transfers(), 0);
  EXPECT_TRUE(eventually([&] { return camera.open_clients() == 0; }));
  EXPECT_TRUE(eventually([&] { return count_threads() <= threads; }));
}

INSTANTIATE_TEST_SUITE_P(Ways, WebcamTakenAway,
                         ::testing::Values(TakenAwayCase{"given_back_idle", false, false, 5010},
                                           TakenAwayCase{"given_back_streaming", true, false, 5011},
                                           TakenAwayCase{"mux_destroyed_idle", false, true, 5012},
                                           TakenAwayCase{"mux_destroyed_streaming", true, true, 5013}),
                         [](const auto& info) { return std::string(info.param.name); });

// The camera's frames, whole, by sequence number.
std::map<uint32_t, std::vector<uint8_t>> frames_by_sequence(const v4l2model::Camera& camera) {
  std::map<uint32_t, std::vector<uint8_t>> made;
  for (const v4l2model::Frame& f : camera.frames()) made[f.sequence] = f.jpeg;
  return made;
}

// The host aborts one of the stream's transfers again and again; what the
// aborted transfer held before is never sent again.
TEST(WebcamStreamAborts, EveryFrameArrivesOnceWholeAndInOrder) {
  ASSERT_TRUE(v4l2model::Camera::preload_active());
  v4l2model::Camera camera;
  WebcamHost host;
  ASSERT_TRUE(host.connect(5020));
  ASSERT_TRUE(host.commit(3));
  ASSERT_TRUE(host.start_stream());

  // Every packet's header: presentation time and source clock never go back.
  uint32_t last_pts = 0;
  uint64_t last_scr = 0;
  int packets = 0, backwards = 0, not_headers = 0;
  host.on_isoc = [&](const PalMessage& m) {
    std::vector<IsocPacket> pkts;
    ASSERT_TRUE(decodeIsocResponse(m, &pkts));
    for (const IsocPacket& k : pkts) {
      if (!k.length) continue;
      packets++;
      const uint8_t* h = k.data.data();
      if (k.length < 12 || h[0] != 12 || (h[1] & 0xFC) != 0x8C) {
        not_headers++;
        continue;
      }
      const uint32_t pts = uint32_t(h[2]) | uint32_t(h[3]) << 8 | uint32_t(h[4]) << 16 | uint32_t(h[5]) << 24;
      uint64_t scr = 0;
      for (int i = 0; i < 6; ++i) scr |= uint64_t(h[6 + i]) << (8 * i);
      if (pts < last_pts || scr < last_scr) backwards++;
      last_pts = pts;
      last_scr = scr;
    }
  };
  std::vector<UvcFrame> got;
  auto keep = [&](const UvcFrame& f) { got.push_back(f); };
  ASSERT_TRUE(host.collect(1, 5000, keep));
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("abort " + std::to_string(i));
    auto r = host.pc.transact(makeEPAbortTransfer(host.pc.ctrlHandle(), 0, host.iso_handle, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hdr.status, kPalStatusOk);
    ASSERT_TRUE(host.collect(1, 5000, keep));
  }
  ASSERT_TRUE(host.collect(3, 5000, keep));
  ASSERT_TRUE(host.stop_stream());

  EXPECT_GT(packets, 0);
  EXPECT_EQ(not_headers, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(host.rx.bad_packets, 0);
  EXPECT_EQ(host.rx.dropped_partial, 0);
  auto made = frames_by_sequence(camera);
  long last_seq = -1;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const long seq = v4l2model::frame_sequence(got[i].bytes.data(), got[i].bytes.size());
    ASSERT_GE(seq, 0);
    EXPECT_GT(seq, last_seq);  // once each, in order
    last_seq = seq;
    ASSERT_EQ(made.count(uint32_t(seq)), 1u);
    EXPECT_EQ(got[i].bytes, made[uint32_t(seq)]);  // whole
    if (i) {
      EXPECT_NE(got[i].fid, got[i - 1].fid);
      EXPECT_GT(got[i].pts, got[i - 1].pts);
    }
  }
  ASSERT_TRUE(host.disconnect());
}

TEST(WebcamStreams, TwoInARowBothReceiveFrames) {
  ASSERT_TRUE(v4l2model::Camera::preload_active());
  v4l2model::Camera camera;
  WebcamHost host;
  ASSERT_TRUE(host.connect(5021));
  ASSERT_TRUE(host.commit(3));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("stream " + std::to_string(round));
    ASSERT_TRUE(host.start_stream());
    std::vector<UvcFrame> got;
    ASSERT_TRUE(host.collect(3, 5000, [&](const UvcFrame& f) { got.push_back(f); }));
    ASSERT_TRUE(host.stop_stream());
    EXPECT_FALSE(camera.streaming());
    const auto made = frames_by_sequence(camera);
    for (const UvcFrame& f : got) {
      const long seq = v4l2model::frame_sequence(f.bytes.data(), f.bytes.size());
      ASSERT_EQ(made.count(uint32_t(seq)), 1u);
      EXPECT_EQ(f.bytes, made.at(uint32_t(seq)));
    }
  }
  ASSERT_TRUE(host.disconnect());
}

// Another program holds the camera: the capture cannot start, the stream
// carries payload headers only, and the dock says why.
TEST(WebcamStreams, CameraInUseStreamsHeadersOnlyAndSaysSo) {
  ASSERT_TRUE(v4l2model::Camera::preload_active());
  v4l2model::Camera camera;
  v4l2model::OtherClient other;
  ASSERT_TRUE(other.holds_buffers());
  WebcamHost host;
  ASSERT_TRUE(host.connect(5022));
  ASSERT_TRUE(host.commit(3));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(host.start_stream());
  int headers = 0, data = 0;
  for (int responses = 0; responses < 12;) {
    auto m = host.pc.waitAny(2000);
    ASSERT_TRUE(m);
    if (!m->hdr.isoc()) continue;
    responses++;
    std::vector<IsocPacket> pkts;
    ASSERT_TRUE(decodeIsocResponse(*m, &pkts));
    for (const IsocPacket& k : pkts) {
      if (k.length == 12) headers++;
      if (k.length > 12) data++;
    }
  }
  ASSERT_TRUE(host.stop_stream());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GT(headers, 0);
  EXPECT_EQ(data, 0);
  EXPECT_NE(err.find("VIDIOC_S_FMT error"), std::string::npos) << err;
  EXPECT_NE(err.find("camdev_start_streaming grab start failed"), std::string::npos) << err;
  EXPECT_EQ(camera.calls(VIDIOC_STREAMON), 0);
  ASSERT_TRUE(host.disconnect());
}

TEST(WebcamFilterSetting, NamingTheWebcamLeavesItUnfiltered) {
  v4l2model::Camera camera;
  const uint32_t saved = g_filter_pidvid;
  g_filter_pidvid = uint32_t(UVC_CAM_PID) << 16 | UVC_CAM_VID;
  {
    WebcamHost host;
    ASSERT_TRUE(host.connect(5002));
    auto cfg = host.pc.control({0x80, 6, 0x0200, 0, 1024});
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->payload.size(), 272u);
    ASSERT_TRUE(host.disconnect());
  }
  g_filter_pidvid = saved;
}

INSTANTIATE_TEST_SUITE_P(Sizes, WebcamEndToEnd,
                         ::testing::Values(SizeCase{3, 640, 480}, SizeCase{4, 1280, 720}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
