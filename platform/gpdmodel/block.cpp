// Register file, start toggles, bit port and bitstream address queue of the
// decoder block model.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "gpdmodel.h"
#include "kvos.h"

namespace gpdmodel {

namespace {

// What an EngineRegistrar leaves behind: the start toggles an engine listens to and the factory
// that Block's constructor calls.
struct Registration {
  const char *name;
  std::vector<Toggle> toggles;
  EngineFactory factory;
};

// A local static is built on first use, so registrars that run during static initialisation find
// it ready, whatever the order between source files.
std::vector<Registration> &registry() {
  static std::vector<Registration> r;
  return r;
}

// Bits the driver cannot change: the block reports status in them.
uint16_t ro_mask(unsigned n) {
  // A set bit is read from status_, a clear bit from regs_. Slots not listed are fully writable
  // and read back what was written.
  switch (n) {
    case 0x00: return 0xFC00;  // done, abort, FIFO flags, FIFO level (low bit)
    case 0x01: return 0x03FF;  // FIFO level (high bits), bit position
    case 0x02: return 0xFFFF;  // GIF engine state
    case 0x0F: return 0xFFFF;  // FIFO state
    case 0x18: return 0x0001;  // PNG block done
    case 0x1A: return 0x0180;  // output FIFO done, memory domain empty
    case 0x1B: return 0x8000;  // PNG end of block
    case 0x4C: case 0x4D: return 0xFFFF;  // PNG engine state
    case 0x4E: return 0xFFFF;  // FIFO count
    case 0x4F: return 0x00FF;
    case 0x52: return 0xFFFF;  // FIFO read address
    case 0x53: return 0x1FFF;  // read address (high bits), time-out, errors
    case 0x54: return 0xFFFF;  // memory write address
    case 0x55: return 0x03FF;
    case 0x56: case 0x57: case 0x58: case 0x59: return 0xFFFF;  // read-back data
    case 0x5E: return 0xFFFF;  // self-test results
    case 0x5F: return 0x007F;
    case 0x61: return 0x001F;  // interrupt status
    case 0x6C: return 0xFFFF;  // debug words
    case 0x6D: return 0x00FF;
    case 0x6E: case 0x6F: return 0xFFFF;
    default: return 0;
  }
}

// Offsets count from the start of the register bank. One between the bank and the port wraps to a
// huge value in the subtraction, and port_read then rejects it.
uint32_t ops_read32(void *ctx, uint32_t off) {
  Block *b = static_cast<Block *>(ctx);
  if (off < kRegCount * 4) return b->bank_read(off);
  return b->port_read(off - (kPortOffset - kBankOffset));
}
void ops_write32(void *ctx, uint32_t off, uint32_t v) {
  Block *b = static_cast<Block *>(ctx);
  if (off < kRegCount * 4) {
    b->bank_write(off, v);
  } else {
    b->violation("write to the read-bits port");
  }
}
uint16_t ops_read16(void *ctx, uint32_t off) {
  Block *b = static_cast<Block *>(ctx);
  if (off >= kPortOffset - kBankOffset) return b->port_read(off - (kPortOffset - kBankOffset));
  // A slot carries 16 bits in a 32-bit word, so the offset is rounded down to its word: 6 reads
  // slot 1.
  return static_cast<uint16_t>(b->bank_read(off & ~3u));
}

// Has static storage because its address is handed to kvos_set_mmio and must stay valid after
// install returns.
kvos_mmio_ops g_ops;

// Adds the time from construction to the end of the scope to engine_ns, so it must be declared
// just before the engine call it measures.
struct Timer {
  Stats &s;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  explicit Timer(Stats &st) : s(st) {}
  ~Timer() {
    s.engine_ns += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - t0).count());
  }
};

}  // namespace

EngineRegistrar::EngineRegistrar(const char *name, std::initializer_list<Toggle> toggles,
                                 EngineFactory factory) {
  // Only recorded here. Block reads the list once, in its constructor, so a registration made
  // after the first instance() call has no effect.
  registry().push_back({name, std::vector<Toggle>(toggles), factory});
}

Block &Block::instance() {
  static Block b;
  return b;
}

Block::Block() {
  for (const Registration &r : registry()) {
    engines_.emplace_back(r.name, r.factory());
    // Routes hold plain pointers to engines that engines_ owns. They stay valid when that vector
    // grows, because the engine objects themselves do not move.
    for (Toggle t : r.toggles) routes_.push_back({t, engines_.back().second.get()});
  }
}

