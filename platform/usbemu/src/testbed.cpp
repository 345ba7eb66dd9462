// umockdev glue and the usbfs side of the emulated devices.
//
// How the pieces fit:
// - umockdev runs the ioctl handlers on a thread of its own while the
//   libusb caller is blocked in ioctl(); the handler reads and writes the
//   caller's memory only during that ioctl. A URB is therefore copied in at
//   SUBMITURB and its results are written back at the REAPURB(NDELAY) that
//   hands it back.
// - The device node is a FIFO owned by the device. libusb polls usbfs
//   nodes for POLLOUT; the FIFO is kept full (not writable) while no URB is
//   reapable and emptied while one is, so poll() blocks as on real usbfs.
#include "usbemu/usbemu.h"

#include <umockdev.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace usbemu {

using Clock = std::chrono::steady_clock;

// One submitted transfer. ioctl_submit creates it and it sits in pending_ until the model has an
// answer, then in completed_ until ioctl_reap hands it back or its client goes away. It is in one
// of the two lists at a time, so finish_locked must go together with removal from pending_.
struct Urb {
  // Borrowed pointer that tells whose URB this is. The reference is held through clients_, and
  // drop_client_locked removes the client's URBs before it gives that reference up.
  UMockdevIoctlClient* client = nullptr;
  uint64_t addr = 0;  // the caller's usbdevfs_urb
  uint8_t type = 0;
  uint8_t ep = 0;
  int length = 0;
  // Zero or a negative errno, as usbfs reports it: -EPIPE for a stall, -ENOENT for a discarded
  // URB, -ENODEV after an unplug.
  int status = 0;
  int actual = 0;
  std::vector<uint8_t> out;     // setup + OUT data as submitted
  std::vector<uint8_t> in;      // IN data to write back
  size_t in_offset = 0;         // 8 for control (after the setup stage)
  std::vector<int> iso_len;     // isochronous packets: lengths as seen at submit
  std::vector<std::vector<uint8_t>> iso_data;  // the model's data per packet
  // Earliest moment at which the URB may be reaped. Until then it counts as still being at the
  // device, and ioctl_discard can still cancel it.
  Clock::time_point due{};
};

namespace {

// Follows the pointer stored at offset off of d and fetches len bytes of the caller's memory
// behind it. The result is a new reference that the caller must unref; null means the memory could
// not be reached, which the ioctl methods turn into EFAULT.
UMockdevIoctlData* resolve(UMockdevIoctlData* d, size_t off, size_t len) {
  GError* err = nullptr;
  UMockdevIoctlData* r = umockdev_ioctl_data_resolve(d, off, len, &err);
  if (!r && err) g_error_free(err);
  return r;
}

// Copies the ioctl's argument struct into out. With child given, the resolved block is handed over
// too, for following pointers inside the struct or writing back to it, and the caller must then
// unref it. On failure child is left untouched.
template <class T>
bool read_arg(UMockdevIoctlData* arg, T& out, UMockdevIoctlData** child = nullptr) {
  UMockdevIoctlData* d = resolve(arg, 0, sizeof(T));
  if (!d) return false;
  memcpy(&out, d->data, sizeof(T));
  if (child)
    *child = d;
  else
    g_object_unref(d);
  return true;
}

void complete(UMockdevIoctlClient* c, long res, int err) {
  umockdev_ioctl_client_complete(c, res, err);
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

// Static trampolines for the GObject signals.
struct Core {
  static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self) {
    static_cast<Device*>(self)->handle_ioctl(c);
    // TRUE tells umockdev that the request is dealt with, so it does no handling of its own.
    // handle_ioctl has completed the client on each of its paths by then.
    return TRUE;
  }
  static void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self) {
    auto* d = static_cast<Device*>(self);
    std::lock_guard<std::mutex> g(d->mu_);
    d->add_client_locked(c);
  }
  static void on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer self) {
    static_cast<Device*>(self)->client_gone(c);
  }
};

// Device ---------------------------------------------------------------

Device::Device(std::vector<uint8_t> descriptors, std::vector<std::string> strings,
               std::vector<std::string> drivers)
    : desc_(std::move(descriptors)), strings_(std::move(strings)) {
  // The 18 bytes are the standard size of a device descriptor. Fixed offsets such as desc_[8] in
  // vid() and dd[17] in plug_device rely on this check and make none of their own.
  if (desc_.size() < 18 || desc_[1] != 1) throw std::invalid_argument("no device descriptor");
  int n = 0;
  std::vector<uint8_t> cfg = config_blob(0);
  // Byte 4 of a configuration descriptor is the interface count and byte 5 the configuration's
  // value. With no valid configuration the device has no interfaces and config_ keeps its initial
  // value.
  if (cfg.size() >= 9) n = cfg[4];
  ifaces_.resize(n);
  for (int i = 0; i < n; ++i) {
    // The driver names go to the interfaces by position. Interfaces beyond the list start with no
    // driver bound, and surplus names are ignored. original keeps the name so that
    // USBDEVFS_CONNECT can bind it again after a detach has cleared bound.
    if (i < int(drivers.size())) ifaces_[i].bound = ifaces_[i].original = drivers[i];
  }
  if (cfg.size() >= 9) config_ = cfg[5];
}

Device::~Device() {
  std::lock_guard<std::mutex> g(mu_);
  for (auto* c : clients_) g_object_unref(c);
  clients_.clear();
  if (handler_) g_object_unref(handler_);
  if (fifo_fd_ >= 0) close(fifo_fd_);
}

// Offsets 8 and 10 hold idVendor and idProduct, low byte first: the bytes b4 04 read as 0x04b4.
uint16_t Device::vid() const { return le16(&desc_[8]); }
uint16_t Device::pid() const { return le16(&desc_[10]); }

// Depends on bus_ and addr_, which plug_device sets before it asks for the node. Bus 1, address 5
// gives /dev/bus/usb/001/005.
std::string Device::devnode() const {
  char b[64];
  snprintf(b, sizeof b, "/dev/bus/usb/%03d/%03d", bus_, addr_);
  return b;
}

// Returns a copy of the configuration at a zero-based position, which is not the same as its
// configuration value. The blocks follow the device descriptor back to back, each stating its
// total length: with an 18-byte device descriptor and a first total of 32, index 0 is bytes 18 to
// 49 and index 1 starts at 50. An empty result means there is no such index, and callers loop
// until they see it.
std::vector<uint8_t> Device::config_blob(int index) const {
  size_t p = desc_[0];
  int i = 0;
  while (p + 4 <= desc_.size()) {
    size_t total = le16(&desc_[p + 2]);
    // A wrong type, a total shorter than the 9-byte header or a block running past the end stops
    // the walk. A non-empty result therefore has at least 9 bytes, so callers may read c[4] and
    // c[5] unchecked.
    if (desc_[p + 1] != 2 || total < 9 || p + total > desc_.size()) break;
    if (i == index) return {desc_.begin() + p, desc_.begin() + p + total};
    p += total;
    ++i;
  }
  return {};
}

