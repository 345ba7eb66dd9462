// The block model's register contract, driven through the OS layer's
// register calls as a driver would.
#include <gtest/gtest.h>

#include <cstring>

#include "gpdmodel.h"
#include "kvos.h"

using gpdmodel::Block;

namespace {

class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The arenas belong to the process and not to the test, so they are emptied first. Buffers
    // allocated afterwards read as zero, which the checks on untouched output bytes rely on.
    kvos_free_all();
    Block::instance().power_on();
    Block::instance().install();
    bank_ = kvos_window_base() + gpdmodel::kBankOffset;
    port_ = kvos_window_base() + gpdmodel::kPortOffset;
  }
  void TearDown() override { Block::instance().uninstall(); }

  // Registers are 16 bits wide but sit 4 bytes apart, so register n is at byte offset 4 * n from
  // the bank.
  void wr(unsigned n, uint16_t v) { KvOS_WriteReg32(bank_ + 4 * n, v); }
  uint16_t rd(unsigned n) { return uint16_t(KvOS_ReadReg32(bank_ + 4 * n)); }
  // The slot number carries the bit count less one, so n runs from 1 to 16: take(4) reads slot
  // 0x13 and take(16) reads slot 0x1F. The peek slots start at 0x20 instead.
  uint16_t take(unsigned n) { return KvOS_ReadReg16(port_ + 4 * (0x10 | (n - 1))); }
  uint16_t peek(unsigned n) { return KvOS_ReadReg16(port_ + 4 * (0x20 | (n - 1))); }
  void queue(uint32_t start, uint32_t end) {
    wr(0x06, uint16_t(start));
    wr(0x07, uint16_t(start >> 16));
    wr(0x08, uint16_t(end));
    wr(0x09, uint16_t(end >> 16));
    // A range is handed over by flipping bit 2, not by setting it, so both address pairs have to
    // be written before this line.
    wr(0x00, rd(0x00) ^ 0x0004);
  }
  void reset() {
    wr(0x00, rd(0x00) | 0x0008);
    wr(0x00, rd(0x00) & ~0x0008);
  }
  uint8_t *alloc(uint32_t n, uint32_t *pa) { return static_cast<uint8_t *>(kvos_alloc(n, 0, pa)); }
  // Joins the recorded messages into one string, so comparing with "" asserts that there were
  // none.
  std::string violations() {
    std::string s;
    for (auto &v : Block::instance().violations()) s += v + "\n";
    return s;
  }

  uint32_t bank_ = 0, port_ = 0;
};

TEST_F(BlockTest, PortDeliversLsbFirstAfterPriming) {
  uint32_t pa;
  uint8_t *p = alloc(64, &pa);
  const uint8_t bytes[] = {0xA5, 0x3C, 0xFF, 0x01, 0x80};
  std::memcpy(p, bytes, sizeof bytes);
  reset();
  EXPECT_TRUE(rd(0x00) & 0x2000);  // empty
  queue(pa, pa + 4);
  EXPECT_FALSE(rd(0x00) & 0x2000);
  // Four 16-bit reads must come back as zero before the first data bit appears.
  for (int i = 0; i < 4; i++) EXPECT_EQ(take(16), 0);  // priming
  EXPECT_EQ(peek(4), 0x5);
  EXPECT_EQ(take(4), 0x5);
  // The high nibble of 0xA5 comes out lowest with 0x3C above it: 0xA | 0x3C << 4 = 0x3CA.
  EXPECT_EQ(take(12), 0x3CA);
  // The field reads 16 after takes of 4 and 12 bits; the peek did not advance it.
  EXPECT_EQ((rd(0x01) >> 4) & 63, 16);
  EXPECT_EQ(take(9), 0x1FF);
  // Seven zero bits remain of 0x01, then 0x80 lands at bit 7, giving 0x4000. The takes add up to 4
  // + 12 + 9 + 15 = 40 bits, the five bytes queued.
  EXPECT_EQ(take(15), 0x0000 | (0x01 >> 1) | (0x80 << 7));
  EXPECT_TRUE(rd(0x00) & 0x2000);  // inclusive end reached
  EXPECT_EQ(violations(), "");
  take(1);
  EXPECT_NE(violations().find("empty input FIFO"), std::string::npos);
}

TEST_F(BlockTest, RangesJoinAndOpenEndsRunToTheBuffer) {
  uint32_t a, b;
  uint8_t *pa = alloc(64, &a);
  uint8_t *pb = alloc(64, &b);
  pa[10] = 0x11;
  pb[0] = 0x22;
  pb[63] = 0x33;
  reset();
  queue(a + 10, a + 10);
  queue(b, 0);  // end below start: to the end of the buffer
  for (int i = 0; i < 4; i++) take(16);
  // One read spans both ranges: the single byte of the first is the low half, the first byte of
  // the second is the high half.
  EXPECT_EQ(take(16), 0x2211);
  // Of the 64 bytes at b, 63 are left; 31 words take 62 of them, so the next byte is pb[63].
  for (int i = 0; i < 31; i++) take(16);
  EXPECT_EQ(take(8), 0x33);
  EXPECT_TRUE(rd(0x00) & 0x2000);
  EXPECT_EQ(violations(), "");
}

TEST_F(BlockTest, AddressQueueFullAfterFourRanges) {
  uint32_t a;
  alloc(64, &a);
  reset();
  for (int i = 0; i < 4; i++) {
    // Checked before each of the four, so the flag must not rise early.
    EXPECT_FALSE(rd(0x00) & 0x4000);
    queue(a, a + 3);
  }
  EXPECT_TRUE(rd(0x00) & 0x4000);
  queue(a, a + 3);
  EXPECT_NE(violations().find("queue is full"), std::string::npos);
}