Engine *Block::engine(const char *name) {
  for (auto &e : engines_)
    if (e.first == name) return e.second.get();
  return nullptr;
}

void Block::install() {
  g_ops.first = kBankOffset;
  // One window spans the bank, the gap after it and 0x100 bytes of the port.
  g_ops.size = (kPortOffset - kBankOffset) + 0x100;
  g_ops.ctx = this;
  g_ops.read32 = ops_read32;
  g_ops.write32 = ops_write32;
  g_ops.read16 = ops_read16;
  kvos_set_mmio(&g_ops);
  installed_ = true;
}

void Block::uninstall() {
  kvos_set_mmio(nullptr);
  installed_ = false;
}

// Clears everything, including what a soft reset keeps: registers, colour table contents, test
// switches, the output window, violations and statistics.
void Block::power_on() {
  std::memset(regs_, 0, sizeof regs_);
  std::memset(status_, 0, sizeof status_);
  std::memset(cmem_, 0, sizeof cmem_);
  ltbl_.clear();
  dtbl_.clear();
  strict_ = hang_ = timeout_ = false;
  window_set_ = false;
  violations_.clear();
  stats_ = Stats();
  soft_reset();
}

// Drops the queued bitstream and all bit state but leaves regs_ and the colour table contents
// alone; just the table's write position restarts.
void Block::soft_reset() {
  queue_.clear();
  cur_ = {nullptr, 0};
  bitbuf_ = 0;
  bitcnt_ = 0;
  consumed_ = 0;
  // The next four consuming port reads return 0 and take no bits; see port_read.
  prime_ = 4;
  cmem_index_ = 0;
  cmem_loaded_ = 0;
  restart_table_ports();
  for (unsigned n = 0; n < kRegCount; n++) status_[n] = 0;
  // Comes after the status words are cleared, so status an engine sets in its reset survives.
  for (auto &e : engines_) e.second->reset(*this);
}

void Block::restart_table_ports() {
  ltbl_.clear();
  dtbl_.clear();
}

// Changes the masked bits only: 0x00F0 with mask 0x000F and value 0xFFFF becomes 0x00FF.
void Block::set_status(unsigned n, uint16_t mask, uint16_t value) {
  if (n >= kRegCount) return;
  status_[n] = static_cast<uint16_t>((status_[n] & ~mask) | (value & mask));
}

void Block::violation(const std::string &what) {
  // Keeps the first 64 messages, so a driver stuck in a loop cannot grow the list without end.
  // Strict mode still prints the later ones.
  if (violations_.size() < 64) violations_.push_back(what);
  if (strict_) std::fprintf(stderr, "gpdmodel: %s\n", what.c_str());
}

bool Block::any_busy() const {
  for (auto &e : engines_)
    if (e.second->busy()) return true;
  return false;
}

// There is no clock: engines move on when the driver reads a register or the port, or queues a
// bitstream range. A polling loop is what lets them finish.
void Block::advance_engines() {
  for (auto &e : engines_) {
    if (e.second->busy()) {
      Timer t(stats_);
      e.second->advance(*this);
    }
  }
}

uint32_t Block::bank_read(uint32_t offset) {
  stats_.reg_reads++;
  if (offset & 3) {
    violation("unaligned register read");
    return 0;
  }
  // Runs before the status is sampled, so this read already shows what the step achieved.
  advance_engines();
  unsigned n = offset / 4;
  if (n >= kRegCount) return 0;
  uint16_t ro = ro_mask(n);
  uint16_t live = status_[n];
  if (n == reg::CTRL) {
    // These flags are worked out on each read from the bit and queue state, so stored copies are
    // masked off first.
    live = static_cast<uint16_t>(live & ~(reg::CTRL_IFIFO_EMPTY | reg::CTRL_BSADR_FULL | reg::CTRL_IFIFO_FULL));
    if (bits_available() == 0) live |= reg::CTRL_IFIFO_EMPTY;
    if (queue_.size() >= kQueueDepth) live |= reg::CTRL_BSADR_FULL;
  } else if (n == reg::STAT1) {
    // Puts the consumed bit count modulo 64 into bits 4 to 9: after 70 bits the field is 6, or
    // 0x0060.
    live = static_cast<uint16_t>((live & ~0x03F0u) | ((consumed_ & 63u) << 4));
  }
  // With ro 0xFC00, a register of 0x1234 and a status of 0x8401 read as 0x0234 | 0x8400 = 0x8634.
  return static_cast<uint16_t>((regs_[n] & ~ro) | (live & ro));
}

