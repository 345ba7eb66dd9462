/*
 * Plays a USB device in software, so that tests can run transfers without hardware. Submitting
 * places a transfer on a queue under m_, and one worker thread per object takes it off, answers it
 * and runs its callback. A transfer that cannot be answered yet is parked until a report, a stall,
 * a released hold, a deadline or a cancel lets the worker go on. The lists are guarded by m_,
 * which must not be held while a callback runs, because the callback may submit again.
 */
#include "soft_usb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<int> g_live{0};  // transfers of every device
}

// The device a transfer or peripheral belongs to: the peripheral's handle
// names it.
SoftUsb* SoftUsb::of(const libusb_transfer* x) { return static_cast<SoftUsb*>(static_cast<void*>(x->dev_handle)); }
SoftUsb* SoftUsb::of(const usbdmux_peripheral* p) { return static_cast<SoftUsb*>(static_cast<void*>(p->handle)); }

std::vector<uint8_t> SoftUsb::deviceDescriptor(Kind k) {
  // The ids are stored low byte first and repeat those the constructor puts in periph.id, so
  // change both together.
  if (k == Hid)
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x6D, 0x04, 0x1C, 0xC3, 0x00, 0x01, 1, 2, 0, 1};
  return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x81, 0x07, 0x81, 0x55, 0x00, 0x01, 1, 2, 3, 1};
}

std::vector<uint8_t> SoftUsb::configDescriptor(Kind k) {
  // The third byte is the total length of the block: 9+9+9+7 = 34 here, 9+9+7+7 = 32 below. Adding
  // a descriptor means raising it.
  if (k == Hid)
    return {9, 2, 34, 0, 1, 1, 0, 0xA0, 50,
            9, 4, 0, 0, 1, 3, 1, 2, 0,
            9, 0x21, 0x11, 0x01, 0, 1, 0x22, 52, 0,
            7, 5, 0x81, 3, 8, 0, 10};
  return {9, 2, 32, 0, 1, 1, 0, 0x80, 50,
          9, 4, 0, 0, 2, 8, 6, 0x50, 0,
          7, 5, 0x81, 2, 0x00, 0x02, 0,
          7, 5, 0x02, 2, 0x00, 0x02, 0};
}

SoftUsb::SoftUsb(Kind kind) : kind_(kind) {
  ops.fp_alloc_xfer = alloc;
  ops.fp_free_xfer = freeX;
  ops.fp_submit_xfer = submit;
  ops.fp_cancel_xfer = cancel;
  ops.fp_set_configuration = setConfig;
  ops.fp_set_interface = setIface;
  ops.fp_clear_halt = clearHalt;
  periph.id.bus_no = 1;
  periph.id.dev_addr = 5;
  if (kind == Hid) {
    periph.id.vid = 0x046D;
    periph.id.pid = 0xC31C;
    ep_[0] = {7, 5, 0x81, 3, 8, 10, 0, 0, nullptr, 0};
    alt_[0].bInterfaceNumber = 0;
    alt_[0].bAlternateSetting = 0;
    alt_[0].bNumEndpoints = 1;
    alt_[0].bInterfaceClass = 3;
    alt_[0].endpoint = ep_;
    // alternate setting 1 with an extra interrupt OUT endpoint
    ep_[1] = {7, 5, 0x02, 3, 8, 10, 0, 0, nullptr, 0};
    alt_[1] = alt_[0];
    alt_[1].bAlternateSetting = 1;
    alt_[1].bNumEndpoints = 1;
    // Points at the second entry with a count of one, so setting 1 has 0x02 as its single endpoint
    // and 0x81 belongs to setting 0.
    alt_[1].endpoint = &ep_[1];
    itf_[0].altsetting = alt_;
    itf_[0].num_altsetting = 2;
  } else {
    periph.id.vid = 0x0781;
    periph.id.pid = 0x5581;
    ep_[0] = {7, 5, 0x81, 2, 512, 0, 0, 0, nullptr, 0};
    ep_[1] = {7, 5, 0x02, 2, 512, 0, 0, 0, nullptr, 0};
    alt_[0].bNumEndpoints = 2;
    alt_[0].bInterfaceClass = 8;
    alt_[0].bInterfaceSubClass = 6;
    alt_[0].bInterfaceProtocol = 0x50;
    alt_[0].endpoint = ep_;
    itf_[0].altsetting = alt_;
    itf_[0].num_altsetting = 1;
  }
  cfg_.bNumInterfaces = 1;
  cfg_.bConfigurationValue = 1;
  cfg_.interface = itf_;
  periph.config = &cfg_;
  // periph, cfg_ and the tables point into this object and the handle is its address, so it must
  // stay where it was built.
  periph.handle = static_cast<libusb_device_handle*>(static_cast<void*>(this));
  periph.ops = &ops;
  // Started last, since run() reads the members at once.
  th_ = std::thread([this] { run(); });
}