TEST_F(BlockTest, ReadOnlyBitsIgnoreWrites) {
  wr(0x00, 0xFC00);
  EXPECT_EQ(rd(0x00) & 0x1C00, 0u);
  EXPECT_EQ(rd(0x00) & 0x2000, 0x2000u);  // FIFO empty is live
  wr(0x1B, 0xFFFF);
  EXPECT_EQ(rd(0x1B), 0x7FFF);
  // Written directly because wr() takes a uint16_t and would cut the value to 1.
  KvOS_WriteReg32(bank_ + 4 * 0x03, 0x10001);
  EXPECT_NE(violations().find("upper half"), std::string::npos);
}

TEST_F(BlockTest, ColourTablePortTakesWordOnHighWrite) {
  wr(0x00, 0);
  wr(0x67, 0x3344);
  EXPECT_EQ(Block::instance().cmem_written(), 0u);
  wr(0x68, 0x1122);
  EXPECT_EQ(Block::instance().cmem(0), 0x11223344u);
  wr(0x67, 0x0001);
  wr(0x68, 0xFF00);
  EXPECT_EQ(Block::instance().cmem(1), 0xFF000001u);
  wr(0x00, rd(0x00));  // any control write restarts the index
  wr(0x67, 0x0002);
  wr(0x68, 0x0000);
  EXPECT_EQ(Block::instance().cmem(0), 0x00000002u);
  EXPECT_EQ(Block::instance().cmem(1), 0xFF000001u);
}

TEST_F(BlockTest, EngineWritesOutsideTheWindowAreRefused) {
  // A 2 x 1 frame: code size 2, codes clear(4) 1 1 end(5) in 3-bit codes.
  uint32_t in_pa, out_pa;
  uint8_t *in = alloc(64, &in_pa);
  uint8_t *out = alloc(64, &out_pa);
  // Code size 2, a block of 2 bytes, the codes, and a zero terminator. Lowest bits first, the
  // codes are 4 | 1 << 3 | 1 << 6 | 5 << 9 = 0x0A4C.
  const uint8_t data[] = {0x02, 0x02, 0x4C, 0x0A, 0x00};
  std::memcpy(in, data, sizeof data);
  reset();
  wr(0x1A, uint16_t(0 << 3));  // ARGB8888
  wr(0x04, 2);
  wr(0x05, 1);
  wr(0x03, 1);  // pitch 8 bytes
  wr(0x0A, uint16_t(out_pa));
  wr(0x0B, uint16_t(out_pa >> 16));
  // This control write also restarts the colour table index, so it has to come before the loop
  // that loads entries 0 and 1.
  wr(0x00, rd(0x00) & ~0x0200);
  for (uint32_t c : {0xFF000000u, 0xFF123456u}) {
    wr(0x67, uint16_t(c));
    wr(0x68, uint16_t(c >> 16));
  }
  queue(in_pa, in_pa + sizeof data - 1);
  for (int i = 0; i < 4; i++) take(16);
  // The frame fills the 8 bytes at out_pa and the window opens right behind them, so both pixels
  // fall outside it.
  Block::instance().set_output_window(out_pa + 8, 8);
  wr(0x00, rd(0x00) ^ 0x0001);
  EXPECT_TRUE(rd(0x00) & 0x0400);  // done
  EXPECT_NE(violations().find("outside the output window"), std::string::npos);
  for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], 0);

  // The earlier refusal must be dropped here, or the final check for no violations would still
  // find it.
  Block::instance().clear_violations();
  Block::instance().clear_output_window();
  queue(in_pa, in_pa + sizeof data - 1);
  wr(0x00, rd(0x00) ^ 0x0001);
  uint32_t px[2];
  std::memcpy(px, out, 8);
  EXPECT_EQ(px[0], 0xFF123456u);
  EXPECT_EQ(px[1], 0xFF123456u);
  EXPECT_TRUE(rd(0x00) & 0x2000);  // the engine consumed the data through the terminator
  EXPECT_EQ(violations(), "");
}

TEST_F(BlockTest, RewritingAGoBitStartsNothing) {
  Block::instance().set_hang(true);
  wr(0x00, 0x0001);
  wr(0x00, 0x0001);
  EXPECT_EQ(Block::instance().stats().pixels, 0u);
  EXPECT_FALSE(rd(0x00) & 0x0400);
}

TEST(OutputFormats, ConvertRow) {
  const uint32_t px[3] = {0xFFFFFFFFu, 0x80000000u, 0xFF0000FFu};
  uint8_t out[16];
  EXPECT_EQ(gpdmodel::convert_row(px, 3, 1, out), 6u);
  EXPECT_EQ(out[0], 235);
  EXPECT_EQ(out[2], 16);
  EXPECT_EQ(gpdmodel::convert_row(px, 3, 2, out), 6u);
  // Pixel 2 is pure blue and occupies bytes 4 and 5, low byte first; only the five lowest bits are
  // set.
  EXPECT_EQ(out[4] | out[5] << 8, 0x001F);
  EXPECT_EQ(gpdmodel::convert_row(px, 2, 5, out), 4u);
  // At two bytes per pixel, the odd bytes carry the alpha of pixels 0 and 1, 0xFF and 0x80.
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[3], 0x80);
  EXPECT_EQ(gpdmodel::convert_row(px, 3, 4, out), 3u);
  EXPECT_EQ(gpdmodel::convert_row(px, 1, 0, out), 4u);
  EXPECT_EQ(out[3], 0xFF);
}

}  // namespace
