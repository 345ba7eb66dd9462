// The V4L2 camera model: the video4linux device on the umockdev testbed and
// its ioctl handler (capability, formats, frame sizes, format, memory-mapped
// buffers, streaming). Frames fall due at the set rate and are made at the
// DQBUF that hands a queued buffer out.
#include "v4l2model/v4l2model.h"

#include <umockdev.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace v4l2model {

using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kPage = 4096;

// Gives access to the len bytes the client's ioctl argument points at, or null when they cannot be
// reached. The caller drops the reference it gets.
UMockdevIoctlData* resolve(UMockdevIoctlData* d, size_t len) {
  GError* err = nullptr;
  UMockdevIoctlData* r = umockdev_ioctl_data_resolve(d, 0, len, &err);
  if (!r && err) g_error_free(err);
  return r;
}

// Rounds up to whole pages, because mmap accepts only page-aligned offsets: 614400 is 150 pages
// and stays, 614401 becomes 618496.
uint32_t page_align(uint32_t n) { return (n + kPage - 1) / kPage * kPage; }

}  // namespace

bool Camera::preload_active() {
  const char* p = getenv("LD_PRELOAD");
  return p && strstr(p, "libumockdev-preload") != nullptr;
}

Camera::Camera(Settings s, UMockdevTestbed* tb) : set_(std::move(s)), tb_(tb) {
  // Checked before anything is created, so this failure leaves nothing to undo.
  if (!preload_active())
    throw std::runtime_error("v4l2model needs the umockdev preload (run under umockdev-wrapper)");
  if (!tb_) {
    tb_ = umockdev_testbed_new();
    if (!tb_) throw std::runtime_error("umockdev_testbed_new failed");
    own_tb_ = true;
  }
  // Two lists, each ended by a nullptr: first the sysfs attributes, then the udev properties,
  // among which DEVNAME names the node.
  gchar* sys = umockdev_testbed_add_device(tb_, "video4linux", "video0", nullptr, "dev", "81:0", "name",
                                           "Camera model", "index", "0", nullptr, "DEVNAME",
                                           "/dev/video0", "MAJOR", "81", "MINOR", "0", nullptr);
  if (!sys) throw std::runtime_error("umockdev_testbed_add_device video0 failed");
  syspath_ = sys;
  g_free(sys);
  gchar* root = umockdev_testbed_get_root_dir(tb_);
  // The path under the testbed's root directory reaches the backing file itself, which is what the
  // frames are written to.
  node_ = std::string(root) + "/dev/video0";
  g_free(root);
  // The node umockdev made is the file the capture maps; the buffers are
  // laid out in it at REQBUFS.
  node_fd_ = open(node_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (node_fd_ < 0) throw std::runtime_error("open " + node_);

  handler_ = umockdev_ioctl_base_new();
  // Connected before the attach, since ioctls can arrive from then on. The handlers keep this
  // pointer, so the object must stay where it is; copying is deleted.
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
  g_signal_connect(handler_, "client-vanished", G_CALLBACK(on_vanished), this);
  GError* err = nullptr;
  if (!umockdev_testbed_attach_ioctl(tb_, "/dev/video0", handler_, &err)) {
    std::string m = err ? err->message : "attach_ioctl";
    if (err) g_error_free(err);
    throw std::runtime_error(m);
  }
}

Camera::~Camera() {
  GError* err = nullptr;
  // Detached first, so that no more ioctls come in while the clients, the handler and the node are
  // taken down.
  if (!umockdev_testbed_detach_ioctl(tb_, "/dev/video0", &err) && err) g_error_free(err);
  {
    std::lock_guard<std::mutex> g(mu_);
    // Drops the references handle() took when it first saw each client.
    for (auto* c : clients_) g_object_unref(c);
    clients_.clear();
  }
  g_object_unref(handler_);
  umockdev_testbed_remove_device(tb_, syspath_.c_str());
  if (node_fd_ >= 0) close(node_fd_);
  if (own_tb_) g_object_unref(tb_);
}

void Camera::interrupt_next_ioctl() {
  std::lock_guard<std::mutex> g(mu_);
  eintr_ = true;
}
void Camera::stop_delivering(bool stop) {
  std::lock_guard<std::mutex> g(mu_);
  stopped_ = stop;
}
void Camera::report_index_once(uint32_t i) {
  std::lock_guard<std::mutex> g(mu_);
  // Wider than the index on 64-bit Linux, so -1 can stand for "none" beside every possible buffer
  // number.
  bad_index_ = long(i);
}
std::vector<Frame> Camera::frames() const {
  std::lock_guard<std::mutex> g(mu_);
  return frames_;
}
int Camera::calls(unsigned long request) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = calls_.find(request);
  return it == calls_.end() ? 0 : it->second;
}
int Camera::interrupted() const {
  std::lock_guard<std::mutex> g(mu_);
  return interrupted_;
}
bool Camera::streaming() const {
  std::lock_guard<std::mutex> g(mu_);
  // streaming_ can stay true after the owner has closed the node, until the next ioctl or signal
  // clears it, so the owner is checked as well.
  return streaming_ && !owner_gone_locked();
}
int Camera::open_clients() const {
  std::lock_guard<std::mutex> g(mu_);
  int n = 0;
  // clients_ keeps the clients that have left too, so only those still connected are counted.
  for (auto* c : clients_) n += umockdev_ioctl_client_get_connected(c) ? 1 : 0;
  return n;
}
std::string Camera::node_file() const { return node_; }

