// Video capture: opens the camera, checks it offers MJPEG at the asked size,
// maps two capture buffers and streams; the webcam's streamer takes one
// filled buffer at a time and queues it back.
#include "video_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dbg_printf.h"

// Drives one Video4Linux camera through the global g_webcam. capture_cam_init opens the device,
// negotiates the format, maps the buffers and starts the stream, undoing all of it if a step
// fails. After that capture_cam_get_fb and capture_cam_release_fb must alternate, because there is
// a single frame record and a single remembered buffer index. Buffers circulate between the driver
// and the caller without copying, so a frame's address is good until it is released or the capture
// is destroyed.
#define VCAM UOIP_DBG_VCAM

// A descriptor of -1 and a start of MAP_FAILED mean nothing is held, so a destroy before the first
// init does nothing to the system.
webcam g_webcam = {-1, 0, 0, 0, {{MAP_FAILED, 0}, {MAP_FAILED, 0}}, {nullptr, 0, 0}, 0};
char g_dev_name[80] = "/dev/video0";
int32_t g_fps = 30;

static const char kRule[] =
    "--------------------------------------------------------------------------------";

// Reads errno, so it has to be called before anything else can change it.
void errno_print(const char *text) {
  fprintf(stderr, "%s error %d, %s\n", text, errno, strerror(errno));
}

// Repeats a call interrupted by a signal. Other errors, including EAGAIN when no frame is ready,
// go back to the caller.
int ioctl_retry(int fd, unsigned long request, void *arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// Returns an open descriptor that the caller must close, or -1 after printing the reason.
int open_webcam(const char *path) {
  struct stat st;
  if (stat(path, &st) == -1) {
    fprintf(stderr, "Cannot identify '%s': %d, %s\n", path, errno, strerror(errno));
    return -1;
  }
  // A regular file or directory at the path is turned away before it is opened.
  if (!S_ISCHR(st.st_mode)) {
    fprintf(stderr, "%s is no device\n", path);
    return -1;
  }
  // Non-blocking mode makes dequeuing a buffer return at once when no picture is ready, so the
  // streamer's period isn't held up.
  int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) {
    fprintf(stderr, "Cannot open '%s': %d, %s\n", path, errno, strerror(errno));
    return -1;
  }
  return fd;
}

// A memory-mapped capture buffer as the queue ioctls take it.
static v4l2_buffer mmap_buffer(uint32_t index) {
  v4l2_buffer buf;
  // Zeroed first because the driver reads the whole structure, including flags and reserved
  // fields.
  memset(&buf, 0, sizeof buf);
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  buf.index = index;
  return buf;
}

// Asks the driver for buffers and maps them into this process. On failure it returns -1 with some
// buffers perhaps mapped; those are recorded in the table, and capture_cam_destroy unmaps them.
int init_mmap_buffers(webcam *cam) {
  v4l2_requestbuffers req;
  memset(&req, 0, sizeof req);
  req.count = WEBCAM_NUM_BUFFERS;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // The driver may change req.count, so the number granted is read back below.
  if (ioctl_retry(cam->fd, VIDIOC_REQBUFS, &req) == -1) {
    if (errno == EINVAL)
      fprintf(stderr, "does not support memory mapped i/o\n");
    else
      errno_print("VIDIOC_REQBUFS");
    return -1;
  }
  // The table holds two buffers; a driver granting more gets the extra ones
  // left unmapped and never queued.
  const uint32_t n = req.count < WEBCAM_NUM_BUFFERS ? req.count : WEBCAM_NUM_BUFFERS;
  int r = 0;
  for (uint32_t i = 0; i < n; ++i) {
    v4l2_buffer buf = mmap_buffer(i);
    if (ioctl_retry(cam->fd, VIDIOC_QUERYBUF, &buf) == -1) {
      errno_print("VIDIOC_QUERYBUF");
      r = -1;
      // One failed buffer doesn't end the loop, but r stays -1, so the set-up as a whole still
      // fails.
      continue;
    }
    // The offset comes from the query above and serves as a token for this buffer, not a position
    // in a file.
    void *p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, cam->fd, off_t(buf.m.offset));
    if (p == MAP_FAILED) {
      errno_print("mmap");
      r = -1;
      continue;
    }
    cam->buffers[i].start = p;
    // Kept for the unmap and for checking the size the driver reports with each frame.
    cam->buffers[i].length = buf.length;
  }
  return r;
}

// Splits a pixel format code into its four letters, lowest byte first, so the MJPEG code prints as
// MJPG.
static void fourcc_chars(uint32_t f, char out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = char((f >> (8 * i)) & 0xFF);
}

