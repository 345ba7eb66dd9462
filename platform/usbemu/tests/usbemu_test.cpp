// The emulated devices seen through the real libusb.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "usbemu/usbemu.h"

using namespace usbemu;
using namespace std::chrono_literals;

namespace {

// Each test gets a testbed and a libusb context of its own, so a device plugged in one test is not
// there in the next.
class UsbemuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The testbed comes before libusb_init, because the context scans for devices as it starts and
    // has to meet the emulated bus at that point.
    bed = std::make_unique<Testbed>();
    ASSERT_EQ(libusb_init(&ctx), 0);
  }
  void TearDown() override {
    // The context goes before the testbed it was reading from. The null check matters when
    // libusb_init failed, since libusb takes a null context to mean its default one.
    if (ctx) libusb_exit(ctx);
    bed.reset();
  }
  // Gives the first device with these ids, or null when none can be opened; the caller closes the
  // handle. Ids are the only key, so two plugged devices with the same pair could not be told
  // apart here.
  libusb_device_handle* open(uint16_t vid, uint16_t pid) {
    return libusb_open_device_with_vid_pid(ctx, vid, pid);
  }
  std::unique_ptr<Testbed> bed;
  libusb_context* ctx = nullptr;
};

struct Seen {
  uint16_t vid, pid;
  uint8_t cls, bus, addr;
};

TEST_F(UsbemuTest, EnumeratesEveryModelWithItsDescriptors) {
  bed->plug(std::make_unique<HidKeyboard>(), 1, 2);
  bed->plug(std::make_unique<GameController>(), 1, 3);
  bed->plug(std::make_unique<MassStorage>(), 1, 4);
  bed->plug(std::make_unique<UvcCamera>(), 2, 5);
  bed->plug(std::make_unique<Hub>(), 2, 6);

  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  // The exact count also shows that nothing but the five plugged devices is listed. It is an
  // ASSERT because a negative n is an error code and leaves no list to walk.
  ASSERT_EQ(n, 5);
  std::vector<Seen> seen;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(list[i], &d), 0);
    seen.push_back({d.idVendor, d.idProduct, d.bDeviceClass, libusb_get_bus_number(list[i]),
                    libusb_get_device_address(list[i])});
  }
  // The 1 also drops the reference held on each device. That can happen before the comparison
  // because seen holds plain copies.
  libusb_free_device_list(list, 1);
  const Seen want[] = {{0x04d9, 0x1603, 0, 1, 2},    {0x045e, 0x028e, 0xff, 1, 3},
                       {0x0781, 0x5567, 0, 1, 4},    {0x046d, 0x0825, 0xef, 2, 5},
                       {0x1d6b, 0x0002, 9, 2, 6}};
  // Matched by ids and not by position, so the order in which libusb lists the devices does not
  // matter.
  for (const Seen& w : want) {
    bool found = false;
    for (const Seen& s : seen)
      if (s.vid == w.vid && s.pid == w.pid) {
        found = true;
        EXPECT_EQ(s.cls, w.cls);
        EXPECT_EQ(s.bus, w.bus);
        EXPECT_EQ(s.addr, w.addr);
      }
    EXPECT_TRUE(found) << std::hex << w.vid << ":" << w.pid;
  }
}

