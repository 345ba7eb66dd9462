// Virtual UVC webcam: its descriptors, the probe and commit control, the class
// requests it answers, and the hooks by which the streaming interface's
// alternate setting and the endpoint pipe drive the streamer.
#include "uvc_cam.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "dbg_printf.h"

// Builds the device's descriptors once, then reacts to calls from the virtual USB layer, all on
// the single g_camdev. uvc_cam_create_device fills the strings, the configuration and the probe
// block and installs the hooks. A SET_CUR request stores the probe block and picks g_width and
// g_height, which the capture reads when streaming starts. Selecting a non-zero alternate setting
// starts the streamer; the endpoint pipe has to be created after that, because starting clears
// stream_pipe and the pipe hook ignores pipes while nothing streams.
#define CLOG(level, ...) dbg_printf((level), UOIP_DBG_VCAM, __VA_ARGS__)

// The hooks receive a vusb_device pointer and cast it back to camdev, so vdev must stay at the
// very start of camdev.
camdev g_camdev;
const uvc_frame_size resolution_arr[4] = {{160, 120}, {320, 240}, {640, 480}, {1280, 720}};
// Indexed by the bFrameIndex the host sends, which counts from 1, so slot 0 is never filled.
// generate_uvc_configuration writes slots 1 to 4.
uvc_frame_size frame_index[5];
// The size the next capture start asks the camera for. A SET_CUR during streaming changes these
// values but not the capture already running.
uint32_t g_width = 640;
uint32_t g_height = 480;
// The interval counts units of 100 ns, so 330000 is 33 ms. It goes into both the probe block and
// the frame descriptors, which therefore agree.
uvc_fps g_cur_fps = {30, 330000, UVC_FRAME_SKIP};
const uvc_fps g_fps_setting[7] = {{5, 2000000, 12}, {7, 1428571, 8}, {9, 1111111, 6}, {10, 909091, 5},
                                  {15, 666666, 4},  {20, 500000, 3}, {30, 330000, 2}};

namespace {
// One descriptor field: its width in bytes and its value (little-endian).
struct Field {
  uint8_t size;
  uint32_t value;
};

// Appends descriptors to a fixed buffer with bounds checks. A failed put leaves ok false for good,
// so a caller can make a run of puts and test once at the end. The members are brace-initialised
// in order, so their order matters.
struct Writer {
  uint8_t *base;
  uint32_t off = 0;
  uint32_t room;
  bool ok = true;
  // Writes the fields in order; returns the descriptor's offset.
  uint32_t put(std::initializer_list<Field> fields) {
    // The start offset is kept so that a length field can be patched with put16_at once the
    // descriptors after it are known.
    uint32_t at = off;
    for (const Field &f : fields) {
      // The check comes before each field, so no field is half written, but the fields before it
      // remain. Output with ok false has to be thrown away.
      if (off + f.size > room) {
        ok = false;
        return at;
      }
      // Low byte first: {2, 0x0201} becomes the bytes 01 02.
      for (uint8_t i = 0; i < f.size; i++) base[off++] = uint8_t(f.value >> (8 * i));
    }
    return at;
  }
  void put16_at(uint32_t at, uint32_t v) {
    if (at + 2 <= room) {
      base[at] = uint8_t(v);
      base[at + 1] = uint8_t(v >> 8);
    }
  }
};

// The UVC descriptor type for class-specific interface descriptors; the byte after it gives the
// subtype.
constexpr uint8_t CS_INTERFACE = 0x24;
constexpr uint32_t CLOCK_HZ = 6000000;
}  // namespace

// Fills the block that GET requests return until the host sets its own. The field widths add up to
// 34 bytes, and their order is the wire layout: bFrameIndex lands at byte 3, where the SET_CUR
// handler reads it.
void camdev_init_stream_setting(camdev *cam) {
  Writer w{cam->probe, 0, UVC_PROBE_COMMIT_LEN};
  w.put({{2, 1},                   // bmHint
         {1, 1},                   // bFormatIndex
         {1, 1},                   // bFrameIndex
         {4, g_cur_fps.interval},  // dwFrameInterval
         {2, 0},                   // wKeyFrameRate
         {2, 0},                   // wPFrameRate
         {2, 10000},               // wCompQuality
         {2, 0},                   // wCompWindowSize
         {2, 0},                   // wDelay
         {4, 307200},              // dwMaxVideoFrameSize
         {4, 3060},                // dwMaxPayloadTransferSize
         {4, CLOCK_HZ},            // dwClockFrequency
         {1, 0},                   // bmFramingInfo
         {1, 0},                   // bPreferedVersion
         {1, 0},                   // bMinVersion
         {1, 0}});                 // bMaxVersion
}

