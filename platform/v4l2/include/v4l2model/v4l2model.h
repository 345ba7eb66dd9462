// A V4L2 camera for tests: a umockdev device "video4linux/video0" whose
// ioctls are answered here, serving real MJPEG frames (each carrying its
// sequence number in a JPEG comment "frame <n>") at a set rate.
//
// The process runs under the umockdev preload. The preload does not
// intercept mmap: the capture maps the node file itself, and the model
// writes each frame into it at the DQBUF that hands the buffer out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace v4l2model {

struct Settings {
  bool offer_mjpeg = true;  // false: only YUYV is listed
  std::vector<std::pair<uint32_t, uint32_t>> sizes = {{640, 480}, {1280, 720}};  // discrete
  uint32_t grant_buffers = 0;  // buffers granted at REQBUFS; 0: as many as asked
  double fps = 30;             // frames per second while streaming
  size_t min_frame_bytes = 0;  // frames are padded with comments to at least this
};

// One frame handed to the capture.
struct Frame {
  uint32_t sequence;
  uint32_t index;  // buffer it went out in
  std::vector<uint8_t> jpeg;
};

// Reads the sequence number of a frame made by the model; -1 when the bytes
// carry none.
long frame_sequence(const uint8_t* jpeg, size_t len);

// Another program on the camera: opens "/dev/video0" and asks for
// memory-mapped capture buffers, which are its own until it closes the node
// (at destruction or close()).
class OtherClient {
 public:
  explicit OtherClient(uint32_t buffers = 2);
  ~OtherClient();
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  bool holds_buffers() const { return holds_; }
  void close();

 private:
  int fd_ = -1;
  bool holds_ = false;
};

class Camera {
 public:
  // Adds "/dev/video0" to the testbed (for instance usbemu::Testbed's);
  // with no testbed the camera makes one of its own.
  explicit Camera(Settings s = {}, UMockdevTestbed* tb = nullptr);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  static bool preload_active();

  // Test controls (any thread).
  void interrupt_next_ioctl();         // the next ioctl fails once with EINTR
  void stop_delivering(bool stop);     // DQBUF answers EAGAIN from now on
  void report_index_once(uint32_t i);  // the next frame goes out claiming buffer i

  // Observations (any thread).
  std::vector<Frame> frames() const;  // handed out, in order
  int calls(unsigned long request) const;  // ioctls answered (EINTR ones too)
  int interrupted() const;                 // EINTR failures given
  bool streaming() const;
  int open_clients() const;
  std::string node_file() const;  // the file behind /dev/video0

 private:
  struct Buffer {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool queued = false;
  };
  static int on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, void* self);
  static void on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* c, void* self);
  void handle(UMockdevIoctlClient* c);
  // The buffers go with the descriptor that asked for them, as in V4L2:
  // streaming stops and they are freed.
  void release_buffers_locked();
  bool owner_gone_locked() const;
  int dequeue(void* buf);  // v4l2_buffer*; errno value or 0
  std::vector<uint8_t> make_frame(uint32_t seq);

  mutable std::mutex mu_;
  Settings set_;
  UMockdevTestbed* tb_ = nullptr;
  bool own_tb_ = false;
  UMockdevIoctlBase* handler_ = nullptr;
  std::string syspath_, node_;
  int node_fd_ = -1;
  uint32_t width_ = 0, height_ = 0, sizeimage_ = 0;
  std::vector<Buffer> bufs_;
  UMockdevIoctlClient* owner_ = nullptr;  // the client whose REQBUFS made bufs_
  std::vector<uint32_t> queue_;  // queued buffer indexes, oldest first
  bool streaming_ = false;
  std::chrono::steady_clock::time_point start_{};
  long last_tick_ = 0;
  bool eintr_ = false, stopped_ = false;
  long bad_index_ = -1;
  int interrupted_ = 0;
  std::map<unsigned long, int> calls_;
  std::vector<Frame> frames_;
  std::vector<UMockdevIoctlClient*> clients_;
};

}  // namespace v4l2model
