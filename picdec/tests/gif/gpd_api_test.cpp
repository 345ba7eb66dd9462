// Decoder API: initialisation, header parsing, memory units, controls and
// calls made out of order.
#include <gtest/gtest.h>

#include <cstring>

#include "capture.h"
#include "gif_fixtures.h"
#include "gpd_drv.h"
#include "gpd_harness.h"
#include "gpd_os.h"

using namespace gpdtest;

namespace {

// Builds a one-frame GIF of 21x13 whose frame covers the whole screen, with a delay of 42. The
// tests below check those three numbers again, so changing them here means changing them there. At
// 4 bytes a pixel a row takes 84 bytes, 88 when padded to 8, and 13 rows make 1144, well inside
// the 8192-byte outputs used below.
std::vector<uint8_t> small_gif(bool interlace = false, bool netscape = false, int colours = 256) {
  GifPicture s;
  s.sw = 21;
  s.sh = 13;
  s.global = palette(colours, 3);
  s.bg = 1;
  s.netscape = netscape;
  GifFrame f;
  f.w = 21;
  f.h = 13;
  f.interlace = interlace;
  f.pixels = pattern(21, 13, colours, 5, 20);
  f.gce = true;
  f.delay = 42;
  s.frames.push_back(f);
  return write_gif(s);
}

// The offset counts bytes from the window base, and the word is copied out rather than read
// through a typed pointer.
uint32_t window_word(uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<void *>(uintptr_t(kvos_window_base() + offset)), 4);
  return v;
}

void set_window_word(uint32_t offset, uint32_t v) {
  std::memcpy(reinterpret_cast<void *>(uintptr_t(kvos_window_base() + offset)), &v, 4);
}

// Both words are seeded before the Harness is built, because its constructor runs the
// initialisation that changes them. All ones in 0x25E8 shows that only bit 0x40 is cleared and its
// neighbours survive.
TEST(Api, InitBindsTheBlockAndWorkArea) {
  set_window_word(0x66A0, 0xDEADBEEF);
  set_window_word(0x25E8, 0xFFFFFFFF);
  Harness h;
  const GPD_AddrInfo *a = h.addr;
  ASSERT_EQ(a, &GpdAddrInfo);
  EXPECT_EQ(a->u32RegBase, kvos_window_base() + 0x27C00);
  EXPECT_EQ(a->u32ReadBitBase, kvos_window_base() + 0x27E00);
  EXPECT_EQ(a->u32CbufPA, h.work_pa);
  EXPECT_EQ(a->u32ZbufPA, h.work_pa + 0x80000);
  EXPECT_EQ(a->u32ZbufVA, KvOS_PA2KSEG0(h.work_pa + 0x80000));
  EXPECT_EQ(window_word(0x66A0), 0u);                 // clock word cleared
  EXPECT_EQ(window_word(0x25E8), 0xFFFFFFFFu & ~0x40u);  // first memory unit
  EXPECT_EQ(MIUAllocation, 0u);
  // Z and C base registers in units of 8 bytes.
  EXPECT_EQ(h.model().reg32(0x5C) & 0x0FFFFFFF, (h.work_pa + 0x80000) / 8);
  // The compare covers the low 28 bits only; the top four are masked off and left unchecked.
  EXPECT_EQ(h.model().reg32(0x5A) & 0x0FFFFFFF, h.work_pa / 8);
}

TEST(Api, HeaderFillsThePictureRecord) {
  struct Case {
    bool interlace, netscape;
    int colours;
  } cases[] = {{false, false, 256}, {true, true, 16}, {false, true, 2}};
  for (const Case &c : cases) {
    Harness h;
    PhysBuf in = h.input(small_gif(c.interlace, c.netscape, c.colours));
    GPD_PicInfo info{};
    // A marker the header parser must leave alone; it is compared again after the call.
    info.reserved = 0x12345678;
    EXPECT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.width, 21u);
    EXPECT_EQ(info.height, 13u);
    // The record holds the base-2 logarithm of the colour count: 256 colours give 8, 16 give 4 and
    // 2 give 1.
    EXPECT_EQ(1 << info.bpp, c.colours);
    EXPECT_EQ(info.interlace, c.interlace ? 1 : 0);
    // The flag follows the NETSCAPE extension and not the frame count, as each of these pictures
    // has a single frame.
    EXPECT_EQ(info.animated, c.netscape ? 1 : 0);
    EXPECT_EQ(info.reserved, 0x12345678u);
    EXPECT_EQ(KApi_GPD_GetDuration(), 42);
  }
}

