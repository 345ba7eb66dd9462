// Device models of the emulated USB devices.
#include "usbemu/usbemu.h"

#include <algorithm>
#include <cstring>

namespace usbemu {

namespace desc {

// Emulates USB devices in memory: keyboards, a game controller, a bulk-only SCSI disk, two cameras
// and a hub. Small builders assemble raw descriptor bytes, and each constructor hands the result
// to the Device base together with its strings and driver names. Host traffic then arrives through
// control, data_in, data_out and iso_in, which answer with a Reply, or with nullopt when there is
// nothing to send. Test-side methods such as push_report, read_disk and probed take lock() around
// the shared state, while the transfer handlers touch the same state without locking it
// themselves.
void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& what) {
  to.insert(to.end(), what.begin(), what.end());
}

// The result is 18 bytes, matching its first byte, with 16-bit fields low byte first: vid 0x1d6b
// becomes 6b 1d. The closing 1 is the number of configurations, so a device built here must be
// followed by exactly one config block. A string index of 0 means the device has no such string.
std::vector<uint8_t> device(uint16_t bcdUSB, uint8_t cls, uint8_t sub, uint8_t proto, uint8_t mps0,
                            uint16_t vid, uint16_t pid, uint16_t bcdDevice, uint8_t iManufacturer,
                            uint8_t iProduct, uint8_t iSerial) {
  return {18,
          1,
          uint8_t(bcdUSB),
          uint8_t(bcdUSB >> 8),
          cls,
          sub,
          proto,
          mps0,
          uint8_t(vid),
          uint8_t(vid >> 8),
          uint8_t(pid),
          uint8_t(pid >> 8),
          uint8_t(bcdDevice),
          uint8_t(bcdDevice >> 8),
          iManufacturer,
          iProduct,
          iSerial,
          1};
}

std::vector<uint8_t> interface(uint8_t num, uint8_t alt, uint8_t neps, uint8_t cls, uint8_t sub,
                               uint8_t proto, uint8_t iInterface) {
  return {9, 4, num, alt, neps, cls, sub, proto, iInterface};
}

// Bit 7 of addr gives the direction, so 0x81 is IN endpoint 1 and 0x02 is OUT endpoint 2. The low
// two bits of attrs select the transfer type: 1 isochronous, 2 bulk, 3 interrupt.
std::vector<uint8_t> endpoint(uint8_t addr, uint8_t attrs, uint16_t mps, uint8_t interval) {
  return {7, 5, addr, attrs, uint8_t(mps), uint8_t(mps >> 8), interval};
}

// Body must already hold all interface, class and endpoint descriptors in order, because the total
// length is computed from it. For the boot keyboard the body is 9 + 9 + 7 = 25 bytes, so the total
// is 34 and is stored as 22 00 in hex. The field has 16 bits, so the body must stay below 65527
// bytes. max_power counts units of 2 mA.
std::vector<uint8_t> config(uint8_t value, uint8_t num_ifaces, const std::vector<uint8_t>& body,
                            uint8_t attrs, uint8_t max_power) {
  size_t total = 9 + body.size();
  std::vector<uint8_t> c{9, 2, uint8_t(total), uint8_t(total >> 8), num_ifaces, value, 0, attrs, max_power};
  append(c, body);
  return c;
}

}  // namespace desc

namespace {

// Overwrites bytes in place and does not grow the vector, so at + 1 must already be a valid index.
// The same holds for put32 and put32be with at + 3; push32 is the one that appends.
void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
void push32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
// Big-endian counterpart of put32: SCSI payloads use this order, while the USB wrappers around
// them are little-endian.
void put32be(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * (3 - i)));
}
// Like le32, reads four bytes without a bounds check, so the caller must have verified the length.
// The casts come before the shifts so that a high byte of 0x80 or more is not shifted into the
// sign bit of an int.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (auto& p : parts) desc::append(r, p);
  return r;
}

// Boot keyboard report descriptor (modifiers, reserved, 6 keys, 5 LEDs).
const std::vector<uint8_t> kKeyboardReport = {
    0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xc0};

// The ninth byte is the high half of the report descriptor length and is fixed at 0, so
// kKeyboardReport must stay below 256 bytes; it has 63 now.
std::vector<uint8_t> hid_descriptor() {
  return {9, 0x21, 0x11, 0x01, 0, 1, 0x22, uint8_t(kKeyboardReport.size()), 0};
}