// Stores text as a USB string descriptor in slot *count and then advances the count, so the value
// before the call is the string's index. Each character takes two bytes after a two-byte head:
// "Corvo" gives a length of (5 + 1) * 2 = 12. Characters are widened with a zero high byte, which
// suits ASCII text. On failure nothing is written and the count stays.
int generate_string_desc(uint8_t (*strings)[VUSB_STRING_SIZE], const char *text, uint32_t *count) {
  size_t chars = strlen(text);
  if (*count > VUSB_MAX_STRINGS - 1 || (chars + 1) * 2 > VUSB_STRING_SIZE) return -1;
  uint8_t *s = strings[*count];
  s[0] = uint8_t((chars + 1) * 2);
  s[1] = LIBUSB_DT_STRING;
  for (size_t i = 0; i < chars; i++) {
    s[2 + 2 * i] = uint8_t(text[i]);
    s[3 + 2 * i] = 0;
  }
  (*count)++;
  return 0;
}

// Writes the whole configuration in the order the host parses it: control interface, streaming
// interface without an endpoint, formats, then the streaming interface with its endpoint. Lengths
// that cover several descriptors start as zero and are patched last.
int generate_uvc_configuration(uint8_t *config, uint8_t (*strings)[VUSB_STRING_SIZE], uint32_t *count) {
  Writer w{config, 0, VUSB_MAX_CONFIG};
  w.put({{1, 9}, {1, LIBUSB_DT_CONFIG}, {2, 0}, {1, 2}, {1, 1}, {1, 0}, {1, 0xC0}, {1, 1}});
  // Read before the string is added, since the call below advances the count.
  uint8_t control_str = uint8_t(*count);
  if (generate_string_desc(strings, "VeVad Control Interface", count) != 0) return -1;
  // The interface association groups interfaces 0 and 1 into one video function, so the host
  // treats them as a single camera.
  w.put({{1, 8}, {1, 0x0B}, {1, 0}, {1, 2}, {1, 0x0E}, {1, 3}, {1, 0}, {1, control_str}});
  w.put({{1, 9}, {1, LIBUSB_DT_INTERFACE}, {1, 0}, {1, 0}, {1, 0}, {1, 0x0E}, {1, 1}, {1, 0}, {1, control_str}});
  uint32_t vc_header =
      w.put({{1, 13}, {1, CS_INTERFACE}, {1, 1}, {2, 0x0100}, {2, 0}, {4, CLOCK_HZ}, {1, 1}, {1, 1}});
  // Terminal 1 is the camera input. The output terminal below has ID 2 and names 1 as its source,
  // and the streaming header links to 2, so these IDs must change together.
  w.put({{1, 16}, {1, CS_INTERFACE}, {1, 2}, {1, 1}, {2, 0x0201}, {1, 0}, {1, 0},
         {2, 0}, {2, 0}, {2, 0}, {1, 1}, {1, 0}});
  w.put({{1, 9}, {1, CS_INTERFACE}, {1, 3}, {1, 2}, {2, 0x0101}, {1, 0}, {1, 1}, {1, 0}});
  uint32_t vc_end = w.off;
  uint8_t stream_str = uint8_t(*count);
  if (generate_string_desc(strings, "VeVad Streaming Interface", count) != 0) return -1;
  // Alternate setting 0 has no endpoint and reserves no bandwidth; the host rests here while it
  // isn't streaming.
  w.put({{1, 9}, {1, LIBUSB_DT_INTERFACE}, {1, 1}, {1, 0}, {1, 0}, {1, 0x0E}, {1, 2}, {1, 0}, {1, stream_str}});
  uint32_t vs_header = w.put({{1, 14}, {1, CS_INTERFACE}, {1, 1}, {1, 1}, {2, 0}, {1, UVC_STREAM_EP}, {1, 0},
                              {1, 2}, {1, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 0}});
  w.put({{1, 11}, {1, CS_INTERFACE}, {1, 6}, {1, 1}, {1, 4}, {1, 1}, {1, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}});
  // The frame count in the format descriptor above, the size of resolution_arr and this bound must
  // all stay at 4.
  for (uint8_t i = 0; i < 4; i++) {
    const uvc_frame_size &r = resolution_arr[i];
    // An interval type of 0 means a continuous range. Minimum and maximum are both the current
    // interval and the step is 0, so the host is offered one rate per size.
    w.put({{1, 38}, {1, CS_INTERFACE}, {1, 7}, {1, uint32_t(i + 1)}, {1, 0}, {2, r.width}, {2, r.height},
           {4, 0x01770000}, {4, 0x08CA0000}, {4, 0x0004B000}, {4, g_cur_fps.interval}, {1, 0},
           {4, g_cur_fps.interval}, {4, g_cur_fps.interval}, {4, 0}});
    frame_index[i + 1] = r;
  }
  w.put({{1, 6}, {1, CS_INTERFACE}, {1, 13}, {1, 1}, {1, 1}, {1, 4}});
  // Taken before alternate setting 1, whose descriptors do not belong to the class-specific
  // length.
  uint32_t vs_end = w.off;
  w.put({{1, 9}, {1, LIBUSB_DT_INTERFACE}, {1, 1}, {1, 1}, {1, 1}, {1, 0x0E}, {1, 2}, {1, 0}, {1, stream_str}});
  // An isochronous endpoint polled every microframe. In 0x13FC the low 11 bits are 1020 and bits
  // 11 and 12 hold 2 extra transactions, so a microframe carries 3 * 1020 = 3060 bytes, the
  // payload size in the probe block.
  w.put({{1, 7}, {1, LIBUSB_DT_ENDPOINT}, {1, UVC_STREAM_EP}, {1, 5}, {2, 0x13FC}, {1, 1}});
  if (!w.ok) return -1;
  // The length sits after three one-byte fields and a two-byte version, at offset 5. In the
  // streaming header it follows four one-byte fields, at offset 4.
  w.put16_at(vc_header + 5, vc_end - vc_header);
  w.put16_at(vs_header + 4, vs_end - vs_header);
  w.put16_at(2, w.off);
  return 0;
}

