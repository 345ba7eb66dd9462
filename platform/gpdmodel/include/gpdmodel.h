// Model of the picture decoder block for host builds: its register bank,
// read-bits port, bitstream address queue, colour-table and Huffman-table
// write ports, and the decoding engines, reached by the driver through the
// OS layer's register window. See README.md for the behaviour it chooses
// where the register contract leaves it open.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace gpdmodel {

// Offsets inside the register window.
constexpr uint32_t kBankOffset = 0x27C00;  // 16-bit registers, one per 32-bit slot
constexpr uint32_t kPortOffset = 0x27E00;  // read-bits port
constexpr unsigned kRegCount = 0x80;

// Start events: the driver inverts a go bit and the block acts on the change.
enum class Toggle { GifGo, PngGo, PngBlkGo, BsAddrGo };

class Block;

// A decoding engine. The block hands it the start toggles it registered for;
// an engine may finish at once or stay busy and go on in advance(), which the
// block calls before every register or port read and after every change of
// the address queue.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual void start(Block &b, Toggle t) = 0;
  virtual void advance(Block &) {}
  virtual void reset(Block &) {}
  virtual bool busy() const { return false; }
};

using EngineFactory = std::unique_ptr<Engine> (*)();

// Engines register themselves from their own source file with a static
// EngineRegistrar; the block creates one instance of each when it is first
// used and routes every listed toggle to it.
struct EngineRegistrar {
  EngineRegistrar(const char *name, std::initializer_list<Toggle> toggles, EngineFactory factory);
};

// Register numbers and bits of the block (16-bit registers).
namespace reg {
constexpr unsigned CTRL = 0x00;        // go bits, status
constexpr uint16_t CTRL_GIF_GO = 1u << 0;
constexpr uint16_t CTRL_BSADDR_GO = 1u << 2;
constexpr uint16_t CTRL_RST = 1u << 3;
constexpr uint16_t CTRL_PNG_GO = 1u << 4;
constexpr uint16_t CTRL_PNG_BLK_GO = 1u << 5;
constexpr uint16_t CTRL_GIF_LOCAL = 1u << 9;
constexpr uint16_t CTRL_GIF_DONE = 1u << 10;
constexpr uint16_t CTRL_OFIFO_ABORT = 1u << 11;
constexpr uint16_t CTRL_IFIFO_FULL = 1u << 12;
constexpr uint16_t CTRL_IFIFO_EMPTY = 1u << 13;
constexpr uint16_t CTRL_BSADR_FULL = 1u << 14;
constexpr unsigned STAT1 = 0x01;        // bits 4..9 bit position
constexpr unsigned GIF_STATE = 0x02;
constexpr unsigned PITCH = 0x03;        // bits 0..14, units of 8 bytes
constexpr unsigned IWIDTH = 0x04;
constexpr unsigned IHEIGHT = 0x05;
constexpr unsigned BSTART = 0x06;       // 0x06/0x07, 31 bits
constexpr unsigned BEND = 0x08;         // 0x08/0x09, 31 bits
constexpr unsigned ISTART = 0x0A;       // 0x0A/0x0B, 31 bits
constexpr unsigned BOFFSET = 0x0E;      // bits 0..8
constexpr unsigned IOFIFO_STATE = 0x0F;
constexpr unsigned ROI_X = 0x10;
constexpr unsigned ROI_Y = 0x12;
constexpr unsigned ROI_W = 0x13;
constexpr unsigned ROI_H = 0x14;
constexpr unsigned ROI_CTRL = 0x15;     // bit 0 enable, bits 1..8 default alpha
constexpr unsigned PNG_BLK = 0x18;      // bit 0 block done (read-only)
constexpr unsigned MODE = 0x1A;         // bits 3..5 output format, bit 6 engine enable
constexpr unsigned PNG_CTL = 0x1B;      // bit 15 end of block (read-only)
constexpr unsigned PNG_STATE = 0x4C;    // 0x4C/0x4D (read-only)
constexpr unsigned ERR = 0x53;          // bit 10 time-out, 11 code size error, 12 format error
constexpr uint16_t ERR_TIMEOUT = 1u << 10;
constexpr uint16_t ERR_CODE_SIZE = 1u << 11;
constexpr uint16_t ERR_GIF = 1u << 12;
constexpr unsigned INT_CTL = 0x60;
constexpr unsigned INT_STAT = 0x61;     // bits 0..4 (read-only); bit 13 scale enable, 14..15 mode
constexpr unsigned CMEM_LO = 0x67;      // colour-table port 0x67/0x68
constexpr unsigned CMEM_HI = 0x68;
constexpr unsigned LTBL_LO = 0x69;      // literal/length table port 0x69/0x6A
constexpr unsigned LTBL_HI = 0x6A;
constexpr unsigned DTBL = 0x6B;         // distance table port, bits 0..9
}  // namespace reg

struct Stats {
  uint64_t reg_reads = 0, reg_writes = 0, port_reads = 0;
  uint64_t pixels = 0;      // pixels written by the engines
  uint64_t engine_ns = 0;   // time spent inside engines
};

