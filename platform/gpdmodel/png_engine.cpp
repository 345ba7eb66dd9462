// PNG engine of the decoder block model: inflates the data of each deflate
// block with the Huffman tables the driver programmed (the driver parses the
// block headers itself), keeps the LZ77 window across blocks, unfilters the
// scan lines of the progressive image or of the seven Adam7 passes, converts
// the samples to 0xAARRGGBB with palette and colour-key transparency, and
// writes the region of interest, optionally scaled, in the output format.
#include <cstring>
#include <vector>

#include "gpdmodel.h"

namespace gpdmodel {
namespace {

// Register layout as the PNG engine reads it (16-bit registers; a "pair" is
// register n | register n + 1 << 16).
constexpr unsigned kDtblSizeReg = 0x01;   // bits 10..15
constexpr unsigned kTypeReg = 0x4A;       // bit 0 decompress only, 2..4 colour type, 5 interlace,
                                          // 9..10 compress type, 11..13 depth code, 15 colour key
constexpr unsigned kTransR = 0x16, kTransG = 0x17, kTransB = 0x4B;
constexpr unsigned kPngCtl = 0x1B;        // bits 0..8 table size, 10..14 pass mask, 15 end of block
constexpr uint16_t kEob = 1u << 15;
constexpr unsigned kBlkDoneReg = 0x18;    // bit 0
constexpr uint16_t kBlkDone = 1u << 0;
// Inside each 15-bit group, bit l - 1 says that codes of length l exist.
constexpr unsigned kValidPair = 0x48;     // literal/length mask bits 0..14, distance 15..29
constexpr unsigned kSclWidth = 0x3A;      // seven pass byte widths - 1
constexpr unsigned kSclHeight = 0x41;     // seven pass line counts - 1
constexpr unsigned kScaleReg = 0x61;      // bit 13 enable, 14..15 mode

// Start of a field inside a register pair. The width is not stored, because a minimum code of
// length l is l bits wide: length 9 at {0x1C, 8} takes bits 8..16 of the pair.
struct FieldPos {
  uint8_t pair;
  uint8_t lo;
};
// Minimum codes of lengths 1..15: literal/length and distance.
constexpr FieldPos kLitMin[16] = {{0, 0},     {0x18, 1},  {0x18, 2},  {0x18, 4}, {0x18, 7},  {0x18, 11},
                                  {0x18, 16}, {0x18, 22}, {0x1C, 0},  {0x1C, 8}, {0x1C, 17}, {0x1E, 0},
                                  {0x1E, 11}, {0x20, 0},  {0x20, 13}, {0x22, 0}};
constexpr FieldPos kDistMin[16] = {{0, 0},     {0x22, 15}, {0x22, 16}, {0x22, 18}, {0x22, 21}, {0x22, 25},
                                   {0x24, 0},  {0x24, 6},  {0x24, 13}, {0x24, 21}, {0x26, 0},  {0x26, 10},
                                   {0x28, 0},  {0x28, 12}, {0x2A, 0},  {0x2A, 14}};
// First-symbol indices of lengths 2..15.
constexpr FieldPos kDistBase[16] = {{0, 0},     {0, 0},     {0x34, 18}, {0x34, 23}, {0x36, 0},  {0x36, 5},
                                    {0x36, 10}, {0x36, 15}, {0x36, 20}, {0x36, 25}, {0x38, 0},  {0x38, 5},
                                    {0x38, 10}, {0x38, 15}, {0x38, 20}, {0x38, 25}};

// Indexed by symbol - 257. Symbol 266 is index 9, base 13 with one extra bit, so it means a length
// of 13 or 14.
const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself: symbol 10 has base 33 and four extra bits, which covers
// 33..48.
const uint16_t kDistBaseVal[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                   193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Adam7 pass geometry; pass 0 alone describes a progressive image.
const unsigned kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
const unsigned kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};

uint32_t pair(const Block &b, unsigned r) { return b.reg32(r); }
uint32_t field(const Block &b, FieldPos f, unsigned width) {
  return (pair(b, f.pair) >> f.lo) & ((1u << width) - 1u);
}

// A symbol table port's words hold two symbols of `bits` bits each, the low
// one first.
void unpack_symbols(const std::vector<uint32_t> &words, unsigned bits, std::vector<uint16_t> *out) {
  // Each word yields two entries, so the list length is always even and 288 symbols take 144
  // words.
  const uint32_t mask = (1u << bits) - 1u;
  out->clear();
  for (uint32_t w : words) {
    out->push_back(uint16_t(w & mask));
    out->push_back(uint16_t((w >> bits) & mask));
  }
}

// Deflate packs Huffman codes with their first bit lowest, while canonical codes count up with the
// first bit highest. Reversing n bits turns one into the other: 110 becomes 011.
uint32_t reverse(uint32_t v, unsigned n) {
  uint32_t r = 0;
  for (unsigned i = 0; i < n; i++, v >>= 1) r = r << 1 | (v & 1u);
  return r;
}

// Canonical Huffman decoder built from a programmed table: entries are
// symbol | length << 16, 0 for a bit pattern that is no code.
struct Decoder {
  unsigned maxlen = 0;
  // Indexed by the next maxlen input bits, first bit lowest, so a single lookup finds a code of
  // any length.
  std::vector<uint32_t> lut;
  bool ok = false;