// The endpoint's packet size of 8 matches the 8-byte input report that kKeyboardReport describes.
// Change both together. The value 0xa0 means bus-powered with remote wakeup, and 50 means 100 mA.
std::vector<uint8_t> keyboard_descriptors(uint16_t vid, uint16_t pid) {
  return cat({desc::device(0x0200, 0, 0, 0, 8, vid, pid, 0x0110, 1, 2, 0),
              desc::config(1, 1,
                           cat({desc::interface(0, 0, 1, 3, 1, 1), hid_descriptor(),
                                desc::endpoint(0x81, 3, 8, 10)}),
                           0xa0, 50)});
}

}  // namespace

// HidKeyboard ----------------------------------------------------------------

HidKeyboard::HidKeyboard(uint16_t vid, uint16_t pid, std::string product)
    : Device(keyboard_descriptors(vid, pid), {"usbemu", std::move(product)}, {"usbhid"}) {}

// The report is queued before in_ready is called, so it can be found by data_in once the endpoint
// is signalled. The inner scope drops the lock first, so in_ready does not run under a lock taken
// here.
void HidKeyboard::push_report(std::vector<uint8_t> report) {
  {
    std::lock_guard<std::mutex> g(lock());
    reports_.push_back(std::move(report));
  }
  in_ready(0x81);
}

std::vector<uint8_t> HidKeyboard::leds() const {
  std::lock_guard<std::mutex> g(lock());
  return leds_;
}
int HidKeyboard::idle() const {
  std::lock_guard<std::mutex> g(lock());
  return idle_;
}
int HidKeyboard::protocol() const {
  std::lock_guard<std::mutex> g(lock());
  return protocol_;
}

// Standard requests to the interface are handled first, then HID class requests; anything else
// stalls.
Reply HidKeyboard::control(const Setup& s, const std::vector<uint8_t>& out) {
  if (s.type() == 0 && s.bRequest == 0x06 && s.recipient() == 1) {  // interface GET_DESCRIPTOR
    // The high byte of wValue is the descriptor type: 0x22 asks for the report descriptor, 0x21
    // for the HID descriptor.
    if ((s.wValue >> 8) == 0x22) return Reply::ok(kKeyboardReport);
    if ((s.wValue >> 8) == 0x21) return Reply::ok(hid_descriptor());
    return Reply::stalled();
  }
  if (s.type() != 1) return Reply::stalled();
  switch (s.bRequest) {
    case 0x01:  // GET_REPORT
      // Reports eight zero bytes, meaning no key held, whatever is queued in reports_; queued
      // reports leave through data_in.
      return Reply::ok(std::vector<uint8_t>(8, 0));
    case 0x02:  // GET_IDLE
      return Reply::ok({uint8_t(idle_)});
    case 0x03:  // GET_PROTOCOL
      return Reply::ok({uint8_t(protocol_)});
    case 0x09:  // SET_REPORT (LEDs)
      leds_ = out;
      return Reply::ok();
    case 0x0a:  // SET_IDLE
      // The duration is in the high byte, in units of 4 ms, and the report ID in the low byte is
      // dropped. A wValue of 0x7d00 stores 125, which is 500 ms.
      idle_ = s.wValue >> 8;
      return Reply::ok();
    case 0x0b:  // SET_PROTOCOL
      protocol_ = s.wValue;
      return Reply::ok();
    default:
      return Reply::stalled();
  }
}

// Hands out one queued report per call, oldest first. The length limit is ignored, so a report is
// returned whole and should fit the 8-byte endpoint.
std::optional<Reply> HidKeyboard::data_in(uint8_t ep, size_t) {
  if (ep != 0x81 || reports_.empty()) return std::nullopt;
  // The report has to be moved out before pop_front destroys the queue element.
  Reply r = Reply::ok(std::move(reports_.front()));
  reports_.pop_front();
  return r;
}

// GameController -----------------------------------------------------------

namespace {
std::vector<uint8_t> controller_descriptors() {
  // The first byte, 0x11, is the block's own length of 17. Descriptor parsers step over a block by
  // that byte, so it must follow any change in size.
  const std::vector<uint8_t> vendor = {0x11, 0x21, 0x00, 0x01, 0x01, 0x25, 0x81, 0x14, 0x00,
                                       0x00, 0x00, 0x00, 0x13, 0x01, 0x08, 0x00, 0x00};
  return cat({desc::device(0x0200, 0xff, 0xff, 0xff, 8, 0x045e, 0x028e, 0x0114, 1, 2, 3),
              desc::config(1, 1,
                           cat({desc::interface(0, 0, 2, 0xff, 0x5d, 0x01), vendor,
                                desc::endpoint(0x81, 3, 32, 4), desc::endpoint(0x01, 3, 32, 8)}),
                           0xa0, 250)});
}
}  // namespace

