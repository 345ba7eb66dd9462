// Register fields: every write is recorded through the accessor layer by a
// plain register file standing in the window, and checked against the bits
// of the register pair it must touch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gpd_reg.h"
#include "kvos.h"

namespace {

// Checks how the library packs fields into 16-bit registers that lie 4 bytes apart in the window.
// The fixture routes register access into a Recorder, which holds the register contents and a log
// of the writes, and the tests compare both with the expected bits. A fixed table pins some fields
// to known places, while loops over the library's own field tables check masking, neighbouring
// bits and overlap. The callbacks are global state, so they are installed before each test and
// removed after it.
constexpr uint32_t kBank = 0x27C00, kPort = 0x27E00;

struct Recorder {
  uint16_t regs[0x80] = {};
  struct Access {
    uint32_t offset, value;
  };
  std::vector<Access> writes;
  std::vector<uint32_t> port_reads;
  uint16_t port_value = 0;

  static uint32_t read32(void *c, uint32_t off) {
    auto *r = static_cast<Recorder *>(c);
    // The port starts 0x200 bytes past the bank, right behind 0x80 registers of 4 bytes, so this
    // test also keeps the index below inside regs.
    if (off >= kPort - kBank) return r->port_value;
    return r->regs[off / 4];
  }
  static void write32(void *c, uint32_t off, uint32_t v) {
    auto *r = static_cast<Recorder *>(c);
    // The log keeps all 32 bits, since regs stores the low 16 only and would hide a nonzero upper
    // half.
    r->writes.push_back({off, v});
    if (off < 0x200) r->regs[off / 4] = uint16_t(v);
  }
  static uint16_t read16(void *c, uint32_t off) {
    auto *r = static_cast<Recorder *>(c);
    r->port_reads.push_back(off - (kPort - kBank));
    return r->port_value;
  }
};

class RegFields : public ::testing::Test {
 protected:
  void SetUp() override {
    ops_ = {kBank, 0x300, &rec_, Recorder::read32, Recorder::write32, Recorder::read16};
    kvos_set_mmio(&ops_);
    GPD_REG_BASE = kvos_window_base() + kBank;
    READBITBASE = kvos_window_base() + kPort;
  }
  // rec_ and ops_ die with the fixture, so the callbacks are taken out first.
  void TearDown() override { kvos_set_mmio(nullptr); }
  uint32_t pair_value(unsigned slot) { return rec_.regs[slot] | uint32_t(rec_.regs[slot + 1]) << 16; }

  Recorder rec_;
  kvos_mmio_ops ops_{};
};

// Named fields and where they must land: first slot of the pair and the
// bits inside the pair's 32-bit value.
struct Where {
  uint32_t field;
  const char *name;
  unsigned slot, hi, lo;
};

const Where kKnown[] = {
    {reg_gif_go, "reg_gif_go", 0x00, 0, 0},
    {reg_gif_ltbl_size, "reg_gif_ltbl_size", 0x00, 8, 6},
    {reg_ififo_diff, "reg_ififo_diff", 0x00, 19, 15},
    {reg_bitpos, "reg_bitpos", 0x00, 25, 20},
    {reg_gpd_pitch, "reg_gpd_pitch", 0x02, 30, 16},
    {reg_gpd_iheight, "reg_gpd_iheight", 0x04, 31, 16},
    {reg_gpd_bstart, "reg_gpd_bstart", 0x06, 30, 0},
    {reg_gpd_roi_width, "reg_gpd_roi_width", 0x12, 31, 16},
    {reg_gpd_default_alpha, "reg_gpd_default_alpha", 0x14, 24, 17},
    {reg_png_mincode7, "reg_png_mincode7", 0x18, 28, 22},
    {reg_png_eob, "reg_png_eob", 0x1A, 31, 31},
    {reg_png_lbase4, "reg_png_lbase4", 0x2C, 26, 18},
    {reg_png2_mincode15, "reg_png2_mincode15", 0x2A, 28, 14},
    {reg_png_state, "reg_png_state", 0x4C, 31, 0},
    {reg_gpd_time_out, "reg_gpd_time_out", 0x52, 26, 26},
    {reg_scale_md, "reg_scale_md", 0x60, 31, 30},
    {reg_gpd_cmem_wd, "reg_gpd_cmem_wd", 0x67, 31, 0},
    {reg_png_dtbl_wd, "reg_png_dtbl_wd", 0x6B, 9, 0},
    {reg_gpd_debug2, "reg_gpd_debug2", 0x6E, 31, 0},
};

uint32_t bits(unsigned hi, unsigned lo) {
  // A 32-bit field needs its own case because shifting 1u by 32 is undefined. Bits 8 to 6 give ((1
  // << 3) - 1) << 6 = 0x1C0.
  return (hi - lo == 31) ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1) << lo;
}