  // mincode[l], base[l] (first index of length l in the sorted list) and the
  // valid mask of lengths 1..15; counts follow from the bases (base[l + 1] -
  // base[l]), for length 15 from the code space left above its minimum code.
  bool build(uint32_t valid, const uint32_t *mincode, const uint32_t *base, const std::vector<uint16_t> &syms) {
    // ok stays false on every early return. A table with no valid length is refused, which leaves
    // lut unchanged.
    ok = false;
    maxlen = 0;
    // The longest length in use fixes the table size at 2^maxlen entries.
    for (unsigned l = 1; l <= 15; l++)
      if (valid & (1u << (l - 1))) maxlen = l;
    if (maxlen == 0) return false;
    lut.assign(size_t(1) << maxlen, 0);
    for (unsigned l = 1; l <= maxlen; l++) {
      if (!(valid & (1u << (l - 1)))) continue;
      // Needs the base of length l + 1 even when that length has no codes, otherwise the count
      // comes out wrong. The unsigned subtraction may wrap, and the next line rejects that case
      // before cnt is used.
      uint32_t cnt = l < 15 ? base[l + 1] - base[l] : (1u << 15) - mincode[15];
      if (l < 15 && base[l + 1] < base[l]) return false;
      // The codes must fit in l bits and their symbols must lie inside the list. The sums are
      // 64-bit so that a large count cannot wrap past the test.
      if (uint64_t(mincode[l]) + cnt > (1u << l) || uint64_t(base[l]) + cnt > syms.size()) return false;
      for (uint32_t i = 0; i < cnt; i++) {
        uint32_t rev = reverse(mincode[l] + i, l);
        uint32_t e = syms[base[l] + i] | l << 16;
        // The bits above a short code belong to whatever follows, so every index ending in the
        // code gets the entry. With maxlen 5, code 110 reverses to 3 and fills 3, 11, 19 and 27.
        for (uint32_t k = rev; k < lut.size(); k += 1u << l) {
          if (lut[k] != 0) return false;  // two codes overlap
          lut[k] = e;
        }
      }
    }
    ok = true;
    return true;
  }
};

// What the engine needs next from the input. A state changes only after its bits were taken, so
// decoding can stop between any two steps and resume there when more data is queued.
enum class St { Idle, Sym, LenExtra, Dist, DistExtra, StoredHdr, Stored, Hang };

// A PngGo start reads the image registers in begin_image, then each PngBlkGo start sets up one
// deflate block in begin_block. run() inflates into win_, and emit() turns complete scan lines
// from it into output rows. win_, the pass position and the pulled bits live across blocks, so a
// scan line may span several.
class PngEngine : public Engine {
  struct Pass {
    unsigned index = 0, x0 = 0, dx = 1, y0 = 0, dy = 1;
    uint32_t pixels = 0, rowbytes = 0, rows = 0;
  };

 public:
  void reset(Block &) override {
    // Clearing the have flags makes the next Huffman block depend on freshly written tables,
    // although the old symbol lists are still in memory.
    st_ = St::Idle;
    active_ = false;
    have_lit_ = have_dist_ = false;
    win_.clear();
    canvas_.clear();
    pv_ = 0;
    pc_ = 0;
  }
  // Hang counts as busy too. run() returns at once in that state, so only a reset or a new block
  // start gets out of it.
  bool busy() const override { return st_ != St::Idle; }

  void start(Block &b, Toggle t) override {
    if (t == Toggle::PngGo) begin_image(b);
    else if (t == Toggle::PngBlkGo) begin_block(b);
  }

  // Resumes a block that ran out of input. It does nothing when the engine is idle.
  void advance(Block &b) override { run(b); }