// Refused input sets the record's status to the same -1 the call returns. That includes a bare PNG
// signature with no chunks, and buffers too short to hold any signature.
TEST(Api, SignaturesDecideThePath) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t result;
  } cases[] = {
      {{'G', 'I', 'X', '8', '9', 'a', 0, 0}, -1},
      {{'J', 'P', 'E', 'G', 0, 0, 0, 0}, -1},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}, -1},
      {{'G', 'I'}, -1},
      {{}, -1},
  };
  for (const Case &c : cases) {
    Harness h;
    PhysBuf in = h.input(c.bytes);
    GPD_PicInfo info{};
    EXPECT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), c.result);
    EXPECT_EQ(info.status, c.result);
  }
  // "GIF" with any version goes to the GIF path.
  Harness h;
  std::vector<uint8_t> g = small_gif();
  g[3] = 'x';
  g[4] = 'y';
  g[5] = 'z';
  PhysBuf in = h.input(g);
  GPD_PicInfo info{};
  EXPECT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
}

// The work area sits on the first memory unit, so input and output must too; addresses from
// 0x60000000 up belong to the second. Unlike a bad signature, this refusal leaves the picture
// record untouched, status included, which the 0x5A fill and the byte compares show.
TEST(Api, BuffersOnTheOtherMemoryUnitAreRefused) {
  Harness h;
  std::vector<uint8_t> gif = small_gif();
  PhysBuf far_in = h.input(gif, 1);
  ASSERT_GE(far_in.pa, 0x60000000u);
  GPD_PicInfo info;
  std::memset(&info, 0x5A, sizeof info);
  GPD_PicInfo before = info;
  EXPECT_EQ(KApi_GPD_InputSource(&info, far_in.pa, far_in.size), -1);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

  PhysBuf in = h.input(gif);
  ASSERT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
  PhysBuf far_out = h.output(8192, 1);
  before = info;
  EXPECT_EQ(KApi_GPD_OutputDecode(far_out.pa, 0, far_out.size), -1);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

// The mirror case: with the work area on the second unit, bit 0x40 is set instead of cleared,
// buffers there are accepted, and one on the first unit is refused.
TEST(Api, WorkAreaOnTheSecondMemoryUnit) {
  set_window_word(0x25E8, 0);
  Harness h(true, 1);
  EXPECT_EQ(MIUAllocation, 1u);
  EXPECT_EQ(window_word(0x25E8), 0x40u);
  PhysBuf in = h.input(small_gif(), 1);
  GPD_PicInfo info{};
  ASSERT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
  PhysBuf out = h.output(8192, 1);
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), 0) << h.violations();
  PhysBuf near_in = h.input(small_gif(), 0);
  EXPECT_EQ(KApi_GPD_InputSource(&info, near_in.pa, near_in.size), -1);
}

// An unknown control returns 0, a known one 1. Caching is switched off before the Harness is built
// because the work area's address is chosen during initialisation; KSEG1 is the uncached view of
// the same memory, KSEG0 the cached one.
TEST(Api, CacheableControl) {
  EXPECT_EQ(KApi_GPD_SetControl(7, 1), 0);
  EXPECT_EQ(KApi_GPD_GetControl(), 0);
  EXPECT_EQ(KApi_GPD_SetControl(GPD_CTRL_CACHEABLE, 0), 1);
  KApi_GPD_SetGIFMode(1);
  Harness h;
  EXPECT_EQ(GpdAddrInfo.u32CbufVA, KvOS_PA2KSEG1(h.work_pa));
  std::vector<uint8_t> gif = small_gif(false, true);
  PhysBuf in = h.input(gif);
  GPD_PicInfo info{};
  ASSERT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
  EXPECT_EQ(GpdAddrInfo.u32InputVA, KvOS_PA2KSEG1(in.pa));
  PhysBuf out = h.output(8192);
  // 2 means a frame is finished and decoding can go on; the next call finds no further frame and
  // returns 0.
  ASSERT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), 2) << h.violations();
  EXPECT_EQ(GpdAddrInfo.u32OutputVA, KvOS_PA2KSEG1(out.pa));
  EXPECT_EQ(KApi_GPD_OutputDecodeMGIF(out.pa, 0, out.size), 0);
  EXPECT_EQ(GpdAddrInfo.u32OutputVA, KvOS_PA2KSEG0(out.pa));  // always cached
  // Switches caching back on, since the setting is made outside the Harness.
  EXPECT_EQ(KApi_GPD_SetControl(GPD_CTRL_CACHEABLE, 1), 1);
}

// The control value carries a pointer to the bounds. Null is refused and leaves the mode off. The
// mode has to be set before initialisation, which otherwise clears the clock word; here only the
// word's address is recorded.
TEST(Api, AccessRegionControlKeepsTheClockWord) {
  uint32_t bounds[2] = {0x10000000, 0x20000000};
  EXPECT_EQ(KApi_GPD_SetControl(GPD_CTRL_ACCESS_REGION, 0), -1);
  EXPECT_EQ(g_gpd_set_access_region, 0u);
  EXPECT_EQ(KApi_GPD_SetControl(GPD_CTRL_ACCESS_REGION, reinterpret_cast<uintptr_t>(bounds)), 1);
  EXPECT_EQ(g_gpd_set_access_region, 1u);
  set_window_word(0x66A0, 0xCAFEF00D);
  Harness h;
  EXPECT_EQ(window_word(0x66A0), 0xCAFEF00Du);  // not written in this mode
  EXPECT_EQ(g_gpd_clock, kvos_window_base() + 0x66A0);
}

