/*
 * Turns the server's callback interface into blocking calls for tests. A command or a piece of
 * work is handed over with a record on the caller's stack, and the caller sleeps until a callback
 * marks that record done. Notifications run the other way: the server calls in, the code is logged
 * under a lock, and queries and claims are answered from values the test set. Those values must be
 * in place before the event that asks for them.
 */
#include "pal_harness.h"

#include <cstring>
#include <stdexcept>

#include "os_workqueue.h"

namespace {
// req must stay first: completion() gets only its address and casts it back to the Waiter.
struct Waiter {
  uoipme_request req{};
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

void completion(uoipme_request* r) {
  Waiter* w = reinterpret_cast<Waiter*>(r);
  // Notifying under the lock keeps the Waiter alive: command() cannot see done and return, ending
  // the object on its stack, until the lock is released.
  std::lock_guard<std::mutex> l(w->m);
  w->done = true;
  w->cv.notify_all();
}

// As with Waiter, item must stay first for the cast in runItem().
struct WorkItem {
  os_work_item item{};
  std::function<void()> fn;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

void runItem(os_work_item* it) {
  WorkItem* w = reinterpret_cast<WorkItem*>(it);
  w->fn();
  std::lock_guard<std::mutex> l(w->m);
  w->done = true;
  w->cv.notify_all();
}
}  // namespace

sockaddr_in makeAddr(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

discovery_device_info makeRecord(uint16_t port, uint16_t vid, uint16_t pid, uint8_t addr, const char* product) {
  discovery_device_info d{};
  d.port = port;
  d.vid = vid;
  d.pid = pid;
  d.dev_addr = addr;
  // One byte less than the field: d is zeroed, so a cut name keeps its ending zero.
  strncpy(d.product, product, sizeof d.product - 1);
  strncpy(d.manufacturer, "Maker", sizeof d.manufacturer - 1);
  return d;
}

PalDock::PalDock() {
  if (palserver_init_interface(&iface, this) != 0) throw std::runtime_error("PAL server did not start");
  pal = static_cast<pal_context*>(iface->pContext);
  iface->register_notifications(iface, notif);
}

PalDock::~PalDock() {
  if (iface) iface->destroy_interface(iface);
}

int PalDock::notif(void* owner, uoipme_notification* n) {
  PalDock* d = static_cast<PalDock*>(owner);
  std::lock_guard<std::mutex> l(d->m_);
  d->codes_.push_back(n->code);
  d->cv_.notify_all();
  if (n->code == UOIPME_NOTIF_DISCOVERY_QUERY) {
    n->status = d->offerStatus_;
    // length is the buffer's size in bytes on entry and the number of records on return; an offer
    // that does not fit is cut to whole records.
    size_t cnt = std::min<size_t>(d->offer_.size(), n->length / sizeof(discovery_device_info));
    if (cnt) memcpy(n->payload, d->offer_.data(), cnt * sizeof(discovery_device_info));
    n->length = uint32_t(cnt);
    return 0;
  }
  if (n->code == UOIPME_NOTIF_DISCOVERY_CLAIM) {
    n->status = d->claimStatus_;
    return d->claimStatus_;
  }
  return 0;
}

int PalDock::command(uint32_t cmd, const void* buf, uint32_t len, uint32_t attrib) {
  Waiter w;
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
  w.req.command = cmd;
  w.req.attrib = attrib;
  w.req.buf = copy.data();
  w.req.buf_len = len;
  w.req.completion = completion;
  int r = iface->submit_request(iface, &w.req);
  // Any other result is returned without waiting for a completion. If the completion ran before
  // the wait below, done is already true and the wait ends at once.
  if (r != UOIP_STATUS_PENDING) return r;
  std::unique_lock<std::mutex> l(w.m);
  w.cv.wait(l, [&] { return w.done; });
  return w.req.status;
}

int PalDock::listen(uint16_t port) {
  uint8_t a[28] = {};
  sockaddr_in s = makeAddr("0.0.0.0", port);
  memcpy(a, &s, sizeof s);
  return command(UOIPME_CMD_START_LISTEN, a, 28);
}

int PalDock::startDiscovery(uint16_t port) {
  uint8_t a[28] = {};
  sockaddr_in s = makeAddr("0.0.0.0", port);
  memcpy(a, &s, sizeof s);
  return command(UOIPME_CMD_START_DISCOVERY, a, 28);
}

int PalDock::stopDiscovery() {
  uint8_t a[28] = {};
  return command(UOIPME_CMD_STOP_DISCOVERY, a, 28);
}

int PalDock::hotplug(const discovery_device_info& rec) {
  return command(UOIPME_CMD_DEV_PLUGIN, &rec, sizeof rec);
}

// fn may use the caller's locals by reference, as the call returns only after it has run; share()
// gets its result this way.
void PalDock::onWorker(std::function<void()> fn) {
  WorkItem w;
  w.fn = std::move(fn);
  w.item.work = runItem;
  os_workqueue_enqueue(&g_wqueue, &w.item);
  std::unique_lock<std::mutex> l(w.m);
  w.cv.wait(l, [&] { return w.done; });
}

uint32_t PalDock::share(SoftUsb& dev, const std::string& host, uint16_t port) {
  return share(&dev.periph, host, port);
}

uint32_t PalDock::share(usbdmux_peripheral* dev, const std::string& host, uint16_t port) {
  uint32_t r = 0;
  onWorker([&] {
    connection_handle t{};
    t.idx = -1;
    t.device = dev;
    sockaddr_in a = makeAddr(host, port);
    memcpy(t.peer, &a, sizeof a);
    r = media_initiate_connection(&pal->mi, &t, nullptr);
  });
  return r;
}

// Counts the codes logged since the PalDock was made and consumes none, so an old one satisfies a
// wait at once: to await a second connect, pass count 2.
bool PalDock::waitCode(uint32_t code, int timeoutMs, int count) {
  std::unique_lock<std::mutex> l(m_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
    int n = 0;
    for (auto c : codes_) n += c == code;
    return n >= count;
  });
}

int PalDock::countCode(uint32_t code) {
  std::lock_guard<std::mutex> l(m_);
  int n = 0;
  for (auto c : codes_) n += c == code;
  return n;
}

void PalDock::setOffer(const std::vector<discovery_device_info>& recs, int status) {
  std::lock_guard<std::mutex> l(m_);
  offer_ = recs;
  offerStatus_ = status;
}

void PalDock::setClaimStatus(int st) {
  std::lock_guard<std::mutex> l(m_);
  claimStatus_ = st;
}