// Interface 0's class and the endpoints, as parsed by libusb.
TEST_F(UsbemuTest, ConfigurationDescriptorsParse) {
  // A factory instead of a device, because plug() takes ownership and each round builds its device
  // only when its turn comes. The endpoints are listed in descriptor order.
  struct Case {
    std::function<std::unique_ptr<Device>()> make;
    int ifaces;
    uint8_t if0_class;
    std::vector<uint8_t> if0_eps;
  };
  // Bit 7 of an endpoint address marks the IN direction, so {0x81, 0x01} is endpoint 1 both ways.
  // In the last row the camera built with true has a third interface, and its interface 0 is of
  // class 1 with no endpoints, where the plain camera has class 14 and endpoint 0x83.
  const Case cases[] = {
      {[] { return std::make_unique<HidKeyboard>(); }, 1, 3, {0x81}},
      {[] { return std::make_unique<GameController>(); }, 1, 0xff, {0x81, 0x01}},
      {[] { return std::make_unique<MassStorage>(); }, 1, 8, {0x81, 0x02}},
      {[] { return std::make_unique<UvcCamera>(); }, 2, 14, {0x83}},
      {[] { return std::make_unique<UvcCamera>(true); }, 3, 1, {}},
  };
  int addr = 10;
  for (const Case& c : cases) {
    Device& d = bed->plug(c.make(), 1, addr++);
    libusb_device_handle* h = open(d.vid(), d.pid());
    ASSERT_NE(h, nullptr);
    libusb_config_descriptor* cfg = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(h), &cfg), 0);
    EXPECT_EQ(cfg->bNumInterfaces, c.ifaces);
    const libusb_interface_descriptor& a = cfg->interface[0].altsetting[0];
    EXPECT_EQ(a.bInterfaceClass, c.if0_class);
    // Stops the test on a mismatch, since the loop below indexes the parsed endpoints up to the
    // expected count.
    ASSERT_EQ(a.bNumEndpoints, c.if0_eps.size());
    for (size_t i = 0; i < c.if0_eps.size(); ++i) EXPECT_EQ(a.endpoint[i].bEndpointAddress, c.if0_eps[i]);
    libusb_free_config_descriptor(cfg);
    libusb_close(h);
    // Unplugged at the end of each round, so that open(), which goes by ids alone, cannot find a
    // device left from an earlier case.
    bed->unplug(d);
  }
}