TEST(Api, DecodeBeforeInitFails) {
  // The third argument keeps the Harness from initialising the decoder.
  Harness h(true, 0, false);
  PhysBuf in = h.input(small_gif());
  GPD_PicInfo info{};
  EXPECT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), -1);
  EXPECT_EQ(KApi_GPD_OutputDecode(in.pa, 0, 4096), -1);
  EXPECT_EQ(KApi_GPD_ScalingEnable(1), -1);
}

// Initialised, but with no picture given: all three output calls must refuse, and so must a header
// call without a record to fill.
TEST(Api, OutputWithoutPictureFails) {
  Harness h;
  PhysBuf out = h.output(4096);
  GPD_Roi roi{0, 0, 4, 4};
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), -1);
  EXPECT_EQ(KApi_GPD_OutputDecodeROI(out.pa, 0, out.size, &roi), -1);
  EXPECT_EQ(KApi_GPD_OutputDecodeMGIF(out.pa, 0, out.size), -1);
  EXPECT_EQ(KApi_GPD_InputSource(nullptr, out.pa, out.size), -1);
  EXPECT_TRUE(Harness::guards_intact(out));
}

TEST(Api, DurationBeforeAnyGifFails) { EXPECT_EQ(KApi_GPD_GetDuration(), -1); }

// The next-frame call is valid only while the last result was 2. It fails after the header alone,
// and also after a whole decode that returned 0. A region decode without a region is refused as
// well.
TEST(Api, NextFrameOnlyAfterAFrameResult) {
  Harness h;
  PhysBuf in = h.input(small_gif());
  GPD_PicInfo info{};
  ASSERT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
  PhysBuf out = h.output(8192);
  // Header only: no frame decoded yet.
  EXPECT_EQ(KApi_GPD_OutputDecodeMGIF(out.pa, 0, out.size), -1);
  ASSERT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), 0);
  EXPECT_EQ(KApi_GPD_OutputDecodeMGIF(out.pa, 0, out.size), -1);
  EXPECT_EQ(KApi_GPD_OutputDecodeROI(out.pa, 0, out.size, nullptr), -1);
  EXPECT_TRUE(Harness::guards_intact(out));
}

TEST(Api, NewPictureEndsFrameByFrameDecode) {
  // Set ahead of initialisation and still in force afterwards, as the result 2 below shows.
  KApi_GPD_SetGIFMode(1);
  Harness h;
  PhysBuf gif = h.input(small_gif(false, true));
  GPD_PicInfo info{};
  ASSERT_EQ(KApi_GPD_InputSource(&info, gif.pa, gif.size), 0);
  PhysBuf out = h.output(8192);
  ASSERT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), 2);
  PhysBuf other = h.input({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0});
  GPD_PicInfo info2{};
  // The result is ignored because the point is the side effect: these same bytes are refused as a
  // picture in SignaturesDecideThePath, yet offering them must still end the pending GIF decode.
  KApi_GPD_InputSource(&info2, other.pa, other.size);
  EXPECT_EQ(KApi_GPD_OutputDecodeMGIF(out.pa, 0, out.size), -1);
  KApi_GPD_SetGIFMode(0);
}

TEST(Api, ScalingControlsReachTheBlock) {
  Harness h;
  KApi_GPD_ScalingEnable(3);
  // The argument lands above an enable bit at bit 13: 3 gives binary 111, or 7, after the shift.
  // Disabling must clear the argument bits along with the enable bit.
  EXPECT_EQ(h.model().reg(0x61) >> 13, (3u << 1) | 1u);
  KApi_GPD_ScalingDisable();
  EXPECT_EQ(h.model().reg(0x61) >> 13, 0u);
}

TEST(Api, IsrMaskPrintsItsLines) {
  Harness h;
  StdoutCapture cap;
  KDrv_GPD_SetISRMask();
  EXPECT_EQ(cap.finish(), "1......\n2......\n");
  // Of the low five bits, 28 is binary 11100: the upper three are set and the lower two clear.
  EXPECT_EQ(h.model().reg(0x60) & 0x1F, 28);
  // The two addresses straddle the boundary between the memory units.
  EXPECT_EQ(KDrv_GPD_MIU_Select(0x5FFFFFFF), 0u);
  EXPECT_EQ(KDrv_GPD_MIU_Select(0x60000000), 1u);
}

}  // namespace