// Finds the active configuration by its value, then walks its descriptors by their length bytes,
// looking for an interface descriptor (type 4) with this number and alternate setting.
bool Device::has_alt(int ifnum, int alt) const {
  for (int ci = 0;; ++ci) {
    std::vector<uint8_t> c = config_blob(ci);
    if (c.empty()) return false;
    if (c[5] != config_) continue;
    // The minimum length of 2 also guarantees progress: a zero length byte would otherwise keep p
    // in place for good.
    for (size_t p = 0; p + 2 <= c.size() && c[p] >= 2; p += c[p])
      if (c[p + 1] == 4 && p + 4 <= c.size() && c[p + 2] == ifnum && c[p + 3] == alt) return true;
    return false;
  }
}

int Device::iface_count_locked() const { return int(ifaces_.size()); }

// Later transfers on the endpoint see the flag when they are submitted or served. For URBs already
// waiting, setting the stall has to end them here, since nothing else may come along to look at
// them again.
void Device::set_stall(uint8_t ep, bool stalled) {
  std::lock_guard<std::mutex> g(mu_);
  halted_[ep] = stalled;
  if (stalled) {
    // Pending IN URBs on a halted endpoint end with a stall.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if ((*it)->ep == ep) {
        auto u = *it;
        it = pending_.erase(it);
        finish_locked(u, -EPIPE);
      } else {
        ++it;
      }
    }
    update_ready_locked();
  }
}

// Applies to URBs that finish from now on. Those already in completed_ keep the due time they were
// given.
void Device::set_delay(uint8_t ep, std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> g(mu_);
  delay_[ep] = d;
}

// Retries the whole pending list, whatever endpoint is named. It takes mu_, so a model must not
// call it from hooks such as data_in or control, which run with mu_ already held.
void Device::in_ready(uint8_t) {
  {
    std::lock_guard<std::mutex> g(mu_);
    serve_pending_locked();
    update_ready_locked();
  }
  // Called after mu_ is released: wake_clock takes the clock's mutex, and this file never holds a
  // device mutex and the clock's mutex together. New delayed completions may need an earlier
  // wake-up than the clock thread has planned.
  if (bed_) bed_->wake_clock();
}

int Device::num_interfaces() const {
  std::lock_guard<std::mutex> g(mu_);
  return int(ifaces_.size());
}
bool Device::claimed(int i) const {
  std::lock_guard<std::mutex> g(mu_);
  // Clients that have closed their node are dropped first, so that a claim of theirs no longer
  // counts even if no ioctl has arrived since.
  const_cast<Device*>(this)->prune_clients_locked();
  return i >= 0 && i < int(ifaces_.size()) && ifaces_[i].owner != nullptr;
}
std::string Device::driver(int i) const {
  std::lock_guard<std::mutex> g(mu_);
  const_cast<Device*>(this)->prune_clients_locked();
  if (i < 0 || i >= int(ifaces_.size())) return "";
  return ifaces_[i].owner ? "usbfs" : ifaces_[i].bound;
}
int Device::detach_count() const {
  std::lock_guard<std::mutex> g(mu_);
  return detaches_;
}
int Device::attach_count() const {
  std::lock_guard<std::mutex> g(mu_);
  return attaches_;
}
int Device::open_count() const {
  std::lock_guard<std::mutex> g(mu_);
  const_cast<Device*>(this)->prune_clients_locked();
  int n = 0;
  for (auto* c : clients_) n += umockdev_ioctl_client_get_connected(c) ? 1 : 0;
  return n;
}
int Device::urbs_submitted() const {
  std::lock_guard<std::mutex> g(mu_);
  return submitted_;
}
// Counts completed URBs that have not been reaped yet as well as those still waiting for data.
int Device::urbs_in_flight() const {
  std::lock_guard<std::mutex> g(mu_);
  const_cast<Device*>(this)->prune_clients_locked();
  return int(pending_.size() + completed_.size());
}
int Device::configuration() const {
  std::lock_guard<std::mutex> g(mu_);
  return config_;
}
int Device::alt_setting(int i) const {
  std::lock_guard<std::mutex> g(mu_);
  return i >= 0 && i < int(ifaces_.size()) ? ifaces_[i].alt : -1;
}
// Same answer as alt_setting without taking the mutex, for code that already holds mu_, such as a
// model inside one of its hooks.
int Device::alt_setting_locked(int i) const {
  return i >= 0 && i < int(ifaces_.size()) ? ifaces_[i].alt : -1;
}
bool Device::plugged() const {
  std::lock_guard<std::mutex> g(mu_);
  return plugged_;
}

// Defaults for a model that overrides nothing: control requests and OUT data stall. The hooks from
// here to claim_refused are called with mu_ held, so an override must not call the methods that
// lock it.
Reply Device::control(const Setup&, const std::vector<uint8_t>&) { return Reply::stalled(); }
Reply Device::data_out(uint8_t, const std::vector<uint8_t>&) { return Reply::stalled(); }
// No value means "nothing yet" and leaves the URB pending until a later retry. A Reply with empty
// data is different: it completes the URB with zero bytes.
std::optional<Reply> Device::data_in(uint8_t, size_t) { return std::nullopt; }
std::optional<std::vector<std::vector<uint8_t>>> Device::iso_in(uint8_t, const std::vector<int>&) {
  return std::nullopt;
}
void Device::interface_changed(int, int) {}
void Device::configuration_changed(int) {}
bool Device::claim_refused(int) const { return false; }