GameController::GameController()
    : Device(controller_descriptors(), {"Microsoft", "Controller", "0E1A2B3C"}, {"xpad"}) {}

void GameController::push_report(std::vector<uint8_t> report) {
  {
    std::lock_guard<std::mutex> g(lock());
    reports_.push_back(std::move(report));
  }
  in_ready(0x81);
}

// Returns a copy, so the caller can inspect it while further output packets are being recorded.
std::vector<std::vector<uint8_t>> GameController::outputs() const {
  std::lock_guard<std::mutex> g(lock());
  return outputs_;
}

Reply GameController::control(const Setup& s, const std::vector<uint8_t>&) {
  if (s.type() == 2) {  // vendor requests: answered with zeros
    // An IN request gets exactly wLength zero bytes, so the host sees no short transfer. For OUT
    // requests the payload is accepted and dropped.
    if (s.in()) return Reply::ok(std::vector<uint8_t>(s.wLength, 0));
    return Reply::ok();
  }
  return Reply::stalled();
}

// Packets are kept unparsed, in order of arrival, for outputs() to return.
Reply GameController::data_out(uint8_t ep, const std::vector<uint8_t>& data) {
  if (ep != 0x01) return Reply::stalled();
  outputs_.push_back(data);
  return Reply::ok();
}

std::optional<Reply> GameController::data_in(uint8_t ep, size_t) {
  if (ep != 0x81 || reports_.empty()) return std::nullopt;
  Reply r = Reply::ok(std::move(reports_.front()));
  reports_.pop_front();
  return r;
}

// MassStorage ----------------------------------------------------------------

namespace {
// Interface class 8, subclass 6, protocol 0x50 announces SCSI commands over bulk-only transport,
// which is what data_out and data_in implement. The endpoint addresses here must match the ones
// tested there.
std::vector<uint8_t> storage_descriptors(uint16_t vid, uint16_t pid) {
  return cat({desc::device(0x0200, 0, 0, 0, 64, vid, pid, 0x0100, 1, 2, 3),
              desc::config(1, 1,
                           cat({desc::interface(0, 0, 2, 8, 6, 0x50), desc::endpoint(0x81, 2, 512, 0),
                                desc::endpoint(0x02, 2, 512, 0)}),
                           0x80, 100)});
}
}  // namespace

MassStorage::MassStorage(uint32_t blocks, uint16_t vid, uint16_t pid, std::string product)
    : Device(storage_descriptors(vid, pid), {"usbemu", std::move(product), "0123456789AB"},
             {"usb-storage"}),
      disk_(size_t(blocks) * kBlock, 0) {}

// A write that does not fit is ignored as a whole, not clipped. With a 1024-byte disk, 24 bytes at
// offset 1000 are stored and 25 bytes change nothing.
void MassStorage::write_disk(uint64_t offset, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> g(lock());
  // Subtracting from the size, after checking the offset against it, avoids the wraparound that
  // offset + data.size() could suffer.
  if (offset > disk_.size() || data.size() > disk_.size() - offset) return;
  std::copy(data.begin(), data.end(), disk_.begin() + long(offset));
}

// An out-of-range request returns an empty vector, the same result as a request for zero bytes.
std::vector<uint8_t> MassStorage::read_disk(uint64_t offset, size_t len) const {
  std::lock_guard<std::mutex> g(lock());
  if (offset > disk_.size() || len > disk_.size() - offset) return {};
  return {disk_.begin() + long(offset), disk_.begin() + long(offset + len)};
}

int MassStorage::commands() const {
  std::lock_guard<std::mutex> g(lock());
  return commands_;
}

Reply MassStorage::control(const Setup& s, const std::vector<uint8_t>&) {
  if (s.type() != 1) return Reply::stalled();
  // The answer is the highest unit number, not a count, so 0 means a single unit.
  if (s.bRequest == 0xfe && s.in()) return Reply::ok({0});  // GET MAX LUN
  if (s.bRequest == 0xff && !s.in()) {                      // Bulk-Only Mass Storage Reset
    // Drops a half-finished transfer so that the next bulk OUT packet is read as a command block.
    // Disk contents and sense data are kept, and data_pos_ is rewound by the next run_command.
    phase_ = Phase::Command;
    data_.clear();
    return Reply::ok();
  }
  return Reply::stalled();
}