TEST_F(RegFields, KnownFieldsLandInTheirPairs) {
  for (const Where &w : kKnown) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(std::string(gpd_reg_name[w.field], 24), (std::string(w.name) + std::string(24, ' ')).substr(0, 24));
    std::memset(rec_.regs, 0, sizeof rec_.regs);
    rec_.writes.clear();
    GPD_SET_U32REG(w.field, 0xFFFFFFFFu);
    ASSERT_EQ(rec_.writes.size(), 2u);
    EXPECT_EQ(rec_.writes[0].offset, 4 * w.slot);
    EXPECT_EQ(rec_.writes[1].offset, 4 * (w.slot + 1));
    EXPECT_EQ(pair_value(w.slot), bits(w.hi, w.lo));
    EXPECT_EQ(GPD_FieldMask(w.field), bits(w.hi, w.lo));
    EXPECT_EQ(GPD_GET_U32REG(w.field), bits(w.hi, w.lo) >> w.lo);
  }
}

// Every field: a write changes exactly its own bits of its own pair, both
// slots are rewritten with their upper halves 0, and the value reads back.
TEST_F(RegFields, EveryFieldWritesOnlyItsBits) {
  for (uint32_t f = 0; f < GPD_REG_FIELD_COUNT; f++) {
    SCOPED_TRACE(std::string(gpd_reg_name[f], 24));
    // The address table names the register holding the field's lowest bit, but the checks need the
    // first of the pair. The pitch starts at bit 16, so its address 3 gives 3 - 16 / 16 = 2.
    unsigned slot = gpd_reg_addr[f] - gpd_reg_lsb[f] / 16u;
    uint32_t mask = GPD_FieldMask(f);
    for (uint16_t background : {uint16_t(0x0000), uint16_t(0xFFFF), uint16_t(0x5A5A)}) {
      for (auto &r : rec_.regs) r = background;
      uint16_t before[0x80];
      std::memcpy(before, rec_.regs, sizeof before);
      rec_.writes.clear();
      // Cut to the field's width, so it must read back unchanged. Bits 8 to 6 get 0x9E3779B9 & 7 =
      // 1, and over a background of ones the pair becomes 0xFFFFFE7F.
      uint32_t value = 0x9E3779B9u & (mask >> gpd_reg_lsb[f]);
      GPD_SET_U32REG(f, value);
      ASSERT_EQ(rec_.writes.size(), 2u);
      EXPECT_EQ(rec_.writes[0].offset, 4 * slot);
      EXPECT_EQ(rec_.writes[1].offset, 4 * (slot + 1));
      EXPECT_LT(rec_.writes[0].value, 0x10000u);
      EXPECT_LT(rec_.writes[1].value, 0x10000u);
      uint32_t old = before[slot] | uint32_t(before[slot + 1]) << 16;
      EXPECT_EQ(pair_value(slot), (old & ~mask) | (value << gpd_reg_lsb[f]));
      EXPECT_EQ(GPD_GET_U32REG(f), value);
      for (unsigned n = 0; n < 0x80; n++)
        if (n != slot && n != slot + 1) {
          EXPECT_EQ(rec_.regs[n], before[n]) << "register " << n;
        }
    }
  }
}

