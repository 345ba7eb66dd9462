// Dock manager interfaces, requests, notifications, device-change comparison
// and the hot-plug thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "dbg_printf.h"
#include "os_workqueue.h"
#include "test_support.h"
#include "uoip_hotplug.h"
#include "uoipme.h"
#include "usbdmux_peripheral.h"

namespace {

// Gives each test a newly initialised interface and publishes it in g_me_ctx, with collect_event
// as the callback. Tests either pass iface_ directly or use helpers that take no interface
// argument.
class DockManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests search the log, so the trace level is raised here; TearDown puts the default
    // back.
    __atomic_store_n(&g_dbg_trace_level, 5, __ATOMIC_RELAXED);
    // Events and the shared device table are process-wide. Both are cleared before the callback is
    // set, so a test counts its own events and finds the table filling from slot 0.
    clear_events();
    memset(g_shared_periph_info, 0, sizeof g_shared_periph_info);
    ASSERT_EQ(uoipme_init_interface(&iface_, nullptr), 0);
    // Published only after the init has succeeded, as the assertion above leaves SetUp on failure.
    __atomic_store_n(&g_me_ctx, iface_, __ATOMIC_RELEASE);
    UoIP_notification_callback cb = collect_event;
    __atomic_store_n(&g_me_callback, cb, __ATOMIC_RELEASE);
  }
  void TearDown() override {
    // The callback goes first, so an event raised while the interface is being destroyed finds
    // none registered.
    __atomic_store_n(&g_me_callback, (UoIP_notification_callback) nullptr, __ATOMIC_RELEASE);
    EXPECT_EQ(uoipme_destroy_interface(iface_), 0);
    __atomic_store_n(&g_me_ctx, (me_iface*)nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&g_dbg_trace_level, UOIP_DBG_DEFAULT_LEVEL, __ATOMIC_RELAXED);
  }
  me_iface* iface_ = nullptr;
};

// The return value and the request's status are separate results: the submit returns 2 while
// status reads 4. The request is zeroed each time, so the 4 was written by the submit and is not
// left over.
TEST_F(DockManager, UnknownCommandKeepsInProgress) {
  for (uint32_t cmd : {0u, 6u, 7u, 10u, 14u, 40u}) {
    uoipme_request req;
    memset(&req, 0, sizeof req);
    req.command = cmd;
    EXPECT_EQ(uoipme_submit_request(iface_, &req), 2) << cmd;
    EXPECT_EQ(req.status, 4) << cmd;
  }
  EXPECT_EQ(uoipme_submit_request(nullptr, nullptr), 3);
}

TEST_F(DockManager, AbortSetsAborted) {
  uoipme_request req;
  memset(&req, 0, sizeof req);
  // The request was never submitted: the abort returns 2 and still writes status 9 into it.
  EXPECT_EQ(uoipme_abort_request(iface_, &req), 2);
  EXPECT_EQ(req.status, 9);
  EXPECT_EQ(uoipme_abort_request(iface_, nullptr), 3);
}

TEST_F(DockManager, ListWithTooSmallBufferAndEmptyBus) {
  uoip_periph_info recs[UOIP_MAX_PERIPHS];
  uoipme_request req;
  memset(&req, 0, sizeof req);
  req.command = UOIPME_CMD_LIST_PERIPHERALS;
  // The refusal can only come from this declared length, since the callee cannot see how large the
  // array behind list_buf is.
  req.list_len = 1039;
  req.list_buf = recs;
  EXPECT_EQ(uoipme_submit_request(iface_, &req), 2);
  EXPECT_EQ(req.status, 8);
  EXPECT_EQ(uoipmerequest_list_peripherals(recs), 0);
}

// The refusal is reported twice, as the return value and as the status of a DEVICE_RETURNED event.
// That event must carry the record's address, VID and PID, so that the receiver can tell which
// device it concerns.
TEST_F(DockManager, SwitchOfVirtualDeviceIsRefusedButStillReturnsTheDevice) {
  uoip_periph_info rec;
  memset(&rec, 0, sizeof rec);
  rec.is_virtual = 1;
  rec.vid = 0x1234;
  rec.pid = 0x5678;
  rec.dev_addr = 7;
  EXPECT_EQ(uoipmerequest_switch_peripheral_to_local(&rec), 2);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, UOIP_EVENT_DEVICE_RETURNED);
  EXPECT_EQ(ev[0].status, 2);
  EXPECT_EQ(ev[0].size, 552u);
  EXPECT_EQ(ev[0].device_address, 7u);
  EXPECT_EQ(ev[0].VID, 0x1234u);
  EXPECT_EQ(ev[0].PID, 0x5678u);
  // Device server, real record of no attached device: the mux cannot release it.
  rec.is_virtual = 0;
  EXPECT_EQ(uoipmerequest_switch_peripheral_to_remote(&rec), 5);
  EXPECT_EQ(uoipmerequest_switch_peripheral_to_local(&rec), 5);
}