SoftUsb::~SoftUsb() {
  {
    std::lock_guard<std::mutex> l(m_);
    // Set under m_ so that the worker cannot miss it between testing its condition and going to
    // sleep. Transfers still waiting get no callback.
    stop_ = true;
  }
  cv_.notify_all();
  th_.join();
}

libusb_transfer* SoftUsb::alloc(int iso) {
  // The packet descriptors lie directly behind the transfer in the same block, so one free()
  // releases both.
  size_t sz = sizeof(libusb_transfer) + size_t(iso) * sizeof(libusb_iso_packet_descriptor);
  auto* x = static_cast<libusb_transfer*>(calloc(1, sz));
  if (x) {
    x->num_iso_packets = iso;
    g_live++;
  }
  return x;
}
void SoftUsb::freeX(libusb_transfer* x) {
  if (x) g_live--;
  free(x);
}

int SoftUsb::liveTransfers() { return g_live.load(); }

int SoftUsb::submit(libusb_transfer* x) {
  SoftUsb* d = of(x);
  // Control transfers are left out because their direction is in the setup packet. A submit error
  // is returned before queueing, so a refused transfer gets no callback.
  bool out = x->type != LIBUSB_TRANSFER_TYPE_CONTROL && !(x->endpoint & 0x80);
  if (out && d->outSubmitErr_.load() != 0) return d->outSubmitErr_.load();
  if (x->type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS && d->isoSubmitErr_.load() != 0)
    return d->isoSubmitErr_.load();
  std::lock_guard<std::mutex> l(d->m_);
  d->q_.push_back(x);
  d->cv_.notify_all();
  return 0;
}

int SoftUsb::cancel(libusb_transfer* x) {
  SoftUsb* d = of(x);
  std::unique_lock<std::mutex> l(d->m_);
  // In this mode the callback runs on the caller's thread before cancel returns, and a finished
  // transfer is reported as not found. Otherwise the request is queued for the worker and 0 is
  // returned even if the transfer has already finished.
  if (d->syncCancel_.load()) {
    libusb_transfer* found = d->takeLocked(x);
    l.unlock();
    if (!found) return LIBUSB_ERROR_NOT_FOUND;
    d->complete(found, LIBUSB_TRANSFER_CANCELLED, 0);
    return 0;
  }
  d->cancels_.push_back(x);
  d->cv_.notify_all();
  return 0;
}

// Removes a transfer from wherever it waits at the device; null when it is
// not there (finished already).
libusb_transfer* SoftUsb::takeLocked(libusb_transfer* c) {
  for (auto* v : {&parkedIntr_, &parkedBulk_, &parkedOut_})
    for (auto it = v->begin(); it != v->end(); ++it)
      if (*it == c) {
        v->erase(it);
        return c;
      }
  for (auto it = iso_.begin(); it != iso_.end(); ++it)
    if (it->second == c) {
      iso_.erase(it);
      return c;
    }
  for (auto it = q_.begin(); it != q_.end(); ++it)
    if (*it == c) {
      q_.erase(it);
      return c;
    }
  return nullptr;
}

int SoftUsb::setConfig(usbdmux_peripheral*, int) { return 0; }
int SoftUsb::setIface(usbdmux_peripheral* p, int, int) {
  of(p)->setIfCalls_++;
  return 0;
}
int SoftUsb::clearHalt(usbdmux_peripheral* p, unsigned) {
  of(p)->clearHalts_++;
  return 0;
}

// A report waits here until an interrupt IN transfer is parked, and each one completes a single
// transfer.
void SoftUsb::pushReport(const std::vector<uint8_t>& r) {
  std::lock_guard<std::mutex> l(m_);
  reports_.push_back(r);
  cv_.notify_all();
}

void SoftUsb::pushStall() {
  std::lock_guard<std::mutex> l(m_);
  stalls_++;
  cv_.notify_all();
}

void SoftUsb::holdBulkIn(bool hold) {
  std::lock_guard<std::mutex> l(m_);
  hold_ = hold;
  cv_.notify_all();
}

void SoftUsb::holdOut(bool hold) {
  std::lock_guard<std::mutex> l(m_);
  holdOut_ = hold;
  cv_.notify_all();
}

void SoftUsb::outStatus(libusb_transfer_status st) {
  std::lock_guard<std::mutex> l(m_);
  // No wake-up is needed: the worker does not wait on this value but reads it when it handles an
  // OUT transfer.
  outStatus_ = st;
}