// Answers the standard requests the emulation knows from its own state. handled is set to false
// for class and vendor requests and for anything not covered here, and answer_control then asks
// the model's control().
Reply Device::standard_control(const Setup& s, const std::vector<uint8_t>&, bool& handled) {
  handled = true;
  if (s.type() != 0) {
    handled = false;
    return {};
  }
  switch (s.bRequest) {
    case 0x00:  // GET_STATUS
      return Reply::ok({0, 0});
    case 0x01:  // CLEAR_FEATURE
      // Recipient 2 is an endpoint and feature 0 is its halt. wIndex carries the endpoint address
      // with the direction bit, so 0x81 and 0x01 are halted separately.
      if (s.recipient() == 2 && s.wValue == 0) halted_[uint8_t(s.wIndex)] = false;
      return Reply::ok();
    case 0x03:  // SET_FEATURE
      if (s.recipient() == 2 && s.wValue == 0) halted_[uint8_t(s.wIndex)] = true;
      return Reply::ok();
    case 0x05:  // SET_ADDRESS
      return Reply::ok();
    case 0x06: {  // GET_DESCRIPTOR
      uint8_t type = s.wValue >> 8, index = s.wValue & 0xff;
      if (s.recipient() != 0) break;  // class descriptors (HID report, ...) go to the model
      if (type == 1) return Reply::ok({desc_.begin(), desc_.begin() + desc_[0]});
      if (type == 2) {
        std::vector<uint8_t> c = config_blob(index);
        if (c.empty()) return Reply::stalled();
        return Reply::ok(c);
      }
      if (type == 3) {
        // String index 0 is the list of languages; the only entry is 0x0409, US English. Real
        // strings therefore start at index 1, which is strings_[0].
        if (index == 0) return Reply::ok({4, 3, 0x09, 0x04});
        if (index > strings_.size()) return Reply::stalled();
        const std::string& t = strings_[index - 1];
        // A string descriptor is a length byte, the type 3 and UTF-16LE text. Each char is widened
        // with a zero high byte, so "AB" becomes 6, 3, 'A', 0, 'B', 0.
        std::vector<uint8_t> d{uint8_t(2 + 2 * t.size()), 3};
        for (char ch : t) {
          d.push_back(uint8_t(ch));
          d.push_back(0);
        }
        return Reply::ok(d);
      }
      return Reply::stalled();
    }
    case 0x08:  // GET_CONFIGURATION
      return Reply::ok({uint8_t(config_)});
    case 0x09:  // SET_CONFIGURATION
      config_ = s.wValue & 0xff;
      configuration_changed(config_);
      return Reply::ok();
    case 0x0a:  // GET_INTERFACE
      if (s.wIndex < ifaces_.size()) return Reply::ok({uint8_t(ifaces_[s.wIndex].alt)});
      return Reply::stalled();
    case 0x0b:  // SET_INTERFACE
      // The range test comes first because wIndex is used as an index into ifaces_. An alternate
      // setting missing from the active configuration stalls and leaves the old one in force.
      if (s.wIndex < ifaces_.size() && has_alt(s.wIndex, s.wValue)) {
        ifaces_[s.wIndex].alt = s.wValue;
        interface_changed(s.wIndex, s.wValue);
        return Reply::ok();
      }
      return Reply::stalled();
    default:
      break;
  }
  handled = false;
  return {};
}

// Moves a URB to the completed side and works out when it may be reaped: with a 20 ms delay on its
// endpoint, 20 ms from now. The caller removes it from pending_ and must call update_ready_locked
// afterwards, as the FIFO is not touched here. The pointer is taken by value so the URB outlives
// its entry in pending_.
void Device::finish_locked(std::shared_ptr<Urb> u, int status) {
  u->status = status;
  auto it = delay_.find(u->ep);
  u->due = Clock::now();
  if (it != delay_.end()) u->due += it->second;
  completed_.push_back(std::move(u));
}

// Looks at the URBs of all clients, because the device has a single FIFO that they all poll.
bool Device::has_due_locked(Clock::time_point now) const {
  for (auto& u : completed_)
    if (u->due <= now) return true;
  return false;
}

std::optional<Clock::time_point> Device::next_due_locked() const {
  std::optional<Clock::time_point> t;
  for (auto& u : completed_)
    if (!t || u->due < *t) t = u->due;
  return t;
}

// Brings the FIFO in line with completed_. Taking the one byte out makes the node writable, which
// poll() reports as POLLOUT; putting it back makes poll() wait. Call it after each change to
// completed_.
void Device::update_ready_locked() {
  if (fifo_fd_ < 0) return;
  bool ready = has_due_locked(Clock::now());
  // The pipe holds either one byte or none. Acting only on a change keeps it so, and fifo_ready_
  // follows only when the read or write went through, so a failed one is tried again at the next
  // call.
  if (ready == fifo_ready_) return;
  char b = 0;
  if (ready) {
    if (read(fifo_fd_, &b, 1) == 1) fifo_ready_ = true;
  } else {
    if (write(fifo_fd_, &b, 1) == 1) fifo_ready_ = false;
  }
}

// Offers each waiting URB to the model in order of submission, so the oldest on an endpoint gets
// data first. URBs without an answer keep their place. The loop holds an iterator into pending_
// across the hooks, which must therefore not change that list.
void Device::serve_pending_locked() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    auto u = *it;
    if (u->type == USBDEVFS_URB_TYPE_ISO) {
      std::optional<std::vector<std::vector<uint8_t>>> pk = iso_in(u->ep, u->iso_len);
      if (!pk) {
        ++it;
        continue;
      }
      it = pending_.erase(it);
      u->iso_data = std::move(*pk);
      // A model may return fewer packets than were asked for. The missing ones become empty, and
      // surplus ones are cut off.
      u->iso_data.resize(u->iso_len.size());
      finish_locked(u, 0);
      continue;
    }
    if (halted_[u->ep]) {
      it = pending_.erase(it);
      finish_locked(u, -EPIPE);
      continue;
    }
    std::optional<Reply> r = data_in(u->ep, size_t(u->length));
    if (!r) {
      ++it;
      continue;
    }
    it = pending_.erase(it);
    if (r->stall) {
      finish_locked(u, -EPIPE);
      continue;
    }
    // Data beyond the requested length is dropped, not kept for the next URB: a 100-byte reply to
    // a 64-byte URB delivers 64. A model that wants to keep the rest must limit its reply to the
    // size it is given.
    if (r->data.size() > size_t(u->length)) r->data.resize(u->length);
    u->in = std::move(r->data);
    u->actual = int(u->in.size());
    finish_locked(u, 0);
  }
}

// Ends all waiting URBs with -ENODEV but leaves completed_ alone, so results obtained before the
// unplug can still be reaped.
void Device::unplug_locked() {
  plugged_ = false;
  for (auto& u : pending_) finish_locked(u, -ENODEV);
  pending_.clear();
  update_ready_locked();
}

// Does nothing for a known client, as both the connect signal and each ioctl come through here.
// The reference keeps the pointer from being reused for another client while URBs and claims are
// compared against it.
void Device::add_client_locked(UMockdevIoctlClient* c) {
  if (std::find(clients_.begin(), clients_.end(), c) != clients_.end()) return;
  g_object_ref(c);
  clients_.push_back(c);
}

// umockdev does not always say when a client closed its node; a client
// found disconnected is dropped as usbfs drops a closed file.
void Device::prune_clients_locked() {
  // The disconnected clients are collected first because drop_client_locked erases from clients_,
  // which would break the loop over it.
  std::vector<UMockdevIoctlClient*> gone;
  for (auto* c : clients_)
    if (!umockdev_ioctl_client_get_connected(c)) gone.push_back(c);
  for (auto* c : gone) drop_client_locked(c);
}

void Device::client_gone(UMockdevIoctlClient* c) {
  std::lock_guard<std::mutex> g(mu_);
  drop_client_locked(c);
}