// Port 0 must be refused before a request is made. The return value alone would not show that, so
// the test also checks that no trace of the request appears in the log.
TEST_F(DockManager, ListenOnPortZeroSendsNothing) {
  LogCapture log;
  EXPECT_EQ(start_listen(0), 2);
  EXPECT_TRUE(log.contains("Port No Error\n"));
  for (auto& l : log.lines()) EXPECT_EQ(l.find("START_LISTEN"), std::string::npos) << l;
  EXPECT_FALSE(log.contains("uoipmerequest_start_or_stop_listening"));
}

TEST_F(DockManager, SecondInterfaceLeavesTheCore) {
  me_iface* second = nullptr;
  // Remembered before the second init, to show that neither creating nor destroying another
  // interface replaces it. The count goes from 1 to 2 and back to 1.
  me_iface* uds = g_uoipme.uds_iface;
  ASSERT_EQ(uoipme_init_interface(&second, nullptr), 0);
  EXPECT_NE(second, iface_);
  EXPECT_EQ(g_uoipme.iface_count, 2);
  EXPECT_EQ(g_uoipme.uds_iface, uds);
  EXPECT_EQ(uoipme_destroy_interface(second), 0);
  EXPECT_EQ(g_uoipme.iface_count, 1);
  EXPECT_EQ(g_uoipme.uds_iface, uds);
  EXPECT_NE(g_uoipme.pal_iface, nullptr);
}

TEST_F(DockManager, KeepAliveSettingsOfTheNamespace) {
  // With these values Linux probes a connection after 60 s of silence and gives it up after three
  // unanswered probes 30 s apart, about 60 + 3 * 30 = 150 s in all.
  const std::pair<const char*, int> files[] = {{"/proc/sys/net/ipv4/tcp_keepalive_time", 60},
                                               {"/proc/sys/net/ipv4/tcp_keepalive_intvl", 30},
                                               {"/proc/sys/net/ipv4/tcp_keepalive_probes", 3}};
  for (auto& f : files) {
    std::ifstream in(f.first);
    // Stays -1 if the file cannot be opened, which matches none of the expected values.
    int v = -1;
    in >> v;
    EXPECT_EQ(v, f.second) << f.first;
  }
}

TEST_F(DockManager, SocketAddresses) {
  uint8_t buf[UOIPME_SOCKADDR_LEN];
  // Filled with a non-zero pattern, so the zeros expected behind the sockaddr_in must have been
  // written by the call.
  memset(buf, 0xEE, sizeof buf);
  // Address and port are passed in host byte order and stored in network order, hence the ntohl
  // and ntohs below.
  gather_remote_addr(buf, 0xC0A80102, 5001);
  sockaddr_in sa;
  // Copied out rather than cast, as a byte array need not be aligned for a sockaddr_in.
  memcpy(&sa, buf, sizeof sa);
  EXPECT_EQ(sa.sin_family, AF_INET);
  EXPECT_EQ(ntohs(sa.sin_port), 5001);
  EXPECT_EQ(ntohl(sa.sin_addr.s_addr), 0xC0A80102u);
  for (size_t i = sizeof sa; i < sizeof buf; i++) EXPECT_EQ(buf[i], 0) << i;
  // The setting has 32 bits and a port 16: 0x10000 + 80 is cut to 80. The default 56000 is chosen
  // after the cut, so 0x10000, which becomes 0, gets it just as 0 does.
  for (auto c : {std::pair<uint32_t, uint16_t>{0, 56000}, {1234, 1234}, {0x10000 + 80, 80}, {0x10000, 56000}}) {
    g_discovery_listening_port = c.first;
    gather_discovery_addr(buf);
    memcpy(&sa, buf, sizeof sa);
    EXPECT_EQ(ntohs(sa.sin_port), c.second) << c.first;
    EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_ANY));
  }
  // The port setting is a global and would otherwise carry over into later tests.
  g_discovery_listening_port = 0;
  EXPECT_EQ(gather_listen_addr(nullptr, 1), 3);
  EXPECT_EQ(gather_listen_addr(buf, 7000), 0);
  memcpy(&sa, buf, sizeof sa);
  EXPECT_EQ(ntohs(sa.sin_port), 7000);
}

