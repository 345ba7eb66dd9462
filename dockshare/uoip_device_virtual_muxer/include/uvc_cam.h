// The virtual UVC webcam (one MJPEG format, four frame sizes, isochronous IN
// endpoint 0x81) and its streamer, which every 16 ms fills the oldest queued
// transfer of the endpoint with payload headers and captured frames.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "vusb.h"

#define UVC_CAM_PID 0x1234
#define UVC_PROBE_COMMIT_LEN 34
#define UVC_PAYLOAD_HDR_LEN 12
#define UVC_PAYLOAD_ROOM 3048
#define UVC_STREAM_EP 0x81

// Streamer pacing: one transfer every period (16 ms of 125 us microframes,
// 128 packets), and a captured frame taken every UVC_FRAME_SKIP + 1 periods.
#define UVC_STREAM_PERIOD_MS 16u
#define UVC_STREAM_PERIOD_NS (UVC_STREAM_PERIOD_MS * 1000000u)
#define UVC_FRAME_SKIP 2u  // periods skipped between two frame grabs (g_cur_fps.skip)
#define UVC_FRAME_PERIOD_MS (UVC_STREAM_PERIOD_MS * (UVC_FRAME_SKIP + 1u))  // 48

// Payload header flags.
#define UVC_HDR_FID 0x01
#define UVC_HDR_EOF 0x02
#define UVC_HDR_BASE 0x8C  // end of header, source clock and presentation time present

// Vendor id of the webcam's device descriptor (a build setting).
#ifndef UVC_CAM_VID
#define UVC_CAM_VID 0x1D6B
#endif

typedef struct uvc_frame_size {
  uint32_t width;
  uint32_t height;
} uvc_frame_size;

typedef struct uvc_fps {
  uint32_t fps;
  uint32_t interval;  // 100 ns units
  uint32_t skip;      // periods between two frame grabs
} uvc_fps;

typedef struct camdev {
  vusb_device vdev;  // must stay first: the device is the webcam
  uint8_t probe[UVC_PROBE_COMMIT_LEN];
  // streaming state
  vusb_pipe *stream_pipe;
  uint32_t payload_room;
  uint32_t scr_step;
  uint32_t stream_interval_in_milliframes;
  uint32_t stream_interval_ns;
  int32_t skip_cnt;
  uint32_t pts;
  uint64_t scr;
  uint8_t frame_id;
  uint32_t uf_cnt;
  uint32_t null_xfers;
  uint32_t null_frames;
  uint32_t succ_frames;
  uint32_t succ_xfers;
  uint32_t completions;
  pthread_mutex_t stream_mutex;
  pthread_cond_t stream_cond;  // only waited on: the wait is the period timer
  pthread_t thread;
  std::atomic<int> stop;
  int streaming;
  int sync_ready;  // stream mutex and condition initialised
} camdev;

extern camdev g_camdev;
extern const uvc_frame_size resolution_arr[4];
extern uvc_frame_size frame_index[5];
extern uint32_t g_width;
extern uint32_t g_height;
extern uvc_fps g_cur_fps;
extern const uvc_fps g_fps_setting[7];

// Webcam.
vusb_device *uvc_cam_create_device(void);
void camdev_init_stream_setting(camdev *cam);
int generate_string_desc(uint8_t (*strings)[VUSB_STRING_SIZE], const char *text, uint32_t *count);
int generate_uvc_configuration(uint8_t *config, uint8_t (*strings)[VUSB_STRING_SIZE], uint32_t *count);
int uvc_cam_handle_control_transfer(vusb_device *dev, vusb_pipe *pipe, struct libusb_transfer *xfer);
int uvc_cam_set_interface(vusb_device *dev, int interface_no, int alt_setting);
int uvc_cam_pipe_create(vusb_device *dev, uint8_t ep_addr, uint8_t attributes, uint16_t max_packet);
int uvc_cam_pipe_destroy(vusb_device *dev, uint8_t ep_addr, uint8_t attributes, uint16_t max_packet);
int uvc_cam_destroy_device(vusb_device *dev);

// Streamer.
extern int frame_skip_counter;  // paces the frame grabs (0 at load)
// Clocks, counters and frame id back to the start of a stream (a start's step).
void camdev_reset_stream(camdev *cam);
void camdev_start_streaming(camdev *cam);
void camdev_stop_streaming(camdev *cam);
void *uvc_streamer_thread(void *cam);
int camdev_set_timeout(struct timespec *deadline, uint32_t interval_ns, uint32_t margin_ns);
void uvc_stream_event(camdev *cam, int skipped);
void camdev_create_uvc_hdr(camdev *cam, uint8_t *packet, uint8_t flags);

// The clock the pacing reads (the real-time clock; tests put their own).
typedef void (*camdev_clock_fn)(struct timespec *now);
extern camdev_clock_fn g_camdev_clock;

// Where the streamer takes its frames: the video capture.
typedef struct camdev_frame_source {
  int (*start)(int index, int width, int height);
  // The next captured frame, or null; *data and *size describe it.
  void *(*take)(const uint8_t **data, uint32_t *size);
  int (*give_back)(void *frame);
  void (*stop)(void);
} camdev_frame_source;
extern camdev_frame_source g_camdev_frames;