void Block::bank_write(uint32_t offset, uint32_t value) {
  stats_.reg_writes++;
  if (offset & 3) {
    violation("unaligned register write");
    return;
  }
  // Reported, but the low half is still written.
  if (value >> 16) violation("register slot written with non-zero upper half");
  unsigned n = offset / 4;
  if (n >= kRegCount) return;
  write_reg(n, static_cast<uint16_t>(value));
}

void Block::write_reg(unsigned n, uint16_t value) {
  uint16_t old = regs_[n];
  uint16_t ro = ro_mask(n);
  regs_[n] = static_cast<uint16_t>((old & ro) | (value & ~ro));
  switch (n) {
    case reg::CTRL: {
      cmem_index_ = 0;  // every control write restarts the colour-table port
      // A start is a change of the bit in either direction, not its level; writing the same value
      // again starts nothing. Read-only bits cannot show up here, as the store above kept them.
      uint16_t changed = static_cast<uint16_t>(old ^ regs_[n]);
      // Each control write with this bit set resets again and starts nothing. The toggle levels
      // are stored all the same, so after release a start needs another flip.
      if (regs_[n] & reg::CTRL_RST) {
        soft_reset();
        if (changed & (reg::CTRL_GIF_GO | reg::CTRL_PNG_GO | reg::CTRL_PNG_BLK_GO))
          violation("engine started while the block is held in reset");
        return;
      }
      // Queued before the engines start, so one write can supply the bitstream and start the
      // engine that reads it.
      if (changed & reg::CTRL_BSADDR_GO) queue_range();
      struct {
        uint16_t bit;
        Toggle t;
      } go[] = {{reg::CTRL_GIF_GO, Toggle::GifGo},
                {reg::CTRL_PNG_GO, Toggle::PngGo},
                {reg::CTRL_PNG_BLK_GO, Toggle::PngBlkGo}};
      for (auto &g : go) {
        if (!(changed & g.bit)) continue;
        bool routed = false;
        for (Route &r : routes_) {
          if (r.t != g.t) continue;
          routed = true;
          Timer t(stats_);
          // No break follows, so every engine registered for this toggle is started.
          r.e->start(*this, g.t);
        }
        if (!routed) violation("start toggle with no engine for it");
      }
      // Engines are told about new data after the starts, then stepped at once so that one waiting
      // for input can continue. No listener is required, as the range is queued already.
      if (changed & reg::CTRL_BSADDR_GO) {
        for (Route &r : routes_)
          if (r.t == Toggle::BsAddrGo) r.e->start(*this, Toggle::BsAddrGo);
        advance_engines();
      }
      break;
    }
    // Writing the high half commits the entry, so the driver must write the low half first. The
    // position moves on by itself.
    case reg::CMEM_HI:
      if (cmem_index_ >= 256) {
        violation("colour table written past 256 entries");
      } else {
        cmem_[cmem_index_++] = reg32(reg::CMEM_LO);
        cmem_loaded_ = cmem_index_;
      }
      break;
    case reg::LTBL_HI:
      // Entries are appended and cut to 18 bits; restart_table_ports empties the list.
      ltbl_.push_back(reg32(reg::LTBL_LO) & 0x3FFFF);
      break;
    case reg::DTBL:
      dtbl_.push_back(regs_[reg::DTBL] & 0x3FF);
      break;
    default:
      break;
  }
}

void Block::queue_range() {
  uint32_t start = reg32(reg::BSTART) & 0x7FFFFFFF;
  uint32_t end = reg32(reg::BEND) & 0x7FFFFFFF;
  if (reg(reg::BOFFSET) & 0x1FF) violation("bitstream bit offset other than 0");
  if (queue_.size() >= kQueueDepth) {
    violation("bitstream address queued while the queue is full");
    return;
  }
  uint32_t avail = 0;
  // Besides the pointer, this yields how many bytes of memory follow the start address.
  const uint8_t *p = static_cast<const uint8_t *>(kvos_pa_span(start, 0, &avail));
  if (!p) {
    violation("bitstream start outside memory");
    return;
  }
  uint32_t len = avail;
  // The end address is inclusive: 0x1000 to 0x10FF is 256 bytes. An end below the start or past
  // memory leaves the range running to the end of memory.
  if (end >= start && uint64_t(end) - start + 1 < avail) len = end - start + 1;
  queue_.push_back({p, len});
}