// A work item with room for its results. The head must stay the first member, because the work
// function receives a pointer to it and casts that back to WorkerCall. The value -100 means "not
// run yet".
struct WorkerCall {
  os_work_item head;
  std::atomic<int> result{-100};
  std::atomic<int> result2{-100};
};

TEST_F(DockManager, SynchronousCommandFromTheWorkerIsRefused) {
  // A layer that accepts the command but never completes it: waiting for it
  // on the worker would never end.
  static me_iface pending;
  // A copy of the real interface with only the submit replaced, where 1 stands for "accepted,
  // completes later".
  pending = *iface_;
  pending.submit_request = [](me_iface*, uoipme_request*) { return 1; };
  WorkerCall call;
  call.head.work = [](os_work_item* it) {
    WorkerCall* c = reinterpret_cast<WorkerCall*>(it);
    uint8_t addr[UOIPME_SOCKADDR_LEN] = {};
    uoip_periph_info rec;
    memset(&rec, 0, sizeof rec);
    c->result = uoipmerequest_start_or_stop_listening(addr, UOIPME_CMD_START_LISTEN, 1);
    // Stored last, so the waiting loop below, which watches result2, finds both results in place.
    c->result2 = uoipmerequest_connect_or_disconnect(&rec, addr, UOIPME_CMD_CONNECT, 1);
  };
  __atomic_store_n(&g_me_ctx, &pending, __ATOMIC_RELEASE);
  bool own = false;
  // A refused enqueue is taken to mean that the queue is not running. The test then starts it, and
  // later stops it only if it was the one to start it.
  if (os_workqueue_enqueue(&g_wqueue, &call.head) != 0) {
    ASSERT_EQ(os_workqueue_start(&g_wqueue), 0);
    own = true;
    ASSERT_EQ(os_workqueue_enqueue(&g_wqueue, &call.head), 0);
  }
  for (int i = 0; i < 500 && call.result2 == -100; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (own) os_workqueue_stop(&g_wqueue);
  // Put back before the checks, so that TearDown and later calls do not meet the layer that never
  // completes.
  __atomic_store_n(&g_me_ctx, iface_, __ATOMIC_RELEASE);
  // Refused unsent: not executed, as a command given up.
  EXPECT_EQ(call.result.load(), UOIP_STATUS_ABORTED);
  EXPECT_EQ(call.result2.load(), UOIP_STATUS_ABORTED);
}

// Holds the work-queue worker until released (or 20 s have passed).
struct WorkerBlock {
  os_work_item head;
  std::atomic<bool> running{false}, release{false};
};

TEST_F(DockManager, SynchronousCommandNotStartedInTimeIsGivenUpAndNeverRuns) {
  // Static, so the work function reaches it without a capture and it still exists if an assertion
  // ends the test while the worker is in the loop. The flags are reset because a repeated run
  // finds the old values.
  static WorkerBlock block;
  block.running = false;
  block.release = false;
  block.head.work = [](os_work_item*) {
    block.running = true;
    for (int i = 0; i < 2000 && !block.release; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  ASSERT_EQ(os_workqueue_enqueue(&g_wqueue, &block.head), 0);
  for (int i = 0; i < 500 && !block.running; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The command must be queued behind a worker that is already held; otherwise it could run at
  // once and the wait would not be tested.
  ASSERT_TRUE(block.running);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(start_listen(47111), UOIP_STATUS_ABORTED);
  auto waited = std::chrono::steady_clock::now() - t0;
  // The call must wait its full time before giving up. The 100 ms below and 3 s above allow for
  // timer rounding and a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(UOIPME_SYNC_WAIT_MS - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(UOIPME_SYNC_WAIT_MS + 3000));
  block.release = true;
  // The worker reaches the command late and drops it: nothing listens.
  WorkerCall after;
  // A marker queued behind the given-up command. Once its result is 1, the worker has passed that
  // command, so the connect below cannot simply be too early.
  after.head.work = [](os_work_item* it) { reinterpret_cast<WorkerCall*>(it)->result = 1; };
  ASSERT_EQ(os_workqueue_enqueue(&g_wqueue, &after.head), 0);
  for (int i = 0; i < 500 && after.result == -100; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(after.result.load(), 1);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(47111);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A listener on 47111 would accept this connection, so a failure shows that the dropped command
  // never opened the port.
  EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  close(s);
  // The dock answers commands as before.
  EXPECT_EQ(start_listen(47112), 0);
}

// The worker reaches the given-up command by itself, after the hold: the
// waiting thread must have read all it needs of the request before letting
// go of it (ThreadSanitizer watches for a read after that). Nothing here
// may order the waiting thread's steps before the worker's: no log capture,
// no queueing until the worker has dropped the command.
TEST_F(DockManager, GivenUpCommandIsNotReadOnceLetGo) {
  // The hold ends about 500 ms after the waiting thread has given up, so the worker meets the
  // command only after that.
  WorkerHold hold(std::chrono::milliseconds(UOIPME_SYNC_WAIT_MS + 500));
  EXPECT_EQ(start_listen(47113), UOIP_STATUS_ABORTED);
  ASSERT_TRUE(hold.wait_end());
  // Leaves the worker time to reach and drop the command before TearDown begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Builds a zeroed notification with payload bytes behind the header; the caller frees it. The
// length field is only what the sender declares and is independent of the bytes allocated, so
// tests can set the two apart.
uoipme_notification* make_notif(uint32_t code, int32_t status, uint32_t length, size_t payload) {
  uoipme_notification* n = static_cast<uoipme_notification*>(calloc(1, sizeof(uoipme_notification) + payload));
  n->code = code;
  n->status = status;
  n->length = length;
  return n;
}

TEST_F(DockManager, NotificationArguments) {
  uoipme_notification* n = make_notif(18, 0, 0, 16);
  EXPECT_EQ(ME_pal_notifcallback(nullptr, n), 3);
  EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, nullptr), 3);
  EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, n), 4);  // accepted and ignored
  n->code = 19;
  EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, n), 4);
  n->code = 99;
  EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, n), 4);
  free(n);
}