// Resets the one camera and returns it ready for the device list, or returns null if a string or
// the configuration doesn't fit. The caller gets a pointer into g_camdev, not a heap object.
vusb_device *uvc_cam_create_device(void) {
  camdev *cam = &g_camdev;
  memset(&cam->vdev, 0, sizeof cam->vdev);
  memset(cam->probe, 0, sizeof cam->probe);
  cam->stream_pipe = nullptr;
  cam->streaming = 0;
  cam->stop.store(0);
  camdev_init_stream_setting(cam);
  vusb_device *d = &cam->vdev;
  Writer w{d->dev_desc, 0, sizeof d->dev_desc};
  // The class triple EF, 2, 1 tells the host to look for interface associations in the
  // configuration.
  w.put({{1, 18}, {1, LIBUSB_DT_DEVICE}, {2, 0x0200}, {1, 0xEF}, {1, 2}, {1, 1}, {1, 64}, {2, UVC_CAM_VID},
         {2, UVC_CAM_PID}, {2, 0x0002}, {1, 0}, {1, 0}, {1, 0}, {1, 1}});
  // String 0: the language list (US English).
  d->strings[0][0] = 4;
  d->strings[0][1] = LIBUSB_DT_STRING;
  d->strings[0][2] = 0x09;
  d->strings[0][3] = 0x04;
  // Slot 0 is taken by the language list. The indexes written into the device descriptor are
  // literals, so the strings must be generated in this order: product 1, manufacturer 2, serial 3.
  uint32_t count = 1;
  d->dev_desc[15] = 1;  // iProduct
  int rc = generate_string_desc(d->strings, "UoIP Virtual WebCam", &count);
  if (rc == 0) {
    d->dev_desc[14] = 2;  // iManufacturer
    rc = generate_string_desc(d->strings, "Corvo", &count);
  }
  if (rc == 0) {
    d->dev_desc[16] = 3;  // iSerialNumber
    rc = generate_string_desc(d->strings, "1234567890", &count);
  }
  if (rc == 0) rc = generate_uvc_configuration(d->config, d->strings, &count);
  // This string must be added last: the USB layer answers an index past the end with the last
  // string.
  if (rc == 0) rc = generate_string_desc(d->strings, "Unknown String Index", &count);
  if (rc != 0) {
    fprintf(stderr, "%s failed retval %d \n", __func__, rc);
    return nullptr;
  }
  d->active_config = 1;
  d->string_count = count;
  d->destroy = uvc_cam_destroy_device;
  d->control_transfer = uvc_cam_handle_control_transfer;
  d->set_interface = uvc_cam_set_interface;
  d->pipe_created = uvc_cam_pipe_create;
  d->pipe_destroyed = uvc_cam_pipe_destroy;
  pthread_mutex_init(&d->mutex, nullptr);
  return d;
}