 private:
  // ---- image set-up ----
  void begin_image(Block &b) {
    // Copies every image register into members, so later register writes do not affect the image
    // in progress. The compress type is the exception, being read again for each block. Problems
    // found here are recorded as violations and set-up goes on.
    if (st_ != St::Idle) b.violation("PNG image started while a block is decoding");
    active_ = true;
    done_image_ = false;
    uint16_t t = b.reg(kTypeReg);
    decomp_only_ = t & 1u;
    ctype_ = (t >> 2) & 7u;
    interlace_ = (t >> 5) & 1u;
    static const unsigned kDepth[8] = {1, 2, 4, 8, 16, 0, 0, 0};
    // Depth codes 5..7 map to 0, which is reported below together with unsupported colour types.
    depth_ = kDepth[(t >> 11) & 7u];
    key_ = (t >> 15) & 1u;
    key_r_ = b.reg(kTransR);
    key_g_ = b.reg(kTransG);
    key_b_ = b.reg(kTransB);
    // Types 0 and 3 have one sample a pixel, type 4 adds alpha to grey, type 2 has three samples
    // and type 6 has four.
    channels_ = ctype_ == 2 ? 3 : ctype_ == 4 ? 2 : ctype_ == 6 ? 4 : 1;
    if (!(ctype_ == 0 || ctype_ == 2 || ctype_ == 3 || ctype_ == 4 || ctype_ == 6) || depth_ == 0)
      b.violation("PNG colour type or depth code not supported");
    bits_ = depth_ * channels_;
    width_ = b.reg(0x04);
    height_ = b.reg(0x05);
    pitch_ = uint32_t(b.reg(0x03) & 0x7FFF) * 8;
    istart_ = b.reg32(0x0A) & 0x7FFFFFFF;
    format_ = b.output_format();
    alpha_ = (b.reg(0x15) >> 1) & 0xFF;
    if (b.reg(0x15) & 1u) {
      rx_ = b.reg(0x10);
      ry_ = b.reg(0x12);
      rw_ = b.reg(0x13);
      rh_ = b.reg(0x14);
    } else {
      rx_ = ry_ = 0;
      rw_ = width_;
      rh_ = height_;
    }
    uint16_t sc = b.reg(kScaleReg);
    // Modes 0..3 divide by 2, 4, 8 and 16. With the enable bit clear the divisor is 1, so the
    // later code needs no separate unscaled path.
    scale_ = (sc >> 13) & 1u ? 2u << ((sc >> 14) & 3u) : 1u;
    // Rounds up, because the first pixel of a partial group is still written: 100 pixels at scale
    // 8 give 13.
    ow_ = (rw_ + scale_ - 1) / scale_;
    oh_ = (rh_ + scale_ - 1) / scale_;
    bpp_out_ = bytes_per_pixel(format_);
    if (!(b.reg(0x1A) & (1u << 6))) b.violation("PNG started with the engine disabled");
    if (b.strict()) {
      if ((b.reg(kPngCtl) & 0x1FF) != 288) b.violation("literal/length table size is not 288");
      if (((b.reg(kDtblSizeReg) >> 10) & 0x3F) != 32) b.violation("distance table size is not 32");
      if (uint64_t(ow_) * bpp_out_ > pitch_) b.violation("output pitch shorter than a row");
      if (rx_ + uint64_t(rw_) > width_ || ry_ + uint64_t(rh_) > height_) b.violation("region outside the image");
    }
    // Passes present: pass 0 always, passes 1..5 by the programmed mask,
    // pass 6 whenever the image has two lines or more.
    unsigned mask = (b.reg(kPngCtl) >> 10) & 0x1F;
    npass_ = 0;
    for (unsigned p = 0; p < (interlace_ ? 7u : 1u); p++) {
      // For p in 1..5 the mask bit is p - 1. Absent passes are left out of passes_, so an entry's
      // position there can differ from its Adam7 number, which is kept in index.
      bool present = p == 0 || (p == 6 ? height_ >= 2 : (mask >> (p - 1)) & 1u);
      if (!present) continue;
      Pass ps;
      ps.index = p;
      ps.x0 = interlace_ ? kX0[p] : 0;
      ps.dx = interlace_ ? kDx[p] : 1;
      ps.y0 = interlace_ ? kY0[p] : 0;
      ps.dy = interlace_ ? kDy[p] : 1;
      // Counts the columns x0, x0 + dx and so on below the width, rounding up. Width 10 in pass 1
      // gives (10 - 4 + 7) / 8 = 1 pixel.
      ps.pixels = width_ > ps.x0 ? (width_ - ps.x0 + ps.dx - 1) / ps.dx : 0;
      // The size registers are indexed by the Adam7 pass number and hold the value minus one. The
      // row size excludes the filter byte.
      ps.rowbytes = uint32_t(b.reg(kSclWidth + p)) + 1;
      ps.rows = uint32_t(b.reg(kSclHeight + p)) + 1;
      uint32_t want_rows = height_ > ps.y0 ? (height_ - ps.y0 + ps.dy - 1) / ps.dy : 0;
      // A mismatch is only recorded. The programmed sizes still drive the row splitting in emit().
      if (ps.rowbytes != (uint64_t(bits_) * ps.pixels + 7) / 8 || ps.rows != want_rows)
        b.violation("scan-line size does not match the image");
      passes_[npass_++] = ps;
    }
    cur_pass_ = 0;
    cur_row_ = 0;
    pos_ = 0;
    written_ = 0;
    // pos_ and written_ are offsets into win_, so all three have to restart together. Bits pulled
    // for the previous image are dropped as well.
    win_.clear();
    pv_ = 0;
    pc_ = 0;
    // The line above the first one counts as zeros for the filters.
    prev_.assign(npass_ ? passes_[0].rowbytes : 0, 0);
    // Adam7 spreads the pixels of an output row over several passes, so they are collected here,
    // already cropped and scaled, and written once the last pass is in.
    if (interlace_ && !decomp_only_) canvas_.assign(size_t(ow_) * oh_, 0);
    b.set_status(0x4C, 0xFFFF, 4);  // decoding
    b.set_status(0x4D, 0xFFFF, 0);
  }