// Checks the device step by step and sets the format before asking for buffers, since the driver
// sizes the buffers by the format. It closes nothing on failure; capture_cam_init cleans up.
int initialize_webcam(webcam *cam) {
  v4l2_capability cap;
  memset(&cap, 0, sizeof cap);
  if (ioctl_retry(cam->fd, VIDIOC_QUERYCAP, &cap) == -1) {
    if (errno == EINVAL)
      fprintf(stderr, "Not a V4L2 device\n");
    else
      errno_print("VIDIOC_QUERYCAP");
    return -1;
  }
  if (!(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE)) {
    fprintf(stderr, "Not a video capture device\n");
    return -1;
  }
  dbg_printf(4, VCAM, "\n%s\n", kRule);
  dbg_printf(4, VCAM, "\t %s \n\t Driver: %s \n\t Streaming: %s \n\t AysncIO: %s \n",
             reinterpret_cast<const char *>(cap.card), reinterpret_cast<const char *>(cap.driver),
             (cap.capabilities & V4L2_CAP_STREAMING) ? "yes" : "no",
             (cap.capabilities & V4L2_CAP_ASYNCIO) ? "yes" : "no");
  dbg_printf(4, VCAM, "%s\n", kRule);
  dbg_printf(4, VCAM, "Searching MJPEG %dx%d at %d fps \n", cam->width, cam->height, cam->fps);

  int mjpeg_index = -1;
  // The driver has no count to ask for: the index rises until the call fails, which marks the end
  // of the list. The search goes on after a match so that the log shows each format.
  for (uint32_t i = 0;; ++i) {
    v4l2_fmtdesc fd;
    memset(&fd, 0, sizeof fd);
    fd.index = i;
    fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl_retry(cam->fd, VIDIOC_ENUM_FMT, &fd) == -1) break;
    char c[4];
    fourcc_chars(fd.pixelformat, c);
    dbg_printf(4, VCAM, "INDEX :%d\n", int(i));
    dbg_printf(4, VCAM, "\t    PixelFormat(%d): %c%c%c%c\n", int(i), c[0], c[1], c[2], c[3]);
    if (fd.pixelformat == V4L2_PIX_FMT_MJPEG) mjpeg_index = int(i);
  }
  if (mjpeg_index < 0) {
    fprintf(stderr, "MJPEG Not supported \n");
    return -1;
  }

  int frame_index = -1;
  for (uint32_t i = 0;; ++i) {
    v4l2_frmsizeenum fs;
    memset(&fs, 0, sizeof fs);
    fs.index = i;
    fs.pixel_format = V4L2_PIX_FMT_MJPEG;
    if (ioctl_retry(cam->fd, VIDIOC_ENUM_FRAMESIZES, &fs) == -1) break;
    // Just exact, discrete sizes can match. Ranges are logged, so a camera that reports nothing
    // else is refused.
    if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      dbg_printf(4, VCAM, "\t\tMJPEG FrameSize(%d):  %dx%d \n", int(i), int(fs.discrete.width),
                 int(fs.discrete.height));
      if (int(fs.discrete.width) == cam->width && int(fs.discrete.height) == cam->height)
        frame_index = int(i);
    } else {
      dbg_printf(4, VCAM, "\t\tMJPEG FrameSize(%d):  Min: %dx%d Max: %dx%d\n", int(i),
                 int(fs.stepwise.min_width), int(fs.stepwise.min_height), int(fs.stepwise.max_width),
                 int(fs.stepwise.max_height));
    }
  }
  if (frame_index < 0) {
    fprintf(stderr, "Resolution %dx%d not supported \n", cam->width, cam->height);
    return -1;
  }

  dbg_printf(4, VCAM, "Found MJPEG %dx%d FormatIndex: %d FrameIndex: %d \n", cam->width, cam->height,
             mjpeg_index, frame_index);
  v4l2_format fmt;
  memset(&fmt, 0, sizeof fmt);
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = uint32_t(cam->width);
  fmt.fmt.pix.height = uint32_t(cam->height);
  fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  // The driver may adjust the size it was given and writes the result back into fmt, which is what
  // the log line below shows.
  if (ioctl_retry(cam->fd, VIDIOC_S_FMT, &fmt) == -1) {
    errno_print("VIDIOC_S_FMT");
    return -1;
  }
  dbg_printf(4, VCAM, "Format Set to %dx%d \n", int(fmt.fmt.pix.width), int(fmt.fmt.pix.height));
  return init_mmap_buffers(cam);
}

// Hands a buffer to the driver to fill. Until it is dequeued again, its contents belong to the
// driver.
static int queue_buffer(webcam *cam, uint32_t index) {
  v4l2_buffer buf = mmap_buffer(index);
  return ioctl_retry(cam->fd, VIDIOC_QBUF, &buf);
}