TEST_F(UsbemuTest, StringsAndControlRequests) {
  HidKeyboard& kb = bed->plug(std::make_unique<HidKeyboard>(0x1234, 0x5678, "Test Keys"), 1, 2);
  UvcCamera& cam = bed->plug(std::make_unique<UvcCamera>(), 1, 3);
  libusb_device_handle* h = open(0x1234, 0x5678);
  ASSERT_NE(h, nullptr);
  unsigned char s[64];
  // Index 2 is the product name given to the constructor and index 1 the manufacturer; index 9
  // does not exist and has to fail.
  ASSERT_GT(libusb_get_string_descriptor_ascii(h, 2, s, sizeof s), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(s), "Test Keys");
  ASSERT_GT(libusb_get_string_descriptor_ascii(h, 1, s, sizeof s), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(s), "usbemu");
  EXPECT_LT(libusb_get_string_descriptor_ascii(h, 9, s, sizeof s), 0);

  // HID class requests and the report descriptor on the interface.
  EXPECT_EQ(libusb_control_transfer(h, 0x21, 0x0a, 0x0400, 0, nullptr, 0, 1000), 0);
  // SET_IDLE carries the duration in the high byte of wValue: 0x0400 gives 4, in units of 4 ms, so
  // 16 ms.
  EXPECT_EQ(kb.idle(), 4);
  unsigned char led = 0x02;
  // SET_REPORT with wValue 0x0200 is report type 2 (output) in the high byte and report id 0 in
  // the low one. The return value is the number of bytes taken.
  EXPECT_EQ(libusb_control_transfer(h, 0x21, 0x09, 0x0200, 0, &led, 1, 1000), 1);
  EXPECT_EQ(kb.leds(), std::vector<uint8_t>{0x02});
  unsigned char rd[128];
  // GET_DESCRIPTOR addressed to the interface, with type 0x22 (report) in the high byte of wValue.
  // The descriptor has 63 bytes, and an answer shorter than the 128 asked for is not an error.
  EXPECT_EQ(libusb_control_transfer(h, 0x81, 0x06, 0x2200, 0, rd, sizeof rd, 1000), 63);
  EXPECT_EQ(rd[0], 0x05);
  // Unknown requests stall; a stall set by the test stalls the next one.
  EXPECT_EQ(libusb_control_transfer(h, 0xc0, 0x42, 0, 0, rd, 4, 1000), LIBUSB_ERROR_PIPE);
  // On endpoint 0 the stall lasts for one request: the first GET_STATUS fails and the second
  // returns its 2 bytes with no clear-halt in between.
  kb.set_stall(0, true);
  EXPECT_EQ(libusb_control_transfer(h, 0x80, 0x00, 0, 0, rd, 2, 1000), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(libusb_control_transfer(h, 0x80, 0x00, 0, 0, rd, 2, 1000), 2);
  libusb_close(h);

  // UVC probe and commit.
  h = open(cam.vid(), cam.pid());
  ASSERT_NE(h, nullptr);
  unsigned char probe[26];
  // GET_DEF on the probe control: the selector, 1, is in the high byte of wValue, and wIndex names
  // streaming interface 1. The answer is the 26-byte UVC 1.0 structure.
  ASSERT_EQ(libusb_control_transfer(h, 0xa1, 0x87, 0x0100, 1, probe, 26, 1000), 26);
  // Byte 2 is the format index, which UVC counts from 1.
  EXPECT_EQ(probe[2], 1);
  // SET_CUR on selector 2, the commit control, hands the same 26 bytes back unchanged.
  ASSERT_EQ(libusb_control_transfer(h, 0x21, 0x01, 0x0200, 1, probe, 26, 1000), 26);
  EXPECT_EQ(cam.committed().size(), 26u);
  unsigned char br[2];
  // GET_MAX for control 2 of unit 2 on interface 0: wIndex has the unit in its high byte and the
  // interface in its low byte. The 2-byte value is little-endian, so br[0] is its low byte.
  ASSERT_EQ(libusb_control_transfer(h, 0xa1, 0x83, 0x0200, 0x0200, br, 2, 1000), 2);
  EXPECT_EQ(br[0], 255);
  libusb_close(h);
}

TEST_F(UsbemuTest, DetachClaimReleaseAttach) {
  HidKeyboard& kb = bed->plug(std::make_unique<HidKeyboard>(), 1, 2);
  libusb_device_handle* h = open(kb.vid(), kb.pid());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kb.open_count(), 1);
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), 1);
  // The interface still belongs to the kernel driver, so the claim is refused until the detach
  // below; a second detach then finds nothing bound.
  EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_detach_kernel_driver(h, 0), 0);
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), 0);
  EXPECT_EQ(libusb_detach_kernel_driver(h, 0), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(libusb_claim_interface(h, 0), 0);
  EXPECT_TRUE(kb.claimed(0));
  EXPECT_EQ(kb.driver(0), "usbfs");
  EXPECT_EQ(libusb_set_interface_alt_setting(h, 0, 0), 0);
  EXPECT_EQ(libusb_set_interface_alt_setting(h, 0, 3), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(libusb_clear_halt(h, 0x81), 0);
  // The release has to come before the attach, because a kernel driver cannot bind while usbfs
  // holds the interface.
  EXPECT_EQ(libusb_release_interface(h, 0), 0);
  EXPECT_FALSE(kb.claimed(0));
  EXPECT_EQ(libusb_attach_kernel_driver(h, 0), 0);
  EXPECT_EQ(kb.driver(0), "usbhid");
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), 1);
  EXPECT_EQ(kb.detach_count(), 1);
  EXPECT_EQ(kb.attach_count(), 1);
  EXPECT_EQ(libusb_claim_interface(h, 7), LIBUSB_ERROR_NOT_FOUND);
  libusb_close(h);
  // Polled for up to 100 * 10 ms = 1 s, since the emulated side may notice the close a little
  // after libusb_close returns.
  for (int i = 0; i < 100 && kb.open_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(kb.open_count(), 0);
}