TEST_F(DockManager, ConnectRecordsUpToEightAndAlwaysRaisesTheEvent) {
  // The table has eight slots and nine devices arrive. The ninth (i = 8, PID 0x108, address 18)
  // finds no slot but must still raise its event.
  for (int i = 0; i < 9; i++) {
    uoipme_notification* n = make_notif(UOIPME_NOTIF_CONNECT, 0, 1052, sizeof(uoip_periph_info));
    uoip_periph_info* p = reinterpret_cast<uoip_periph_info*>(n->payload);
    p->vid = 0x45E;
    p->pid = (uint16_t)(0x100 + i);
    p->dev_addr = (uint8_t)(10 + i);
    EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, n), 0);
    free(n);
  }
  auto ev = events();
  ASSERT_EQ(ev.size(), 9u);
  EXPECT_EQ(ev[8].event, UOIP_EVENT_DEVICE_CONNECTED);
  EXPECT_EQ(ev[8].status, 0);
  EXPECT_EQ(ev[8].PID, 0x108u);
  EXPECT_EQ(ev[8].device_address, 18u);
  // Device i sits in slot i, so the ninth has not overwritten an earlier one.
  for (int i = 0; i < 8; i++) EXPECT_EQ(g_shared_periph_info[i].pid, 0x100 + i);

  // A disconnect for a device no longer listed: status 4, no event, slot freed.
  LogCapture log;
  uoipme_notification* d = make_notif(UOIPME_NOTIF_DISCONNECT, 0, 0, sizeof(usbdmux_periph_id));
  usbdmux_periph_id* id = reinterpret_cast<usbdmux_periph_id*>(d->payload);
  id->bus_no = 1;
  // Address 12 and PID 0x102 belong to the device with i = 2, which is why slot 2 is checked
  // below.
  id->dev_addr = 12;
  id->vid = 0x45E;
  id->pid = 0x102;
  EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, d), 0);
  // The callback itself returns 0, meaning the notification was handled; the outcome for the
  // device is written into the notification.
  EXPECT_EQ(d->status, 4);
  free(d);
  EXPECT_EQ(events().size(), 9u);
  EXPECT_TRUE(log.contains("cannot find device 12 (045e|0102)"));
  EXPECT_EQ(g_shared_periph_info[2].pid, 0);
  EXPECT_EQ(g_shared_periph_info[2].vid, 0);
}