void Device::drop_client_locked(UMockdevIoctlClient* c) {
  auto pos = std::find(clients_.begin(), clients_.end(), c);
  // The vanish signal and the pruning can both report the same client. The second report stops
  // here, so the reference is given up only once.
  if (pos == clients_.end()) return;
  clients_.erase(pos);
  // usbfs drops the client's URBs and claims when its file is closed.
  auto mine = [c](const std::shared_ptr<Urb>& u) { return u->client == c; };
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), mine), pending_.end());
  completed_.erase(std::remove_if(completed_.begin(), completed_.end(), mine), completed_.end());
  // The claims end, but no driver is bound again. That takes an explicit USBDEVFS_CONNECT.
  for (auto& i : ifaces_)
    if (i.owner == c) i.owner = nullptr;
  update_ready_locked();
  // Comes last, since c is still compared with URBs and interface owners above.
  g_object_unref(c);
}

// Entry point for all ioctls on the node, running with mu_ held. Each request must be completed
// exactly once: a helper returns true when it has done so, and false when the caller's memory
// could not be reached, in which case EFAULT is sent at the end. A helper must not complete the
// client and then return false.
void Device::handle_ioctl(UMockdevIoctlClient* c) {
  const unsigned long req = umockdev_ioctl_client_get_request(c);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
  std::unique_lock<std::mutex> g(mu_);
  prune_clients_locked();
  add_client_locked(c);

  // After an unplug the caller can still collect or cancel its URBs and release interfaces, which
  // lets it shut down in an orderly way. Other requests fail with ENODEV.
  if (!plugged_ && req != USBDEVFS_REAPURBNDELAY && req != USBDEVFS_REAPURB &&
      req != USBDEVFS_DISCARDURB && req != USBDEVFS_RELEASEINTERFACE) {
    complete(c, -1, ENODEV);
    return;
  }

  bool answered = false;
  switch (req) {
    case USBDEVFS_GET_CAPABILITIES:
    case USBDEVFS_GET_SPEED:
      answered = ioctl_info(c, req, arg);
      break;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
      answered = ioctl_claim(c, req, arg);
      break;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      answered = ioctl_driver(c, req, arg);
      break;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
      answered = ioctl_config(c, req, arg);
      break;
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
      answered = ioctl_halt(c, req, arg);
      break;
    case USBDEVFS_CONTROL:
      answered = ioctl_control(c, arg);
      break;
    case USBDEVFS_SUBMITURB:
      // The lock is passed along so that ioctl_submit can release it before waking the clock
      // thread.
      answered = ioctl_submit(c, arg, g);
      break;
    case USBDEVFS_DISCARDURB:
      answered = ioctl_discard(c, arg);
      break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      answered = ioctl_reap(c, arg);
      break;
    default:
      complete(c, -1, ENOTTY);
      return;
  }
  if (!answered) complete(c, -1, EFAULT);
}

bool Device::ioctl_info(UMockdevIoctlClient* c, unsigned long req, UMockdevIoctlData* arg) {
  if (req == USBDEVFS_GET_SPEED) {
    complete(c, 3, 0);  // USB_SPEED_HIGH
    return true;
  }
  UMockdevIoctlData* d = resolve(arg, 0, 4);
  if (!d) return false;
  uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
  umockdev_ioctl_data_update(d, 0, reinterpret_cast<guint8*>(&caps), 4);
  g_object_unref(d);
  complete(c, 0, 0);
  return true;
}

// An interface has at most one owner, and it is either claimed through usbfs or bound to a driver,
// not both. USBDEVFS_DISCONNECT_CLAIM removes the driver and claims in one step, while a plain
// claim fails as long as a driver is bound.
bool Device::ioctl_claim(UMockdevIoctlClient* c, unsigned long req, UMockdevIoctlData* arg) {
  if (req == USBDEVFS_DISCONNECT_CLAIM) {
    usbdevfs_disconnect_claim dc{};
    if (!read_arg(arg, dc)) return false;
    if (dc.interface >= ifaces_.size()) {
      complete(c, -1, EINVAL);
      return true;
    }
    Iface& i = ifaces_[dc.interface];
    if (i.owner && i.owner != c) {
      complete(c, -1, EBUSY);
      return true;
    }
    // Only a driver that was really bound counts as a detach, so repeating the request does not
    // raise detach_count().
    if (!i.bound.empty()) {
      i.bound.clear();
      ++detaches_;
    }
    i.owner = c;
    complete(c, 0, 0);
    return true;
  }
  unsigned int n = 0;
  if (!read_arg(arg, n)) return false;
  if (n >= ifaces_.size()) {
    complete(c, -1, req == USBDEVFS_CLAIMINTERFACE ? ENOENT : EINVAL);
    return true;
  }
  Iface& i = ifaces_[n];
  if (req == USBDEVFS_CLAIMINTERFACE) {
    // Claiming an interface again from the same client succeeds without a change. The model's
    // claim_refused() is asked only when the interface is otherwise free.
    if (i.owner == c) {
      complete(c, 0, 0);
    } else if (i.owner || !i.bound.empty() || claim_refused(int(n))) {
      complete(c, -1, EBUSY);
    } else {
      i.owner = c;
      complete(c, 0, 0);
    }
  } else {
    if (i.owner != c) {
      complete(c, -1, EINVAL);
    } else {
      i.owner = nullptr;
      complete(c, 0, 0);
    }
  }
  return true;
}

bool Device::ioctl_driver(UMockdevIoctlClient* c, unsigned long req, UMockdevIoctlData* arg) {
  if (req == USBDEVFS_GETDRIVER) {
    usbdevfs_getdriver gd{};
    UMockdevIoctlData* d = nullptr;
    if (!read_arg(arg, gd, &d)) return false;
    if (gd.interface >= ifaces_.size()) {
      g_object_unref(d);
      complete(c, -1, EINVAL);
      return true;
    }
    const Iface& i = ifaces_[gd.interface];
    // A claimed interface reports "usbfs" as its driver. With neither a claim nor a driver the
    // answer is ENODATA, which libusb takes to mean that no kernel driver is active.
    std::string name = i.owner ? "usbfs" : i.bound;
    if (name.empty()) {
      g_object_unref(d);
      complete(c, -1, ENODATA);
      return true;
    }
    // The whole field is written back to the caller, so it is cleared first to leave no old bytes
    // after the name. snprintf cuts a name that is too long and keeps the terminator.
    memset(gd.driver, 0, sizeof gd.driver);
    snprintf(gd.driver, sizeof gd.driver, "%s", name.c_str());
    umockdev_ioctl_data_update(d, offsetof(usbdevfs_getdriver, driver),
                               reinterpret_cast<guint8*>(gd.driver), sizeof gd.driver);
    g_object_unref(d);
    complete(c, 0, 0);
    return true;
  }
  usbdevfs_ioctl io{};
  if (!read_arg(arg, io)) return false;
  if (io.ifno < 0 || io.ifno >= int(ifaces_.size())) {
    complete(c, -1, EINVAL);
    return true;
  }
  Iface& i = ifaces_[io.ifno];
  if (unsigned(io.ioctl_code) == USBDEVFS_DISCONNECT) {
    if (i.bound.empty()) {
      complete(c, -1, ENODATA);
      return true;
    }
    i.bound.clear();
    ++detaches_;
    complete(c, 0, 0);
    return true;
  }
  if (unsigned(io.ioctl_code) == USBDEVFS_CONNECT) {
    // Binding probes the drivers: nothing binds while usbfs holds the
    // interface; the result is 1 when a driver was bound.
    if (i.owner || !i.bound.empty() || i.original.empty()) {
      complete(c, 0, 0);
      return true;
    }
    i.bound = i.original;
    ++attaches_;
    complete(c, 1, 0);
    return true;
  }
  complete(c, -1, ENOTTY);
  return true;
}