TEST_F(UsbemuTest, SetConfigurationNeedsNoDriverBound) {
  MassStorage& ms = bed->plug(std::make_unique<MassStorage>(), 1, 2);
  libusb_device_handle* h = open(ms.vid(), ms.pid());
  ASSERT_NE(h, nullptr);
  // Even choosing the configuration already in use is refused while a driver holds an interface.
  EXPECT_EQ(libusb_set_configuration(h, 1), LIBUSB_ERROR_BUSY);
  ASSERT_EQ(libusb_detach_kernel_driver(h, 0), 0);
  EXPECT_EQ(libusb_set_configuration(h, 1), 0);
  EXPECT_EQ(libusb_set_configuration(h, 5), LIBUSB_ERROR_NOT_FOUND);
  // The refused change to 5 has left configuration 1 in force.
  EXPECT_EQ(ms.configuration(), 1);
  libusb_close(h);
}

// Event handling on a thread of its own, as the code under test does it.
class EventThread {
 public:
  explicit EventThread(libusb_context* c) : ctx_(c), t_([this] {
    while (!stop_) {
      // The 100 ms limit bounds how long the thread can go without looking at stop_, and gives
      // loops() a known pace when nothing happens.
      timeval tv{0, 100000};
      libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
      ++loops_;
    }
  }) {}
  ~EventThread() {
    stop_ = true;
    // Wakes the handler so that the join need not wait out the rest of the time slice. stop_ is
    // set first, so the woken loop ends.
    libusb_interrupt_event_handler(ctx_);
    t_.join();
  }
  int loops() const { return loops_; }

 private:
  libusb_context* ctx_;
  std::atomic<bool> stop_{false};
  std::atomic<int> loops_{0};
  // Has to stay the last member: members are built in declaration order, and the thread reads
  // ctx_, stop_ and loops_ as soon as it starts.
  std::thread t_;
};

// Filled on the thread that handles events and read by the test, hence the atomics. libusb's
// transfer statuses start at 0, so -1 means that no callback has run.
struct Done {
  std::atomic<int> status{-1};
  std::atomic<int> length{-1};
  std::atomic<bool> done{false};
};

void LIBUSB_CALL on_done(libusb_transfer* t) {
  auto* d = static_cast<Done*>(t->user_data);
  d->length = t->actual_length;
  d->status = t->status;
  // Set last, so that whoever sees done as true also sees the length, the status and the data in
  // the buffer.
  d->done = true;
}

// Returns the flag as it stands at the end, not whether time ran out, so a callback that lands
// right at the limit still counts.
bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!flag && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  return flag;
}

// Opens the device and claims interface 0. Returns null on failure, with nothing left open;
// otherwise the caller releases and closes.
libusb_device_handle* claim(libusb_context* ctx, const Device& d) {
  libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, d.vid(), d.pid());
  if (!h) return nullptr;
  // With this set, claiming detaches the kernel driver and releasing attaches it again, which is
  // why the keyboard's driver goes from "usbfs" back to "usbhid" after the release.
  libusb_set_auto_detach_kernel_driver(h, 1);
  if (libusb_claim_interface(h, 0) != 0) {
    libusb_close(h);
    return nullptr;
  }
  return h;
}