std::vector<uint8_t> SoftUsb::bulkOutData() {
  std::lock_guard<std::mutex> l(m_);
  return bulkOut_;
}

std::vector<uint8_t> SoftUsb::lastSetup() {
  std::lock_guard<std::mutex> l(m_);
  return lastSetup_;
}

int SoftUsb::inFlight() {
  std::lock_guard<std::mutex> l(m_);
  // A transfer whose callback is running has left the lists and is no longer counted.
  return int(q_.size() + parkedIntr_.size() + parkedBulk_.size() + parkedOut_.size() + iso_.size());
}

// Called with m_ released: the completion may submit again.
void SoftUsb::complete(libusb_transfer* x, libusb_transfer_status st, int actual) {
  x->status = st;
  x->actual_length = actual;
  // The callback may free or resubmit x, so callers must not touch it afterwards.
  x->callback(x);
}

void SoftUsb::run() {
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    // Must match the branches below: a condition that is true here but handled by none of them
    // would make the loop spin.
    auto ready = [&] {
      return stop_ || !q_.empty() || !cancels_.empty() ||
             ((!reports_.empty() || stalls_ > 0) && !parkedIntr_.empty()) ||
             (!hold_ && !parkedBulk_.empty()) || (!holdOut_ && !parkedOut_.empty()) ||
             (!iso_.empty() && iso_.front().first <= std::chrono::steady_clock::now());
    };
    if (iso_.empty())
      cv_.wait(l, ready);
    else
      cv_.wait_until(l, iso_.front().first, ready);
    if (stop_) return;
    // Each pass does one job and then starts over, because m_ was released for the callback and
    // the lists may have changed.
    if (!iso_.empty() && iso_.front().first <= std::chrono::steady_clock::now()) {
      libusb_transfer* x = iso_.front().second;
      iso_.pop_front();
      for (int i = 0; i < x->num_iso_packets; ++i) {
        // packets 2 and 5 of every transfer come back empty
        uint32_t len = (i == 2 || i == 5) ? 0 : std::min<uint32_t>(isoLen_, x->iso_packet_desc[i].length);
        x->iso_packet_desc[i].actual_length = len;
        x->iso_packet_desc[i].status = LIBUSB_TRANSFER_COMPLETED;
        // Packets start at multiples of the first packet's length, so all must be equally long.
        // With a length of 192 and isoLen_ of 100, packet 3 starts at byte 576 and gets 100 bytes
        // of value 3.
        memset(x->buffer + size_t(i) * x->iso_packet_desc[0].length, uint8_t(i), len);
      }
      l.unlock();
      complete(x, isoStatus_.load(), 0);
      isoCompleted_++;
      l.lock();
      continue;
    }
    if (!cancels_.empty()) {
      libusb_transfer* c = cancels_.front();
      cancels_.pop_front();
      libusb_transfer* found = takeLocked(c);
      // Null means the transfer finished before its cancel was reached, and the request is
      // dropped.
      if (found) {
        l.unlock();
        complete(found, LIBUSB_TRANSFER_CANCELLED, 0);
        l.lock();
      }
      continue;
    }
    // Stalls go before reports: with one of each waiting, the first parked transfer stalls and the
    // next gets the report.
    if (stalls_ > 0 && !parkedIntr_.empty()) {
      libusb_transfer* x = parkedIntr_.front();
      parkedIntr_.erase(parkedIntr_.begin());
      stalls_--;
      l.unlock();
      complete(x, LIBUSB_TRANSFER_STALL, 0);
      l.lock();
      continue;
    }
    if (!reports_.empty() && !parkedIntr_.empty()) {
      libusb_transfer* x = parkedIntr_.front();
      parkedIntr_.erase(parkedIntr_.begin());
      auto r = reports_.front();
      reports_.pop_front();
      // A report longer than the buffer is cut and the rest is lost: of 10 bytes, a transfer of
      // length 8 gets 8.
      int n = std::min<int>(int(r.size()), x->length);
      memcpy(x->buffer, r.data(), size_t(n));
      l.unlock();
      complete(x, LIBUSB_TRANSFER_COMPLETED, n);
      l.lock();
      continue;
    }
    if (!hold_ && !parkedBulk_.empty()) {
      // Goes through handle() again instead of completing here, so the reply reflects the present
      // state, such as mass storage data that became pending meanwhile.
      q_.push_front(parkedBulk_.front());
      parkedBulk_.erase(parkedBulk_.begin());
    }
    if (!holdOut_ && !parkedOut_.empty()) {
      q_.push_front(parkedOut_.front());
      parkedOut_.erase(parkedOut_.begin());
    }
    // The wait also ends at the deadline of a transfer that cancel() has since taken out, which
    // leaves nothing to do.
    if (q_.empty()) continue;
    libusb_transfer* x = q_.front();
    q_.pop_front();
    handle(x);  // releases and re-takes m_ around a completion
  }
}

