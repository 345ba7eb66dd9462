// Webcam streamer: while the host streams, a thread wakes every 16 ms, takes
// the oldest isochronous transfer queued on endpoint 0x81, fills its 128
// packets with payload headers and, every third period, one captured frame,
// and completes it.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "dbg_printf.h"
#include "uoip_time.h"
#include "uvc_cam.h"
#include "video_capture.h"

// Paces and fills the webcam's isochronous stream on a thread of its own. Start opens the capture,
// resets the counters and launches the thread; each period then advances an absolute deadline,
// waits for it and runs uvc_stream_event, which joins a captured frame to a queued transfer.
// Frames come through the g_camdev_frames table, and each one taken is given back within the same
// period. stream_mutex guards stream_pipe against the pipe hooks, and stop joins the thread before
// it releases anything the thread uses.
#define SLOG(level, ...) dbg_printf((level), UOIP_DBG_VMUX, __VA_ARGS__)
// A deadline nearer than 2 ms is treated as missed and moved on.
#define PACING_MARGIN_NS 2000000u

static void realtime_clock(struct timespec *now) { clock_gettime(CLOCK_REALTIME, now); }
// Reached through a pointer so another clock can be put in. The default is the real-time clock
// because pthread_cond_timedwait measures a default condition's deadline against it.
camdev_clock_fn g_camdev_clock = realtime_clock;

int frame_skip_counter = 0;

// Brings the counters and clocks to zero for a new stream. It must run before the thread exists,
// since the thread locks the mutex made here and shares these fields.
void camdev_reset_stream(camdev *cam) {
  cam->uf_cnt = 0;
  cam->frame_id = 0;
  cam->pts = 0;
  cam->scr = 0;
  cam->skip_cnt = 0;
  cam->null_xfers = cam->null_frames = cam->succ_frames = cam->succ_xfers = cam->completions = 0;
  // Clock ticks per microframe: 6,000,000 Hz over 8000 microframes a second is 750.
  cam->scr_step = 750;
  // Nanoseconds to milliseconds: 16,000,000 becomes 16, which gives 16 * 8 = 128 packets a period.
  cam->stream_interval_in_milliframes = cam->stream_interval_ns / 1000000;
  cam->stream_pipe = nullptr;
  cam->payload_room = UVC_PAYLOAD_ROOM;
  // Initialising a live mutex again is undefined, so sync_ready records that the pair exists, for
  // instance after a start whose thread could not be created.
  if (!cam->sync_ready) {
    pthread_mutex_init(&cam->stream_mutex, nullptr);
    pthread_cond_init(&cam->stream_cond, nullptr);
    cam->sync_ready = 1;
  }
}

void camdev_start_streaming(camdev *cam) {
  SLOG(4, "%s \n", __func__);
  if (cam->streaming) {
    fprintf(stderr, "%s already streaming or grabbing \n", __func__);
    return;
  }
  // A count left from the last stop would end the new thread at once.
  cam->stop.store(0);
  // A capture that fails to start isn't fatal: the stream still runs and its packets carry headers
  // without picture data.
  if (!g_camdev_frames.start || g_camdev_frames.start(0, int(g_width), int(g_height)) != 0)
    fprintf(stderr, "%s grab start failed \n", __func__);
  camdev_reset_stream(cam);
  int rc = pthread_create(&cam->thread, nullptr, uvc_streamer_thread, cam);
  if (rc != 0) {
    fprintf(stderr, "%s pthread_create failed %d \n", __func__, rc);
    // The capture was opened before the thread, so it is closed again here; streaming stays 0.
    if (g_camdev_frames.stop) g_camdev_frames.stop();
    return;
  }
  cam->streaming = 1;
}

// Also works when nothing is streaming: the join is skipped and the remaining releases are
// guarded.
void camdev_stop_streaming(camdev *cam) {
  SLOG(4, "%s \n", __func__);
  cam->stop.fetch_add(1);
  if (cam->streaming) {
    // Nothing wakes the waiting thread, so this can last until its current deadline passes.
    pthread_join(cam->thread, nullptr);
    cam->streaming = 0;
  }
  if (cam->sync_ready) {
    // The mutex may go only after the join, because the thread locks it in each period.
    pthread_mutex_destroy(&cam->stream_mutex);
    pthread_cond_destroy(&cam->stream_cond);
    cam->sync_ready = 0;
  }
  cam->stream_pipe = nullptr;
  // Comes after the join because the thread copies straight from the capture's mapped buffers.
  if (g_camdev_frames.stop) g_camdev_frames.stop();
  SLOG(3, "Streamer -- skip_cnt: %d uf_cnt: %d null_xfers: %d null_frames: %d \n", cam->skip_cnt, cam->uf_cnt,
       cam->null_xfers, cam->null_frames);
  // A start that never ran a period has no period length to divide by.
  uint32_t per_period = cam->stream_interval_in_milliframes * 8;
  // Microframes over packets per period gives the periods run: 1280 / 128 = 10.
  SLOG(3, "STATS -- total %d  succ_frames: %d succ_xfers: %d completions: %d \n",
       per_period ? cam->uf_cnt / per_period : 0, cam->succ_frames, cam->succ_xfers, cam->completions);
}

