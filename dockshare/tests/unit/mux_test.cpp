// The USB mux against emulated devices through the real libusb: listing with
// the class rule and the HID-only filter, claiming for remote use and giving
// back, the USB event thread and the transfer table.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "usbd_mux.h"
#include "usbemu/usbemu.h"

using namespace usbemu;
using namespace std::chrono_literals;

namespace {

// Runs the mux's list, claim and release commands against emulated USB devices and checks both
// sides: the records and status codes the mux returns, and what each device saw of driver detach,
// interface claim and open. A test plugs its devices into the bed, sets the global HID-only flag,
// and then calls up() to create the interface. After that, list() and submit() send their requests
// through iface. Claimed devices are then reached through the peripheral's handle and transfer
// table, whose completions arrive on a separate event thread. Teardown destroys the mux before the
// bed, because the mux may still hold devices that live there.
class Mux : public ::testing::Test {
 protected:
  void SetUp() override {
    bed = std::make_unique<Testbed>();
    g_enable_hid_only = 1;
  }
  // An ASSERT here leaves only this helper: on failure it is recorded and the test body goes on.
  void up() { ASSERT_EQ(usbdmux_init_interface(&iface, this), 0); }
  void TearDown() override {
    // iface is null when a test never called up(), or destroyed the mux itself and cleared the
    // pointer.
    if (iface) usbdmux_destroy(iface);
    g_enable_hid_only = 1;
    bed.reset();
  }
  // The buffer length goes in as bytes, and the number of records written comes back in attrib,
  // with out_len the same amount in bytes. The vector is cut to that count, so its size is the
  // number of devices listed, at most capacity.
  std::vector<uoip_periph_info> list(int capacity = 8) {
    std::vector<uoip_periph_info> recs(capacity);
    uoipme_request req;
    memset(&req, 0, sizeof req);
    req.command = UOIPME_CMD_LIST_PERIPHERALS;
    req.list_len = capacity * UOIP_PERIPH_INFO_SIZE;
    req.list_buf = recs.data();
    EXPECT_EQ(usbdmux_me_submit_request(iface, &req), 0);
    EXPECT_EQ(req.status, 0);
    EXPECT_EQ(req.out_len, req.attrib * UOIP_PERIPH_INFO_SIZE);
    recs.resize(req.attrib);
    return recs;
  }
  // rec is both input and output: the mux finds the device by it and writes the state back into
  // it. The status check ties each failure to status 5, so a command that fails with another
  // status needs a request of its own.
  int submit(uint32_t cmd, uoip_periph_info* rec) {
    uoipme_request req;
    memset(&req, 0, sizeof req);
    req.command = cmd;
    req.buf = rec;
    req.buf_len = UOIP_PERIPH_INFO_SIZE;
    int rc = usbdmux_me_submit_request(iface, &req);
    EXPECT_EQ(req.status, rc == 0 ? 0 : 5);
    return rc;
  }
  // The result points into v, or is null when no record matches. Used on a temporary list, it is
  // valid only until the end of that full expression.
  const uoip_periph_info* find(const std::vector<uoip_periph_info>& v, uint16_t vid, uint16_t pid) {
    for (auto& r : v)
      if (r.vid == vid && r.pid == pid) return &r;
    return nullptr;
  }
  std::unique_ptr<Testbed> bed;
  me_iface* iface = nullptr;
};

// The last two arguments are bus and address, so the keyboard is device 2 on bus 1. The hub is
// there to be left out of listings.
void plug_all(Testbed& bed) {
  bed.plug(std::make_unique<HidKeyboard>(), 1, 2);
  bed.plug(std::make_unique<GameController>(), 1, 3);
  bed.plug(std::make_unique<MassStorage>(), 1, 4);
  bed.plug(std::make_unique<UvcCamera>(false, 0x046d, 0x0825), 2, 5);
  bed.plug(std::make_unique<UvcCamera>(true, 0x046d, 0x0826), 2, 6);
  bed.plug(std::make_unique<Hub>(), 2, 7);
}

TEST_F(Mux, HidOnlyListsTheKeyboard) {
  plug_all(*bed);
  up();
  auto v = list();
  ASSERT_EQ(v.size(), 1u);
  const uoip_periph_info& k = v[0];
  EXPECT_EQ(k.vid, 0x04d9);
  EXPECT_EQ(k.pid, 0x1603);
  EXPECT_EQ(k.dev_class, 3);  // from interface 0, device class 0
  EXPECT_EQ(k.bus_no, 1);
  EXPECT_EQ(k.dev_addr, 2);
  EXPECT_EQ(k.state, UOIP_PERIPH_S_LOCAL);
  EXPECT_EQ(k.is_virtual, 0);
  EXPECT_STREQ(k.manufacturer, "usbemu");
  EXPECT_STREQ(k.product, "USB Keyboard");
  EXPECT_NE(k.bcd_usb, 0);
}

struct ClassCase {
  uint16_t vid, pid;
  int cls;  // -1: not listed
};

TEST_F(Mux, ClassRuleWithoutHidOnly) {
  plug_all(*bed);
  g_enable_hid_only = 0;
  up();
  auto v = list();
  const ClassCase cases[] = {{0x04d9, 0x1603, 3},  {0x045e, 0x028e, 255}, {0x0781, 0x5567, 8},
                             {0x046d, 0x0825, 14}, {0x046d, 0x0826, 14}};
  // The loop below only looks up expected devices, so this count is what catches an extra one: six
  // are plugged, five listed.
  EXPECT_EQ(v.size(), 5u);  // the hub is never listed
  for (auto& c : cases) {
    const uoip_periph_info* r = find(v, c.vid, c.pid);
    ASSERT_NE(r, nullptr) << std::hex << c.vid << ":" << c.pid;
    EXPECT_EQ(r->dev_class, c.cls) << std::hex << c.vid << ":" << c.pid;
  }
}

// Five devices qualify but the buffer holds two. That is no error: list() still expects return
// code and status 0, with out_len covering just the two records.
TEST_F(Mux, ShortListBufferTakesTheFirstRecords) {
  plug_all(*bed);
  g_enable_hid_only = 0;
  up();
  LogCapture log;
  auto v = list(2);
  EXPECT_EQ(v.size(), 2u);
  EXPECT_TRUE(log.contains("other should hub device"));
}

TEST_F(Mux, ClaimAndGiveBack) {
  HidKeyboard& kb = bed->plug(std::make_unique<HidKeyboard>(), 1, 2);
  GameController& gc = bed->plug(std::make_unique<GameController>(), 1, 3);
  g_enable_hid_only = 0;
  up();
  auto v = list();
  ASSERT_EQ(v.size(), 2u);
  // Copies, because the commands below write into these records and the list they came from is not
  // refreshed.
  uoip_periph_info krec = *find(v, 0x04d9, 0x1603), grec = *find(v, 0x045e, 0x028e);
  EXPECT_EQ(kb.driver(0), "usbhid");
  EXPECT_EQ(usbdmux_event_thread_running(), 0);

  ASSERT_EQ(submit(UOIPME_CMD_SWITCH_TO_REMOTE, &krec), 0);
  EXPECT_EQ(krec.state, UOIP_PERIPH_S_REMOTE);
  EXPECT_TRUE(kb.claimed(0));
  EXPECT_EQ(kb.detach_count(), 1);
  EXPECT_EQ(usbdmux_event_thread_running(), 1);
  usbdmux_peripheral* p = usbdmux_get_device_handle(&krec);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->handle, nullptr);
  ASSERT_NE(p->config, nullptr);
  EXPECT_EQ(p->config->bNumInterfaces, 1);
  EXPECT_EQ(p->id.bus_no, 1);
  EXPECT_EQ(p->id.dev_addr, 2);
  ASSERT_NE(p->ops, nullptr);
  // The pipe entries of the table are null, so code using it must not call through them.
  EXPECT_EQ(p->ops->fp_create_pipe, nullptr);
  EXPECT_EQ(p->ops->fp_reserved, nullptr);
  EXPECT_EQ(p->ops->fp_destroy_pipe, nullptr);
  EXPECT_EQ(find(list(), 0x04d9, 0x1603)->state, UOIP_PERIPH_S_REMOTE);