void SoftUsb::handle(libusb_transfer* x) {
  // m_ is held on entry and on return.
  std::unique_lock<std::mutex> l(m_, std::adopt_lock);
  libusb_transfer_status st = LIBUSB_TRANSFER_COMPLETED;
  int actual = 0;
  if (x->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
    controls_++;
    uint8_t* s = x->buffer;
    lastSetup_.assign(s, s + 8);
    // Both fields are low byte first, and the high byte of wValue is the descriptor type. Bytes 00
    // 02 give 0x0200, the configuration; with wLength 9, only its first 9 bytes are returned.
    uint16_t wValue = uint16_t(s[2] | (s[3] << 8));
    uint16_t wLength = uint16_t(s[6] | (s[7] << 8));
    if (s[0] == 0x80 && s[1] == 6) {
      std::vector<uint8_t> d;
      if ((wValue >> 8) == 1) d = deviceDescriptor(kind_);
      if ((wValue >> 8) == 2) d = configDescriptor(kind_);
      if (d.empty()) {
        st = LIBUSB_TRANSFER_STALL;
      } else {
        actual = std::min<int>(int(d.size()), wLength);
        memcpy(s + 8, d.data(), size_t(actual));
      }
    } else if (s[0] == 0xC0 && s[1] == 0xEE) {
      st = LIBUSB_TRANSFER_STALL;  // a vendor request the device refuses
    } else {
      // Other requests succeed: an IN request returns no data, an OUT request reports all of
      // wLength as taken.
      actual = (s[0] & 0x80) ? 0 : wLength;
    }
  } else if (x->type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) {
    isoSubmitted_++;
    iso_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(2), x});
    l.release();
    return;
  } else if (x->type == LIBUSB_TRANSFER_TYPE_INTERRUPT && (x->endpoint & 0x80)) {
    // Parked even if a report is already waiting; the next pass of run() pairs the two.
    parkedIntr_.push_back(x);
    l.release();
    return;
  } else if (x->type == LIBUSB_TRANSFER_TYPE_BULK && (x->endpoint & 0x80)) {
    // Pending data and status are tested before hold_, so a hold does not stop them for a newly
    // handled transfer. Data goes first: 1024 pending bytes read 512 at a time take two transfers,
    // and the third gets the status.
    if (kind_ == MassStorage && (!msdPending_.empty() || msdStatus_)) {
      if (!msdPending_.empty()) {
        actual = std::min<int>(x->length, int(msdPending_.size()));
        memcpy(x->buffer, msdPending_.data(), size_t(actual));
        msdPending_.erase(msdPending_.begin(), msdPending_.begin() + actual);
      } else {
        uint8_t csw[13] = {'U', 'S', 'B', 'S'};
        actual = std::min(x->length, 13);
        memcpy(x->buffer, csw, size_t(actual));
        msdStatus_ = false;
      }
    } else if (hold_) {
      parkedBulk_.push_back(x);
      l.release();
      return;
    } else {
      actual = x->length;
      // A pattern that depends on the offset (1, 8, 15 and so on) lets a reader notice shifted
      // data.
      for (int i = 0; i < actual; ++i) x->buffer[i] = uint8_t(i * 7 + 1);
    }
  } else {  // OUT
    if (holdOut_) {
      parkedOut_.push_back(x);
      l.release();
      return;
    }
    // A failing status does not stop the data from being recorded or the full length from being
    // reported.
    st = outStatus_;
    // Kept for the tests' checks; a benchmark's stream is not hoarded.
    if (bulkOut_.size() < (1u << 20)) bulkOut_.insert(bulkOut_.end(), x->buffer, x->buffer + x->length);
    actual = x->length;
    if (kind_ == MassStorage && x->length == 31 && memcmp(x->buffer, "USBC", 4) == 0) {
      // The length is low byte first: 00 02 00 00 is 512. The top byte is widened before the shift
      // to keep it out of the sign bit.
      uint32_t dlen = x->buffer[8] | (x->buffer[9] << 8) | (x->buffer[10] << 16) | (uint32_t(x->buffer[11]) << 24);
      if (x->buffer[12] & 0x80) {
        msdReads_++;
        msdPending_.resize(dlen);
        for (uint32_t i = 0; i < dlen; ++i) msdPending_[i] = uint8_t(i ^ 0x5A);
      }
      // Set for both directions, since a write also ends with a status. With a zero length it is
      // the next bulk IN reply.
      msdStatus_ = true;
    }
  }
  l.unlock();
  complete(x, st, actual);
  l.lock();
  l.release();
}