TEST_F(RegFields, NoTwoFieldsOverlap) {
  std::set<unsigned> used;
  for (uint32_t f = 0; f < GPD_REG_FIELD_COUNT; f++) {
    unsigned slot = gpd_reg_addr[f] - gpd_reg_lsb[f] / 16u;
    ASSERT_LE(gpd_reg_lsb[f], gpd_reg_msb[f]);
    ASSERT_LT(gpd_reg_msb[f], 32);
    for (unsigned b = gpd_reg_lsb[f]; b <= gpd_reg_msb[f]; b++) {
      // Bits are numbered across the whole bank, because one register can be the upper half of one
      // pair and the lower half of another. Bit 16 of the pair at 2 becomes (2 + 1) * 16 + 0 = 48.
      unsigned abs = (slot + b / 16) * 16 + b % 16;
      EXPECT_TRUE(used.insert(abs).second) << std::string(gpd_reg_name[f], 24) << " bit " << b;
    }
  }
}

TEST_F(RegFields, PitchAndBitstreamStartEdgeCases) {
  // The pitch occupies the upper half of its pair, so this lower register must survive although
  // both are rewritten.
  rec_.regs[0x02] = 0xBEEF;
  drv_gpd_set_pitch(0x1234);
  EXPECT_EQ(rec_.regs[0x02], 0xBEEF);
  EXPECT_EQ(rec_.regs[0x03] & 0x7FFF, 0x1234);
  uint32_t v = 0x7654321Fu;
  GPD_SET_U32REG(reg_gpd_bstart, v);
  EXPECT_EQ(rec_.regs[0x06], v & 0xFFFF);
  EXPECT_EQ(rec_.regs[0x07], v >> 16);
}

// Each call inverts its bit instead of setting it, so three rounds cover the change from 0 to 1
// and back.
TEST_F(RegFields, GoBitsToggle) {
  for (int i = 0; i < 3; i++) {
    uint16_t before = rec_.regs[0];
    drv_gpd_set_gif_go();
    EXPECT_EQ(rec_.regs[0] ^ before, 0x0001);
    before = rec_.regs[0];
    drv_gpd_set_blk_go();
    EXPECT_EQ(rec_.regs[0] ^ before, 0x0020);
  }
}

// The bit count is encoded in the address: read_bits(1) reads port register 0x10 and read_bits(5)
// reads 0x14. The port value comes back unmasked, even for one bit.
TEST_F(RegFields, ReadBitsPortAddresses) {
  rec_.port_value = 0xABCD;
  EXPECT_EQ(read_bits(5), 0xABCDu);
  EXPECT_EQ(show_bits(16), 0xABCDu);
  EXPECT_EQ(read_bits(1), 0xABCDu);
  ASSERT_EQ(rec_.port_reads.size(), 3u);
  EXPECT_EQ(rec_.port_reads[0], 4u * 0x14);
  EXPECT_EQ(rec_.port_reads[1], 4u * 0x2F);
  EXPECT_EQ(rec_.port_reads[2], 4u * 0x10);
}

// A FIFO that stays empty ends the wait with a counted failure.
TEST_F(RegFields, EmptyFifoWaitIsBounded) {
  // Bit 13 marks the FIFO empty, and this register file never clears it by itself. The read must
  // give up with 0 without touching the port.
  rec_.regs[0] = 1u << 13;
  EXPECT_EQ(read_bits(8), 0u);
  EXPECT_TRUE(rec_.port_reads.empty());
}

TEST_F(RegFields, SetNopCmdRepeatsWidthAndHeight) {
  drv_gpd_set_iwidth_height(321, 123);
  rec_.writes.clear();
  set_nop_cmd(10);
  // Each round writes width and height, and each of these rewrites both registers of the pair,
  // hence 4 writes.
  EXPECT_EQ(rec_.writes.size(), 10u * 4);
  EXPECT_EQ(rec_.regs[0x04], 321);
  EXPECT_EQ(rec_.regs[0x05], 123);
}

TEST_F(RegFields, ScalingModeReadsBack) {
  drv_gpd_set_scaling(1, 2);
  // The first argument lands in bit 0 and the second from bit 1 up, giving 1 | 4 = 5.
  EXPECT_EQ(drv_gpd_get_scaling_mode(), 1u | 2u << 1);
  EXPECT_EQ(hal_gpd_get_clkbase() + hal_gpd_get_clkoffset(), 0x66A0u);
  EXPECT_EQ(is_stb(), 0u);
}

}  // namespace