TEST_F(UsbemuTest, InterruptReportsArriveWhenPushedAndPollBlocksMeanwhile) {
  HidKeyboard& kb = bed->plug(std::make_unique<HidKeyboard>(), 1, 2);
  libusb_device_handle* h = claim(ctx, kb);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kb.driver(0), "usbfs");
  {
    // The inner scope ends the event thread before the synchronous transfers further down, which
    // then handle their events themselves.
    EventThread ev(ctx);
    unsigned char buf[8];
    Done done;
    libusb_transfer* t = libusb_alloc_transfer(0);
    // A time-out of 0 means none, so the request waits until a report or a cancel ends it.
    libusb_fill_interrupt_transfer(t, h, 0x81, buf, sizeof buf, on_done, &done, 0);
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    int before = ev.loops();
    // 300 ms covers about three of the loop's waits; a bound of 20 leaves room for stray wake-ups
    // but still catches a busy loop.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done.done);
    // With nothing reapable the event loop sleeps in poll (100 ms slices)
    // instead of spinning.
    EXPECT_LT(ev.loops() - before, 20);
    kb.push_report({0x02, 0, 0x04, 0, 0, 0, 0, 0});
    ASSERT_TRUE(wait_for(done.done));
    EXPECT_EQ(done.status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(done.length, 8);
    EXPECT_EQ(buf[2], 0x04);

    // A report pushed before the request is kept for it.
    kb.push_report({0, 0, 0x05, 0, 0, 0, 0, 0});
    // Cleared before the submit: the report is already waiting, so the callback could run at once
    // and a later reset would wipe out its result.
    done.done = false;
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    ASSERT_TRUE(wait_for(done.done));
    EXPECT_EQ(buf[2], 0x05);

    // Cancelling a waiting request.
    done.done = false;
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    ASSERT_EQ(libusb_cancel_transfer(t), 0);
    // Cancelling is asynchronous. The transfer belongs to libusb until the callback has run, so it
    // may be freed or submitted again only after this wait.
    ASSERT_TRUE(wait_for(done.done));
    EXPECT_EQ(done.status, LIBUSB_TRANSFER_CANCELLED);
    EXPECT_EQ(kb.urbs_in_flight(), 0);
    libusb_free_transfer(t);
  }
  // Synchronous transfer time-out and a delayed answer.
  unsigned char buf[8];
  int got = -1;
  EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, buf, 8, &got, 50), LIBUSB_ERROR_TIMEOUT);
  // The answer is held back 150 ms; the check below asks for 140 ms to leave some slack for
  // timing, and the 2000 ms limit is far from being reached.
  kb.set_delay(0x81, 150ms);
  kb.push_report({0, 0, 0x06, 0, 0, 0, 0, 0});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, buf, 8, &got, 2000), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 140ms);
  EXPECT_EQ(buf[2], 0x06);
  libusb_release_interface(h, 0);
  libusb_close(h);
  EXPECT_EQ(kb.driver(0), "usbhid");
}

TEST_F(UsbemuTest, ControllerOutputsAndStalls) {
  GameController& gc = bed->plug(std::make_unique<GameController>(), 1, 2);
  libusb_device_handle* h = claim(ctx, gc);
  ASSERT_NE(h, nullptr);
  unsigned char rumble[8] = {0x00, 0x08, 0x00, 0x40, 0x40, 0, 0, 0};
  int got = 0;
  EXPECT_EQ(libusb_interrupt_transfer(h, 0x01, rumble, 8, &got, 1000), 0);
  EXPECT_EQ(got, 8);
  // The OUT packet is kept whole as one entry, so byte 3 of the record is byte 3 of what was sent.
  ASSERT_EQ(gc.outputs().size(), 1u);
  EXPECT_EQ(gc.outputs()[0][3], 0x40);
  gc.set_stall(0x81, true);
  unsigned char in[32];
  EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, in, 32, &got, 1000), LIBUSB_ERROR_PIPE);
  // Clears the stall set above; the transfer after it goes through.
  EXPECT_EQ(libusb_clear_halt(h, 0x81), 0);
  // 20 bytes into a 32-byte request end the transfer early with success, and got tells the real
  // length.
  gc.push_report(std::vector<uint8_t>(20, 0x11));
  EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, in, 32, &got, 1000), 0);
  EXPECT_EQ(got, 20);
  libusb_release_interface(h, 0);
  libusb_close(h);
}