// Builds the 13-byte status wrapper that data_in sends next. tag_ and residue_ must be final
// before the call, since they are copied here. The tag is echoed from the command so the host can
// pair the two.
void MassStorage::queue_csw(uint8_t status) {
  csw_.assign(13, 0);
  put32(csw_, 0, 0x53425355);  // "USBS"
  put32(csw_, 4, tag_);
  put32(csw_, 8, residue_);
  csw_[12] = status;
  phase_ = Phase::Status;
}

// Executes the command in cb_ and picks the next phase. data_out must have filled cb_, tag_ and
// expected_ beforehand. Commands either fill data_ for an IN stage, go straight to the status, or,
// for a write, wait for OUT data.
void MassStorage::run_command() {
  ++commands_;
  uint8_t status = 0;
  data_.clear();
  data_pos_ = 0;
  const uint32_t blocks = uint32_t(disk_.size() / kBlock);
  // Besides marking the command as failed, this stores the reason, which the host fetches
  // afterwards with REQUEST SENSE.
  auto fail = [&](uint8_t key, uint8_t asc) {
    sense_key_ = key;
    asc_ = asc;
    status = 1;
  };
  switch (cb_[0]) {
    case 0x00:  // TEST UNIT READY
      break;
    case 0x03: {  // REQUEST SENSE
      data_.assign(18, 0);
      data_[0] = 0x70;
      data_[2] = sense_key_;
      // Number of bytes that follow this one: 18 - 8 = 10.
      data_[7] = 10;
      data_[12] = asc_;
      // Sense data is reported once; a second REQUEST SENSE returns zeros unless another command
      // has failed in between.
      sense_key_ = asc_ = 0;
      break;
    }
    case 0x12: {  // INQUIRY
      data_.assign(36, ' ');
      data_[0] = 0;
      data_[1] = 0x80;  // removable
      data_[2] = 0x04;
      data_[3] = 0x02;
      // Additional length, counted after byte 4: 36 - 5 = 31. It has to change with the response
      // size.
      data_[4] = 31;
      data_[5] = data_[6] = data_[7] = 0;
      memcpy(&data_[8], "usbemu  ", 8);
      memcpy(&data_[16], "RAM Disk        ", 16);
      memcpy(&data_[32], "1.00", 4);
      break;
    }
    case 0x1a:  // MODE SENSE(6)
      data_ = {3, 0, 0, 0};
      break;
    case 0x1e:  // PREVENT ALLOW MEDIUM REMOVAL
      break;
    case 0x25: {  // READ CAPACITY(10)
      data_.assign(8, 0);
      // The protocol wants the last block address, not the count: a disk of 2048 blocks reports
      // 2047, sent as 00 00 07 ff.
      put32be(data_, 0, blocks - 1);
      put32be(data_, 4, kBlock);
      break;
    }
    case 0x28:    // READ(10)
    case 0x2a: {  // WRITE(10)
      uint32_t lba = be32(&cb_[2]);
      uint32_t n = uint32_t(cb_[7]) << 8 | cb_[8];
      // The sum is widened to 64 bits because lba 0xffffffff plus 1 would wrap to 0 and pass. A
      // transfer ending exactly at the last block is allowed. data_out relies on this check when
      // it copies to the disk.
      if (uint64_t(lba) + n > blocks) {
        fail(0x05, 0x21);  // ILLEGAL REQUEST, LBA out of range
        break;
      }
      if (cb_[0] == 0x28) {
        data_.assign(disk_.begin() + long(lba) * kBlock, disk_.begin() + long(lba + n) * kBlock);
      } else {
        // Data comes in the OUT stage; the write is done when it is in.
        if (n * kBlock != expected_) {
          fail(0x05, 0x24);
          break;
        }
        // Returns early to skip the shared ending: data_ is still empty, and data_out queues the
        // status once the data has arrived.
        phase_ = Phase::DataOut;
        return;
      }
      break;
    }
    default:
      fail(0x05, 0x20);  // ILLEGAL REQUEST, invalid command
      break;
  }
  // The host never gets more than it asked for in the wrapper: INQUIRY with 8 expected bytes sends
  // the first 8 of 36.
  if (data_.size() > expected_) data_.resize(expected_);
  // A failed command with an IN stage pads the data it owes.
  if (status != 0 && expected_ > 0) data_.assign(expected_, 0);
  // The residue is the part of the expected length that was not delivered. INQUIRY with 64
  // expected bytes gives 64 - 36 = 28. After a failure it is the full length, because padding does
  // not count as data.
  residue_ = status != 0 ? expected_ : expected_ - uint32_t(data_.size());
  if (expected_ > 0 && !data_.empty()) {
    // The status is parked here until data_in has sent the last byte, as the status wrapper must
    // follow the data.
    csw_status_pending_ = status;
    phase_ = Phase::DataIn;
  } else {
    queue_csw(status);
  }
}