void Block::refill() {
  // Stops above 56 bits because another byte would no longer fit in the 64-bit buffer.
  while (bitcnt_ <= 56) {
    if (cur_.len == 0) {
      if (queue_.empty()) break;
      cur_ = queue_.front();
      queue_.pop_front();
      continue;
    }
    // The first byte goes lowest: 0x12 then 0x34 gives 0x3412, and bits are handed out from the
    // low end.
    bitbuf_ |= uint64_t(*cur_.p++) << bitcnt_;
    cur_.len--;
    bitcnt_ += 8;
  }
}

// Adds up the buffer, the current range and the queue without moving data, so status reads do not
// disturb the stream.
uint64_t Block::bits_available() const {
  uint64_t n = bitcnt_ + uint64_t(cur_.len) * 8;
  for (const Range &r : queue_) n += uint64_t(r.len) * 8;
  return n;
}

// Consumes nothing. When fewer than n bits remain it returns false, with the remaining bits in
// *out and zeros above them.
bool Block::peek_bits(unsigned n, uint32_t *out) {
  refill();
  uint64_t mask = n >= 32 ? 0xFFFFFFFFull : ((1ull << n) - 1);
  *out = static_cast<uint32_t>(bitbuf_ & mask);
  return bitcnt_ >= n;
}

bool Block::take_bits(unsigned n, uint32_t *out) {
  bool ok = peek_bits(n, out);
  // A short stream is drained of what is left, so consumed_ counts real bits only.
  unsigned k = ok ? n : bitcnt_;
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  bitbuf_ = k >= 64 ? 0 : bitbuf_ >> k;
  bitcnt_ -= k;
  consumed_ += k;
  return ok;
}

bool Block::take_byte(uint8_t *out) {
  uint32_t v;
  bool ok = take_bits(8, &v);
  *out = static_cast<uint8_t>(v);
  return ok;
}

void Block::align_to_byte() {
  uint32_t v;
  // After 13 bits, 13 & 7 is 5, so 3 bits are skipped; on a boundary nothing is taken.
  if (consumed_ & 7) take_bits(unsigned(8 - (consumed_ & 7)), &v);
}

uint16_t Block::port_read(uint32_t offset) {
  stats_.port_reads++;
  advance_engines();
  // The offset encodes the operation: words 0x10 to 0x1F consume and 0x20 to 0x2F peek, with the
  // low four bits plus one as the bit count. Offset 0x5C is word 0x17 and takes 8 bits.
  unsigned index = offset / 4;
  unsigned kind = index & 0x30;
  unsigned n = (index & 0x0F) + 1;
  if ((offset & 3) || (kind != 0x10 && kind != 0x20) || index > 0x2F) {
    violation("read-bits port read at an undefined offset");
    return 0;
  }
  if (any_busy()) violation("read-bits port read while an engine owns the bitstream");
  // Tested before priming, so reads with no data do not use up the priming count.
  if (bits_available() == 0) {
    violation("read-bits port read with an empty input FIFO");
    return 0;
  }
  if (prime_ > 0) {
    // The first reads after a reset fill the port's prefetch stage.
    if (kind == 0x20) violation("peek before the port is primed");
    else prime_--;
    return 0;
  }
  uint32_t v = 0;
  bool ok = kind == 0x10 ? take_bits(n, &v) : peek_bits(n, &v);
  if (!ok) violation("read-bits port read past the queued bitstream");
  return static_cast<uint16_t>(v);
}

// Limits engine writes until the next power_on; a soft reset keeps it.
void Block::set_output_window(uint32_t pa, uint32_t size) {
  window_set_ = true;
  window_pa_ = pa;
  window_size_ = size;
}

bool Block::write_out(uint32_t pa, const void *src, uint32_t len) {
  // The sums are 64-bit, so a range near the top of the address space cannot wrap and pass. A
  // write that crosses the edge is refused whole.
  if (window_set_ && (pa < window_pa_ || uint64_t(pa) + len > uint64_t(window_pa_) + window_size_)) {
    violation("engine write outside the output window");
    return false;
  }
  void *dst = kvos_pa_span(pa, len, nullptr);
  if (!dst) {
    violation("engine write outside memory");
    return false;
  }
  std::memcpy(dst, src, len);
  return true;
}

}  // namespace gpdmodel