TEST_F(DockManager, QueryAndClaimWithoutDevices) {
  // Status starts at -1 and length at the payload's size, so the two zeros below must be the
  // callback's answer.
  uoipme_notification* q = make_notif(UOIPME_NOTIF_DISCOVERY_QUERY, -1, 16512, 16512);
  EXPECT_EQ(ME_pal_notifcallback(&g_uoipme, q), 0);
  EXPECT_EQ(q->status, 0);
  EXPECT_EQ(q->length, 0u);  // an empty offer
  free(q);
  uoipme_notification* c = make_notif(UOIPME_NOTIF_DISCOVERY_CLAIM, 0x0FFFFFFF, 20, 1048);
  c->payload[0] = 0x5E;
  c->payload[1] = 0x04;
  int rc = ME_pal_notifcallback(&g_uoipme, c);
  EXPECT_EQ(rc, (int)STATUS_UNSUCCESSFUL);
  EXPECT_NE(c->status, 0);
  free(c);
  uint32_t len = 100;  // room for no record at all
  discovery_device_info recs[1];
  EXPECT_EQ(uoipme_query_peripherals(nullptr, &len), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(uoipme_query_peripherals(recs, &len), STATUS_UNSUCCESSFUL);
  uoip_periph_info out;
  uint8_t claim[8] = {0x5E, 0x04, 0x8E, 0x02, 0, 0, 3, 0};
  EXPECT_EQ(uoipme_claim_peripherals(nullptr, &out), 3);
  EXPECT_EQ(uoipme_claim_peripherals(claim, nullptr), 3);
  EXPECT_EQ(uoipme_claim_peripherals(claim, &out), (int)STATUS_UNSUCCESSFUL);  // nothing attached
}

TEST_F(DockManager, ChangedElements) {
  // The mutex covers only the writes to the cache and is released before the comparison is called.
  pthread_mutex_lock(&UoIP_dock.mutex);
  UoIP_dock.total = 2;
  UoIP_dock.entries[0].VID = 1;
  UoIP_dock.entries[0].PID = 10;
  UoIP_dock.entries[1].VID = 2;
  UoIP_dock.entries[1].PID = 20;
  pthread_mutex_unlock(&UoIP_dock.mutex);
  uoip_periph_info recs[3];
  memset(recs, 0, sizeof recs);
  recs[0].vid = 2;
  recs[0].pid = 20;
  recs[1].vid = 3;
  recs[1].pid = 30;
  recs[2].vid = 1;
  recs[2].pid = 11;
  uoipme_change_list ch;
  // Mode 0 gives the indexes of records missing from the cache. Position does not matter: 2/20 is
  // record 0 but cache entry 1 and counts as known. 3/30 is new, and 1/11 is too because its PID
  // differs from the cached 1/10.
  ASSERT_EQ(find_all_changed_element_index(recs, 3, &ch, 0), 1);
  EXPECT_EQ(ch.count, 2);
  EXPECT_EQ(ch.index[0], 1);
  EXPECT_EQ(ch.index[1], 2);
  // Mode 1 looks the other way, for cache entries missing from the records: 1/10 at index 0.
  ASSERT_EQ(find_all_changed_element_index(recs, 3, &ch, 1), 1);
  EXPECT_EQ(ch.count, 1);
  EXPECT_EQ(ch.index[0], 0);
  // An unknown mode also resets the count, so a caller does not read the previous result.
  EXPECT_EQ(find_all_changed_element_index(recs, 3, &ch, 5), 0);
  EXPECT_EQ(ch.count, 0);
  EXPECT_EQ(find_all_changed_element_index(nullptr, 3, &ch, 0), 0);
  ASSERT_EQ(find_all_changed_element_index(recs, 1, &ch, 1), 1);  // entry 0 gone
  EXPECT_EQ(ch.count, 1);
  // Empties the cache again, for the check below and for later tests.
  pthread_mutex_lock(&UoIP_dock.mutex);
  UoIP_dock.total = 0;
  pthread_mutex_unlock(&UoIP_dock.mutex);
  // Nothing cached and nothing attached: the periodic check changes nothing.
  LogCapture log;
  handle_uds_event_device_list_changed(0, 0);
  EXPECT_FALSE(log.contains("New Cache Count"));
  // With 2 as the first argument the cache count is reported even though nothing changed, unlike
  // with 0.
  handle_uds_event_device_list_changed(2, 0);
  EXPECT_TRUE(log.contains("New Cache Count = 0,\n"));
}

TEST(KeepAlive, WritesFromOffsetZeroAndChecksTheReadBack) {
  TempDir dir;
  // The old value is longer than the new one. Writing just the digits 60 over 7200 without
  // truncating would leave 6000, which the comparison below would catch.
  std::string f = dir.file("keepalive", "7200\n");
  EXPECT_EQ(uoipme_set_para(f.c_str(), 60), 0);
  std::ifstream in(f);
  std::string s;
  in >> s;
  EXPECT_EQ(s, "60");
  EXPECT_EQ(uoipme_set_para(nullptr, 1), 3);
  EXPECT_EQ(uoipme_set_para((dir.path + "/missing").c_str(), 1), 2);
  EXPECT_EQ(uoipme_set_para(dir.file("empty", "").c_str(), 1), 2);  // nothing to read
  LogCapture log;
  __atomic_store_n(&g_dbg_trace_level, 4, __ATOMIC_RELAXED);
  // /dev/zero accepts the write but returns zero bytes, so only the read-back can reveal that the
  // value did not take.
  EXPECT_EQ(uoipme_set_para("/dev/zero", 60), 2);  // reads back 0
  __atomic_store_n(&g_dbg_trace_level, UOIP_DBG_DEFAULT_LEVEL, __ATOMIC_RELAXED);
  EXPECT_TRUE(log.contains(": set parameter fail\n"));
}

// Hot-plug thread.
std::atomic<int> g_checks{0};
// Extra duration of a check in milliseconds; 0 skips the sleep.
std::atomic<int> g_check_ms{0};
void counting_check(int arg) {
  EXPECT_EQ(arg, 0);
  if (g_check_ms) std::this_thread::sleep_for(std::chrono::milliseconds(g_check_ms.load()));
  // Counted after the sleep, so the number is of finished checks.
  ++g_checks;
}

TEST(HotPlug, RunsPeriodicallyStopsAndStartsAgain) {
  using clk = std::chrono::steady_clock;
  // The counters are shared by the tests that use this check, so they are reset before the thread
  // starts.
  g_checks = 0;
  g_check_ms = 0;
  ASSERT_EQ(hotplug_init(50, counting_check), 0);
  // Room for about eight periods of 50 ms; only three checks are required, to allow for a slow
  // machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto t0 = clk::now();
  EXPECT_EQ(hotplug_deinit(), 0);
  EXPECT_LT(clk::now() - t0, std::chrono::milliseconds(2500));
  // Read after the stop has returned, so a later increase would mean that a check outlived it.
  int after_first = g_checks.load();
  EXPECT_GE(after_first, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(g_checks.load(), after_first);  // stopped
  // Initialised again after a stop: checks run again.
  ASSERT_EQ(hotplug_init(50, counting_check), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(hotplug_deinit(), 0);
  EXPECT_GT(g_checks.load(), after_first);
}

// Clock ticks at the first check; 0 means none has run yet.
std::atomic<int64_t> g_first_check_ns{0};
std::atomic<int> g_in_check{0};
std::atomic<int> g_check_finished{0};

void slow_check(int) {
  int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  int64_t zero = 0;
  // Succeeds only while the stored value is 0, so later checks do not overwrite the first time.
  g_first_check_ns.compare_exchange_strong(zero, now);
  // Set after the time is stored, so a test that sees the flag can already read the time.
  g_in_check = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ++g_check_finished;
}

TEST(HotPlug, FirstCheckAfterOnePeriodAndStopWaitsForARunningCheck) {
  using clk = std::chrono::steady_clock;
  g_first_check_ns = 0;
  g_in_check = 0;
  g_check_finished = 0;
  auto t0 = clk::now();
  ASSERT_EQ(hotplug_init(200, slow_check), 0);
  for (int i = 0; i < 500 && !g_in_check; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(g_in_check.load(), 1);
  // Not before one period.
  EXPECT_GE(clk::time_point(clk::duration(g_first_check_ns.load())) - t0, std::chrono::milliseconds(190));
  // Called while the check is still in its 300 ms sleep. A stop that did not wait would leave the
  // finished count at 0.
  EXPECT_EQ(hotplug_deinit(), 0);
  EXPECT_EQ(g_check_finished.load(), 1);  // the running check finished first
}

TEST(HotPlug, StopRightAfterStartAndTwice) {
  using clk = std::chrono::steady_clock;
  auto t0 = clk::now();
  ASSERT_EQ(hotplug_init(2000, counting_check), 0);
  EXPECT_EQ(hotplug_deinit(), 0);
  // No thread is left to stop here, and the call still reports success.
  EXPECT_EQ(hotplug_deinit(), 0);
  // The limit has room for one full 2000 ms period but not for two, so the second stop may not
  // wait for another.
  EXPECT_LT(clk::now() - t0, std::chrono::milliseconds(2500));
}

}  // namespace
