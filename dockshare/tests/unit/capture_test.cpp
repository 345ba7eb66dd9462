// The video capture against the V4L2 camera model on "/dev/video0": start
// and its refusals, frames handed out and given back, the driver's faults
// (interrupted calls, buffer counts, bad indexes, oversized frames) and a
// second stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "v4l2model/v4l2model.h"
#include "video_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits (bounded) for the next filled buffer.
webcam_frame* wait_frame(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (webcam_frame* f = capture_cam_get_fb()) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return nullptr;
}

struct Case {
  const char* name;
  v4l2model::Settings settings;
  std::function<void(v4l2model::Camera&)> before;  // before the start
  int width, height;
  int start_result;
  const char* stderr_text;  // printed during the start and the check
  std::function<void(v4l2model::Camera&)> check;  // after a successful start
};

v4l2model::Settings with(std::function<void(v4l2model::Settings&)> f) {
  v4l2model::Settings s;
  f(s);
  return s;
}

void frame_matches_model(v4l2model::Camera& cam) {
  webcam_frame* f = wait_frame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->valid, 1);
  auto frames = cam.frames();
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(f->size, frames.back().jpeg.size());
  EXPECT_EQ(memcmp(f->addr, frames.back().jpeg.data(), f->size), 0);
  EXPECT_EQ(v4l2model::frame_sequence(static_cast<uint8_t*>(f->addr), f->size),
            long(frames.back().sequence));
  EXPECT_EQ(capture_cam_release_fb(f), 0);
}