class Block {
 public:
  static Block &instance();

  // Attaches the model to the OS layer's register window / detaches it.
  void install();
  void uninstall();
  // Power-on state: all registers 0, tables empty, faults and strict mode
  // off, violations and statistics cleared.
  void power_on();

  // ---- register file ----
  uint16_t reg(unsigned n) const { return n < kRegCount ? regs_[n] : 0; }
  uint32_t reg32(unsigned lo) const { return reg(lo) | uint32_t(reg(lo + 1)) << 16; }
  // Read-only status bits, set by the block and its engines.
  void set_status(unsigned n, uint16_t mask, uint16_t value);
  uint16_t status(unsigned n) const { return n < kRegCount ? status_[n] : 0; }
  unsigned output_format() const { return (reg(reg::MODE) >> 3) & 7; }

  // ---- colour table (256 words) and Huffman table ports ----
  uint32_t cmem(unsigned i) const { return i < 256 ? cmem_[i] : 0; }
  unsigned cmem_written() const { return cmem_index_; }
  // Entries written since the last reset by the most recent table load.
  unsigned cmem_loaded() const { return cmem_loaded_; }
  const std::vector<uint32_t> &ltbl() const { return ltbl_; }
  const std::vector<uint32_t> &dtbl() const { return dtbl_; }
  void restart_table_ports();  // literal/length and distance indices to 0

  // ---- bit port and address queue (shared by the driver and the engines) ----
  // Takes n (0..32) bits, first bit lowest; false when fewer are queued
  // (the available ones are taken, zero-extended).
  bool take_bits(unsigned n, uint32_t *out);
  bool peek_bits(unsigned n, uint32_t *out);
  bool take_byte(uint8_t *out);
  void align_to_byte();
  uint64_t bits_available() const;
  uint64_t bits_consumed() const { return consumed_; }
  bool primed() const { return prime_ == 0; }
  static constexpr unsigned kQueueDepth = 4;

  // ---- memory as the block sees it (physical addresses) ----
  // Writes engine output; refused (and counted as a violation) outside the
  // caller's buffers or outside the output window when one is set.
  bool write_out(uint32_t pa, const void *src, uint32_t len);
  void set_output_window(uint32_t pa, uint32_t size);
  void clear_output_window() { window_set_ = false; }

  // ---- checking and faults ----
  void set_strict(bool on) { strict_ = on; }
  bool strict() const { return strict_; }
  // Records a programming error (kept in any mode; the tests read them).
  void violation(const std::string &what);
  const std::vector<std::string> &violations() const { return violations_; }
  void clear_violations() { violations_.clear(); }
  // An engine started while hang is set never finishes.
  void set_hang(bool on) { hang_ = on; }
  bool hang() const { return hang_; }
  // Every engine start from now on reports a time-out (engines decide how).
  void set_timeout(bool on) { timeout_ = on; }
  bool timeout() const { return timeout_; }

  Stats &stats() { return stats_; }
  Engine *engine(const char *name);

  // Window accesses routed here by the OS layer.
  uint32_t bank_read(uint32_t offset);
  void bank_write(uint32_t offset, uint32_t value);
  uint16_t port_read(uint32_t offset);

 private:
  Block();
  struct Range {
    const uint8_t *p;
    uint32_t len;
  };
  struct Route {
    Toggle t;
    Engine *e;
  };
  void write_reg(unsigned n, uint16_t value);
  void soft_reset();
  void queue_range();
  void refill();
  void advance_engines();
  bool any_busy() const;

  uint16_t regs_[kRegCount] = {};
  uint16_t status_[kRegCount] = {};
  uint32_t cmem_[256] = {};
  unsigned cmem_index_ = 0;
  unsigned cmem_loaded_ = 0;
  std::vector<uint32_t> ltbl_, dtbl_;
  std::deque<Range> queue_;
  Range cur_ = {nullptr, 0};
  uint64_t bitbuf_ = 0;
  unsigned bitcnt_ = 0;
  uint64_t consumed_ = 0;
  unsigned prime_ = 4;
  bool window_set_ = false;
  uint32_t window_pa_ = 0, window_size_ = 0;
  bool strict_ = false, hang_ = false, timeout_ = false;
  std::vector<std::string> violations_;
  Stats stats_;
  std::vector<std::pair<std::string, std::unique_ptr<Engine>>> engines_;
  std::vector<Route> routes_;
  bool installed_ = false;
};

// Output stage shared by the engines: converts n pixels 0xAARRGGBB into the
// block's output format (0 ARGB8888, 1 YUYV, 2 RGB565, 3 YVYU, 4 Y8, 5 YA88)
// and returns the number of bytes written to dst.
unsigned convert_row(const uint32_t *argb, unsigned n, unsigned format, uint8_t *dst);
unsigned bytes_per_pixel(unsigned format);
// The block's own colour conversion (BT.601, studio range).
void to_yuv(uint32_t argb, uint8_t *y, uint8_t *u, uint8_t *v);

}  // namespace gpdmodel