  // A second claim of the same device claims nothing more.
  ASSERT_EQ(submit(UOIPME_CMD_SWITCH_TO_REMOTE, &krec), 0);
  // Claims are not counted: the driver is detached once, the peripheral stays the same object, and
  // the single release further down undoes both claims.
  EXPECT_EQ(kb.detach_count(), 1);
  EXPECT_EQ(usbdmux_get_device_handle(&krec), p);

  // Claiming a second device shows that the event thread lives as long as some device is claimed,
  // not just the first.
  ASSERT_EQ(submit(UOIPME_CMD_SWITCH_TO_REMOTE, &grec), 0);
  EXPECT_TRUE(gc.claimed(0));
  ASSERT_EQ(submit(UOIPME_CMD_SWITCH_TO_LOCAL, &krec), 0);
  EXPECT_EQ(krec.state, UOIP_PERIPH_S_REMOTE);  // read while still in the table
  EXPECT_FALSE(kb.claimed(0));
  EXPECT_EQ(kb.attach_count(), 1);
  EXPECT_EQ(kb.driver(0), "usbhid");
  for (int i = 0; i < 300 && kb.open_count() != 0; i++) std::this_thread::sleep_for(10ms);  // closed asynchronously
  EXPECT_EQ(kb.open_count(), 0);
  EXPECT_EQ(usbdmux_event_thread_running(), 1);  // the controller is still claimed
  EXPECT_EQ(find(list(), 0x04d9, 0x1603)->state, UOIP_PERIPH_S_LOCAL);