bool Device::ioctl_config(UMockdevIoctlClient* c, unsigned long req, UMockdevIoctlData* arg) {
  if (req == USBDEVFS_SETINTERFACE) {
    usbdevfs_setinterface si{};
    if (!read_arg(arg, si)) return false;
    // The range check must come before the assignment to ifaces_ below. A setting that the active
    // configuration does not describe is refused before anything changes.
    if (si.interface >= ifaces_.size() || !has_alt(int(si.interface), int(si.altsetting))) {
      complete(c, -1, EINVAL);
      return true;
    }
    ifaces_[si.interface].alt = int(si.altsetting);
    interface_changed(int(si.interface), int(si.altsetting));
    // The new setting may let the model answer URBs that were already waiting, so they are offered
    // again.
    serve_pending_locked();
    update_ready_locked();
    complete(c, 0, 0);
    return true;
  }
  int v = 0;
  if (!read_arg(arg, v)) return false;
  bool known = false;
  for (int ci = 0;; ++ci) {
    std::vector<uint8_t> cfg = config_blob(ci);
    if (cfg.empty()) break;
    if (cfg[5] == v) known = true;
  }
  // 0 and -1 both mean "unconfigured" and are accepted without a matching descriptor; config_
  // becomes 0 for either.
  if (!known && v != 0 && v != -1) {
    complete(c, -1, EINVAL);
    return true;
  }
  // All interfaces are checked before any is changed, so a refusal leaves claims and settings as
  // they were. The caller's own claims do not block the change, but they are lost with it.
  for (auto& i : ifaces_)
    if (!i.bound.empty() || (i.owner && i.owner != c)) {
      complete(c, -1, EBUSY);
      return true;
    }
  config_ = v < 0 ? 0 : v;
  for (auto& i : ifaces_) {
    i.owner = nullptr;
    i.alt = 0;
  }
  char val[16];
  snprintf(val, sizeof val, "%d\n", config_);
  // Keeps the sysfs attribute in step with config_, for callers that read the active configuration
  // there instead of asking the device.
  umockdev_testbed_set_attribute(bed_->umockdev(), syspath_.c_str(), "bConfigurationValue", val);
  configuration_changed(config_);
  complete(c, 0, 0);
  return true;
}

bool Device::ioctl_halt(UMockdevIoctlClient* c, unsigned long req, UMockdevIoctlData* arg) {
  // A reset clears the halt of every endpoint. Claims, alternate settings and waiting URBs stay as
  // they are.
  if (req == USBDEVFS_RESET) {
    for (auto& h : halted_) h.second = false;
    complete(c, 0, 0);
    return true;
  }
  unsigned int ep = 0;
  if (!read_arg(arg, ep)) return false;
  halted_[uint8_t(ep)] = false;
  complete(c, 0, 0);
  return true;
}

// Common path for the synchronous ioctl and for control URBs: the built-in answers first, then the
// model.
Reply Device::answer_control(const Setup& s, const std::vector<uint8_t>& out) {
  bool handled = false;
  Reply r = standard_control(s, out, handled);
  if (!handled) r = control(s, out);
  // A halt on endpoint 0 lasts for one request, because a control endpoint has to accept the next
  // setup packet. The request has been processed by now, so state it changed stays changed and
  // only the reply is replaced by a stall.
  if (halted_[0]) {
    halted_[0] = false;
    r = Reply::stalled();
  }
  return r;
}

bool Device::ioctl_control(UMockdevIoctlClient* c, UMockdevIoctlData* arg) {
  usbdevfs_ctrltransfer ct{};
  UMockdevIoctlData* d = nullptr;
  if (!read_arg(arg, ct, &d)) return false;
  Setup s{ct.bRequestType, ct.bRequest, ct.wValue, ct.wIndex, ct.wLength};
  std::vector<uint8_t> out;
  UMockdevIoctlData* buf = nullptr;
  // With wLength 0 there is no data stage and buf stays null. An IN reply is then cut to zero
  // bytes below, so the write to buf is skipped.
  if (ct.wLength) {
    buf = resolve(d, offsetof(usbdevfs_ctrltransfer, data), ct.wLength);
    if (!buf) {
      g_object_unref(d);
      return false;
    }
    if (!s.in()) out.assign(buf->data, buf->data + ct.wLength);
  }
  Reply r = answer_control(s, out);
  // Success returns the number of bytes transferred: for IN what the model supplied, at most
  // wLength, and for OUT the full wLength. A stall is reported as -1 with EPIPE.
  long res = -1;
  int err = EPIPE;
  if (!r.stall) {
    if (s.in()) {
      if (r.data.size() > ct.wLength) r.data.resize(ct.wLength);
      if (!r.data.empty()) umockdev_ioctl_data_update(buf, 0, r.data.data(), int(r.data.size()));
      res = long(r.data.size());
    } else {
      res = ct.wLength;
    }
    err = 0;
  }
  if (buf) g_object_unref(buf);
  g_object_unref(d);
  complete(c, res, err);
  return true;
}

