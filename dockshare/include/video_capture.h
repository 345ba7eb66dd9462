// Video capture: MJPEG frames from the set's camera "/dev/video0" through
// V4L2 with two memory-mapped buffers. One frame is out at a time; the
// caller gives it back (capture_cam_release_fb) before it takes the next.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "uoip_dock_api.h"  // UOIP_EXPORT

#define WEBCAM_NUM_BUFFERS 2
// The largest frame one isochronous transfer of the streamer carries: 128
// packets of 3048 data bytes. A larger frame is dropped at capture.
#define WEBCAM_MAX_FRAME_BYTES (128u * 3048u)

struct webcam_buffer {
  void *start;  // MAP_FAILED when not mapped
  size_t length;
};

struct webcam_frame {
  void *addr;
  uint32_t size;  // bytes used
  int32_t valid;  // 1
};

struct webcam {
  int32_t fd;  // -1 when not open
  int32_t width;
  int32_t height;
  int32_t fps;  // only logged
  webcam_buffer buffers[WEBCAM_NUM_BUFFERS];
  webcam_frame frame;
  uint32_t buf_index;  // buffer of the current frame
};

extern webcam g_webcam;
extern char g_dev_name[80];
extern int32_t g_fps;  // the rate handed to the capture (30 at load)

#ifdef __cplusplus
extern "C" {
#endif

int capture_cam_init(int index, int width, int height);
webcam_frame *capture_cam_get_fb(void);
int capture_cam_release_fb(webcam_frame *frame);
void capture_cam_destroy(void);

// Steps of the start and stop.
UOIP_EXPORT int open_webcam(const char *path);
// 0, or -1 when a step failed (it has said which on standard error).
UOIP_EXPORT int initialize_webcam(webcam *cam);
UOIP_EXPORT int init_mmap_buffers(webcam *cam);
UOIP_EXPORT int start_capturing(webcam *cam);
UOIP_EXPORT int stop_capturing(webcam *cam);
UOIP_EXPORT int read_frame(webcam *cam);
UOIP_EXPORT void errno_print(const char *text);
UOIP_EXPORT int ioctl_retry(int fd, unsigned long request, void *arg);

#ifdef __cplusplus
}
#endif