// One bulk-only command: CBW, data stage, CSW.
int bot(libusb_device_handle* h, uint32_t tag, const std::vector<uint8_t>& cb, bool in,
        std::vector<uint8_t>& data, uint8_t& csw_status) {
  // The signature is "USBC". Bytes not set below stay 0, among them the unit number in byte 13.
  uint8_t cbw[31] = {0x55, 0x53, 0x42, 0x43};
  // Tag and length are copied as they lie in memory, which matches the little-endian CBW fields on
  // a little-endian host. The device returns the tag in its CSW, which ties the answer to this
  // command.
  memcpy(cbw + 4, &tag, 4);
  uint32_t len = uint32_t(data.size());
  memcpy(cbw + 8, &len, 4);
  cbw[12] = in ? 0x80 : 0;
  cbw[14] = uint8_t(cb.size());
  // The command block starts at byte 15 of 31, so cb may have at most 16 bytes.
  memcpy(cbw + 15, cb.data(), cb.size());
  int got = 0;
  int r = libusb_bulk_transfer(h, 0x02, cbw, 31, &got, 1000);
  if (r) return r;
  if (!data.empty()) {
    r = libusb_bulk_transfer(h, in ? 0x81 : 0x02, data.data(), int(data.size()), &got, 1000);
    if (r) return r;
    // Shrinks data to what was really moved, so the caller sees the true length. The caller's
    // vector is changed even for a write.
    data.resize(size_t(got));
  }
  uint8_t csw[13];
  r = libusb_bulk_transfer(h, 0x81, csw, 13, &got, 1000);
  if (r) return r;
  // -100 lies outside libusb's error codes, the lowest of which is -99, so a malformed CSW can be
  // told from a failed transfer.
  if (got != 13 || memcmp(csw, "USBS", 4) != 0 || memcmp(csw + 4, &tag, 4) != 0) return -100;
  // A command the device rejects still returns 0 from here; the caller has to look at this status
  // as well.
  csw_status = csw[12];
  return 0;
}