// Checks and copies the caller's URB, then starts it. Control and OUT transfers get their result
// right away; IN and isochronous ones wait in pending_. A stall is not an error of this ioctl: the
// submit succeeds and the stall shows in the URB's status at the reap.
bool Device::ioctl_submit(UMockdevIoctlClient* c, UMockdevIoctlData* arg, std::unique_lock<std::mutex>& g) {
  usbdevfs_urb hdr{};
  UMockdevIoctlData* d = nullptr;
  if (!read_arg(arg, hdr, &d)) return false;
  auto u = std::make_shared<Urb>();
  u->client = c;
  // The caller's address is the URB's identity: DISCARDURB names it by this value, and the reap
  // returns it.
  u->addr = d->client_addr;
  u->type = hdr.type;
  u->ep = hdr.endpoint;
  u->length = hdr.buffer_length;
  bool is_in = (hdr.endpoint & 0x80) != 0;
  // These limits are relied on further down: a negative length would become huge as size_t,
  // run_control_urb_locked reads 8 setup bytes unchecked, and the packet count is a divisor.
  if (hdr.buffer_length < 0 || (hdr.type == USBDEVFS_URB_TYPE_CONTROL && hdr.buffer_length < 8) ||
      (hdr.type == USBDEVFS_URB_TYPE_ISO &&
       (hdr.number_of_packets <= 0 || hdr.number_of_packets > 128 || hdr.buffer_length <= 0))) {
    g_object_unref(d);
    complete(c, -1, EINVAL);
    return true;
  }
  // Only data going to the device is read here. A control URB needs its buffer in both directions,
  // since the setup packet is at its start; for other IN URBs just the length matters until the
  // reap.
  if (hdr.buffer_length > 0 && hdr.type != USBDEVFS_URB_TYPE_ISO &&
      (hdr.type == USBDEVFS_URB_TYPE_CONTROL || !is_in)) {
    UMockdevIoctlData* buf = resolve(d, offsetof(usbdevfs_urb, buffer), size_t(hdr.buffer_length));
    if (!buf) {
      g_object_unref(d);
      return false;
    }
    u->out.assign(buf->data, buf->data + hdr.buffer_length);
    g_object_unref(buf);
  }
  g_object_unref(d);
  ++submitted_;
  if (hdr.type == USBDEVFS_URB_TYPE_CONTROL) {
    run_control_urb_locked(u);
  } else if (hdr.type == USBDEVFS_URB_TYPE_ISO) {
    // The packet descriptors follow the URB, beyond the ioctl's size;
    // they can only be read once the URB itself is resolved afresh,
    // which is at the reap. Until then each packet counts as an equal
    // share of the buffer.
    const int n = hdr.number_of_packets;
    u->iso_len.assign(size_t(n), hdr.buffer_length / n);
    // The last packet takes the remainder so that the lengths add up to the buffer: 1000 bytes in
    // 3 packets give 333, 333 and 334.
    u->iso_len.back() += hdr.buffer_length % n;
    pending_.push_back(u);
    serve_pending_locked();
  } else if (halted_[u->ep]) {
    finish_locked(u, -EPIPE);
  } else if (is_in) {
    pending_.push_back(u);
    serve_pending_locked();
  } else {
    Reply r = data_out(u->ep, u->out);
    if (r.stall) {
      finish_locked(u, -EPIPE);
    } else {
      u->actual = u->length;
      finish_locked(u, 0);
    }
    serve_pending_locked();  // an OUT stage may make IN data available
  }
  update_ready_locked();
  complete(c, 0, 0);
  // mu_ is released before wake_clock takes the clock's mutex. The wake-up is needed because this
  // URB may have a due time earlier than the one the clock thread is sleeping towards.
  g.unlock();
  if (bed_) bed_->wake_clock();
  return true;
}

// A control URB is answered at once; its IN data goes after the setup stage.
void Device::run_control_urb_locked(const std::shared_ptr<Urb>& u) {
  const uint8_t* p = u->out.data();
  Setup s{p[0], p[1], le16(p + 2), le16(p + 4), le16(p + 6)};
  std::vector<uint8_t> out;
  // The OUT data is limited both by wLength and by what follows the setup packet in the buffer, so
  // a wLength larger than the buffer reads nothing past it.
  if (!s.in()) out.assign(u->out.begin() + 8, u->out.begin() + 8 + std::min<size_t>(s.wLength, u->out.size() - 8));
  Reply r = answer_control(s, out);
  u->in_offset = 8;
  if (r.stall) {
    finish_locked(u, -EPIPE);
  } else if (s.in()) {
    // With a 72-byte buffer and wLength 255 there is room for 64 bytes; an 18-byte reply gives an
    // actual length of 18. The 8 setup bytes are not counted.
    size_t room = std::min<size_t>(s.wLength, size_t(u->length - 8));
    if (r.data.size() > room) r.data.resize(room);
    u->in = std::move(r.data);
    u->actual = int(u->in.size());
    finish_locked(u, 0);
  } else {
    u->actual = int(out.size());
    finish_locked(u, 0);
  }
}

// Cancelling does not remove the URB: it becomes reapable with -ENOENT, and the caller still has
// to reap it. EINVAL tells the caller that the normal result is on its way or already taken.
bool Device::ioctl_discard(UMockdevIoctlClient* c, UMockdevIoctlData* arg) {
  // The argument is the caller's URB pointer, of the build's pointer size.
  uintptr_t urb = 0;
  if (arg && arg->data_len >= static_cast<gint>(sizeof urb)) memcpy(&urb, arg->data, sizeof urb);
  const uint64_t addr = urb;
  auto match = [&](const std::shared_ptr<Urb>& u) { return u->client == c && u->addr == addr; };
  auto it = std::find_if(pending_.begin(), pending_.end(), match);
  if (it != pending_.end()) {
    auto u = *it;
    pending_.erase(it);
    u->in.clear();
    u->actual = 0;
    finish_locked(u, -ENOENT);
    // Overrides the endpoint delay that finish_locked may have added, so a cancelled URB can be
    // reaped at once.
    u->due = Clock::now();
    update_ready_locked();
    complete(c, 0, 0);
    return true;
  }
  // A delayed completion is still at the device: it ends unlinked.
  const Clock::time_point now = Clock::now();
  auto late = std::find_if(completed_.begin(), completed_.end(),
                           [&](const std::shared_ptr<Urb>& u) { return match(u) && u->due > now; });
  if (late != completed_.end()) {
    auto u = *late;
    u->in.clear();
    u->iso_data.clear();
    u->actual = 0;
    u->status = -ENOENT;
    u->due = now;
    update_ready_locked();
    complete(c, 0, 0);
    return true;
  }
  // Already complete (or unknown): the kernel answers EINVAL.
  complete(c, -1, EINVAL);
  return true;
}