const Case kCases[] = {
    {"streams_mjpeg_frames", {}, nullptr, 640, 480, 0, "",
     [](v4l2model::Camera& cam) {
       for (int i = 0; i < 3; ++i) frame_matches_model(cam);
     }},
    {"no_mjpeg", with([](auto& s) { s.offer_mjpeg = false; }), nullptr, 640, 480, -1,
     "MJPEG Not supported \n", nullptr},
    {"wrong_size", with([](auto& s) { s.sizes = {{320, 240}}; }), nullptr, 640, 480, -1,
     "Resolution 640x480 not supported \n", nullptr},
    {"dqbuf_before_a_frame", with([](auto& s) { s.fps = 4; }), nullptr, 640, 480, 0, "",
     [](v4l2model::Camera& cam) {
       EXPECT_EQ(capture_cam_get_fb(), nullptr);
       EXPECT_TRUE(cam.frames().empty());
       frame_matches_model(cam);
     }},
    {"eintr_once", {}, [](v4l2model::Camera& cam) { cam.interrupt_next_ioctl(); }, 640, 480, 0, "",
     [](v4l2model::Camera& cam) {
       EXPECT_EQ(cam.interrupted(), 1);
       EXPECT_EQ(cam.calls(VIDIOC_QUERYCAP), 2);  // repeated after the interruption
       frame_matches_model(cam);
     }},
    {"three_buffers_granted", with([](auto& s) { s.grant_buffers = 3; }), nullptr, 1280, 720, 0, "",
     [](v4l2model::Camera& cam) {
       EXPECT_EQ(cam.calls(VIDIOC_QUERYBUF), 2);  // the third is never mapped
       for (int i = 0; i < 4; ++i) frame_matches_model(cam);
       for (auto& f : cam.frames()) EXPECT_LT(f.index, 2u);
     }},
    {"camera_stops_delivering", {}, nullptr, 640, 480, 0, "",
     [](v4l2model::Camera& cam) {
       frame_matches_model(cam);
       cam.stop_delivering(true);
       EXPECT_EQ(wait_frame(std::chrono::milliseconds(200)), nullptr);
       EXPECT_EQ(cam.frames().size(), 1u);
     }},
    {"one_buffer_granted", with([](auto& s) { s.grant_buffers = 1; }), nullptr, 640, 480, -1,
     "VIDIOC_QBUF error", nullptr},
    {"index_out_of_range", {}, nullptr, 640, 480, 0, "VIDIOC_DQBUF buffer index 7 not mapped",
     [](v4l2model::Camera& cam) {
       cam.report_index_once(7);
       const auto deadline = Clock::now() + std::chrono::seconds(2);
       while (cam.frames().empty() && Clock::now() < deadline) {
         EXPECT_EQ(capture_cam_get_fb(), nullptr);
         std::this_thread::sleep_for(std::chrono::milliseconds(2));
       }
       ASSERT_EQ(cam.frames().size(), 1u);
       frame_matches_model(cam);  // the other buffer still streams
     }},
    {"frame_larger_than_a_transfer", with([](auto& s) { s.min_frame_bytes = WEBCAM_MAX_FRAME_BYTES + 1; }),
     nullptr, 640, 480, 0, "bytes dropped",
     [](v4l2model::Camera& cam) {
       EXPECT_EQ(wait_frame(std::chrono::milliseconds(300)), nullptr);
       EXPECT_GE(cam.frames().size(), 2u);  // each dropped buffer went back to the camera
       EXPECT_GE(cam.calls(VIDIOC_QBUF), 4);
     }},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Capture : public ::testing::TestWithParam<Case> {};

TEST_P(Capture, Start) {
  const Case& c = GetParam();
  v4l2model::Camera cam(c.settings);
  if (c.before) c.before(cam);
  testing::internal::CaptureStderr();
  EXPECT_EQ(capture_cam_init(0, c.width, c.height), c.start_result);
  if (c.start_result == 0) {
    EXPECT_TRUE(cam.streaming());
    if (c.check) c.check(cam);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(c.stderr_text), std::string::npos) << err;
  capture_cam_destroy();
  EXPECT_FALSE(cam.streaming());
  EXPECT_EQ(g_webcam.fd, -1);
}

INSTANTIATE_TEST_SUITE_P(Camera, Capture, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureStop, DestroyTwiceReleasesOnce) {
  v4l2model::Camera cam;
  ASSERT_EQ(capture_cam_init(0, 640, 480), 0);
  const int fd = g_webcam.fd;
  capture_cam_destroy();
  EXPECT_EQ(cam.calls(VIDIOC_STREAMOFF), 1);
  // The freed descriptor number goes to someone else; a second destroy must
  // leave it alone.
  int other = open("/dev/null", O_RDONLY);
  ASSERT_EQ(other, fd);
  capture_cam_destroy();
  EXPECT_NE(fcntl(other, F_GETFD), -1);
  EXPECT_EQ(cam.calls(VIDIOC_STREAMOFF), 1);
  for (auto& b : g_webcam.buffers) EXPECT_EQ(b.start, MAP_FAILED);
  close(other);
}

// A second capture after the first one stopped gets the camera afresh, as
// V4L2 frees a descriptor's buffers when it is closed.
TEST(CaptureRestart, SecondStartStreamsToo) {
  v4l2model::Camera cam;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::internal::CaptureStderr();
    ASSERT_EQ(capture_cam_init(0, 640, 480), 0);
    for (int i = 0; i < 2; ++i) frame_matches_model(cam);
    capture_cam_destroy();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// A camera that cannot be set up fails the start, which gives back what it
// took; once the camera is free again the start succeeds.
TEST(CaptureRestart, CameraInUseFailsTheStart) {
  v4l2model::Camera cam;
  v4l2model::OtherClient other;
  ASSERT_TRUE(other.holds_buffers());
  testing::internal::CaptureStderr();
  EXPECT_EQ(capture_cam_init(0, 640, 480), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VIDIOC_S_FMT error 16"), std::string::npos) << err;  // EBUSY
  EXPECT_EQ(g_webcam.fd, -1);
  for (auto& b : g_webcam.buffers) EXPECT_EQ(b.start, MAP_FAILED);
  EXPECT_EQ(cam.calls(VIDIOC_STREAMON), 0);
  EXPECT_EQ(capture_cam_get_fb(), nullptr);
  capture_cam_destroy();

  other.close();
  ASSERT_EQ(capture_cam_init(0, 640, 480), 0);
  frame_matches_model(cam);
  capture_cam_destroy();
}

TEST(CaptureStop, NoCameraNode) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(capture_cam_init(0, 640, 480), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot identify '/dev/video0'"),
            std::string::npos);
  capture_cam_destroy();
}

}  // namespace