  void begin_block(Block &b) {
    // Old end-of-block, block-done and time-out flags are cleared before any early return, so what
    // the driver reads afterwards belongs to this start.
    b.set_status(kPngCtl, kEob, 0);
    b.set_status(kBlkDoneReg, kBlkDone, 0);
    b.set_status(reg::ERR, reg::ERR_TIMEOUT, 0);
    if (!active_) {
      b.violation("PNG block started without an image");
      return;
    }
    if (b.timeout()) {
      b.set_status(reg::ERR, reg::ERR_TIMEOUT, reg::ERR_TIMEOUT);
      return;
    }
    if (b.hang()) {
      // Neither a done flag nor a time-out is raised from here, and no input is consumed.
      st_ = St::Hang;
      return;
    }
    // Tables written since the last block replace the held ones.
    if (!b.ltbl().empty()) {
      unpack_symbols(b.ltbl(), 9, &lit_syms_);
      have_lit_ = true;
    }
    // An empty port means the driver loaded nothing new, so the symbols of an earlier block stay
    // in use.
    if (!b.dtbl().empty()) {
      unpack_symbols(b.dtbl(), 5, &dist_syms_);
      have_dist_ = true;
    }
    // Must come after unpacking, since it restarts the indices that the next table load writes
    // from.
    b.restart_table_ports();
    ctype_block_ = (b.reg(kTypeReg) >> 9) & 3u;
    if (ctype_block_ == 0) {
      st_ = St::StoredHdr;
    } else if (ctype_block_ == 2 || ctype_block_ == 3) {
      // Types 2 and 3 both take their literal/length codes from the programmed tables. Only type 3
      // builds a distance decoder, as type 2 reads plain 5-bit distance codes.
      uint32_t valid = pair(b, kValidPair);
      uint32_t lmin[16] = {}, lbase[17] = {}, dmin[16] = {}, dbase[17] = {};
      for (unsigned l = 1; l <= 15; l++) {
        lmin[l] = field(b, kLitMin[l], l);
        dmin[l] = field(b, kDistMin[l], l);
        if (l >= 2) {
          // Three 9-bit bases share a pair, starting at 0x2C with length 2. Length 9 gives 7 / 3 =
          // 2 and 7 % 3 = 1, hence bits 9..17 of pair 0x30.
          lbase[l] = field(b, FieldPos{uint8_t(0x2C + 2 * ((l - 2) / 3)), uint8_t(9 * ((l - 2) % 3))}, 9);
          dbase[l] = field(b, kDistBase[l], 5);
        }
      }
      if (!have_lit_ || !lit_.build(valid & 0x7FFF, lmin, lbase, lit_syms_)) return fail(b, "literal/length table");
      if (ctype_block_ == 3) {
        // A block of literals only may leave the distance code unprogrammed.
        dist_ok_ = have_dist_ && dist_.build((valid >> 15) & 0x7FFF, dmin, dbase, dist_syms_);
      }
      st_ = St::Sym;
    } else {
      return fail(b, "compress type 1");
    }
    // Decodes what is already queued, so a short block can finish inside the start call.
    run(b);
  }

