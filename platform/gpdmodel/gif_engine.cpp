// GIF engine of the decoder block model: reads the frame's code-size byte and
// data sub-blocks from the bit port, decodes the LZW codes (clear and end
// codes, up to 12 bits), places the rows of the four interlace passes, looks
// the colours up in the colour table and writes the region of interest in
// the programmed output format and pitch. A frame that did not get every
// pixel is flagged with the format error bit.
#include <vector>

#include "gpdmodel.h"

namespace gpdmodel {
namespace {

constexpr unsigned kInterlaceReg = 0x4A;
constexpr uint16_t kInterlaceBit = 1u << 5;

// Data bytes of a run of sub-blocks, ending with the empty sub-block.
class SubBlocks {
 public:
  explicit SubBlocks(Block &b) : b_(b) {}
  bool next(uint8_t *out) {
    while (left_ == 0) {
      if (end_) return false;
      uint8_t n;
      if (!b_.take_byte(&n)) return starve();
      if (n == 0) {
        end_ = true;
        return false;
      }
      left_ = n;
    }
    left_--;
    if (!b_.take_byte(out)) return starve();
    return true;
  }
  // Skips to the end of the run.
  void drain() {
    uint8_t x;
    while (next(&x)) {
    }
  }
  bool starved() const { return starved_; }

 private:
  bool starve() {
    starved_ = end_ = true;
    return false;
  }
  Block &b_;
  unsigned left_ = 0;
  bool end_ = false, starved_ = false;
};

class GifEngine : public Engine {
 public:
  void start(Block &b, Toggle) override {
    b.set_status(reg::CTRL, reg::CTRL_GIF_DONE, 0);
    b.set_status(reg::ERR, reg::ERR_GIF | reg::ERR_CODE_SIZE | reg::ERR_TIMEOUT, 0);
    if (b.hang()) return;  // the frame never completes
    decode(b);
    b.set_status(reg::CTRL, reg::CTRL_GIF_DONE, reg::CTRL_GIF_DONE);
  }

 private:
  void decode(Block &b) {
    const unsigned format = b.output_format();
    const unsigned W = b.reg(reg::IWIDTH), H = b.reg(reg::IHEIGHT);
    const uint32_t pitch = uint32_t(b.reg(reg::PITCH) & 0x7FFF) * 8;
    const uint32_t istart = b.reg32(reg::ISTART) & 0x7FFFFFFF;
    const bool roi = b.reg(reg::ROI_CTRL) & 1;
    const bool interlaced = b.reg(kInterlaceReg) & kInterlaceBit;
    rx_ = roi ? b.reg(reg::ROI_X) : 0;
    ry_ = roi ? b.reg(reg::ROI_Y) : 0;
    rw_ = roi ? b.reg(reg::ROI_W) : W;
    rh_ = roi ? b.reg(reg::ROI_H) : H;

    if (!b.primed()) b.violation("GIF engine started before the bit port was primed");
    if (b.cmem_loaded() == 0) b.violation("GIF engine started without a colour table");
    if (format > 3) b.violation("GIF engine started with an output format other than 0..3");
    // An empty image has no pixels to place: its data is read and nothing
    // is written, whatever the region.
    const bool empty = W == 0 || H == 0;
    if (!empty && roi && (uint32_t(rx_) + rw_ > W || uint32_t(ry_) + rh_ > H))
      b.violation("region of interest outside the image");
    if (!empty && roi && interlaced && (ry_ % 8))
      b.violation("interlaced region not starting on a multiple of 8 lines");
    if (!empty && pitch < rw_ * bytes_per_pixel(format)) b.violation("pitch shorter than an output row");

    row_.assign(W, 0);
    out_.resize(size_t(W) * 4 + 8);
    SubBlocks data(b);
    uint8_t cs = 0;
    if (!b.take_byte(&cs)) {
      b.set_status(reg::ERR, reg::ERR_GIF, reg::ERR_GIF);
      return;
    }
    if (cs < 2 || cs > 11) {
      b.set_status(reg::ERR, reg::ERR_CODE_SIZE | reg::ERR_GIF, reg::ERR_CODE_SIZE | reg::ERR_GIF);
      data.drain();
      return;
    }

    // Rows in output order for the four interlace passes, or straight.
    std::vector<unsigned> order;
    order.reserve(H);
    if (empty) {
      // no rows
    } else if (interlaced) {
      const unsigned start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; p++)
        for (unsigned y = start[p]; y < H; y += step[p]) order.push_back(y);
    } else {
      for (unsigned y = 0; y < H; y++) order.push_back(y);
    }