namespace {

// Packet i sits in the buffer after the lengths of the packets before it;
// each gets what the model had for it, cut to its length. The URB's IN data
// and total length are rebuilt from the packets.
void write_iso_packets(Urb& u, UMockdevIoctlData* ud) {
  const size_t iso_n = u.iso_len.size();
  // The packet descriptors lie directly behind the URB struct. The caller must have resolved a
  // block large enough for all of them, which ioctl_reap checks before it calls this.
  auto* pd = reinterpret_cast<usbdevfs_iso_packet_desc*>(ud->data + sizeof(usbdevfs_urb));
  u.in.clear();
  int32_t act = 0;
  size_t off = 0;
  for (size_t i = 0; i < iso_n; ++i) {
    size_t len = pd[i].length;
    // A packet that would run past the buffer is shortened: in a 1000-byte buffer with two packets
    // of 600, the second gets 400.
    if (off + len > size_t(u.length)) len = off < size_t(u.length) ? size_t(u.length) - off : 0;
    usbdevfs_iso_packet_desc d = pd[i];
    d.actual_length = 0;
    // Every packet carries the URB's own status. For a cancelled or failed URB that means the
    // error and a length of zero in each.
    d.status = unsigned(u.status);
    if (u.status == 0 && i < u.iso_data.size()) {
      size_t k = std::min(len, u.iso_data[i].size());
      // Gaps are filled with zeros so that each packet stays at its own offset. With two packets
      // of 192 bytes of which the first has only 100, the second still starts at 192; the zeros
      // from 100 to 191 are written to the caller's buffer, but the total counts 292.
      if (u.in.size() < off + k) u.in.resize(off + k, 0);
      std::copy(u.iso_data[i].begin(), u.iso_data[i].begin() + long(k), u.in.begin() + long(off));
      d.actual_length = unsigned(k);
      act += int32_t(k);
    }
    umockdev_ioctl_data_update(ud, sizeof(usbdevfs_urb) + i * sizeof d, reinterpret_cast<guint8*>(&d),
                               int(sizeof d));
    // Advances by the declared length, not by the bytes delivered, because that is where the
    // caller looks for the next packet.
    off += pd[i].length;
  }
  umockdev_ioctl_data_update(ud, offsetof(usbdevfs_urb, actual_length), reinterpret_cast<guint8*>(&act), 4);
}

}  // namespace

bool Device::ioctl_reap(UMockdevIoctlClient* c, UMockdevIoctlData* arg) {
  const Clock::time_point now = Clock::now();
  // Takes the first due URB of this client in order of completion. A delayed URB is passed over,
  // so one from another endpoint that finished later can be returned before it.
  auto it = std::find_if(completed_.begin(), completed_.end(),
                         [&](const std::shared_ptr<Urb>& u) { return u->client == c && u->due <= now; });
  if (it == completed_.end()) {
    // REAPURB would block; this emulation never blocks its handler.
    complete(c, -1, plugged_ ? EAGAIN : ENODEV);
    return true;
  }
  auto u = *it;
  UMockdevIoctlData* slot = resolve(arg, 0, sizeof(void*));
  if (!slot) return false;
  uintptr_t urb = uintptr_t(u->addr);
  // The slot is the caller's pointer variable. It must hold the URB's address before the next
  // resolve, which follows that pointer to reach the URB itself.
  umockdev_ioctl_data_update(slot, 0, reinterpret_cast<guint8*>(&urb), sizeof urb);
  const size_t iso_n = u->iso_len.size();
  // The block includes the packet descriptors, so their real lengths become readable here for an
  // isochronous URB.
  UMockdevIoctlData* ud = resolve(slot, 0, sizeof(usbdevfs_urb) + iso_n * sizeof(usbdevfs_iso_packet_desc));
  if (!ud) {
    g_object_unref(slot);
    return false;
  }
  // Removed only after both resolves have succeeded. If one fails, the caller gets EFAULT and the
  // URB can still be reaped.
  completed_.erase(it);
  int32_t st = u->status, act = u->actual;
  umockdev_ioctl_data_update(ud, offsetof(usbdevfs_urb, status), reinterpret_cast<guint8*>(&st), 4);
  umockdev_ioctl_data_update(ud, offsetof(usbdevfs_urb, actual_length), reinterpret_cast<guint8*>(&act), 4);
  if (iso_n > 0 && size_t(ud->data_len) >= sizeof(usbdevfs_urb) + iso_n * sizeof(usbdevfs_iso_packet_desc))
    write_iso_packets(*u, ud);
  // Tested after write_iso_packets, which builds u->in for isochronous URBs. The whole buffer is
  // resolved so that in_offset can skip the setup packet of a control URB and leave it intact.
  if (!u->in.empty()) {
    UMockdevIoctlData* buf = resolve(ud, offsetof(usbdevfs_urb, buffer), size_t(u->length));
    if (buf) {
      umockdev_ioctl_data_update(buf, gsize(u->in_offset), u->in.data(), int(u->in.size()));
      g_object_unref(buf);
    }
  }
  g_object_unref(ud);
  g_object_unref(slot);
  update_ready_locked();
  complete(c, 0, 0);
  return true;
}


// Testbed ----------------------------------------------------------------

struct Testbed::Clock {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  bool kicked = false;
  std::thread thread;
};

bool Testbed::preload_active() {
  // umockdev_in_mock_environment() caches its first answer; look at the
  // loaded preload directly instead.
  const char* p = getenv("LD_PRELOAD");
  return p && strstr(p, "libumockdev-preload") != nullptr;
}

Testbed::Testbed() {
  if (!preload_active())
    throw std::runtime_error("usbemu needs the umockdev preload (run under umockdev-wrapper)");
  tb_ = umockdev_testbed_new();
  if (!tb_) throw std::runtime_error("umockdev_testbed_new failed");
  clock_ = std::make_unique<Clock>();
  // Started last, because clock_loop uses clock_ from its first line.
  clock_->thread = std::thread([this] { clock_loop(); });
}

Testbed::~Testbed() {
  {
    std::lock_guard<std::mutex> g(clock_->mu);
    clock_->stop = true;
  }
  clock_->cv.notify_all();
  // The clock thread works with plain Device pointers, so it has to end before the devices are
  // destroyed. The ioctl handlers are detached next for the same reason: they carry the device's
  // address as their user data.
  clock_->thread.join();
  for (auto& d : devices_) {
    GError* err = nullptr;
    if (d->handler_ && !umockdev_testbed_detach_ioctl(tb_, d->devnode().c_str(), &err) && err)
      g_error_free(err);
  }
  devices_.clear();
  g_object_unref(tb_);
}

std::string Testbed::root_dir() const {
  gchar* r = umockdev_testbed_get_root_dir(tb_);
  std::string s = r;
  g_free(r);
  return s;
}

void Testbed::wake_clock() {
  {
    std::lock_guard<std::mutex> g(clock_->mu);
    clock_->kicked = true;
  }
  clock_->cv.notify_all();
}