  void fail(Block &b, const char *what) {
    // Data the block cannot decode: it stops and reports a time-out, the
    // one engine error the PNG driver watches.
    if (b.strict()) b.violation(std::string("PNG data error: ") + what);
    // Neither the end-of-block nor the block-done bit is set on this path.
    b.set_status(reg::ERR, reg::ERR_TIMEOUT, reg::ERR_TIMEOUT);
    b.set_status(0x4C, 0xFFFF, 0x20);
    st_ = St::Idle;
  }

  // ---- input bits ----
  // Bits the engine pulled out of the input FIFO while it waited for more
  // data of the current symbol; they are used before the FIFO's.
  uint32_t peek(Block &b, unsigned n) {
    // Pulled bits come first and lowest, and the FIFO supplies the rest above them. When fewer
    // than n bits exist the missing ones read as zero, so callers compare with the available count
    // before trusting the value.
    uint32_t v = 0;
    if (n > pc_) b.peek_bits(n - pc_, &v);
    uint64_t all = pv_ | uint64_t(v) << pc_;
    return uint32_t(all & ((n >= 32) ? 0xFFFFFFFFull : ((1ull << n) - 1)));
  }
  uint32_t take(Block &b, unsigned n) {
    // Consumes pulled bits before FIFO bits. The caller must have checked that n bits are
    // available and must lower its own count by n.
    uint32_t v = peek(b, n), dummy;
    if (n <= pc_) {
      pv_ >>= n;
      pc_ -= n;
    } else {
      b.take_bits(n - pc_, &dummy);
      pv_ = 0;
      pc_ = 0;
    }
    return v;
  }
  void pull_all(Block &b) {
    // Called when the current step lacks bits, so less than one step's worth is left and it fits
    // in pv_. The step that is waiting uses up all of these bits when it resumes, so none are left
    // over for the next one.
    uint64_t left = b.bits_available();
    while (left && pc_ <= 56) {
      unsigned k = left < 8 ? unsigned(left) : 8u;
      uint32_t v;
      b.take_bits(k, &v);
      pv_ |= uint64_t(v) << pc_;
      pc_ += k;
      left -= k;
    }
  }

  // ---- inflate ----
  bool decode(Block &b, const Decoder &d, uint64_t &avail, unsigned *sym) {
    // Looks at maxlen bits but consumes only the length of the code found. The decoder must have
    // been built, because lut is indexed without a check.
    uint32_t v = peek(b, d.maxlen);
    uint32_t e = d.lut[v];
    if (e == 0) {
      // With fewer than maxlen bits the zero padding may have caused the miss, so this is an error
      // only when the whole index was real data. Otherwise the caller waits.
      if (avail >= d.maxlen) fail_ = true;
      return false;
    }
    unsigned len = e >> 16;
    // The match relied on padding bits. Nothing is consumed and the lookup is repeated when more
    // data arrives.
    if (len > avail) return false;
    take(b, len);
    avail -= len;
    *sym = e & 0xFFFF;
    return true;
  }