int Camera::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, void* self) {
  static_cast<Camera*>(self)->handle(c);
  // TRUE tells umockdev that the request was taken here; handle() completes it on each of its
  // paths.
  return TRUE;
}

// umockdev does not always say when a client closed the node; a client
// found disconnected has closed it.
bool Camera::owner_gone_locked() const { return owner_ && !umockdev_ioctl_client_get_connected(owner_); }

void Camera::on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* c, void* self) {
  Camera* cam = static_cast<Camera*>(self);
  std::lock_guard<std::mutex> g(cam->mu_);
  // Only the owner takes the buffers with it; another client closing the node leaves the stream
  // alone.
  if (c == cam->owner_) cam->release_buffers_locked();
}

// The caller holds mu_. The chosen format stays, and with owner_ cleared the next REQBUFS may come
// from any client.
void Camera::release_buffers_locked() {
  streaming_ = false;
  queue_.clear();
  bufs_.clear();
  owner_ = nullptr;
}

// One ioctl: the argument is copied in, answered, and copied back.
void Camera::handle(UMockdevIoctlClient* c) {
  const unsigned long req = umockdev_ioctl_client_get_request(c);
  // Held for the whole ioctl, so the test controls and observations on other threads take effect
  // between ioctls and not in the middle of one.
  std::lock_guard<std::mutex> g(mu_);
  // Done before the request is looked at; otherwise a client that has closed the node would still
  // make REQBUFS answer EBUSY to the next one.
  if (owner_gone_locked()) release_buffers_locked();
  if (std::find(clients_.begin(), clients_.end(), c) == clients_.end()) {
    // The reference keeps the pointer valid for later connection checks, and keeps its address
    // from being reused by a new client, which the comparison with owner_ relies on.
    g_object_ref(c);
    clients_.push_back(c);
  }
  ++calls_[req];
  // Fails before the argument is read or any state changes, so the caller can simply repeat the
  // same ioctl. The count above already includes this attempt.
  if (eintr_) {
    eintr_ = false;
    ++interrupted_;
    umockdev_ioctl_client_complete(c, -1, EINTR);
    return;
  }
  // The argument size is encoded in the request number; 0 means there is none to copy.
  const size_t size = _IOC_SIZE(req);
  UMockdevIoctlData* d = size ? resolve(umockdev_ioctl_client_get_arg(c), size) : nullptr;
  if (size && !d) {
    umockdev_ioctl_client_complete(c, -1, EFAULT);
    return;
  }
  // The cases work on this copy. It is written back only on success, so a failed ioctl leaves the
  // caller's structure as it was.
  std::vector<uint8_t> arg(size);
  if (size) memcpy(arg.data(), d->data, size);
  int err = 0;
  // An empty list for a format that is not offered makes ENUM_FRAMESIZES fail with EINVAL at index
  // 0.
  const auto sizes = [this](uint32_t fourcc) {
    if (fourcc == V4L2_PIX_FMT_MJPEG && !set_.offer_mjpeg) return decltype(set_.sizes){};
    if (fourcc != V4L2_PIX_FMT_MJPEG && fourcc != V4L2_PIX_FMT_YUYV) return decltype(set_.sizes){};
    return set_.sizes;
  };

  switch (req) {
    case VIDIOC_QUERYCAP: {
      auto* cap = reinterpret_cast<v4l2_capability*>(arg.data());
      memset(cap, 0, sizeof *cap);
      snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "v4l2model");
      snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "Camera model");
      snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof cap->bus_info, "usb-0000:00:14.0-1");
      cap->version = 0x00060100;
      cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
      break;
    }
    case VIDIOC_ENUM_FMT: {
      auto* f = reinterpret_cast<v4l2_fmtdesc*>(arg.data());
      std::vector<uint32_t> fmts{V4L2_PIX_FMT_YUYV};
      if (set_.offer_mjpeg) fmts.push_back(V4L2_PIX_FMT_MJPEG);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= fmts.size()) {
        err = EINVAL;
        break;
      }
      const uint32_t fourcc = fmts[f->index];
      // Saved because the memset below clears the structure it is read from.
      const uint32_t index = f->index;
      memset(f, 0, sizeof *f);
      f->index = index;
      f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      f->pixelformat = fourcc;
      f->flags = fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
      snprintf(reinterpret_cast<char*>(f->description), sizeof f->description, "%s",
               fourcc == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG" : "YUYV 4:2:2");
      break;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* fs = reinterpret_cast<v4l2_frmsizeenum*>(arg.data());
      auto list = sizes(fs->pixel_format);
      if (fs->index >= list.size()) {
        err = EINVAL;
        break;
      }
      fs->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      fs->discrete.width = list[fs->index].first;
      fs->discrete.height = list[fs->index].second;
      break;
    }
    case VIDIOC_S_FMT: {
      auto* f = reinterpret_cast<v4l2_format*>(arg.data());
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        err = EINVAL;
        break;
      }
      // The buffers were laid out for the current image size, so the format cannot change while
      // they exist.
      if (streaming_ || !bufs_.empty()) {
        err = EBUSY;
        break;
      }
      // As a driver does: an unknown format becomes the first one, a size
      // not offered the nearest offered one.
      uint32_t fourcc = f->fmt.pix.pixelformat;
      if (fourcc != V4L2_PIX_FMT_YUYV && !(fourcc == V4L2_PIX_FMT_MJPEG && set_.offer_mjpeg))
        fourcc = V4L2_PIX_FMT_YUYV;
      auto list = sizes(fourcc);
      // Keeps list.front() valid when the settings name no sizes at all.
      if (list.empty()) list = {{640, 480}};
      auto best = list.front();
      // The distance is the difference in width plus that in height, and a tie keeps the earlier
      // size. For 1000x700, 640x480 is 360 + 220 = 580 away and 1280x720 is 280 + 20 = 300, so
      // 1280x720 wins.
      long bestd = -1;
      for (auto& sz : list) {
        long dd = std::labs(long(sz.first) - long(f->fmt.pix.width)) +
                  std::labs(long(sz.second) - long(f->fmt.pix.height));
        if (bestd < 0 || dd < bestd) {
          bestd = dd;
          best = sz;
        }
      }
      width_ = best.first;
      height_ = best.second;
      // Two bytes per pixel is exact for YUYV and serves as the upper limit for a JPEG: 640x480
      // gives 614400.
      sizeimage_ = width_ * height_ * 2;
      memset(&f->fmt.pix, 0, sizeof f->fmt.pix);
      f->fmt.pix.width = width_;
      f->fmt.pix.height = height_;
      f->fmt.pix.pixelformat = fourcc;
      f->fmt.pix.field = V4L2_FIELD_NONE;
      f->fmt.pix.bytesperline = fourcc == V4L2_PIX_FMT_YUYV ? width_ * 2 : 0;
      f->fmt.pix.sizeimage = sizeimage_;
      f->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
      break;
    }
    case VIDIOC_REQBUFS: {
      auto* r = reinterpret_cast<v4l2_requestbuffers*>(arg.data());
      if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) {
        err = EINVAL;
        break;
      }
      // The owner itself may ask again while not streaming; its old buffers are then replaced.
      if (streaming_ || (owner_ && owner_ != c)) {
        err = EBUSY;
        break;
      }
      // Without an earlier S_FMT the buffers are sized for 640x480.
      if (sizeimage_ == 0) sizeimage_ = 640 * 480 * 2, width_ = 640, height_ = 480;
      // A count of 0 frees the buffers. Otherwise grant_buffers, when set, replaces the count in
      // either direction: asked for 4 with a grant of 2 gives 2. The cap of 32 applies after that.
      uint32_t n = r->count == 0 ? 0 : (set_.grant_buffers ? set_.grant_buffers : r->count);
      n = std::min<uint32_t>(n, 32);
      bufs_.assign(n, Buffer{});
      queue_.clear();
      const uint32_t stride = page_align(sizeimage_);
      for (uint32_t i = 0; i < n; ++i) {
        bufs_[i].offset = i * stride;
        bufs_[i].length = sizeimage_;
      }
      // The capture maps this file, and touching a mapped page beyond its end raises SIGBUS, so it
      // has to span all buffers before their offsets are handed out. At 640x480 buffer 2 starts at
      // 1228800.
      if (ftruncate(node_fd_, off_t(n) * stride) != 0) {
        err = errno;
        bufs_.clear();
        break;
      }
      r->count = n;
      owner_ = n ? c : nullptr;
      break;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* b = reinterpret_cast<v4l2_buffer*>(arg.data());
      // The index check comes before bufs_ is indexed. Refusing a buffer that is already queued
      // keeps each index in queue_ at most once.
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= bufs_.size() ||
          (req == VIDIOC_QBUF && (b->memory != V4L2_MEMORY_MMAP || bufs_[b->index].queued))) {
        err = EINVAL;
        break;
      }
      Buffer& buf = bufs_[b->index];
      if (req == VIDIOC_QBUF) {
        buf.queued = true;
        queue_.push_back(b->index);
      }
      b->memory = V4L2_MEMORY_MMAP;
      b->m.offset = buf.offset;
      b->length = buf.length;
      b->flags = V4L2_BUF_FLAG_MAPPED | (buf.queued ? V4L2_BUF_FLAG_QUEUED : 0);
      break;
    }
    case VIDIOC_DQBUF:
      err = dequeue(arg.data());
      break;
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
      int type = 0;
      // These two requests point at a plain int, not at a structure.
      memcpy(&type, arg.data(), sizeof type);
      if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE || (req == VIDIOC_STREAMON && bufs_.empty())) {
        err = EINVAL;
        break;
      }
      if (req == VIDIOC_STREAMON) {
        // A second STREAMON changes nothing; restarting the clock would make the sequence numbers
        // begin again in mid-stream.
        if (!streaming_) {
          streaming_ = true;
          start_ = Clock::now();
          last_tick_ = 0;
        }
      } else {
        streaming_ = false;
        // Every buffer goes back to the capture, which has to queue them again before frames can
        // come after the next STREAMON.
        queue_.clear();
        for (auto& b : bufs_) b.queued = false;
      }
      break;
    }
    default:
      err = ENOTTY;
      break;
  }
  // _IOC_READ marks requests whose argument the caller reads back.
  if (err == 0 && size && (_IOC_DIR(req) & _IOC_READ))
    umockdev_ioctl_data_update(d, 0, arg.data(), gsize(size));
  if (d) g_object_unref(d);
  umockdev_ioctl_client_complete(c, err ? -1 : 0, err);
}