// Both buffers are queued before the stream is switched on, so the driver has somewhere to put the
// first pictures.
int start_capturing(webcam *cam) {
  for (uint32_t i = 0; i < WEBCAM_NUM_BUFFERS; ++i) {
    if (queue_buffer(cam, i) == -1) {
      errno_print("VIDIOC_QBUF");
      return -1;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ioctl_retry(cam->fd, VIDIOC_STREAMON, &type) == -1) {
    errno_print("VIDIOC_STREAMON");
    return -1;
  }
  return 0;
}

// Switching the stream off also takes all buffers out of the driver's queues.
int stop_capturing(webcam *cam) {
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  return ioctl_retry(cam->fd, VIDIOC_STREAMOFF, &type);
}

// Takes one filled buffer and queues it straight back, so its picture is discarded. It returns -1
// quietly when none is ready.
int read_frame(webcam *cam) {
  v4l2_buffer buf = mmap_buffer(0);
  if (ioctl_retry(cam->fd, VIDIOC_DQBUF, &buf) == -1) return -1;
  if (ioctl_retry(cam->fd, VIDIOC_QBUF, &buf) == -1) {
    errno_print("VIDIOC_QBUF");
    return -1;
  }
  return 0;
}

// Starts from a blank record, so an earlier capture must have been destroyed first or its
// descriptor and mappings would be forgotten. The size has to be one the camera lists.
int capture_cam_init(int index, int width, int height) {
  (void)index;
  dbg_printf(4, VCAM, "++%s \n", __func__);
  webcam *cam = &g_webcam;
  memset(cam, 0, sizeof *cam);
  // The zeroing above left 0, which is a valid descriptor, so the "not open" mark is set
  // explicitly. The buffer starts need MAP_FAILED for the same reason.
  cam->fd = -1;
  cam->width = width;
  cam->height = height;
  cam->fps = g_fps;
  for (auto &b : cam->buffers) b.start = MAP_FAILED;
  cam->fd = open_webcam(g_dev_name);
  if (cam->fd == -1) {
    dbg_printf(4, VCAM, "--%s \n", __func__);
    return -1;
  }
  // A camera that could not be set up (busy, no MJPEG at the size, no
  // buffers) would stream nothing: the start fails and gives back what it took.
  int r = initialize_webcam(cam) == 0 ? start_capturing(cam) : -1;
  // Covers a failure at any later step, since destroy releases just what is marked as held.
  if (r != 0) capture_cam_destroy();
  dbg_printf(4, VCAM, "--%s \n", __func__);
  return r;
}

// Returns the oldest filled buffer, or null when the camera is closed, no picture is ready or the
// picture is refused. The result points at the one record in g_webcam, which the next call
// overwrites.
webcam_frame *capture_cam_get_fb(void) {
  webcam *cam = &g_webcam;
  if (cam->fd == -1) return nullptr;
  v4l2_buffer buf = mmap_buffer(0);
  if (ioctl_retry(cam->fd, VIDIOC_DQBUF, &buf) == -1) return nullptr;
  // The driver's index and length are checked against what was mapped
  // before anything reads the buffer.
  if (buf.index >= WEBCAM_NUM_BUFFERS || cam->buffers[buf.index].start == MAP_FAILED) {
    fprintf(stderr, "VIDIOC_DQBUF buffer index %u not mapped \n", buf.index);
    return nullptr;
  }
  const webcam_buffer &b = cam->buffers[buf.index];
  // A frame larger than its mapping or the transfer limit is refused before its address is given
  // out.
  if (buf.bytesused > b.length || buf.bytesused > WEBCAM_MAX_FRAME_BYTES) {
    fprintf(stderr, "frame of %u bytes dropped: buffer %zu, transfer %u \n", buf.bytesused, b.length,
            WEBCAM_MAX_FRAME_BYTES);
    // The refused buffer is queued again; with two buffers, losing one would leave the driver with
    // a single buffer to fill.
    if (queue_buffer(cam, buf.index) == -1) errno_print("VIDIOC_QBUF");
    return nullptr;
  }
  // Remembered for capture_cam_release_fb, which has no other way to know the buffer.
  cam->buf_index = buf.index;
  cam->frame.addr = b.start;
  cam->frame.size = buf.bytesused;
  cam->frame.valid = 1;
  return &cam->frame;
}

// Requeues the buffer last handed out, whatever pointer is passed, so each frame must be released
// before the next is taken.
int capture_cam_release_fb(webcam_frame *frame) {
  (void)frame;
  webcam *cam = &g_webcam;
  int r = queue_buffer(cam, cam->buf_index);
  if (r == -1) errno_print("VIDIOC_QBUF");
  return r;
}

// Releases in reverse order of set-up: stream off, buffers unmapped, descriptor closed. The
// streamer thread must have ended, as it reads from these mappings.
void capture_cam_destroy(void) {
  webcam *cam = &g_webcam;
  if (cam->fd != -1) stop_capturing(cam);
  // Everything released is marked so, so a second destroy releases nothing.
  for (auto &b : cam->buffers) {
    if (b.start != MAP_FAILED) {
      munmap(b.start, b.length);
      b.start = MAP_FAILED;
      b.length = 0;
    }
  }
  if (cam->fd != -1) {
    close(cam->fd);
    cam->fd = -1;
  }
  // The address pointed into memory that is now unmapped.
  cam->frame.addr = nullptr;
  cam->frame.size = 0;
  cam->frame.valid = 0;
}