  void run(Block &b) {
    if (st_ == St::Idle || st_ == St::Hang) return;
    // Pulled plus queued bits, counted once and then lowered by hand. Every take() below needs its
    // matching subtraction, or the checks for missing data go wrong.
    uint64_t avail = pc_ + b.bits_available();
    size_t before = win_.size();
    fail_ = false;
    bool eob = false;
    while (!eob && !fail_) {
      uint32_t v;
      if (st_ == St::StoredHdr) {
        if (avail < 32) break;
        v = take(b, 32);
        avail -= 32;
        // The low half is the length and the high half must be its complement: length 5 needs
        // 0xFFFA above it.
        if ((v & 0xFFFF) != (~v >> 16)) {
          fail_ = true;
          break;
        }
        stored_left_ = v & 0xFFFF;
        st_ = St::Stored;
      } else if (st_ == St::Stored) {
        // Takes whole bytes as they arrive. stored_left_ remembers the rest, and a length of zero
        // ends the block at once.
        while (stored_left_ && avail >= 8) {
          win_.push_back(uint8_t(take(b, 8)));
          avail -= 8;
          stored_left_--;
        }
        if (stored_left_) break;
        eob = true;
      } else if (st_ == St::Sym) {
        unsigned sym;
        // Stops both for missing data and for a bad code; fail_ tells the two apart after the
        // loop.
        if (!decode(b, lit_, avail, &sym)) break;
        if (sym < 256) {
          win_.push_back(uint8_t(sym));
        } else if (sym == 256) {
          eob = true;
        } else if (sym <= 285) {
          // Remembered in a member because the extra bits may arrive only in a later call.
          len_sym_ = sym - 257;
          st_ = St::LenExtra;
        } else {
          fail_ = true;
        }
      } else if (st_ == St::LenExtra) {
        unsigned n = kLenExtra[len_sym_];
        if (avail < n) break;
        v = take(b, n);
        avail -= n;
        length_ = kLenBase[len_sym_] + v;
        st_ = St::Dist;
      } else if (st_ == St::Dist) {
        unsigned sym;
        if (ctype_block_ == 2) {
          if (avail < 5) break;
          v = take(b, 5);
          avail -= 5;
          // Fixed distance codes are sent first bit highest, while take() returns the first bit
          // lowest.
          sym = reverse(v, 5);
        } else {
          if (!dist_ok_) {
            fail_ = true;
            break;
          }
          if (!decode(b, dist_, avail, &sym)) break;
        }
        // Five bits can also express 30 and 31, which have no entry in the distance tables.
        if (sym >= 30) {
          fail_ = true;
          break;
        }
        dist_sym_ = sym;
        st_ = St::DistExtra;
      } else if (st_ == St::DistExtra) {
        unsigned n = kDistExtra[dist_sym_];
        if (avail < n) break;
        v = take(b, n);
        avail -= n;
        uint32_t dist = kDistBaseVal[dist_sym_] + v;
        // A copy may not reach back before the start of the image data or further than the 32 KiB
        // deflate window.
        if (dist > win_.size() || dist > 32768) {
          fail_ = true;
          break;
        }
        size_t from = win_.size() - dist;
        // Has to go byte by byte, since a distance shorter than the length reads bytes pushed by
        // this same loop: distance 2 and length 5 after "ab" append "ababa".
        for (unsigned i = 0; i < length_; i++) win_.push_back(win_[from + i]);
        st_ = St::Sym;
      }
    }
    // Waiting for more data of this block: what is left in the FIFO belongs
    // to the symbol in progress, so the engine takes it in.
    if (!eob && !fail_) pull_all(b);
    // Runs before the error and end checks. Rows completed ahead of a bad code are still written,
    // and done_image_ is up to date when the end of the block tests it.
    if (win_.size() != before) emit(b);
    if (fail_) return fail(b, "invalid code, distance or stored length");
    if (eob) {
      // Goes idle before the done bits are raised, so busy() is already false when they can be
      // seen.
      st_ = St::Idle;
      b.set_status(kPngCtl, kEob, kEob);
      b.set_status(kBlkDoneReg, kBlkDone, kBlkDone);
      if (done_image_) b.set_status(0x4C, 0xFFFF, 0x1C);
    }
  }

  // ---- scan lines ----
  static uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    // Predicts from left, above and upper left by taking the one nearest to a + b - c. Ties go to
    // a, then b, and the order of the tests keeps that rule.
    int p = int(a) + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
  }

  void emit(Block &b) {
    // Decompress-only output is the raw inflated stream, filter bytes included, written back to
    // back from istart_ without pitch or region.
    if (decomp_only_) {
      size_t n = win_.size() - written_;
      if (n && b.write_out(uint32_t(istart_ + written_), win_.data() + written_, uint32_t(n))) written_ += n;
      // Also moves past bytes whose write was refused, so they are not offered again.
      written_ = win_.size();
      return;
    }
    while (!done_image_ && cur_pass_ < npass_) {
      const Pass &ps = passes_[cur_pass_];
      // A line is its filter byte plus rowbytes. An incomplete one stays in win_ until a later
      // call has the rest.
      if (win_.size() - pos_ < 1 + uint64_t(ps.rowbytes)) break;
      unfilter(b, win_.data() + pos_, ps.rowbytes);
      pos_ += 1 + ps.rowbytes;
      place_row(b, ps, ps.y0 + cur_row_ * ps.dy);
      if (++cur_row_ >= ps.rows) {
        cur_row_ = 0;
        // Each pass is filtered as an image of its own, so its first line again sees zeros above
        // it, at the new pass's row size.
        if (++cur_pass_ < npass_) prev_.assign(passes_[cur_pass_].rowbytes, 0);
      }
    }
    if (!done_image_ && cur_pass_ >= npass_) {
      done_image_ = true;
      // Only now has each pass placed its pixels. Rows of an interlaced image are not written
      // before this point.
      if (interlace_) flush_canvas(b);
    }
  }