// Runs with the control pipe's mutex held. The result is the number of data bytes, or -1, which
// the caller turns into a stall.
int uvc_cam_handle_control_transfer(vusb_device *dev, vusb_pipe *, struct libusb_transfer *xfer) {
  camdev *cam = reinterpret_cast<camdev *>(dev);
  const uint8_t *setup = xfer->buffer;
  uint8_t *data = xfer->buffer + LIBUSB_CONTROL_SETUP_SIZE;
  uint16_t wLength = uint16_t(setup[6] | (setup[7] << 8));
  int room = xfer->length - LIBUSB_CONTROL_SETUP_SIZE;
  // The smallest of the requested length, the block size and the buffer room. A host asking for 26
  // bytes gets the first 26.
  int n = wLength < UVC_PROBE_COMMIT_LEN ? wLength : UVC_PROBE_COMMIT_LEN;
  if (n > room) n = room;
  if ((setup[0] & 0x60) != LIBUSB_REQUEST_TYPE_CLASS) {
    CLOG(4, "UVC Unhandled  bmRequestType %02x bRequest %02x wLength %d \n", setup[0], setup[1], wLength);
    return -1;
  }
  switch (setup[1]) {
    case 0x01: {  // SET_CUR
      // A short write replaces the leading bytes and keeps the rest, so the frame index below may
      // be the one set earlier.
      memcpy(cam->probe, data, size_t(n));
      uint8_t fi = cam->probe[3];
      CLOG(4, "Frame Index---->%d \n", fi);
      // A frame index that names no frame size keeps the current capture size.
      if (fi >= 1 && fi <= 4) {
        g_width = frame_index[fi].width;
        g_height = frame_index[fi].height;
      }
      CLOG(4, "Width---->%d \n", g_width);
      CLOG(4, "Height---->%d \n", g_height);
      xfer->actual_length = n;
      return n;
    }
    // All four requests return the stored block, so a host that sets values and reads them back
    // sees its own choice.
    case 0x81:  // GET_CUR
    case 0x82:  // GET_MIN
    case 0x83:  // GET_MAX
    case 0x87:  // GET_DEF
      memcpy(data, cam->probe, size_t(n));
      xfer->actual_length = n;
      return n;
    default:
      CLOG(4, "UVC Class bRequest %02x wLength %d \n", setup[1], wLength);
      return -1;
  }
}

int uvc_cam_set_interface(vusb_device *dev, int interface_no, int alt) {
  camdev *cam = reinterpret_cast<camdev *>(dev);
  if (interface_no < 0 || interface_no >= VUSB_MAX_IFACES) return -1;
  uint32_t old = dev->alt_setting[interface_no];
  dev->alt_setting[interface_no] = uint32_t(alt);
  // Selecting the setting already in force does nothing, so a repeated request neither restarts
  // nor stops the stream.
  if (old != uint32_t(alt)) {
    if (alt != 0) {
      // Must be set before the start, which derives the packet count of a period from it.
      cam->stream_interval_ns = UVC_STREAM_PERIOD_NS;
      camdev_start_streaming(cam);
    } else {
      camdev_stop_streaming(cam);
    }
  }
  return 0;
}

int uvc_cam_pipe_create(vusb_device *dev, uint8_t ep_addr, uint8_t, uint16_t) {
  camdev *cam = reinterpret_cast<camdev *>(dev);
  // stream_mutex is initialised by the streaming start, so it may not be locked before then.
  if (ep_addr != UVC_STREAM_EP || !cam->streaming) return 0;
  // vusb_pipe_create calls this after releasing the device mutex, so taking it here doesn't
  // deadlock. The pipe is read from the table because the hook is passed just the endpoint
  // address.
  pthread_mutex_lock(&cam->stream_mutex);
  pthread_mutex_lock(&dev->mutex);
  cam->stream_pipe = dev->pipes[vusb_pipe_index(UVC_STREAM_EP)];
  pthread_mutex_unlock(&dev->mutex);
  pthread_mutex_unlock(&cam->stream_mutex);
  return 0;
}

// Called before the pipe is freed. Taking stream_mutex waits for a dequeue in progress, and
// afterwards the streamer finds no pipe.
int uvc_cam_pipe_destroy(vusb_device *dev, uint8_t ep_addr, uint8_t, uint16_t) {
  camdev *cam = reinterpret_cast<camdev *>(dev);
  if (ep_addr != UVC_STREAM_EP) return 0;
  if (cam->streaming) {
    pthread_mutex_lock(&cam->stream_mutex);
    cam->stream_pipe = nullptr;
    pthread_mutex_unlock(&cam->stream_mutex);
  } else {
    cam->stream_pipe = nullptr;
  }
  return 0;
}

int uvc_cam_destroy_device(vusb_device *dev) {
  camdev *cam = reinterpret_cast<camdev *>(dev);
  // The streamer reads the device's pipes: it stops before they go.
  if (cam->streaming) camdev_stop_streaming(cam);
  for (uint32_t i = 0; i < VUSB_MAX_PIPES; i++) {
    vusb_pipe *p = dev->pipes[i];
    // Clears the table slot, so the pipes are gone before the mutex that guards them is destroyed.
    if (p) vusb_pipe_destroy(dev, p->ep_addr, p->attributes, p->max_packet);
  }
  pthread_mutex_destroy(&dev->mutex);
  return 0;
}
