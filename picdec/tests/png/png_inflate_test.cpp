// The deflate header parser on its own: hand-made deflate streams fed to
// the decoder block model's bit port, checking what the parser takes from
// the port and what it programs into the block's tables.
#include <gtest/gtest.h>

#include "gpd_drv.h"
#include "gpd_harness.h"
#include "gpd_inflate.h"
#include "gpd_png.h"
#include "gpd_reg.h"

using gpdtest::Harness;
using gpdtest::PhysBuf;

namespace {

// Deflate bit writer: fields first bit lowest, Huffman codes first bit highest.
struct Bits {
  std::vector<uint8_t> bytes;
  uint32_t n = 0;
  void put(uint32_t v, unsigned len) {
    for (unsigned i = 0; i < len; i++, n++) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1u) bytes.back() |= uint8_t(1u << (n % 8));
    }
  }
  void code(uint32_t c, unsigned len) {
    for (unsigned i = len; i-- > 0;) put((c >> i) & 1u, 1);
  }
};

// A zlib header, then the blocks.
Bits stream() {
  Bits b;
  b.put(0x78, 8);
  b.put(0x01, 8);
  return b;
}

// Order of the code-length code lengths.
const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Writes a dynamic header with the code-length code lengths cl[19] (HCLEN
// chosen to cover the last non-zero one).
void dyn_header(Bits &b, bool last, unsigned hlit, unsigned hdist, const unsigned cl[19]) {
  b.put(last ? 1 : 0, 1);
  b.put(2, 2);
  unsigned n = 19;
  while (n > 4 && cl[kOrder[n - 1]] == 0) n--;
  b.put(hlit, 5);
  b.put(hdist, 5);
  b.put(n - 4, 4);
  for (unsigned i = 0; i < n; i++) b.put(cl[kOrder[i]], 3);
}

class Rig {
 public:
  explicit Rig(const Bits &b) {
    std::vector<uint8_t> bytes = b.bytes;
    bytes.resize(bytes.size() + 32, 0);  // the tail the block may prefetch
    in_ = h_.input(bytes);
    GPD_AddrInfo *a = h_.addr;
    a->u32InputPA = in_.pa;
    a->u32InputVA = uint32_t(uintptr_t(in_.p));
    a->u32InputSize = in_.size;
    kdrv_gpd_setbuf(a);
    drv_gpd_Init();
    no_ichk = 1;  // the whole stream is queued here at once
    drv_gpd_set_bstart_end(in_.pa, in_.pa + in_.size - 1);
    for (int i = 0; i < 4; i++) (void)read_fifo(16);
    gpdinflateInit_(&strm_, "1.2.3", 56);
  }
  int32_t next(bool first) { return gpdinflate(&strm_, first ? 1 : 0); }
  gpdmodel::Block &m() { return h_.model(); }
  uint64_t consumed() { return m().bits_consumed(); }
  // A literal/length mincode (length l) or lbase as the block holds it.
  uint32_t reg_field(unsigned pair, unsigned lo, unsigned width) {
    return (m().reg32(pair) >> lo) & ((1u << width) - 1u);
  }
  uint32_t lbase(unsigned l) { return reg_field(0x2C + 2 * ((l - 2) / 3), 9 * ((l - 2) % 3), 9); }
  uint32_t lvalid() { return m().reg32(0x48) & 0x7FFF; }
  uint32_t dvalid() { return (m().reg32(0x48) >> 15) & 0x7FFF; }
  uint32_t compress_type() { return (m().reg(0x4A) >> 9) & 3u; }
  void skip(unsigned n) { (void)read_fifo(n); }
  std::string violations() { return h_.violations(); }

 private:
  Harness h_;
  PhysBuf in_;
  gpd_z_stream strm_{};
};

TEST(Inflate, FixedLastBlock) {
  Bits b = stream();
  b.put(3, 3);  // last, fixed
  b.code(0, 7);
  Rig r(b);
  EXPECT_EQ(r.next(true), 1);
  EXPECT_EQ(r.consumed(), 19u);
  EXPECT_EQ(r.compress_type(), 2u);
  EXPECT_EQ(r.m().ltbl().size(), 144u);
  EXPECT_EQ(r.m().ltbl()[0], 256u + 257u * 512u);  // the length-7 codes come first
  EXPECT_EQ(r.lvalid(), 0x1C0u);
  EXPECT_EQ(r.lbase(8), 24u);
  EXPECT_EQ(r.lbase(9), 176u);
  EXPECT_EQ(r.lbase(10), 288u);
  EXPECT_EQ(r.lbase(11), 0u);
  EXPECT_EQ(r.reg_field(0x1C, 0, 8), 48u);   // mincode 8
  EXPECT_EQ(r.reg_field(0x1C, 8, 9), 400u);  // mincode 9
  EXPECT_EQ(r.reg_field(0x18, 16, 6), 0u);
  EXPECT_EQ(r.m().reg32(0x22) >> 15 & 1u, 0u);  // distance mincodes cleared
  EXPECT_EQ(r.violations(), "");
}

TEST(Inflate, FixedCodeProgrammedOncePerRunOfFixedBlocks) {
  Bits b = stream();
  b.put(2, 3);  // fixed, not last
  b.code(0, 7);
  b.put(3, 3);  // fixed, last
  b.code(0, 7);
  Rig r(b);
  EXPECT_EQ(r.next(true), 0);
  EXPECT_EQ(r.m().ltbl().size(), 144u);
  r.skip(7);  // the block's end code, taken by the block
  EXPECT_EQ(r.next(false), 1);
  EXPECT_EQ(r.m().ltbl().size(), 144u);
  EXPECT_EQ(r.consumed(), 16u + 3u + 7u + 3u);
}

TEST(Inflate, NewAttemptProgramsTheFixedCodeAgain) {
  // An attempt fails after a fixed block that was not the last...
  Bits bad = stream();
  bad.put(2, 3);
  bad.code(0, 7);
  bad.put(7, 3);  // block type 3
  {
    Rig r(bad);
    EXPECT_EQ(r.next(true), 0);
    r.skip(7);
    EXPECT_EQ(r.next(false), -2);
  }
  // ... and the next attempt's first fixed block still gets its table.
  Bits ok = stream();
  ok.put(3, 3);
  ok.code(0, 7);
  Rig r(ok);
  EXPECT_EQ(r.next(true), 1);
  EXPECT_EQ(r.m().ltbl().size(), 144u);
}

TEST(Inflate, StoredBlockAlignsToTheNextByte) {
  Bits b = stream();
  b.put(2, 3);  // fixed, not last
  b.code(0, 7);
  b.put(1, 3);  // stored, last: the header ends at bit position 29
  Rig r(b);
  EXPECT_EQ(r.next(true), 0);
  r.skip(7);
  EXPECT_EQ(r.next(false), 1);
  EXPECT_EQ(r.consumed(), 32u);
  EXPECT_EQ(r.compress_type(), 0u);
}

// 257 literal/length codes (literals 0..254 of length 8, 255 and the end
// code of length 9) and one distance code of length 1.
Bits dyn_257_1(bool last) {
  Bits b = stream();
  unsigned cl[19] = {};
  cl[8] = 1;  // code 0
  cl[1] = 2;  // code 10
  cl[9] = 2;  // code 11
  dyn_header(b, last, 0, 0, cl);
  for (int i = 0; i < 255; i++) b.code(0, 1);
  b.code(3, 2);
  b.code(3, 2);
  b.code(2, 2);  // the distance code
  return b;
}

TEST(Inflate, Dynamic257LiteralAndOneDistanceCode) {
  Rig r(dyn_257_1(true));
  EXPECT_EQ(r.next(true), 1);
  EXPECT_EQ(r.compress_type(), 3u);
  EXPECT_EQ(r.lvalid(), 0x180u);
  EXPECT_EQ(r.reg_field(0x1C, 0, 8), 0u);
  EXPECT_EQ(r.reg_field(0x1C, 8, 9), 510u);
  EXPECT_EQ(r.lbase(8), 0u);
  EXPECT_EQ(r.lbase(9), 255u);
  EXPECT_EQ(r.lbase(10), 257u);
  EXPECT_EQ(r.lbase(15), 257u);
  ASSERT_EQ(r.m().ltbl().size(), 129u);
  EXPECT_EQ(r.m().ltbl()[127], 254u + 255u * 512u);
  EXPECT_EQ(r.m().ltbl()[128], 256u);
  EXPECT_EQ(r.dvalid(), 0x1u);
  ASSERT_EQ(r.m().dtbl().size(), 1u);
  EXPECT_EQ(r.m().dtbl()[0], 0u);
  EXPECT_EQ(r.violations(), "");
}

TEST(Inflate, CodesOfLengthsOneToThree) {
  Bits b = stream();
  unsigned cl[19] = {};
  cl[1] = cl[2] = cl[3] = 2;  // codes 00, 01, 10
  cl[17] = cl[18] = 3;        // codes 110, 111
  dyn_header(b, true, 0, 0, cl);
  b.code(0, 2);  // symbol 0: length 1
  b.code(1, 2);  // symbol 1: length 2
  b.code(2, 2);  // symbol 2: length 3
  b.code(7, 3);
  b.put(127, 7);  // 138 zeros
  b.code(7, 3);
  b.put(104, 7);  // 115 zeros
  b.code(2, 2);   // end code: length 3
  b.code(0, 2);   // distance code: length 1
  Rig r(b);
  EXPECT_EQ(r.next(true), 1);
  EXPECT_EQ(r.lvalid(), 0x7u);
  EXPECT_EQ(r.reg_field(0x18, 1, 1), 0u);  // mincode 1
  EXPECT_EQ(r.reg_field(0x18, 2, 2), 2u);  // 2 x count[1]
  EXPECT_EQ(r.reg_field(0x18, 4, 3), 6u);  // 2 x (2 x count[1] + count[2])
  EXPECT_EQ(r.lbase(2), 1u);
  EXPECT_EQ(r.lbase(3), 2u);
  EXPECT_EQ(r.lbase(4), 4u);
  ASSERT_EQ(r.m().ltbl().size(), 2u);
  EXPECT_EQ(r.m().ltbl()[0], 0u + 1u * 512u);
  EXPECT_EQ(r.m().ltbl()[1], 2u + 256u * 512u);
}

struct BadCase {
  const char *name;
  Bits (*make)();
};

Bits hlit(unsigned v) {
  Bits b = stream();
  b.put(1 | 2 << 1, 3);
  b.put(v, 5);
  b.put(0, 5);
  b.put(0, 4);
  return b;
}

const BadCase kBad[] = {
    {"hlit30", [] { return hlit(30); }},
    {"hlit31", [] { return hlit(31); }},
    {"hdist30",
     [] {
       Bits b = stream();
       b.put(5, 3);
       b.put(0, 5);
       b.put(30, 5);
       b.put(0, 4);
       return b;
     }},
    {"block_type_3",
     [] {
       Bits b = stream();
       b.put(7, 3);
       return b;
     }},
    {"code_length_code_over_subscribed",
     [] {
       Bits b = stream();
       unsigned cl[19] = {};
       cl[8] = cl[9] = cl[1] = 1;
       dyn_header(b, true, 0, 0, cl);
       return b;
     }},
    {"code_length_code_incomplete",
     [] {
       Bits b = stream();
       unsigned cl[19] = {};
       cl[8] = 1;
       cl[9] = 2;
       dyn_header(b, true, 0, 0, cl);
       return b;
     }},
    {"literal_code_incomplete",
     [] {
       // Literals 0..254 of length 8 and only the end code of length 9.
       Bits b = stream();
       unsigned cl[19] = {};
       cl[8] = 1, cl[1] = 2, cl[9] = 3, cl[0] = 3;
       dyn_header(b, true, 0, 0, cl);
       for (int i = 0; i < 255; i++) b.code(0, 1);
       b.code(7, 3);  // 255: length 0
       b.code(6, 3);  // 256: length 9
       b.code(2, 2);
       return b;
     }},
    {"literal_code_over_subscribed",
     [] {
       Bits b = stream();
       unsigned cl[19] = {};
       cl[8] = 1, cl[1] = 2, cl[9] = 2;
       dyn_header(b, true, 0, 0, cl);
       for (int i = 0; i < 256; i++) b.code(0, 1);  // 256 codes of length 8 ...
       b.code(3, 2);                                 // ... and the end code too
       b.code(2, 2);
       return b;
     }},
    {"no_end_of_block_code",
     [] {
       // Literals 0..255 of length 8, end code 0: a complete code the
       // block could never leave.
       Bits b = stream();
       unsigned cl[19] = {};
       cl[8] = 1, cl[0] = 2, cl[1] = 2;
       dyn_header(b, true, 0, 0, cl);
       for (int i = 0; i < 256; i++) b.code(0, 1);
       b.code(2, 2);  // 256: length 0
       b.code(3, 2);  // distance: length 1
       return b;
     }},
    {"repeat_at_start",
     [] {
       Bits b = stream();
       unsigned cl[19] = {};
       cl[16] = 1, cl[8] = 1;
       dyn_header(b, true, 0, 0, cl);
       b.code(0, 1);  // 16 first: nothing to repeat
       b.put(0, 2);
       return b;
     }},
    {"repeat_past_the_end",
     [] {
       Bits b = stream();
       unsigned cl[19] = {};
       cl[18] = 1, cl[8] = 1;
       dyn_header(b, true, 0, 0, cl);
       for (int i = 0; i < 2; i++) {
         b.code(0, 1);
         b.put(127, 7);  // 2 x 138 zeros > 258 lengths
       }
       return b;
     }},
};

class InflateBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(InflateBad, IsRefused) {
  Rig r(GetParam().make());
  EXPECT_EQ(r.next(true), -2);
}

INSTANTIATE_TEST_SUITE_P(Headers, InflateBad, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<BadCase> &i) { return std::string(i.param.name); });

TEST(Inflate, StreamThatRunsOutFails) {
  Bits b = dyn_257_1(true);
  b.bytes.resize(20);  // cut inside the code lengths
  Bits cut = b;
  Harness h;
  std::vector<uint8_t> bytes = cut.bytes;
  PhysBuf in = h.input(bytes);
  GPD_AddrInfo *a = h.addr;
  a->u32InputPA = in.pa;
  a->u32InputVA = uint32_t(uintptr_t(in.p));
  a->u32InputSize = in.size;
  kdrv_gpd_setbuf(a);
  drv_gpd_Init();
  no_ichk = 1;
  drv_gpd_set_bstart_end(in.pa, in.pa + in.size - 1);
  for (int i = 0; i < 4; i++) (void)read_fifo(16);
  gpd_z_stream s{};
  gpdinflateInit_(&s, "1.2.3", 56);
  EXPECT_EQ(gpdinflate(&s, 1), -2);
}

}  // namespace