// Makes delayed completions reapable when they fall due.
void Testbed::clock_loop() {
  std::unique_lock<std::mutex> g(clock_->mu);
  while (!clock_->stop) {
    std::vector<Device*> devs;
    // The pointers stay valid after the mutex is released: unplug() leaves a device in devices_,
    // and the destructor joins this thread before it clears the list.
    for (auto& d : devices_) devs.push_back(d.get());
    // Released before any device mutex is taken, which keeps the two kinds of lock from being held
    // together.
    g.unlock();
    // Spelled out because Clock means the nested struct inside Testbed, not the alias at the top.
    std::optional<std::chrono::steady_clock::time_point> next;
    for (Device* d : devs) {
      std::lock_guard<std::mutex> dg(d->mu_);
      d->update_ready_locked();
      const auto now = std::chrono::steady_clock::now();
      for (auto& u : d->completed_)
        if (u->due > now && (!next || u->due < *next)) next = u->due;
    }
    g.lock();
    if (clock_->stop) break;
    // A kick that came in during the scan may concern a device already passed, so the scan is
    // repeated instead of going to sleep on an outdated due time.
    if (clock_->kicked) {
      clock_->kicked = false;
      continue;
    }
    // With a completion outstanding, sleep until the earliest one is due; otherwise sleep until
    // kicked or stopped. Waking early does no harm, as the loop then just scans again.
    if (next)
      clock_->cv.wait_until(g, *next);
    else
      clock_->cv.wait(g, [this] { return clock_->stop || clock_->kicked; });
  }
}

// Builds the sysfs entry, the node and the ioctl handler, then announces the device. The testbed
// takes ownership; d remains usable after the move because the object itself stays where it is.
void Testbed::plug_device(std::unique_ptr<Device> dev, int bus, int address) {
  if (bus < 1 || bus > 255 || address < 1 || address > 127) throw std::invalid_argument("bus/address");
  Device& d = *dev;
  d.bus_ = bus;
  d.addr_ = address;
  d.bed_ = this;
  const uint8_t* dd = d.desc_.data();
  char name[32], busnum[8], devnum[8], vid[8], pid[8], product[32], devno[16], type[16];
  snprintf(name, sizeof name, "%d-%d", bus, address);
  snprintf(busnum, sizeof busnum, "%d\n", bus);
  snprintf(devnum, sizeof devnum, "%d\n", address);
  snprintf(vid, sizeof vid, "%04x\n", d.vid());
  snprintf(pid, sizeof pid, "%04x\n", d.pid());
  // The uevent's PRODUCT has no leading zeros, unlike the sysfs attributes: vendor 0x04b4 is
  // "04b4" there and "4b4" here.
  snprintf(product, sizeof product, "%x/%x/%x", d.vid(), d.pid(), le16(dd + 12));
  snprintf(type, sizeof type, "%d/%d/%d", dd[4], dd[5], dd[6]);
  // 189 is the major number of USB device nodes, and each bus has 128 minors: bus 2, address 3
  // gives 128 + 2 = 130.
  snprintf(devno, sizeof devno, "189:%d", (bus - 1) * 128 + address - 1);
  std::string node = d.devnode();
  char busp[8], devp[8], cfgv[8], ncfg[8];
  snprintf(busp, sizeof busp, "%03d", bus);
  snprintf(devp, sizeof devp, "%03d", address);
  snprintf(cfgv, sizeof cfgv, "%d\n", d.config_);
  snprintf(ncfg, sizeof ncfg, "%d\n", dd[17]);

  // The attributes and the descriptors are in place before the "add"
  // uevent, so a hot-plug listener reads a complete device.
  gchar* sys = umockdev_testbed_add_device(
      tb_, "usb", name, nullptr, "dev", devno, "busnum", busnum, "devnum", devnum, "speed", "480\n",
      "idVendor", vid, "idProduct", pid, "bConfigurationValue", cfgv, "bNumConfigurations", ncfg,
      nullptr, "DEVNAME", node.c_str(), "DEVTYPE", "usb_device", "BUSNUM", busp, "DEVNUM", devp,
      "PRODUCT", product, "TYPE", type, nullptr);
  if (!sys) {
    throw std::runtime_error("umockdev_testbed_add_device failed");
  }
  d.syspath_ = sys;
  g_free(sys);
  umockdev_testbed_set_attribute_binary(tb_, d.syspath_.c_str(), "descriptors", d.desc_.data(),
                                        int(d.desc_.size()));

  // The node: a FIFO full while nothing is reapable (see the top).
  std::string path = root_dir() + node;
  std::string dir = path.substr(0, path.rfind('/'));
  // Creates each missing directory level below the testbed root. Levels that exist already make
  // mkdir fail, which is ignored; a real problem shows up at mkfifo.
  for (size_t p = root_dir().size() + 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') mkdir(dir.substr(0, p).c_str(), 0755);
  // mkfifo fails if the path already exists, so anything there is removed first.
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path);
  // Opening for reading and writing lets one descriptor both fill and drain the FIFO, and keeps
  // the open from waiting for a peer. O_NONBLOCK keeps update_ready_locked from hanging while it
  // holds mu_.
  d.fifo_fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (d.fifo_fd_ < 0) throw std::runtime_error("open " + path);
  // Shrinks the pipe to a single 4 KiB page, so that one byte is enough for poll() to see it as
  // full. With the default size the node would stay writable all the time.
  fcntl(d.fifo_fd_, F_SETPIPE_SZ, 4096);
  char b = 0;
  if (write(d.fifo_fd_, &b, 1) != 1) throw std::runtime_error("fifo");
  d.fifo_ready_ = false;

  d.handler_ = umockdev_ioctl_base_new();
  // The signals are connected before the handler is attached to the node, so the first client
  // already finds them in place.
  g_signal_connect(d.handler_, "handle-ioctl", G_CALLBACK(Core::on_ioctl), &d);
  g_signal_connect(d.handler_, "client-connected", G_CALLBACK(Core::on_connected), &d);
  g_signal_connect(d.handler_, "client-vanished", G_CALLBACK(Core::on_vanished), &d);
  GError* err = nullptr;
  if (!umockdev_testbed_attach_ioctl(tb_, node.c_str(), d.handler_, &err)) {
    std::string m = err ? err->message : "attach_ioctl";
    if (err) g_error_free(err);
    throw std::runtime_error(m);
  }
  {
    std::lock_guard<std::mutex> g(d.mu_);
    d.plugged_ = true;
  }
  {
    // The clock thread reads devices_ under this mutex. The device is added before the uevent,
    // since a listener may open it and submit URBs as soon as it hears of it.
    std::lock_guard<std::mutex> g(clock_->mu);
    devices_.push_back(std::move(dev));
  }
  umockdev_testbed_uevent(tb_, d.syspath_.c_str(), "add");
}

void Testbed::unplug(Device& d) {
  {
    std::lock_guard<std::mutex> g(d.mu_);
    // A second unplug does nothing, so the remove event is sent once per plug.
    if (!d.plugged_) return;
    d.unplug_locked();
  }
  // Sent after the URBs have been ended and plugged_ cleared, so a listener that reacts at once
  // already gets ENODEV. The Device object lives on in devices_ and can still be queried.
  umockdev_testbed_uevent(tb_, d.syspath_.c_str(), "remove");
  umockdev_testbed_remove_device(tb_, d.syspath_.c_str());
  // The -ENODEV completions carry their endpoint's delay too, so the clock thread has to learn
  // their due times.
  wake_clock();
}

}  // namespace usbemu