// Hands out the oldest queued buffer with the newest frame that has fallen
// due since the last one (frames due while no buffer was queued are lost,
// as on a camera).
int Camera::dequeue(void* arg) {
  auto* b = static_cast<v4l2_buffer*>(arg);
  if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP || !streaming_)
    return EINVAL;
  // Answers at once instead of waiting, even on a descriptor opened without O_NONBLOCK. mu_ is
  // held here, so a wait would block the test controls too.
  if (stopped_ || queue_.empty()) return EAGAIN;
  const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
  // At 30 fps, 0.11 s after the start gives floor(3.3) = 3. If the last tick was 1, the frame goes
  // out as sequence 2 and sequence 1 is skipped. With fps at 0 or below, each DQBUF has a frame
  // due.
  const long tick = set_.fps > 0 ? long(std::floor(secs * set_.fps)) : last_tick_ + 1;
  if (tick <= last_tick_) return EAGAIN;
  last_tick_ = tick;
  const uint32_t index = queue_.front();
  queue_.erase(queue_.begin());
  Buffer& buf = bufs_[index];
  buf.queued = false;
  const uint32_t seq = uint32_t(tick - 1);
  std::vector<uint8_t> jpeg = make_frame(seq);
  // A frame larger than the buffer is cut to fit, so it cannot run into the next buffer.
  const size_t used = std::min<size_t>(jpeg.size(), buf.length);
  if (pwrite(node_fd_, jpeg.data(), used, off_t(buf.offset)) != ssize_t(used)) return EIO;
  jpeg.resize(used);
  // Only the number told to the capture changes: the frame lies in the buffer really taken from
  // the queue, and m.offset below still points there.
  uint32_t reported = index;
  if (bad_index_ >= 0) {
    reported = uint32_t(bad_index_);
    bad_index_ = -1;
  }
  // Records the bytes as written, after any cut, with the index as reported.
  frames_.push_back(Frame{seq, reported, std::move(jpeg)});
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
  memset(b, 0, sizeof *b);
  b->index = reported;
  b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b->bytesused = uint32_t(used);
  b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
  b->field = V4L2_FIELD_NONE;
  // Splits the microseconds: 12345678 becomes 12 s and 345678 us. The steady clock fits the
  // monotonic flag set above.
  b->timestamp.tv_sec = long(since.count() / 1000000);
  b->timestamp.tv_usec = long(since.count() % 1000000);
  b->sequence = seq;
  b->memory = V4L2_MEMORY_MMAP;
  b->m.offset = buf.offset;
  b->length = buf.length;
  return 0;
}

// Does not throw: when the open or the request fails, holds_buffers() stays false.
OtherClient::OtherClient(uint32_t buffers) {
  fd_ = open("/dev/video0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  v4l2_requestbuffers rb;
  memset(&rb, 0, sizeof rb);
  rb.count = buffers;
  rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  rb.memory = V4L2_MEMORY_MMAP;
  // The driver rewrites count with what it granted, so success alone does not prove that there are
  // buffers.
  holds_ = ioctl(fd_, VIDIOC_REQBUFS, &rb) == 0 && rb.count > 0;
}

OtherClient::~OtherClient() { close(); }

void OtherClient::close() {
  // The :: picks the system call over this member of the same name. Resetting fd_ makes a second
  // call, such as the destructor's, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  holds_ = false;
}

}  // namespace v4l2model