  ASSERT_EQ(submit(UOIPME_CMD_SWITCH_TO_LOCAL, &grec), 0);
  EXPECT_EQ(usbdmux_event_thread_running(), 0);
  EXPECT_EQ(gc.driver(0), "xpad");
  // Not claimed any more: a release fails.
  EXPECT_EQ(submit(UOIPME_CMD_SWITCH_TO_LOCAL, &grec), 5);
}

TEST_F(Mux, ClaimOfAnAbsentDeviceFails) {
  up();
  uoip_periph_info rec;
  memset(&rec, 0, sizeof rec);
  rec.vid = 0x1111;
  rec.pid = 0x2222;
  EXPECT_EQ(submit(UOIPME_CMD_SWITCH_TO_REMOTE, &rec), 5);
  EXPECT_EQ(usbdmux_event_thread_running(), 0);
  // Built by hand because submit() expects status 5 on failure. The mux does not serve a connect:
  // it returns 2 with status 4, and an abort returns 2 with status 9.
  uoipme_request req;
  memset(&req, 0, sizeof req);
  req.command = UOIPME_CMD_CONNECT;
  EXPECT_EQ(usbdmux_me_submit_request(iface, &req), 2);
  EXPECT_EQ(req.status, 4);
  EXPECT_EQ(usbdmux_me_abort_request(iface, &req), 2);
  EXPECT_EQ(req.status, 9);
}

TEST_F(Mux, FailedClaimGivesTheKernelDriversBack) {
  g_enable_hid_only = 0;
  auto& kb = bed->plug(std::make_unique<UnclaimableKeyboard>(), 1, 8);
  up();
  auto v = list();
  const uoip_periph_info* r = find(v, kb.vid(), kb.pid());
  ASSERT_NE(r, nullptr);
  uoip_periph_info rec = *r;
  // Both drivers are detached, interface 0 is claimed, interface 1 is not.
  EXPECT_EQ(submit(UOIPME_CMD_SWITCH_TO_REMOTE, &rec), 5);
  EXPECT_EQ(kb.detach_count(), 2);
  // Interface 1 was never claimed, yet its driver was detached, so undoing the claim has to cover
  // it as well as interface 0.
  for (int i = 0; i < 2; i++) {
    EXPECT_FALSE(kb.claimed(i)) << i;
    EXPECT_EQ(kb.driver(i), "usbhid") << i;
  }
  EXPECT_EQ(kb.attach_count(), 2);
  EXPECT_EQ(usbdmux_event_thread_running(), 0);
  EXPECT_EQ(list().at(0).state, UOIP_PERIPH_S_LOCAL);
}

// Filled in by the event thread and polled by the test. The -1 start values differ from a real
// result, as LIBUSB_TRANSFER_COMPLETED is 0.
struct Completion {
  std::atomic<int> done{0};
  std::atomic<int> status{-1};
  std::atomic<int> length{-1};
  pthread_t thread;
};

void LIBUSB_CALL on_done(libusb_transfer* t) {
  Completion* c = static_cast<Completion*>(t->user_data);
  c->thread = pthread_self();
  c->status = t->status;
  c->length = t->actual_length;
  // Set last: thread is a plain field, and the atomic store to done is what makes it safe to read
  // once the test has seen 1.
  c->done = 1;
}