void *uvc_streamer_thread(void *arg) {
  camdev *cam = static_cast<camdev *>(arg);
  SLOG(4, "++%s \n", __func__);
  struct timespec deadline;
  // The first deadline counts from now and later ones from the deadline before, so the time spent
  // filling packets doesn't add up to drift.
  g_camdev_clock(&deadline);
  for (;;) {
    // The stop count is tested here, in the wait and after it, so no transfer is filled once a
    // stop has been seen.
    if (cam->stop.load()) break;
    int skipped = camdev_set_timeout(&deadline, cam->stream_interval_ns, PACING_MARGIN_NS);
    if (skipped > 0) cam->skip_cnt += skipped;
    pthread_mutex_lock(&cam->stream_mutex);
    // Nobody signals the condition: the wait is the period timer.
    while (!cam->stop.load() &&
           pthread_cond_timedwait(&cam->stream_cond, &cam->stream_mutex, &deadline) != ETIMEDOUT) {
    }
    pthread_mutex_unlock(&cam->stream_mutex);
    if (cam->stop.load()) break;
    uvc_stream_event(cam, skipped);
  }
  SLOG(4, "--%s \n", __func__);
  return nullptr;
}

// Moves the deadline one interval on and returns how many periods were skipped. With 16 ms and a 2
// ms margin, 10 ms remaining skips none; 1.5 ms remaining skips one, and the deadline moves to
// 17.5 ms from now.
int camdev_set_timeout(struct timespec *deadline, uint32_t interval_ns, uint32_t margin_ns) {
  uoip_timespec_add_ns(deadline, interval_ns);
  struct timespec now;
  g_camdev_clock(&now);
  int64_t remaining = uoip_timespec_diff_ns(deadline, &now);
  int skips;
  if (remaining > int64_t(margin_ns))
    skips = 0;
  else if (remaining >= 1)
    skips = 1;
  else
    skips = int((remaining + int64_t(margin_ns)) / int64_t(interval_ns));
  if (skips > 0) uoip_timespec_add_ns(deadline, int64_t(skips) * interval_ns);
  return skips;
}

// Writes the 12-byte payload header: length, flags, the 32-bit pts, then the low 48 bits of scr,
// all low byte first.
void camdev_create_uvc_hdr(camdev *cam, uint8_t *packet, uint8_t flags) {
  uint32_t scr_lo = uint32_t(cam->scr);
  uint32_t scr_hi = uint32_t(cam->scr >> 32);
  packet[0] = UVC_PAYLOAD_HDR_LEN;
  packet[1] = flags;
  for (int i = 0; i < 4; i++) {
    packet[2 + i] = uint8_t(cam->pts >> (8 * i));
    packet[6 + i] = uint8_t(scr_lo >> (8 * i));
  }
  packet[10] = uint8_t(scr_hi);
  packet[11] = uint8_t(scr_hi >> 8);
}

// Whether the transfer has the packets of one period, each with room for a
// header and inside the buffer; *capacity gets the frame bytes it can carry.
static bool transfer_fits(const camdev *cam, const struct libusb_transfer *x, uint32_t *capacity) {
  uint32_t n = cam->stream_interval_in_milliframes * 8;
  // Exactly one period of packets is required, since the fill loop indexes them without further
  // checks.
  if (x->num_iso_packets != int(n) || !x->buffer) return false;
  uint64_t cap = 0;
  for (uint32_t p = 0; p < n; p++) {
    uint64_t len = x->iso_packet_desc[p].length;
    // Packet p starts at p * length, so (p + 1) * length is where it ends. The length also has to
    // hold the header, or the subtraction below would wrap.
    if (len < UVC_PAYLOAD_HDR_LEN || (p + 1) * len > uint64_t(x->length)) return false;
    // The same cap as in the fill loop. Both must match, or a frame judged to fit could run out of
    // packets.
    cap += len - UVC_PAYLOAD_HDR_LEN < cam->payload_room ? len - UVC_PAYLOAD_HDR_LEN : cam->payload_room;
  }
  *capacity = uint32_t(cap);
  return true;
}