Reply MassStorage::data_out(uint8_t ep, const std::vector<uint8_t>& data) {
  if (ep != 0x02) return Reply::stalled();
  if (phase_ == Phase::DataOut) {
    data_.insert(data_.end(), data.begin(), data.end());
    // Chunks accumulate until the announced length is reached. With 1024 bytes expected, the first
    // 512-byte packet is just stored and the second triggers the copy. Nothing reaches disk_
    // before that, and bytes beyond expected_ are not written.
    if (data_.size() >= expected_) {
      uint32_t lba = be32(&cb_[2]);
      std::copy(data_.begin(), data_.begin() + expected_, disk_.begin() + long(lba) * kBlock);
      residue_ = 0;
      queue_csw(0);
    }
    return Reply::ok();
  }
  // The size test comes first so that le32 and the fixed offsets below stay inside the packet. A
  // command is accepted in the Command phase alone, so the previous status must have been read.
  if (phase_ != Phase::Command || data.size() != 31 || le32(data.data()) != 0x43425355)
    return Reply::stalled();  // not a valid CBW
  tag_ = le32(&data[4]);
  expected_ = le32(&data[8]);
  // Clearing first keeps bytes of a longer earlier command from showing up behind a shorter one.
  memset(cb_, 0, sizeof cb_);
  // The low five bits of byte 14 give the command length, up to 31; the cap of 16 limits the copy
  // to the 16 command bytes that end the 31-byte wrapper.
  memcpy(cb_, &data[15], std::min<size_t>(data[14] & 0x1f, 16));
  run_command();
  return Reply::ok();
}

std::optional<Reply> MassStorage::data_in(uint8_t ep, size_t maxlen) {
  if (ep != 0x81) return std::nullopt;
  if (phase_ == Phase::DataIn) {
    // Sends the next slice and remembers the position: 4096 bytes read with maxlen 512 take eight
    // calls.
    size_t n = std::min(maxlen, data_.size() - data_pos_);
    Reply r = Reply::ok({data_.begin() + long(data_pos_), data_.begin() + long(data_pos_ + n)});
    data_pos_ += n;
    // Once the last slice is taken, the phase moves to Status, so the next IN transfer gets the
    // wrapper instead of data.
    if (data_pos_ >= data_.size()) queue_csw(csw_status_pending_);
    return r;
  }
  if (phase_ == Phase::Status) {
    // Sending the status completes the cycle and lets data_out accept a new command.
    phase_ = Phase::Command;
    return Reply::ok(csw_);
  }
  return std::nullopt;
}

// UvcCamera ------------------------------------------------------------------