  void unfilter(Block &b, const uint8_t *src, uint32_t n) {
    unsigned f = src[0];
    const uint8_t *in = src + 1;
    // Filters work on the byte one whole pixel back. Below 8 bits a pixel that is the previous
    // byte: 16-bit RGB gives 6, 1-bit grey gives 1.
    unsigned bpp = bits_ >= 8 ? bits_ / 8 : 1;
    row_.resize(n);
    for (uint32_t i = 0; i < n; i++) {
      // a must come from row_, which is already unfiltered, and not from the input. Bytes left of
      // the line count as zero.
      uint8_t a = i >= bpp ? row_[i - bpp] : 0, up = prev_[i], c = i >= bpp ? prev_[i - bpp] : 0;
      uint8_t x = in[i];
      switch (f) {
        case 0: break;
        case 1: x = uint8_t(x + a); break;
        case 2: x = uint8_t(x + up); break;
        case 3: x = uint8_t(x + ((a + up) >> 1)); break;
        case 4: x = uint8_t(x + paeth(a, up, c)); break;
        default:
          if (i == 0) b.violation("unknown PNG filter type");
          break;
      }
      row_[i] = x;
    }
    // The next line's filter needs this one, so it is kept even when the region leaves the line
    // out.
    prev_ = row_;
  }

  uint32_t sample(uint32_t k) const {
    switch (depth_) {
      // 16-bit samples are stored high byte first.
      case 16: return uint32_t(row_[2 * k]) << 8 | row_[2 * k + 1];
      case 8: return row_[k];
      default: {
        uint32_t bit = k * depth_;
        // Packed samples start at the top of the byte. Depth 2 with k = 5 gives bit 10, which is
        // byte 1 shifted right by 8 - 2 - 2 = 4.
        return (row_[bit >> 3] >> (8 - depth_ - (bit & 7))) & ((1u << depth_) - 1);
      }
    }
  }
  uint32_t to8(uint32_t v) const {
    switch (depth_) {
      case 16: return v >> 8;
      case 8: return v;
      // The factors 17, 85 and 255 spread the range exactly onto 0..255, so the largest 4-bit
      // value 15 becomes 255.
      case 4: return v * 17;
      case 2: return v * 85;
      default: return v * 255;
    }
  }

  uint32_t pixel(Block &b, uint32_t i) const {
    // The key registers are cut to the sample depth, and keys are compared with raw samples before
    // to8(). Two 16-bit values differing only in the low byte therefore stay distinct.
    uint32_t keymask = depth_ == 16 ? 0xFFFF : (1u << depth_) - 1;
    switch (ctype_) {
      case 0: {
        uint32_t g = sample(i);
        uint32_t a = key_ && g == (key_r_ & keymask) ? 0 : alpha_;
        uint32_t y = to8(g);
        return a << 24 | y << 16 | y << 8 | y;
      }
      case 2: {
        uint32_t r = sample(3 * i), g = sample(3 * i + 1), bl = sample(3 * i + 2);
        uint32_t a = key_ && r == (key_r_ & keymask) && g == (key_g_ & keymask) && bl == (key_b_ & keymask) ? 0 : alpha_;
        return a << 24 | to8(r) << 16 | to8(g) << 8 | to8(bl);
      }
      case 3: {
        uint32_t e = b.cmem(sample(i));  // R G B A
        // Moves alpha from the lowest byte to the top: 0x11223344 becomes 0x44112233. Transparency
        // comes from the table here, so neither the key nor alpha_ applies.
        return (e & 0xFF) << 24 | e >> 8;
      }
      case 4: {
        uint32_t y = to8(sample(2 * i)), a = to8(sample(2 * i + 1));
        return a << 24 | y << 16 | y << 8 | y;
      }
      default:
        return to8(sample(4 * i + 3)) << 24 | to8(sample(4 * i)) << 16 | to8(sample(4 * i + 1)) << 8 |
               to8(sample(4 * i + 2));
    }
  }