    const unsigned clear = 1u << cs, eoi = clear + 1;
    for (unsigned i = 0; i < clear; i++) first_[i] = uint8_t(i);
    unsigned size = cs + 1, next = clear + 2;
    int prev = -1;
    uint32_t acc = 0;
    unsigned nacc = 0;
    unsigned x = 0, r = 0;  // column and index into order
    bool error = false;
    uint8_t stack[4097];

    auto put = [&](uint8_t index) {
      if (r >= order.size()) return;
      row_[x] = b.cmem(index);
      if (++x == W) {
        emit(b, order[r], format, pitch, istart);
        x = 0;
        r++;
      }
    };

    for (;;) {
      while (nacc < size) {
        uint8_t byte;
        if (!data.next(&byte)) break;
        acc |= uint32_t(byte) << nacc;
        nacc += 8;
      }
      if (nacc < size) break;  // data ended without an end code
      unsigned code = acc & ((1u << size) - 1);
      acc >>= size;
      nacc -= size;
      if (code == clear) {
        size = cs + 1;
        next = clear + 2;
        prev = -1;
        continue;
      }
      if (code == eoi) break;
      if (prev < 0) {
        if (code >= clear) {
          error = true;
          break;
        }
        put(uint8_t(code));
        prev = int(code);
        continue;
      }
      if (code > next || (code == next && next >= 4096)) {
        error = true;
        break;
      }
      // Unwind the string of the code (or of prev + its first byte).
      unsigned n = 0, c = code;
      if (code == next) {
        stack[n++] = first_[prev];
        c = unsigned(prev);
      }
      while (c >= clear) {
        stack[n++] = suffix_[c];
        c = prefix_[c];
      }
      stack[n++] = uint8_t(c);
      uint8_t head = uint8_t(c);
      while (n) put(stack[--n]);
      if (next < 4096) {
        prefix_[next] = uint16_t(prev);
        suffix_[next] = head;
        first_[next] = first_[prev];
        next++;
        if (next == (1u << size) && size < 12) size++;
      }
      prev = int(code);
    }
    data.drain();
    // Data that ended (end code, empty sub-block or input) before the last
    // pixel leaves rows unwritten: flagged like damaged data.
    const bool short_frame = r < order.size();
    if (error || data.starved() || short_frame) b.set_status(reg::ERR, reg::ERR_GIF, reg::ERR_GIF);
  }

  // Writes the part of frame row y inside the region.
  void emit(Block &b, unsigned y, unsigned format, uint32_t pitch, uint32_t istart) {
    if (y < ry_ || y >= uint32_t(ry_) + rh_) return;
    unsigned W = unsigned(row_.size());
    if (rx_ >= W) return;
    unsigned n = rw_;
    if (rx_ + n > W) n = W - rx_;
    unsigned len = convert_row(&row_[rx_], n, format, out_.data());
    uint32_t pa = istart + (y - ry_) * pitch;
    if (b.write_out(pa, out_.data(), len)) b.stats().pixels += n;
  }

  unsigned rx_ = 0, ry_ = 0, rw_ = 0, rh_ = 0;
  std::vector<uint32_t> row_;
  std::vector<uint8_t> out_;
  uint16_t prefix_[4096] = {};
  uint8_t suffix_[4096] = {};
  uint8_t first_[4096] = {};
};

EngineRegistrar g_gif("gif", {Toggle::GifGo}, [] { return std::unique_ptr<Engine>(new GifEngine); });

}  // namespace
}  // namespace gpdmodel