namespace {
std::vector<uint8_t> frame_descriptor(uint8_t subtype, uint8_t index, uint16_t w, uint16_t h) {
  std::vector<uint8_t> f = {30, 0x24, subtype, index, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
  // Lowest bit rate, at 3 frames per second; the next value is for 30. At 640x480 they are
  // 14745600 and 147456000. The largest frame used, 1280x720, gives 442368000, which still fits in
  // 32 bits.
  push32(f, uint32_t(w) * h * 16 * 30 / 10);
  push32(f, uint32_t(w) * h * 16 * 30);
  push32(f, uint32_t(w) * h * 2);
  // Frame interval in units of 100 ns, about 1/30 s. It appears as the default and again as the
  // single supported interval, which makes the descriptor 26 + 4 = 30 bytes long.
  push32(f, 333333);
  f.push_back(1);
  push32(f, 333333);
  return f;
}

// Interface association, video control interface vc (camera, processing
// unit, output terminal, interrupt endpoint) for the streaming interface vs,
// and the bare streaming interface.
void append_video_control(std::vector<uint8_t>& body, uint8_t vc, uint8_t vs) {
  desc::append(body, {8, 0x0b, vc, 2, 0x0e, 0x03, 0x00, 0});  // interface association
  desc::append(body, desc::interface(vc, 0, 1, 14, 1, 0));
  // Covers the header and the three entities below, 51 bytes in all. The endpoint descriptors
  // after them are not part of this total.
  const uint16_t vc_total = 13 + 18 + 11 + 9;
  desc::append(body, {13, 0x24, 1, 0x00, 0x01, uint8_t(vc_total), uint8_t(vc_total >> 8), 0x00, 0x6c,
                      0xdc, 0x02, 1, vs});
  desc::append(body, {18, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});  // camera
  // Unit 2 takes its input from camera 1 and feeds output terminal 3. UvcCamera::control
  // recognises the unit by this ID.
  desc::append(body, {11, 0x24, 5, 2, 1, 0, 0, 2, 0x01, 0x00, 0});  // processing unit
  desc::append(body, {9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0});          // output terminal
  desc::append(body, desc::endpoint(0x83, 3, 16, 8));
  desc::append(body, {5, 0x25, 3, 16, 0});
  // Setting 0 has no endpoint and so reserves no bandwidth. It must come last here, because
  // callers append the streaming format descriptors directly behind it.
  desc::append(body, desc::interface(vs, 0, 0, 14, 2, 0));
}

std::vector<uint8_t> camera_descriptors(bool audio_first, uint16_t vid, uint16_t pid) {
  // With audio first, interface 0 is the audio control interface and video moves to 1 and 2;
  // otherwise video uses 0 and 1. The constructor passes the matching streaming number, 2 or 1,
  // and camera_drivers lists one driver per interface in the same order.
  const uint8_t vc = audio_first ? 1 : 0, vs = vc + 1;
  std::vector<uint8_t> body;
  if (audio_first) {
    desc::append(body, desc::interface(0, 0, 0, 1, 1, 0));
    desc::append(body, {8, 0x24, 1, 0x00, 0x01, 8, 0, 0});  // audio control header
  }
  append_video_control(body, vc, vs);
  // Must equal the sum of the header, format, frame and colour blocks that follow: 14 + 11 + 30 +
  // 6 = 61.
  const uint16_t vs_total = 14 + 11 + 30 + 6;
  desc::append(body, {14, 0x24, 1, 1, uint8_t(vs_total), uint8_t(vs_total >> 8), 0x81, 0, 3, 0, 0, 0, 1, 0});
  desc::append(body, {11, 0x24, 6, 1, 1, 1, 1, 0, 0, 0, 0});  // MJPEG format
  desc::append(body, frame_descriptor(7, 1, 640, 480));
  desc::append(body, {6, 0x24, 0x0d, 1, 1, 4});  // colour matching
  desc::append(body, desc::interface(vs, 1, 1, 14, 2, 0));
  desc::append(body, desc::endpoint(0x81, 5, 1024, 1));
  return cat({desc::device(0x0200, 0xef, 0x02, 0x01, 64, vid, pid, 0x0010, 1, 2, 0),
              desc::config(1, audio_first ? 3 : 2, body, 0x80, 250)});
}

std::vector<std::string> camera_drivers(bool audio_first) {
  if (audio_first) return {"snd-usb-audio", "uvcvideo", "uvcvideo"};
  return {"uvcvideo", "uvcvideo"};
}

std::vector<uint8_t> default_probe() {
  std::vector<uint8_t> p(26, 0);
  put16(p, 0, 1);        // bmHint: frame interval fixed
  p[2] = 1;              // bFormatIndex
  p[3] = 1;              // bFrameIndex
  put32(p, 4, 333333);   // dwFrameInterval
  // The value 614400 equals the frame size that frame_descriptor computes for 640x480, so the
  // defaults agree with the descriptors.
  put32(p, 18, 640 * 480 * 2);  // dwMaxVideoFrameSize
  put32(p, 22, 1024);    // dwMaxPayloadTransferSize
  return p;
}
}  // namespace

UvcCamera::UvcCamera(bool audio_first, uint16_t vid, uint16_t pid)
    : UvcCamera(camera_descriptors(audio_first, vid, pid), camera_drivers(audio_first), audio_first ? 2 : 1) {}

// Shared by both camera models. vs must be the streaming interface number found in the
// descriptors, because iso_in and control compare against it. commit_ is not filled here; control
// substitutes the defaults while it is empty.
UvcCamera::UvcCamera(std::vector<uint8_t> descriptors, std::vector<std::string> drivers, int vs)
    : Device(std::move(descriptors), {"usbemu", "USB Camera"}, std::move(drivers)), probe_(default_probe()) {
  vs_ = vs;
  set_delay(0x81, std::chrono::milliseconds(1));
}

std::vector<uint8_t> UvcCamera::probed() const {
  std::lock_guard<std::mutex> g(lock());
  return probe_;
}

int UvcCamera::packets_sent() const {
  std::lock_guard<std::mutex> g(lock());
  return packets_;
}

std::optional<std::vector<std::vector<uint8_t>>> UvcCamera::iso_in(uint8_t ep,
                                                                   const std::vector<int>& lengths) {
  // Packets flow just while the host has selected alternate setting 1, the one that carries the
  // isochronous endpoint.
  if (ep != 0x81 || alt_setting_locked(vs_) != 1) return std::nullopt;
  std::vector<std::vector<uint8_t>> out;
  for (int len : lengths) {
    // Eight packets make one frame, and the counter runs on across calls, so a frame may span
    // several of them.
    const int frame = packets_ / 8;
    const bool eof = packets_ % 8 == 7;
    // At least two bytes are allocated so the header fits even for a requested length of 0. The
    // fill value is the packet counter modulo 256, which lets a receiver spot lost or reordered
    // packets.
    std::vector<uint8_t> p(size_t(std::max(len, 2)), uint8_t(packets_));
    p[0] = 2;
    // Bit 0 flips with each frame and bit 1 marks its last packet. Packet 7 gets 0x82, packet 8
    // starts the next frame with 0x81, and packet 15 gets 0x83.
    p[1] = uint8_t(0x80 | (frame & 1) | (eof ? 0x02 : 0));
    out.push_back(std::move(p));
    ++packets_;
  }
  return out;
}

std::vector<uint8_t> UvcCamera::committed() const {
  std::lock_guard<std::mutex> g(lock());
  return commit_;
}

Reply UvcCamera::control(const Setup& s, const std::vector<uint8_t>& out) {
  if (s.type() != 1 || s.recipient() != 1) return Reply::stalled();
  // For example, wIndex 0x0200 addresses entity 2 on interface 0. Entity 0 is the interface
  // itself, which is where probe (selector 1) and commit (selector 2) live.
  const int ifnum = s.wIndex & 0xff, entity = s.wIndex >> 8, selector = s.wValue >> 8;
  const bool get = s.in();
  if (ifnum == vs_ && entity == 0 && (selector == 1 || selector == 2)) {
    std::vector<uint8_t>& cur = selector == 1 ? probe_ : commit_;
    if (!get) {
      if (s.bRequest != 0x01 || out.size() < 26) return Reply::stalled();
      // Keeps the first 26 bytes, the length GET_LEN reports; longer blocks are accepted and cut.
      cur.assign(out.begin(), out.begin() + 26);
      // Only a probe is corrected, so the host reads the real sizes back with GET_CUR. A commit is
      // stored as sent, for committed() to show.
      if (selector == 1) {
        // The camera fixes the sizes it streams with.
        put32(cur, 18, 640 * 480 * 2);
        put32(cur, 22, 1024);
      }
      return Reply::ok();
    }
    switch (s.bRequest) {
      case 0x81:  // GET_CUR
        return Reply::ok(cur.empty() ? default_probe() : cur);
      case 0x82:
      case 0x83:
      case 0x87:  // GET_MIN, GET_MAX, GET_DEF
        return Reply::ok(default_probe());
      case 0x85:  // GET_LEN
        return Reply::ok({26, 0});
      case 0x86:  // GET_INFO
        // Bits 0 and 1 set: the control supports both reading and writing.
        return Reply::ok({3});
      default:
        return Reply::stalled();
    }
  }
  // The control interface sits directly before the streaming one in both layouts, hence vs_ - 1.
  if (ifnum == vs_ - 1 && entity == 2 && selector == 2) {  // processing unit: brightness
    if (!get) {
      if (s.bRequest != 0x01 || out.size() < 2) return Reply::stalled();
      brightness_ = out[0] | (out[1] << 8);
      return Reply::ok();
    }
    auto w = [](int v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    switch (s.bRequest) {
      case 0x81: return Reply::ok(w(brightness_));
      case 0x82: return Reply::ok(w(0));
      case 0x83: return Reply::ok(w(255));
      case 0x84: return Reply::ok(w(1));
      case 0x85: return Reply::ok({2, 0});
      case 0x86: return Reply::ok({3});
      case 0x87: return Reply::ok(w(128));
      default: return Reply::stalled();
    }
  }
  return Reply::stalled();
}

// FilteredCamera -------------------------------------------------------------

namespace {
std::vector<uint8_t> filtered_camera_body() {
  std::vector<uint8_t> body;
  append_video_control(body, 0, 1);
  // Two formats with two frames each: 15 + 27 + 60 + 6 + 11 + 60 + 6 = 185. The header is 15
  // bytes, not 14, because it carries one control byte per format.
  const uint16_t vs_total = 15 + 27 + 2 * 30 + 6 + 11 + 2 * 30 + 6;
  desc::append(body, {15, 0x24, 1, 2, uint8_t(vs_total), uint8_t(vs_total >> 8), 0x81, 0, 3, 0, 0, 0, 1, 0x00, 0x04});
  // YUY2 uncompressed, index 1
  desc::append(body, {27, 0x24, 4, 1, 2, 'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa,
                      0x00, 0x38, 0x9b, 0x71, 16, 1, 0, 0, 0, 0});
  desc::append(body, frame_descriptor(5, 1, 640, 480));
  desc::append(body, frame_descriptor(5, 2, 320, 240));
  desc::append(body, {6, 0x24, 0x0d, 1, 1, 4});
  // Frame indexes start again at 1 under each format, so a frame is identified by the format and
  // frame index together.
  desc::append(body, {11, 0x24, 6, 2, 2, 1, 1, 0, 0, 0, 0});  // MJPEG, index 2
  desc::append(body, frame_descriptor(7, 1, 640, 480));
  desc::append(body, frame_descriptor(7, 2, 1280, 720));
  desc::append(body, {6, 0x24, 0x0d, 1, 1, 4});
  desc::append(body, desc::interface(1, 1, 1, 14, 2, 0));
  desc::append(body, desc::endpoint(0x81, 5, 1024, 1));
  return body;
}
}  // namespace

// The constructor calls this while building the argument for its base class, so it must not depend
// on any member.
std::vector<uint8_t> FilteredCamera::configuration() {
  return desc::config(1, 2, filtered_camera_body(), 0x80, 250);
}

FilteredCamera::FilteredCamera()
    : UvcCamera(cat({desc::device(0x0200, 0xef, 0x02, 0x01, 64, 0x046d, 0x0821, 0x0010, 1, 2, 0),
                     configuration()}),
                {"uvcvideo", "uvcvideo"}, 1) {}

// Hub --------------------------------------------------------------------

namespace {
// The value 0xe0 declares a self-powered device with remote wakeup, in line with a bus current of
// 0.
std::vector<uint8_t> hub_descriptors() {
  return cat({desc::device(0x0200, 9, 0, 1, 64, 0x1d6b, 0x0002, 0x0601, 1, 2, 0),
              desc::config(1, 1, cat({desc::interface(0, 0, 1, 9, 0, 0), desc::endpoint(0x81, 3, 4, 12)}),
                           0xe0, 0)});
}
}  // namespace

Hub::Hub() : Device(hub_descriptors(), {"usbemu", "Hub"}, {"hub"}) {}

// UnclaimableKeyboard ------------------------------------------------------

namespace {
// Both interfaces present the same report descriptor, but just the first declares the boot
// keyboard protocol. Each has its own IN endpoint, 0x81 and 0x82, since an address may be used
// once per configuration.
std::vector<uint8_t> two_interface_keyboard_descriptors(uint16_t vid, uint16_t pid) {
  return cat({desc::device(0x0200, 0, 0, 0, 8, vid, pid, 0x0100, 1, 2, 0),
              desc::config(1, 2,
                           cat({desc::interface(0, 0, 1, 3, 1, 1), hid_descriptor(),
                                desc::endpoint(0x81, 3, 8, 10), desc::interface(1, 0, 1, 3, 0, 0),
                                hid_descriptor(), desc::endpoint(0x82, 3, 8, 10)}),
                           0xa0, 50)});
}
}  // namespace

UnclaimableKeyboard::UnclaimableKeyboard(uint16_t vid, uint16_t pid, std::string product)
    : Device(two_interface_keyboard_descriptors(vid, pid), {"usbemu", std::move(product)},
             {"usbhid", "usbhid"}) {}

// Answers the two HID descriptor types for either interface, without looking at wIndex. Other
// descriptor types fall through to the stall, as do class requests such as SET_IDLE.
Reply UnclaimableKeyboard::control(const Setup& s, const std::vector<uint8_t>&) {
  if (s.type() == 0 && s.bRequest == 0x06 && s.recipient() == 1) {
    if ((s.wValue >> 8) == 0x22) return Reply::ok(kKeyboardReport);
    if ((s.wValue >> 8) == 0x21) return Reply::ok(hid_descriptor());
  }
  return Reply::stalled();
}

// Interface 0 can still be claimed, so a caller that needs the whole device fails halfway and has
// to cope with a partial claim.
bool UnclaimableKeyboard::claim_refused(int ifnum) const { return ifnum == 1; }

}  // namespace usbemu