TEST_F(Mux, CompletionsArriveOnTheEventThread) {
  HidKeyboard& kb = bed->plug(std::make_unique<HidKeyboard>(), 1, 2);
  up();
  auto v = list();
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(submit(UOIPME_CMD_SWITCH_TO_REMOTE, &v[0]), 0);
  usbdmux_peripheral* p = usbdmux_get_device_handle(&v[0]);
  ASSERT_NE(p, nullptr);
  const usbd_xfer_ops* ops = p->ops;

  // Control: GET_DESCRIPTOR (device) through the table.
  Completion ctl;
  libusb_transfer* t = ops->fp_alloc_xfer(0);
  ASSERT_NE(t, nullptr);
  // A control buffer holds the 8 setup bytes first, then the data. The reported length counts data
  // only, 18 and not 26, and the descriptor's type byte is at index 8 + 1 = 9.
  std::vector<unsigned char> buf(LIBUSB_CONTROL_SETUP_SIZE + 18);
  libusb_fill_control_setup(buf.data(), 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 18);
  libusb_fill_control_transfer(t, p->handle, buf.data(), on_done, &ctl, 1000);
  ASSERT_EQ(ops->fp_submit_xfer(t), 0);
  // Waits up to 3 s, longer than the transfer's own 1000 ms timeout, so a stalled request would
  // still complete, with a timeout status, before polling ends.
  for (int i = 0; i < 300 && !ctl.done; i++) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(ctl.done.load(), 1);
  EXPECT_EQ(ctl.status.load(), LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(ctl.length.load(), 18);
  EXPECT_FALSE(pthread_equal(ctl.thread, pthread_self()));
  EXPECT_EQ(buf[LIBUSB_CONTROL_SETUP_SIZE + 1], LIBUSB_DT_DEVICE);
  ops->fp_free_xfer(t);

  // Interrupt IN waits for a report, then completes.
  Completion in;
  t = ops->fp_alloc_xfer(0);
  unsigned char report[8];
  // Timeout 0 means none: the transfer stays pending until a report arrives or it is cancelled.
  libusb_fill_interrupt_transfer(t, p->handle, 0x81, report, sizeof report, on_done, &in, 0);
  ASSERT_EQ(ops->fp_submit_xfer(t), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(in.done.load(), 0);
  kb.push_report({0x02, 0, 0x04, 0, 0, 0, 0, 0});
  for (int i = 0; i < 300 && !in.done; i++) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(in.done.load(), 1);
  EXPECT_EQ(in.length.load(), 8);
  EXPECT_EQ(report[2], 0x04);

  // A cancelled transfer completes as cancelled.
  Completion cancelled;
  // The transfer and its buffer can be filled again because the previous submission has completed.
  libusb_fill_interrupt_transfer(t, p->handle, 0x81, report, sizeof report, on_done, &cancelled, 0);
  ASSERT_EQ(ops->fp_submit_xfer(t), 0);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ops->fp_cancel_xfer(t), 0);
  // A cancel returning 0 only means the request was taken. The transfer still belongs to libusb
  // until its callback has run, so it is freed after this wait.
  for (int i = 0; i < 300 && !cancelled.done; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cancelled.status.load(), LIBUSB_TRANSFER_CANCELLED);
  ops->fp_free_xfer(t);

  EXPECT_EQ(ops->fp_set_interface(p, 0, 0), 0);
  EXPECT_EQ(ops->fp_clear_halt(p, 0x181), 0);  // low 8 bits: 0x81
  EXPECT_EQ(ops->fp_set_configuration(p, 1), 0);
  // Setting the configuration must leave the peripheral with a configuration descriptor and
  // interface 0 claimed.
  ASSERT_NE(p->config, nullptr);
  EXPECT_TRUE(kb.claimed(0));
  ASSERT_EQ(submit(UOIPME_CMD_SWITCH_TO_LOCAL, &v[0]), 0);
  EXPECT_EQ(usbdmux_event_thread_running(), 0);
}

TEST_F(Mux, DestroyGivesEveryDeviceBack) {
  HidKeyboard& kb = bed->plug(std::make_unique<HidKeyboard>(), 1, 2);
  HidKeyboard& kb2 = bed->plug(std::make_unique<HidKeyboard>(0x1234, 0x0001, "Second"), 1, 3);
  up();
  auto v = list();
  ASSERT_EQ(v.size(), 2u);
  ASSERT_EQ(submit(UOIPME_CMD_SWITCH_TO_REMOTE, &v[0]), 0);
  ASSERT_EQ(submit(UOIPME_CMD_SWITCH_TO_REMOTE, &v[1]), 0);
  EXPECT_EQ(usbdmux_destroy(iface), 0);
  // Keeps TearDown from destroying the same interface a second time.
  iface = nullptr;
  EXPECT_EQ(usbdmux_event_thread_running(), 0);
  EXPECT_EQ(kb.driver(0), "usbhid");
  EXPECT_EQ(kb2.driver(0), "usbhid");
  // The handles are closed asynchronously, so the open counts may reach zero only after the
  // destroy has returned.
  for (int i = 0; i < 300 && kb.open_count() + kb2.open_count() != 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(kb.open_count() + kb2.open_count(), 0);
}

TEST_F(Mux, UnpluggedWhileClaimedIsStillGivenBack) {
  HidKeyboard& kb = bed->plug(std::make_unique<HidKeyboard>(), 1, 2);
  up();
  auto v = list();
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(submit(UOIPME_CMD_SWITCH_TO_REMOTE, &v[0]), 0);
  bed->unplug(kb);
  // The listing drops the device as soon as it is unplugged, but the claim outlives it: the record
  // taken earlier still finds it for the release, which also ends the event thread.
  EXPECT_EQ(list().size(), 0u);
  EXPECT_EQ(submit(UOIPME_CMD_SWITCH_TO_LOCAL, &v[0]), 0);
  EXPECT_EQ(usbdmux_event_thread_running(), 0);
}

}  // namespace