// Runs one period. It takes a frame if one is due and a transfer if one is queued, and either may
// be missing. Without a transfer the frame is dropped; without a frame the packets are headers
// alone.
void uvc_stream_event(camdev *cam, int) {
  void *frame = nullptr;
  const uint8_t *fdata = nullptr;
  uint32_t fsize = 0, fsent = 0;
  // Every third period takes a frame.
  if (frame_skip_counter == int(g_cur_fps.skip)) {
    frame = g_camdev_frames.take ? g_camdev_frames.take(&fdata, &fsize) : nullptr;
    frame_skip_counter = 0;
  } else {
    frame_skip_counter++;
  }

  struct libusb_transfer *x = nullptr;
  // Held across the dequeue so the pipe can't be detached and freed meanwhile. Once dequeued, the
  // transfer can no longer be cancelled and must be completed here.
  pthread_mutex_lock(&cam->stream_mutex);
  if (cam->stream_pipe) {
    pthread_mutex_lock(&cam->stream_pipe->mutex);
    x = vusb_pipe_dequeue_locked(cam->stream_pipe);
    pthread_mutex_unlock(&cam->stream_pipe->mutex);
  }
  pthread_mutex_unlock(&cam->stream_mutex);

  uint32_t capacity = 0;
  if (x) {
    x->actual_length = 0;
    x->status = LIBUSB_TRANSFER_COMPLETED;
    if (!transfer_fits(cam, x, &capacity)) {
      fprintf(stderr, "%s transfer of %d packets refused \n", __func__, x->num_iso_packets);
      // A misfit is completed with an error rather than kept, so its owner gets it back; the
      // period then counts as having no transfer.
      x->status = LIBUSB_TRANSFER_ERROR;
      for (int p = 0; p < x->num_iso_packets; p++) x->iso_packet_desc[p].actual_length = 0;
      if (x->callback) x->callback(x);
      x = nullptr;
    }
  }
  // A frame is not carried over to the next transfer, so one that is too large is dropped whole.
  if (frame && x && fsize > capacity) {
    fprintf(stderr, "%s frame of %u bytes does not fit one transfer (%u), dropped \n", __func__, fsize, capacity);
    g_camdev_frames.give_back(frame);
    frame = nullptr;
  }
  if (frame) cam->succ_frames++; else cam->null_frames++;
  if (x) cam->succ_xfers++; else cam->null_xfers++;

  // The clocks advance even without a transfer, so timestamps keep pace with time: 16 pts ticks
  // and 128 * 750 = 96000 scr ticks a period.
  for (uint32_t ms = 0; ms < cam->stream_interval_in_milliframes; ms++) {
    cam->pts++;
    for (uint32_t uf = 0; uf < 8; uf++) {
      cam->scr += cam->scr_step;
      cam->uf_cnt++;
      if (!x) continue;
      uint32_t p = ms * 8 + uf;
      struct libusb_iso_packet_descriptor *d = &x->iso_packet_desc[p];
      uint8_t *pkt = x->buffer + size_t(p) * d->length;
      uint32_t room = d->length - UVC_PAYLOAD_HDR_LEN;
      if (room > cam->payload_room) room = cam->payload_room;
      camdev_create_uvc_hdr(cam, pkt, uint8_t(UVC_HDR_BASE | cam->frame_id));
      uint32_t actual = UVC_PAYLOAD_HDR_LEN;
      if (frame) {
        // With a room of 3048, a 10000-byte frame fills three packets (9144 bytes) and puts the
        // last 856 in a fourth.
        uint32_t n = fsize - fsent < room ? fsize - fsent : room;
        memcpy(pkt + UVC_PAYLOAD_HDR_LEN, fdata + fsent, n);
        fsent += n;
        actual += n;
        // The capacity check ensures this point is reached. The last packet gets the end flag, and
        // the toggled frame_id tells the host that later packets belong to a new frame.
        if (fsent == fsize) {
          pkt[1] |= UVC_HDR_EOF;
          g_camdev_frames.give_back(frame);
          frame = nullptr;
          cam->frame_id ^= 1;
        }
      }
      d->actual_length = actual;
      d->status = LIBUSB_TRANSFER_COMPLETED;
      x->actual_length += int(actual);
    }
  }
  if (x) {
    cam->completions++;
    // No lock is held here, so the callback may submit the transfer again.
    if (x->callback) x->callback(x);
  } else if (frame) {
    // No transfer took the frame, so its capture buffer goes back to be refilled.
    g_camdev_frames.give_back(frame);
  }
}

// The set's camera, through the video capture.
static void *capture_take(const uint8_t **data, uint32_t *size) {
  webcam_frame *f = capture_cam_get_fb();
  if (!f) return nullptr;
  *data = static_cast<const uint8_t *>(f->addr);
  *size = f->size;
  return f;
}
static int capture_give_back(void *frame) { return capture_cam_release_fb(static_cast<webcam_frame *>(frame)); }
// The order is start, take, give back, stop. The streamer reaches the camera through this table
// alone, so another source can replace it.
camdev_frame_source g_camdev_frames = {capture_cam_init, capture_take, capture_give_back, capture_cam_destroy};