  // Output coordinate of image coordinate v along one axis, or -1 when the
  // region or the scaling leaves it out.
  int64_t out_coord(uint32_t v, uint32_t r0, uint32_t rn) const {
    if (v < r0 || v >= r0 + uint64_t(rn)) return -1;
    uint32_t d = v - r0;
    // Scaling keeps the first pixel of each group and averages nothing. At scale 4, offsets 0, 4
    // and 8 map to 0, 1 and 2, and the others are dropped.
    if (d % scale_) return -1;
    return d / scale_;
  }

  void place_row(Block &b, const Pass &ps, uint32_t y) {
    int64_t oy = out_coord(y, ry_, rh_);
    if (oy < 0) return;
    // The programmed row size may hold fewer pixels than the width calls for, so the count is
    // limited to the whole pixels that row_ really contains.
    uint32_t maxpix = bits_ ? uint32_t(uint64_t(ps.rowbytes) * 8 / bits_) : 0;
    uint32_t n = ps.pixels < maxpix ? ps.pixels : maxpix;
    if (interlace_) {
      for (uint32_t i = 0; i < n; i++) {
        int64_t ox = out_coord(ps.x0 + i * ps.dx, rx_, rw_);
        if (ox >= 0) canvas_[size_t(oy) * ow_ + size_t(ox)] = pixel(b, i);
      }
      return;
    }
    argb_.assign(ow_, 0);
    for (uint32_t ox = 0; ox < ow_; ox++) {
      // Goes from output to image column, the inverse of out_coord. Columns past the end of the
      // row keep the zero from the assign.
      uint32_t x = rx_ + ox * scale_;
      if (x < n) argb_[ox] = pixel(b, x);
    }
    write_row(b, uint32_t(oy), argb_.data());
  }

  void write_row(Block &b, uint32_t oy, const uint32_t *argb) {
    // Four bytes a pixel is the widest output format, so the buffer is large enough for each of
    // them.
    bytes_.resize(size_t(ow_) * 4 + 8);
    unsigned len = convert_row(argb, ow_, format_, bytes_.data());
    // Refused rows are not counted as written pixels.
    if (b.write_out(uint32_t(istart_ + uint64_t(oy) * pitch_), bytes_.data(), len)) b.stats().pixels += ow_;
  }

  void flush_canvas(Block &b) {
    for (uint32_t oy = 0; oy < oh_; oy++) write_row(b, oy, canvas_.data() + size_t(oy) * ow_);
  }

  St st_ = St::Idle;
  bool active_ = false, done_image_ = false, decomp_only_ = false, fail_ = false;
  unsigned ctype_ = 0, interlace_ = 0, depth_ = 8, channels_ = 1, bits_ = 8, key_ = 0;
  uint32_t key_r_ = 0, key_g_ = 0, key_b_ = 0, alpha_ = 255;
  uint32_t width_ = 0, height_ = 0, pitch_ = 0, istart_ = 0, format_ = 0, bpp_out_ = 4;
  uint32_t rx_ = 0, ry_ = 0, rw_ = 0, rh_ = 0, scale_ = 1, ow_ = 0, oh_ = 0;
  // Only the first npass_ entries are valid, and cur_pass_ is an index into them.
  Pass passes_[7];
  unsigned npass_ = 0, cur_pass_ = 0;
  uint32_t cur_row_ = 0;
  // pos_ is the start of the next scan line in win_, and written_ is how much of it
  // decompress-only mode has passed on.
  size_t pos_ = 0, written_ = 0;
  // win_ holds all data inflated since the image started and is not trimmed, which keeps the
  // offsets above valid.
  std::vector<uint8_t> win_, prev_, row_, bytes_;
  std::vector<uint32_t> canvas_, argb_;
  std::vector<uint16_t> lit_syms_, dist_syms_;
  bool have_lit_ = false, have_dist_ = false, dist_ok_ = false;
  Decoder lit_, dist_;
  unsigned ctype_block_ = 0, len_sym_ = 0, dist_sym_ = 0, length_ = 0;
  uint32_t stored_left_ = 0;
  // Bits pulled from the FIFO, the next one lowest, with their count in pc_. Bits above that count
  // must be zero, because peek() ORs the FIFO's bits in there.
  uint64_t pv_ = 0;
  unsigned pc_ = 0;
};

// Both toggles go to the same instance, so the image set-up is still there when its blocks start.
EngineRegistrar g_png("png", {Toggle::PngGo, Toggle::PngBlkGo},
                      [] { return std::unique_ptr<Engine>(new PngEngine); });

}  // namespace
}  // namespace gpdmodel