TEST_F(UsbemuTest, MassStorageCommandsOverBulk) {
  MassStorage& ms = bed->plug(std::make_unique<MassStorage>(64), 1, 2);
  libusb_device_handle* h = claim(ctx, ms);
  ASSERT_NE(h, nullptr);
  unsigned char lun = 9;
  // Get Max LUN answers with the highest unit number, so 0 means one unit. The 9 put in beforehand
  // shows that the byte was really written.
  EXPECT_EQ(libusb_control_transfer(h, 0xa1, 0xfe, 0, 0, &lun, 1, 1000), 1);
  EXPECT_EQ(lun, 0);
  uint8_t st = 0xff;
  std::vector<uint8_t> none;
  ASSERT_EQ(bot(h, 1, {0, 0, 0, 0, 0, 0}, false, none, st), 0);
  EXPECT_EQ(st, 0);
  std::vector<uint8_t> inq(36);
  ASSERT_EQ(bot(h, 2, {0x12, 0, 0, 0, 36, 0}, true, inq, st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(std::string(inq.begin() + 16, inq.begin() + 24), "RAM Disk");
  // Both fields are big-endian: bytes 0 to 3 hold 0x0000003f = 63 for 64 blocks counted from 0,
  // and bytes 4 to 7 hold 0x00000200 = 512.
  std::vector<uint8_t> cap(8);
  ASSERT_EQ(bot(h, 3, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, cap, st), 0);
  EXPECT_EQ(cap[3], 63);  // last LBA
  EXPECT_EQ(cap[6], 2);   // 512-byte blocks
  std::vector<uint8_t> blk(1024);
  for (size_t i = 0; i < blk.size(); ++i) blk[i] = uint8_t(i * 7);
  // bot() may resize the vector it is given, so the write uses a copy and blk stays as the
  // reference.
  std::vector<uint8_t> w = blk;
  // The block address is in bytes 2 to 5 and the count in bytes 7 and 8: two blocks from block 5,
  // which is 1024 bytes at offset 2560.
  ASSERT_EQ(bot(h, 4, {0x2a, 0, 0, 0, 0, 5, 0, 0, 2, 0}, false, w, st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ms.read_disk(5 * 512, 1024), blk);
  std::vector<uint8_t> r(1024);
  ASSERT_EQ(bot(h, 5, {0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0}, true, r, st), 0);
  EXPECT_EQ(r, blk);
  // Out of range and unknown commands fail in the CSW, with sense data.
  std::vector<uint8_t> bad(512);
  // Block 64 is the first one past the end. The transport itself still succeeds and only the CSW
  // status reports the failure.
  ASSERT_EQ(bot(h, 6, {0x28, 0, 0, 0, 0, 64, 0, 0, 1, 0}, true, bad, st), 0);
  EXPECT_EQ(st, 1);
  std::vector<uint8_t> sense(18);
  ASSERT_EQ(bot(h, 7, {0x03, 0, 0, 0, 18, 0}, true, sense, st), 0);
  // Sense key 5 is an illegal request, and additional code 0x21 an address out of range.
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(sense[12], 0x21);
  // One for each tag used above; the Get Max LUN control request is not counted.
  EXPECT_EQ(ms.commands(), 7);
  libusb_release_interface(h, 0);
  libusb_close(h);
}

struct Plugs {
  std::atomic<int> arrived{0}, left{0};
};

int LIBUSB_CALL on_plug(libusb_context*, libusb_device*, libusb_hotplug_event ev, void* p) {
  auto* s = static_cast<Plugs*>(p);
  if (ev == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) ++s->arrived;
  if (ev == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) ++s->left;
  // 0 keeps the callback registered; returning 1 would remove it after the first event.
  return 0;
}

TEST_F(UsbemuTest, HotPlugAddsAndRemovesDevices) {
  Plugs plugs;
  libusb_hotplug_callback_handle cb;
  ASSERT_EQ(libusb_hotplug_register_callback(
                ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, on_plug, &plugs, &cb),
            0);
  // libusb delivers hot-plug callbacks from event handling, so without this thread neither counter
  // would move. It is declared after plugs, so it is joined before the counters go away.
  EventThread ev(ctx);
  libusb_device** list = nullptr;
  EXPECT_EQ(libusb_get_device_list(ctx, &list), 0);
  libusb_free_device_list(list, 1);

  HidKeyboard& kb = bed->plug(std::make_unique<HidKeyboard>(), 1, 2);
  // Waits up to 300 * 10 ms = 3 s and returns the value itself, so a surplus event shows up as 2
  // where 1 is expected.
  auto until = [](const std::atomic<int>& v, int n) {
    for (int i = 0; i < 300 && v < n; ++i) std::this_thread::sleep_for(10ms);
    return v.load();
  };
  EXPECT_EQ(until(plugs.arrived, 1), 1);
  EXPECT_EQ(libusb_get_device_list(ctx, &list), 1);
  libusb_free_device_list(list, 1);

  // A device in use when it goes: its requests end, new ones fail.
  libusb_device_handle* h = claim(ctx, kb);
  ASSERT_NE(h, nullptr);
  unsigned char buf[8];
  Done done;
  libusb_transfer* t = libusb_alloc_transfer(0);
  libusb_fill_interrupt_transfer(t, h, 0x81, buf, sizeof buf, on_done, &done, 0);
  ASSERT_EQ(libusb_submit_transfer(t), 0);
  bed->unplug(kb);
  EXPECT_EQ(until(plugs.left, 1), 1);
  ASSERT_TRUE(wait_for(done.done));
  EXPECT_EQ(done.status, LIBUSB_TRANSFER_NO_DEVICE);
  EXPECT_EQ(libusb_get_device_list(ctx, &list), 0);
  libusb_free_device_list(list, 1);
  // The handle is still open, yet a new request is refused at the submit itself and no callback
  // follows.
  EXPECT_NE(libusb_submit_transfer(t), 0);
  libusb_free_transfer(t);
  libusb_close(h);
  libusb_hotplug_deregister_callback(ctx, cb);
}

}  // namespace

namespace {

// The two vectors are not atomic: the test may read them only once done is true. lengths is
// appended to, so each transfer needs a fresh object.
struct IsoDone {
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  std::vector<int> lengths;
  std::vector<uint8_t> first;
};

void LIBUSB_CALL on_iso(libusb_transfer* t) {
  auto* d = static_cast<IsoDone*>(t->user_data);
  for (int i = 0; i < t->num_iso_packets; ++i) d->lengths.push_back(int(t->iso_packet_desc[i].actual_length));
  // Packet 0 begins at the start of the buffer, and the 4 bytes copied below hold the start of its
  // payload header.
  unsigned char* p = libusb_get_iso_packet_buffer_simple(t, 0);
  d->first.assign(p, p + 4);
  d->status = t->status;
  d->done = true;
}

TEST_F(UsbemuTest, CameraStreamsIsochronousPacketsAtAlternateSettingOne) {
  UvcCamera& cam = bed->plug(std::make_unique<UvcCamera>(), 1, 2);
  libusb_device_handle* h = open(cam.vid(), cam.pid());
  ASSERT_NE(h, nullptr);
  libusb_set_auto_detach_kernel_driver(h, 1);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);
  ASSERT_EQ(libusb_claim_interface(h, 1), 0);
  EventThread ev(ctx);
  const int kPackets = 8;
  std::vector<unsigned char> buf(kPackets * 1024);
  // The packet lengths are set after the fill because that call needs the packet count stored by
  // it. The caller frees the returned transfer once its callback has run.
  auto run = [&](IsoDone& done) {
    libusb_transfer* t = libusb_alloc_transfer(kPackets);
    libusb_fill_iso_transfer(t, h, 0x81, buf.data(), int(buf.size()), kPackets, on_iso, &done, 0);
    libusb_set_iso_packet_lengths(t, 1024);
    EXPECT_EQ(libusb_submit_transfer(t), 0);
    return t;
  };
  // At alternate setting 0 nothing streams: the request waits, and is
  // cancelled.
  IsoDone idle;
  libusb_transfer* t = run(idle);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(idle.done);
  ASSERT_EQ(libusb_cancel_transfer(t), 0);
  ASSERT_TRUE(wait_for(idle.done));
  EXPECT_EQ(idle.status, LIBUSB_TRANSFER_CANCELLED);
  libusb_free_transfer(t);

  // Interface 1 was claimed above, which libusb requires before its setting can be changed.
  ASSERT_EQ(libusb_set_interface_alt_setting(h, 1, 1), 0);
  IsoDone done;
  t = run(done);
  ASSERT_TRUE(wait_for(done.done));
  EXPECT_EQ(done.status, LIBUSB_TRANSFER_COMPLETED);
  ASSERT_EQ(done.lengths.size(), size_t(kPackets));
  for (int l : done.lengths) EXPECT_EQ(l, 1024);
  EXPECT_EQ(done.first[0], 2);           // payload header length
  EXPECT_EQ(done.first[1] & 0x80, 0x80);  // end of header
  // The last packet starts at 7 * 1024 = 7168, so this is byte 1 of its header, where bit 1 marks
  // the end of a frame.
  EXPECT_EQ(buf[7 * 1024 + 1] & 0x02, 0x02);  // the 8th packet ends a frame
  // Exactly the packets of the second request: the cancelled one used up none.
  EXPECT_EQ(cam.packets_sent(), kPackets);
  libusb_free_transfer(t);
  libusb_release_interface(h, 1);
  libusb_release_interface(h, 0);
  libusb_close(h);
}

}  // namespace
