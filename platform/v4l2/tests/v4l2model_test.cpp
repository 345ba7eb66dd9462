// The camera model through the V4L2 ioctls as a capture program issues them:
// the frames land in the mapped node file, are real JPEG pictures and carry
// their sequence numbers.
#include "v4l2model/v4l2model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Apart from the plain check of the node's type, these tests act as a capture program within the
// same process: they construct a Camera, open /dev/video0 and drive it with ioctls on a
// non-blocking descriptor. Buffers are requested, then queued, then streaming starts, and frames
// are collected by polling DQBUF. What arrives through the descriptor is compared with what the
// Camera object reports through frames() and streaming(). Each buffer ioctl starts from a zeroed
// structure or one that an earlier call filled in.
v4l2_buffer capture_buffer(uint32_t index = 0) {
  v4l2_buffer b;
  memset(&b, 0, sizeof b);
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = index;
  return b;
}

TEST(V4l2Model, NodeIsACharacterDevice) {
  v4l2model::Camera cam;
  struct stat st;
  ASSERT_EQ(stat("/dev/video0", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // 81 is the major number Linux assigns to video4linux devices.
  EXPECT_EQ(major(st.st_rdev), 81u);
}

TEST(V4l2Model, FramesReachTheMappedBuffersInOrder) {
  v4l2model::Settings s;
  // At 50 frames a second a period is 20 ms, so the 2 ms polls below are fine enough and the 2 s
  // deadline spans 100 periods.
  s.fps = 50;
  v4l2model::Camera cam(s);
  int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  v4l2_capability cap{};
  ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
  EXPECT_TRUE(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = 640;
  f.fmt.pix.height = 480;
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
  ASSERT_EQ(ioctl(fd, VIDIOC_S_FMT, &f), 0);
  EXPECT_EQ(f.fmt.pix.pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));
  v4l2_requestbuffers rb{};
  rb.count = 2;
  rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  rb.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(ioctl(fd, VIDIOC_REQBUFS, &rb), 0);
  // REQBUFS may grant another number than was asked; map and len have room for exactly two.
  ASSERT_EQ(rb.count, 2u);
  void* map[2];
  size_t len[2];
  for (uint32_t i = 0; i < 2; ++i) {
    v4l2_buffer b = capture_buffer(i);
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYBUF, &b), 0);
    len[i] = b.length;
    // The offset from QUERYBUF selects which buffer mmap maps. Read access is enough, as the model
    // fills the buffer and the test only looks at it.
    map[i] = mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd, b.m.offset);
    ASSERT_NE(map[i], MAP_FAILED);
    ASSERT_EQ(ioctl(fd, VIDIOC_QBUF, &b), 0);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(ioctl(fd, VIDIOC_STREAMON, &type), 0);
  v4l2_buffer b = capture_buffer();
  EXPECT_EQ(ioctl(fd, VIDIOC_DQBUF, &b), -1);  // no frame has fallen due yet
  EXPECT_EQ(errno, EAGAIN);

  long last = -1;
  for (int got = 0; got < 4;) {
    // The deadline is renewed for every frame, so 2 s limits the wait for one frame and not for
    // all four.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    b = capture_buffer();
    while (ioctl(fd, VIDIOC_DQBUF, &b) == -1) {
      // EAGAIN alone means "not yet"; another error ends the test at once instead of being polled
      // until the deadline.
      ASSERT_EQ(errno, EAGAIN);
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_LT(b.index, 2u);
    const auto* p = static_cast<const uint8_t*>(map[b.index]);
    // The index tells which mapping holds this frame, and bytesused bounds the parse to the
    // picture, since the mapping may be longer.
    long seq = v4l2model::frame_sequence(p, b.bytesused);
    EXPECT_EQ(seq, long(b.sequence));
    // Sequence numbers have to rise but may skip, so a dropped frame is no failure. Starting last
    // at -1 lets sequence 0 pass.
    EXPECT_GT(seq, last);
    last = seq;
    auto frames = cam.frames();
    // One entry is expected for each frame dequeued so far: on the first pass got is 0 and the
    // size must be 1.
    ASSERT_EQ(frames.size(), size_t(got + 1));
    ASSERT_EQ(frames.back().jpeg.size(), b.bytesused);
    EXPECT_EQ(memcmp(frames.back().jpeg.data(), p, b.bytesused), 0);
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    EXPECT_EQ(tjDecompressHeader3(tj, p, b.bytesused, &w, &h, &sub, &cs), 0);
    tjDestroy(tj);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Requeue only after the last read through p, because from here on the model may write the
    // next frame into the same mapping.
    ASSERT_EQ(ioctl(fd, VIDIOC_QBUF, &b), 0);
    ++got;
  }
  ASSERT_EQ(ioctl(fd, VIDIOC_STREAMOFF, &type), 0);
  EXPECT_FALSE(cam.streaming());
  for (int i = 0; i < 2; ++i) munmap(map[i], len[i]);
  close(fd);
}

TEST(V4l2Model, PaddedFramesStayValid) {
  v4l2model::Settings s;
  // One comment segment adds at most 65537 bytes, so unless the picture itself is large,
  // make_frame needs several padding segments to get here.
  s.min_frame_bytes = 200000;
  v4l2model::Camera cam(s);
  int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  v4l2_requestbuffers rb{};
  rb.count = 1;
  rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  rb.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(ioctl(fd, VIDIOC_REQBUFS, &rb), 0);
  v4l2_buffer b = capture_buffer();
  ASSERT_EQ(ioctl(fd, VIDIOC_QBUF, &b), 0);
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(ioctl(fd, VIDIOC_STREAMON, &type), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ioctl(fd, VIDIOC_DQBUF, &b) == -1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The size is a lower bound, as a comment costs at least 4 bytes: with 3 bytes missing, an empty
  // comment brings the frame to 200001.
  EXPECT_GE(b.bytesused, 200000u);
  auto frames = cam.frames();
  ASSERT_EQ(frames.size(), 1u);
  // The sequence comment stands before the padding, so frame_sequence returns without walking
  // through it; 0 is the first frame, while -1 would mean none was found.
  EXPECT_EQ(v4l2model::frame_sequence(frames[0].jpeg.data(), frames[0].jpeg.size()), 0);
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  // Unlike frame_sequence, the header parser has to step over every padding segment to reach the
  // picture's dimensions.
  EXPECT_EQ(tjDecompressHeader3(tj, frames[0].jpeg.data(), frames[0].jpeg.size(), &w, &h, &sub, &cs), 0);
  tjDestroy(tj);
  close(fd);
}

// As in V4L2, the buffers belong to the descriptor that asked for them:
// another one cannot change the format meanwhile, and closing the owner
// stops streaming and frees them, so the next client starts afresh.
TEST(V4l2Model, BuffersGoWithTheirDescriptor) {
  v4l2model::Camera cam;
  auto set_format = [](int fd) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = 640;
    f.fmt.pix.height = 480;
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    return ioctl(fd, VIDIOC_S_FMT, &f);
  };
  auto request = [](int fd, uint32_t n) {
    v4l2_requestbuffers rb{};
    rb.count = n;
    rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rb.memory = V4L2_MEMORY_MMAP;
    return ioctl(fd, VIDIOC_REQBUFS, &rb);
  };
  int first = open("/dev/video0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(first, 0);
  ASSERT_EQ(set_format(first), 0);
  ASSERT_EQ(request(first, 2), 0);
  for (uint32_t i = 0; i < 2; ++i) {
    v4l2_buffer b = capture_buffer(i);
    ASSERT_EQ(ioctl(first, VIDIOC_QBUF, &b), 0);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(ioctl(first, VIDIOC_STREAMON, &type), 0);

  int other = open("/dev/video0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(other, 0);
  // The format asked for is the one already set, yet the call must fail: owning the buffers
  // decides, not whether anything would change.
  EXPECT_EQ(set_format(other), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(request(other, 2), -1);
  EXPECT_EQ(errno, EBUSY);

  close(first);  // without STREAMOFF or freeing the buffers
  // A capture program asks what the device is first; by then the close has
  // reached the model (it comes on a connection of its own).
  v4l2_capability cap{};
  ASSERT_EQ(ioctl(other, VIDIOC_QUERYCAP, &cap), 0);
  // The same call gave EBUSY above, so its success shows that closing the first descriptor
  // released the buffers.
  ASSERT_EQ(set_format(other), 0);
  EXPECT_FALSE(cam.streaming());
  ASSERT_EQ(request(other, 2), 0);
  v4l2_buffer b = capture_buffer(0);
  ASSERT_EQ(ioctl(other, VIDIOC_QBUF, &b), 0);
  ASSERT_EQ(ioctl(other, VIDIOC_STREAMON, &type), 0);
  EXPECT_TRUE(cam.streaming());
  close(other);
  // No ioctl follows this close to show that it has arrived, so the state is polled; the check
  // after the loop decides whether it stopped or time ran out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (cam.streaming() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(cam.streaming());
}

}  // namespace
