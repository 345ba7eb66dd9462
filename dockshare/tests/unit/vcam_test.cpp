// The virtual webcam behind the virtual device mux: its descriptor bytes
// against tables typed from the device's definition, the probe and commit
// control, the alternate settings that start and stop the streamer, and the
// virtual USB layer's rules for strings, pipes, submits and cancels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "usbd_virtual.h"
#include "uvc_cam.h"

using Bytes = std::vector<uint8_t>;

namespace {

// ---- golden tables ----

const Bytes kDeviceDesc = {18, 1, 0x00, 0x02, 0xEF, 2, 1, 64, uint8_t(UVC_CAM_VID & 0xFF), uint8_t(UVC_CAM_VID >> 8),
                           0x34, 0x12, 0x02, 0x00, 2, 1, 3, 1};

// Builds the 38 bytes for one frame size, low byte first: a width of 1280 is 0x0500 and becomes
// 0x00, 0x05. Only the index and the size vary between frames.
Bytes frameDesc(uint8_t index, uint16_t w, uint16_t h) {
  return {38,   0x24, 7,    index, 0,    uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
          0x00, 0x00, 0x77, 0x01,                    // dwMinBitRate
          0x00, 0x00, 0xCA, 0x08,                    // dwMaxBitRate
          0x00, 0xB0, 0x04, 0x00,                    // dwMaxVideoFrameBufferSize
          0x10, 0x09, 0x05, 0x00,                    // dwDefaultFrameInterval 330000
          0,                                         // continuous
          0x10, 0x09, 0x05, 0x00, 0x10, 0x09, 0x05, 0x00,  // min and max interval
          0x00, 0x00, 0x00, 0x00};
}

// Joins the descriptors in the order the device must send them. The lengths inside have to follow
// a change to the list: the total is 272, written 0x10, 0x01, and the 183 of the streaming part is
// 14 + 11 + 4 * 38 + 6.
Bytes configuration() {
  std::vector<Bytes> d = {
      {9, 2, 0x10, 0x01, 2, 1, 0, 0xC0, 1},
      {8, 0x0B, 0, 2, 0x0E, 3, 0, 4},
      {9, 4, 0, 0, 0, 0x0E, 1, 0, 4},
      {13, 0x24, 1, 0x00, 0x01, 38, 0, 0x80, 0x8D, 0x5B, 0x00, 1, 1},
      {16, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
      {9, 0x24, 3, 2, 0x01, 0x01, 0, 1, 0},
      {9, 4, 1, 0, 0, 0x0E, 2, 0, 5},
      {14, 0x24, 1, 1, 183, 0, 0x81, 0, 2, 0, 0, 0, 1, 0},
      {11, 0x24, 6, 1, 4, 1, 1, 0, 0, 0, 0},
      frameDesc(1, 160, 120),
      frameDesc(2, 320, 240),
      frameDesc(3, 640, 480),
      frameDesc(4, 1280, 720),
      {6, 0x24, 13, 1, 1, 4},
      {9, 4, 1, 1, 1, 0x0E, 2, 0, 5},
      {7, 5, 0x81, 5, 0xFC, 0x13, 1},
  };
  Bytes all;
  for (auto& x : d) all.insert(all.end(), x.begin(), x.end());
  return all;
}

// Each character becomes two bytes with a zero high byte, so this suits ASCII text only. The first
// byte counts the two header bytes as well: 5 characters give (5 + 1) * 2 = 12.
Bytes stringDesc(const std::string& s) {
  Bytes b = {uint8_t((s.size() + 1) * 2), 3};
  for (char c : s) {
    b.push_back(uint8_t(c));
    b.push_back(0);
  }
  return b;
}

// Default probe/commit block: hint 1, format 1, frame 1, interval 330000,
// quality 10000, max frame 307200, max payload 3060, clock 6 MHz.
const Bytes kProbeDefault = {1, 0, 1, 1, 0x10, 0x09, 0x05, 0x00, 0, 0, 0, 0, 0x10, 0x27, 0, 0, 0, 0,
                             0x00, 0xB0, 0x04, 0x00, 0xF4, 0x0B, 0x00, 0x00,
                             0x80, 0x8D, 0x5B, 0x00, 0, 0, 0, 0};

// ---- a host side on the virtual device ----

struct Done {
  int calls = 0;
  int status = -100;
  int actual = -1;
};

// Completion callback for the transfers here; user_data must point to a Done that outlives the
// transfer. Counting the calls shows a transfer completed twice, or not at all.
void record(struct libusb_transfer* x) {
  Done* d = static_cast<Done*>(x->user_data);
  d->calls++;
  d->status = x->status;
  d->actual = x->actual_length;
}

struct Control {
  int status;
  Bytes data;
};

// Looks the device up on each call, so it stays right after a test destroys the interface and
// creates it again.
vusb_device* cam() { return pg_vdev_list[0]; }

// Runs one control transfer on the device and returns its status with the bytes it reports as
// transferred. The data of an outgoing request goes in out, which must not be longer than length.
// Needs the pipe for endpoint 0 that SetUp creates.
Control control(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length, const Bytes& out = {}) {
  // Filled with 0xEE so that bytes the device claims to have sent but did not write stand out in a
  // comparison.
  Bytes buf(LIBUSB_CONTROL_SETUP_SIZE + length, 0xEE);
  libusb_fill_control_setup(buf.data(), type, req, value, index, length);
  if (!out.empty()) memcpy(buf.data() + LIBUSB_CONTROL_SETUP_SIZE, out.data(), out.size());
  struct libusb_transfer* x = vusb_alloc_transfer(0);
  Done d;
  // The virtual layer takes its own device pointer where libusb would take a handle, hence the
  // cast.
  libusb_fill_control_transfer(x, reinterpret_cast<libusb_device_handle*>(cam()), buf.data(), record, &d, 0);
  EXPECT_EQ(vusb_submit_transfer(x), 0);
  EXPECT_EQ(d.calls, 1);  // completed inside the submit
  // Takes just the data behind the 8 setup bytes, cut to the reported length. That is why the
  // callback must have run by now.
  Control c{d.status, Bytes(buf.begin() + LIBUSB_CONTROL_SETUP_SIZE, buf.begin() + LIBUSB_CONTROL_SETUP_SIZE + d.actual)};
  vusb_free_transfer(x);
  return c;
}

Control getDescriptor(uint8_t type, uint8_t index, uint16_t length) {
  // Request 6 is the standard GET_DESCRIPTOR, with the type in the high byte of the value and the
  // index in the low byte: string 2 is 0x0302.
  return control(0x80, 6, uint16_t(type << 8 | index), 0, length);
}

int g_starts, g_stops;
int startCount(int, int, int) { return ++g_starts, 0; }
void stopCount() { ++g_stops; }
void* noFrame(const uint8_t**, uint32_t*) { return nullptr; }
int giveBack(void*) { return 0; }

class VirtualWebcam : public ::testing::Test {
 protected:
  void SetUp() override {
    // The frame source is global, so it is saved here and put back in TearDown for the tests that
    // follow.
    saved_ = g_camdev_frames;
    g_camdev_frames = {startCount, noFrame, giveBack, stopCount};
    g_starts = g_stops = 0;
    // The capture size is global too and is changed by a commit; without this reset a test would
    // inherit the size left by the one before.
    g_width = 640;
    g_height = 480;
    ASSERT_EQ(usbd_virtual_init_interface(&iface_, this), 0);
    ASSERT_NE(cam(), nullptr);
    // Control transfers need a pipe for endpoint 0 before the first submit.
    ASSERT_EQ(vusb_pipe_create(cam(), 0, 0, 64), 0);
  }
  void TearDown() override {
    // The interface goes first, while the counting frame source is still installed, so a streamer
    // that is still running is stopped through the source that started it.
    usbd_virtual_destroy(iface_);
    g_camdev_frames = saved_;
    // Catches a transfer that a test, or the device itself, allocated and did not free.
    EXPECT_EQ(vusb_live_transfers(), 0);
  }
  me_iface* iface_ = nullptr;
  camdev_frame_source saved_;
};

}  // namespace

TEST_F(VirtualWebcam, DescriptorsAreTheGoldenBytes) {
  EXPECT_EQ(getDescriptor(1, 0, 64).data, kDeviceDesc);
  Bytes cfg = configuration();
  // Checks the typed table itself, so that a slip in it is not mistaken for a fault of the device.
  ASSERT_EQ(cfg.size(), 272u);
  EXPECT_EQ(getDescriptor(2, 0, 1024).data, cfg);
  // A short read, as a host does to learn the total length, must give the start of the same bytes.
  EXPECT_EQ(getDescriptor(2, 0, 9).data, Bytes(cfg.begin(), cfg.begin() + 9));
  const std::vector<std::pair<uint8_t, Bytes>> strings = {
      {0, {4, 3, 0x09, 0x04}},
      {1, stringDesc("UoIP Virtual WebCam")},
      {2, stringDesc("Corvo")},
      {3, stringDesc("1234567890")},
      {4, stringDesc("VeVad Control Interface")},
      {5, stringDesc("VeVad Streaming Interface")},
      {6, stringDesc("Unknown String Index")},
      {9, stringDesc("Unknown String Index")},
      {200, stringDesc("Unknown String Index")},
  };
  for (auto& [index, want] : strings) EXPECT_EQ(getDescriptor(3, index, 255).data, want) << "string " << int(index);
  Bytes product = stringDesc("UoIP Virtual WebCam");
  // The cut string still carries its full length in the first byte; only the number of bytes sent
  // is limited.
  EXPECT_EQ(getDescriptor(3, 1, 4).data, Bytes(product.begin(), product.begin() + 4));
}

TEST_F(VirtualWebcam, ListedAndClaimedThroughTheMux) {
  uoip_periph_info recs[8] = {};
  uoipme_request req{};
  req.command = UOIPME_CMD_LIST_PERIPHERALS;
  req.list_buf = recs;
  req.list_len = sizeof recs;
  ASSERT_EQ(iface_->submit_request(iface_, &req), 0);
  // Stops here unless exactly one device is listed, since the rest of the test works on record 0.
  ASSERT_EQ(req.attrib, 1u);
  EXPECT_EQ(req.out_len, 1040u);
  // A reference into the request's own buffer, so the state written further down shows up in r.
  uoip_periph_info& r = recs[0];
  EXPECT_EQ(r.dev_class, 0xEF);
  EXPECT_EQ(r.subclass, 2);
  EXPECT_EQ(r.protocol, 1);
  EXPECT_EQ(r.bus_no, 0);
  EXPECT_EQ(r.dev_addr, 0);
  EXPECT_EQ(r.is_virtual, 1);
  EXPECT_EQ(r.vid, UVC_CAM_VID);
  EXPECT_EQ(r.pid, 0x1234);
  EXPECT_EQ(r.bcd_device, 0x0002);
  EXPECT_EQ(r.bcd_usb, 0x0200);
  EXPECT_STREQ(r.manufacturer, "Corvo");
  EXPECT_STREQ(r.product, "UoIP Virtual WebCam");
  EXPECT_EQ(r.state, UOIP_PERIPH_S_LOCAL);

  usbdmux_peripheral* p = usbd_virtual_switch_to_remote_use(&r);
  ASSERT_NE(p, nullptr);
  // Claiming twice gives the same peripheral and not a second one.
  EXPECT_EQ(usbd_virtual_switch_to_remote_use(&r), p);  // already claimed
  EXPECT_EQ(p->handle, reinterpret_cast<libusb_device_handle*>(cam()));
  ASSERT_NE(p->config, nullptr);
  ASSERT_EQ(p->config->bNumInterfaces, 2);
  EXPECT_EQ(p->config->wTotalLength, 272);
  EXPECT_EQ(p->config->interface[0].num_altsetting, 1);
  // Alternate 0 has no endpoint and alternate 1 carries the video endpoint, so the parsed
  // configuration must hold both under interface 1.
  ASSERT_EQ(p->config->interface[1].num_altsetting, 2);
  const libusb_interface_descriptor& alt1 = p->config->interface[1].altsetting[1];
  ASSERT_EQ(alt1.bNumEndpoints, 1);
  EXPECT_EQ(alt1.endpoint[0].bEndpointAddress, 0x81);
  EXPECT_EQ(alt1.endpoint[0].bmAttributes, 5);
  EXPECT_EQ(alt1.endpoint[0].wMaxPacketSize, 0x13FC);
  EXPECT_EQ(alt1.endpoint[0].bInterval, 1);
  usbd_virtual_set_periph_state(&r);
  EXPECT_EQ(r.state, UOIP_PERIPH_S_REMOTE);

  uoip_periph_info other = r;
  other.dev_addr = 1;  // all four keys must match
  EXPECT_EQ(usbd_virtual_get_device_handle(&other), nullptr);
  EXPECT_EQ(usbd_virtual_switch_to_local_use(&r), 0);
  // Unlike a repeated claim, a repeated release is an error, because the first one already gave
  // the device up.
  EXPECT_EQ(usbd_virtual_switch_to_local_use(&r), -1);

  // The same through the mux's requests: claim, release, release again.
  uoipme_request sw{};
  sw.command = UOIPME_CMD_SWITCH_TO_REMOTE;
  sw.buf = &r;
  sw.buf_len = sizeof r;
  EXPECT_EQ(iface_->submit_request(iface_, &sw), 0);
  EXPECT_EQ(sw.status, STATUS_SUCCESS);
  EXPECT_NE(usbd_virtual_get_device_handle(&r), nullptr);
  sw.command = UOIPME_CMD_SWITCH_TO_LOCAL;
  EXPECT_EQ(iface_->submit_request(iface_, &sw), 0);
  // The failure must show both in the return value and in the request's status, so status is
  // checked as well.
  EXPECT_EQ(iface_->submit_request(iface_, &sw), UOIP_STATUS_DEVICE_ERROR);
  EXPECT_EQ(sw.status, UOIP_STATUS_DEVICE_ERROR);

  uoipme_request bad{};
  bad.command = UOIPME_CMD_CONNECT;
  EXPECT_EQ(iface_->submit_request(iface_, &bad), UOIP_STATUS_UNSUCCESSFUL);
  // A command this mux does not handle returns failure but leaves the request marked as in
  // progress. Aborting it also returns failure, yet sets the status to aborted.
  EXPECT_EQ(bad.status, UOIP_STATUS_IN_PROGRESS);
  EXPECT_EQ(iface_->abort_request(iface_, &bad), UOIP_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(bad.status, UOIP_STATUS_ABORTED);
}

TEST_F(VirtualWebcam, ProbeAndCommit) {
  // The whole block has 34 bytes; a host that asks for 26 gets the first 26 of them.
  Control def = control(0xA1, 0x81, 0x0100, 1, 26);  // GET_CUR probe
  EXPECT_EQ(def.status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(def.data, Bytes(kProbeDefault.begin(), kProbeDefault.begin() + 26));
  // These three requests (minimum, maximum and default) all answer with the default block, here in
  // its full 34 bytes.
  for (uint8_t req : {0x82, 0x83, 0x87}) EXPECT_EQ(control(0xA1, req, 0x0100, 1, 34).data, kProbeDefault);

  Bytes set = kProbeDefault;
  // Index 4 is the 1280 x 720 frame of the configuration table, so the commit has to move the
  // capture size there from the 640 x 480 set in SetUp.
  set[3] = 4;  // bFrameIndex
  Control c = control(0x21, 0x01, 0x0200, 1, 26, Bytes(set.begin(), set.begin() + 26));  // SET_CUR commit
  EXPECT_EQ(c.status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(c.data.size(), 26u);
  EXPECT_EQ(g_width, 1280u);
  EXPECT_EQ(g_height, 720u);
  // Reading the probe control gives back what was written to commit: both work on the same stored
  // block.
  EXPECT_EQ(control(0xA1, 0x81, 0x0100, 1, 26).data[3], 4);

  set[3] = 9;  // names no frame size: the capture size stays
  control(0x21, 0x01, 0x0100, 1, 26, Bytes(set.begin(), set.begin() + 26));
  EXPECT_EQ(g_width, 1280u);
  EXPECT_EQ(g_height, 720u);

  Control info = control(0xA1, 0x86, 0x0100, 1, 1);  // GET_INFO
  EXPECT_EQ(info.status, LIBUSB_TRANSFER_STALL);
  EXPECT_TRUE(info.data.empty());
  Control standard = control(0x00, 3, 1, 0, 0);  // SET_FEATURE goes to the webcam, which refuses it
  EXPECT_EQ(standard.status, LIBUSB_TRANSFER_STALL);
}

TEST_F(VirtualWebcam, AlternateSettingsStartAndStopTheStreamer) {
  camdev* c = &g_camdev;
  EXPECT_EQ(vusb_set_interface(cam(), 1, 1), 0);
  EXPECT_EQ(c->streaming, 1);
  EXPECT_EQ(g_starts, 1);
  // 16 ms between the streamer's rounds.
  EXPECT_EQ(c->stream_interval_ns, 16000000u);
  // Kept to show that the repeated request leaves the running thread in place and does not restart
  // it.
  pthread_t first = c->thread;
  EXPECT_EQ(vusb_set_interface(cam(), 1, 1), 0);  // the same alternate again: nothing
  EXPECT_EQ(g_starts, 1);
  EXPECT_TRUE(pthread_equal(first, c->thread));
  // The endpoint's pipe joins the streamer once created, and leaves it.
  ASSERT_EQ(vusb_pipe_create(cam(), 0x81, 5, 0x13FC), 0);
  // Slot 17 belongs to 0x81, endpoint 1 in the IN direction.
  EXPECT_EQ(c->stream_pipe, cam()->pipes[17]);
  ASSERT_EQ(vusb_pipe_destroy(cam(), 0x81, 5, 0x13FC), 0);
  EXPECT_EQ(c->stream_pipe, nullptr);
  EXPECT_EQ(vusb_set_interface(cam(), 1, 0), 0);
  EXPECT_EQ(c->streaming, 0);
  EXPECT_EQ(g_stops, 1);
  // The device has only interfaces 0 and 1, so 8 is refused and must not reach the frame source.
  EXPECT_EQ(vusb_set_interface(cam(), 8, 1), -1);
  EXPECT_EQ(g_starts, 1);
}

TEST_F(VirtualWebcam, DestroyedWhileStreamingStopsTheStreamerFirst) {
  ASSERT_EQ(vusb_set_interface(cam(), 1, 1), 0);
  ASSERT_EQ(vusb_pipe_create(cam(), 0x81, 5, 0x13FC), 0);
  // Destroyed with the alternate setting active and the pipe still open. The teardown has to stop
  // the streamer itself, which the stop count confirms.
  usbd_virtual_destroy(iface_);
  EXPECT_EQ(g_camdev.streaming, 0);
  EXPECT_EQ(g_stops, 1);
  // The fixture's TearDown destroys iface_ again, so it needs a live interface.
  ASSERT_EQ(usbd_virtual_init_interface(&iface_, this), 0);
}

TEST_F(VirtualWebcam, PipeAndTransferRules) {
  int created = 0;
  // The hook is a plain function pointer, so the lambda can't capture; it reaches this test's
  // counter through a static pointer, set anew on each run.
  static int* counter;
  counter = &created;
  auto saved = cam()->pipe_created;
  cam()->pipe_created = [](vusb_device* d, uint8_t ep, uint8_t a, uint16_t m) {
    ++*counter;
    // Passes the call on to the webcam's own hook, so the device behaves as usual while the calls
    // are counted.
    return uvc_cam_pipe_create(d, ep, a, m);
  };
  EXPECT_EQ(vusb_pipe_create(cam(), 0x81, 5, 0x13FC), 0);
  EXPECT_EQ(vusb_pipe_create(cam(), 0x81, 5, 0x13FC), -1);
  EXPECT_EQ(created, 2);  // the hook is called both times
  cam()->pipe_created = saved;

  // Room for 128 packets of 3060 bytes. 0x13FC stands for three transactions of 1020 bytes each,
  // hence 3060. The transfers can share the buffer because the interface stays on alternate 0,
  // where no streamer fills it.
  Bytes buf(128 * 3060);
  Done d1, d2, dx;
  struct libusb_transfer* x1 = vusb_alloc_transfer(128);
  struct libusb_transfer* x2 = vusb_alloc_transfer(128);
  struct libusb_transfer* xm = vusb_alloc_transfer(128);
  auto* h = reinterpret_cast<libusb_device_handle*>(cam());
  libusb_fill_iso_transfer(x1, h, 0x81, buf.data(), int(buf.size()), 128, record, &d1, 0);
  libusb_fill_iso_transfer(x2, h, 0x81, buf.data(), int(buf.size()), 128, record, &d2, 0);
  libusb_fill_iso_transfer(xm, h, 0x82, buf.data(), int(buf.size()), 128, record, &dx, 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(vusb_submit_transfer(xm), -1);  // no pipe for 0x82
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vusb_submit_transfer Invalid pipe"), std::string::npos);
  EXPECT_EQ(dx.calls, 0);

  ASSERT_EQ(vusb_submit_transfer(x1), 0);
  // Packet lengths left from an earlier use of the transfer.
  for (int i = 0; i < 128; ++i) x2->iso_packet_desc[i].actual_length = 100;
  ASSERT_EQ(vusb_submit_transfer(x2), 0);
  EXPECT_EQ(d1.calls + d2.calls, 0);  // queued, not completed
  EXPECT_EQ(vusb_cancel_transfer(x2), 0);
  EXPECT_EQ(d2.calls, 1);
  EXPECT_EQ(d2.status, LIBUSB_TRANSFER_CANCELLED);
  EXPECT_EQ(d2.actual, 0);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(x2->iso_packet_desc[i].actual_length, 0u) << i;
  EXPECT_EQ(vusb_cancel_transfer(x2), -1);  // no longer queued
  EXPECT_EQ(d2.calls, 1);
  // Takes x1 off the queue by hand, which also leaves nothing queued when the transfers are freed
  // below.
  EXPECT_EQ(vusb_pipe_dequeue_locked(cam()->pipes[17]), x1);  // the other one stayed queued
  EXPECT_EQ(vusb_pipe_dequeue_locked(cam()->pipes[17]), nullptr);

  struct libusb_transfer* ctl = vusb_alloc_transfer(0);
  uint8_t setup[8];
  libusb_fill_control_setup(setup, 0x80, 6, 0x0100, 0, 0);
  libusb_fill_control_transfer(ctl, h, setup, record, &dx, 0);
  testing::internal::CaptureStderr();
  // Control transfers complete inside the submit, so there is no queued one to cancel; the call
  // refuses them by type, and this one was not even submitted.
  EXPECT_EQ(vusb_cancel_transfer(ctl), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot cancel control transfer"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vusb_submit_transfer(nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("NULL transfer"), std::string::npos);

  // All four go back here, or the live count in TearDown would not be 0.
  for (auto* x : {x1, x2, xm, ctl}) vusb_free_transfer(x);
}

TEST_F(VirtualWebcam, StringsAsAscii) {
  uint8_t out[512];
  // Index 0 holds the language codes and no text, so it can't be asked for as ASCII.
  EXPECT_EQ(vusb_get_string_descriptor_ascii(cam(), 0, out, sizeof out), LIBUSB_ERROR_INVALID_PARAM);
  // The result counts the characters without the terminator, which is written as well.
  EXPECT_EQ(vusb_get_string_descriptor_ascii(cam(), 2, out, sizeof out), 5);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "Corvo");
  EXPECT_EQ(vusb_get_string_descriptor_ascii(cam(), 1, out, 5), 4);  // room for 4 and the terminator
  EXPECT_STREQ(reinterpret_cast<char*>(out), "UoIP");
  // An index without a string of its own still succeeds and gives the 20 characters of the
  // fallback text.
  EXPECT_EQ(vusb_get_string_descriptor_ascii(cam(), 77, out, sizeof out), 20);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "Unknown String Index");
}
