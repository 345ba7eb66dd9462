// Hostile GIF input: truncated and corrupted streams, absurd sizes and a
// block that never finishes. Every case must end with -1 (or a decode of
// what is there), without reading past the input or writing past the output.
#include <gtest/gtest.h>

#include <cstring>

#include "gif_fixtures.h"
#include "gpd_harness.h"

extern "C" int32_t GifLastError(void);

using namespace gpdtest;

namespace {

GifPicture base_picture() {
  GifPicture s;
  s.sw = 24;
  s.sh = 16;
  s.global = palette(16, 1);
  s.bg = 2;
  s.netscape = true;
  for (int i = 0; i < 2; i++) {
    GifFrame f;
    f.left = i * 2;
    f.top = i;
    f.w = 20;
    f.h = 14;
    f.pixels = pattern(20, 14, 16, 3 + i, 40);
    f.gce = true;
    f.delay = 7;
    f.trans = 1;
    f.interlace = i == 1;
    if (i == 1) f.local = palette(8, 9);
    if (i == 1) f.pixels = pattern(20, 14, 8, 3, 40);
    s.frames.push_back(f);
  }
  return s;
}

struct Outcome {
  int32_t input, output;
};

// Runs the bytes through the API; the input ends at a guard page.
Outcome run(const std::vector<uint8_t> &bytes, uint32_t out_size, std::string *problems, bool roi = false,
            GPD_Roi region = {}) {
  Harness h;
  PhysBuf in = h.input_at_guard(bytes);
  GPD_PicInfo info{};
  Outcome o{KApi_GPD_InputSource(&info, in.pa, in.size), 0};
  PhysBuf out = h.output(out_size);
  o.output = roi ? KApi_GPD_OutputDecodeROI(out.pa, 0, out.size, &region) : KApi_GPD_OutputDecode(out.pa, 0, out.size);
  if (!Harness::guards_intact(out)) *problems += "guard bytes overwritten\n";
  for (const std::string &v : h.model().violations())
    if (v.find("outside") != std::string::npos) *problems += v + "\n";
  return o;
}

TEST(GifHostile, EveryTruncationFailsCleanly) {
  std::vector<uint8_t> gif = write_gif(base_picture());
  ASSERT_GT(gif.size(), 100u);
  std::string problems;
  // Every cut in the headers, every 7th byte inside the picture data.
  for (size_t n = 0; n < gif.size(); n += (n < 60 ? 1 : 7)) {
    std::vector<uint8_t> cut(gif.begin(), gif.begin() + long(n));
    Outcome o = run(cut, 8192, &problems);
    EXPECT_EQ(o.output, -1) << "cut at " << n;
    EXPECT_EQ(problems, "") << "cut at " << n;
  }
}

TEST(GifHostile, TruncatedHeaderReportsAShortRead) {
  std::vector<uint8_t> gif = write_gif(base_picture());
  for (size_t n : {size_t(5), size_t(6), size_t(10), size_t(13 + 20)}) {
    Harness h;
    std::vector<uint8_t> cut(gif.begin(), gif.begin() + long(n));
    PhysBuf in = h.input_at_guard(cut);
    GPD_PicInfo info{};
    EXPECT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), -1) << n;
    EXPECT_EQ(GifLastError(), 102) << n;
  }
}

TEST(GifHostile, CorruptedBytesNeverEscapeTheBuffers) {
  std::vector<uint8_t> gif = write_gif(base_picture());
  std::string problems;
  uint32_t seed = 12345;
  for (int round = 0; round < 150; round++) {
    std::vector<uint8_t> bad = gif;
    for (int k = 0; k < 1 + round % 4; k++) {
      seed = seed * 1103515245u + 12345u;
      size_t pos = (seed >> 8) % bad.size();
      seed = seed * 1103515245u + 12345u;
      bad[pos] = uint8_t(seed >> 16);
    }
    run(bad, 8192, &problems);
    ASSERT_EQ(problems, "") << "round " << round;
  }
}

// Specific broken fields, each patched into a valid stream.
TEST(GifHostile, AbsurdFieldsAreRefused) {
  std::vector<uint8_t> gif = write_gif(base_picture());
  // Offsets: screen descriptor at 6, global table 13..60, then the NETSCAPE
  // extension (19 bytes), the graphic-control extension (8), the image
  // descriptor.
  const size_t img = 13 + 48 + 19 + 8;
  ASSERT_EQ(gif[img], 0x2C);
  auto patch16 = [](std::vector<uint8_t> g, size_t at, uint16_t v) {
    g[at] = uint8_t(v);
    g[at + 1] = uint8_t(v >> 8);
    return g;
  };
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"screen width 0", patch16(gif, 6, 0)},
      {"screen height 0", patch16(gif, 8, 0)},
      {"image wider than the screen", patch16(gif, img + 5, 25)},
      {"image left past the screen", patch16(gif, img + 1, 0xFFFF)},
      {"image top past the screen", patch16(gif, img + 3, 0xFFF0)},
      {"record type 0x99", [&] { auto g = gif; g[img] = 0x99; return g; }()},
      {"extension block past the end", [&] { auto g = gif; g[13 + 48 + 2] = 0xFF; g.resize(13 + 48 + 40); return g; }()},
      {"global table past the end", [&] { auto g = gif; g[10] = 0xF7; g.resize(13 + 200); return g; }()},
      {"no colour table", [&] { auto g = gif; g[10] &= 0x7F; g.erase(g.begin() + 13, g.begin() + 61); return g; }()},
  };
  for (const Case &c : cases) {
    std::string problems;
    Outcome o = run(c.bytes, 8192, &problems);
    EXPECT_TRUE(o.input == -1 || o.output == -1) << c.name;
    EXPECT_EQ(problems, "") << c.name;
  }
}

TEST(GifHostile, CanvasSizesUse64BitArithmetic) {
  GifPicture s = base_picture();
  s.netscape = false;
  s.frames.resize(1);
  // 65535 x 16385 x 4 wraps to 256 KiB in 32 bits.
  s.sw = 65535;
  s.sh = 16385;
  std::vector<uint8_t> gif = write_gif(s);
  std::string problems;
  EXPECT_EQ(run(gif, 600000, &problems).output, -1);
  // Regions: empty, wider than the 16-bit fields, wrapping starts.
  s.sw = 24;
  s.sh = 16;
  gif = write_gif(s);
  EXPECT_EQ(run(gif, 600000, &problems, true, {0, 0, 0, 10}).output, -1);
  EXPECT_EQ(run(gif, 600000, &problems, true, {0, 0, 10, 0}).output, -1);
  EXPECT_EQ(run(gif, 600000, &problems, true, {0, 0, 0x10000, 1}).output, -1);
  EXPECT_EQ(run(gif, 600000, &problems, true, {0, 0, 16384, 16384}).output, -1);
  // A region far outside the picture holds only the background.
  EXPECT_EQ(run(gif, 600000, &problems, true, {0xFFFFFFF0u, 0xFFFFFFF0u, 100, 10}).output, 0);
  EXPECT_EQ(problems, "");
}

TEST(GifHostile, OutputTooSmallIsRefused) {
  std::vector<uint8_t> gif = write_gif(base_picture());
  std::string problems;
  // 24 x 16 x 4 = 1536 bytes of canvas need an output of twice that.
  EXPECT_EQ(run(gif, 3000, &problems).output, -1);
  EXPECT_EQ(run(gif, 3072 + 63, &problems).output, 0);
  EXPECT_EQ(problems, "");
}

TEST(GifHostile, BlockThatNeverFinishesFailsTheDecode) {
  Harness h;
  PhysBuf in = h.input(write_gif(base_picture()));
  GPD_PicInfo info{};
  ASSERT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0);
  PhysBuf out = h.output(8192);
  h.model().set_hang(true);
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), -1);
  EXPECT_EQ(info.status, -1);
  EXPECT_TRUE(Harness::guards_intact(out));
}

void put16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

// Screen descriptor without a global table, then one image descriptor at
// (0, 0) of w x h with the given packed byte.
std::vector<uint8_t> bare_gif(uint16_t w, uint16_t h, uint8_t image_packed) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
  put16(g, w);
  put16(g, h);
  g.insert(g.end(), {0x00, 0, 0, 0x2C});
  put16(g, 0);
  put16(g, 0);
  put16(g, w);
  put16(g, h);
  g.push_back(image_packed);
  return g;
}

std::vector<uint8_t> cut(const std::vector<uint8_t> &v, size_t n) { return {v.begin(), v.begin() + long(n)}; }

// Waits are counted by the OS layer: a short picture must fail without
// waiting for data that is not there, whatever it declares.
constexpr uint64_t kShortPictureDelayUs = 3000;

TEST(GifHostile, ShortPicturesFailQuickly) {
  std::vector<uint8_t> gif = write_gif(base_picture());
  const size_t img = 13 + 48 + 19 + 8;  // first image descriptor
  const size_t data = img + 10;         // its code-size byte
  std::vector<uint8_t> local256 = bare_gif(8, 8, 0x87);
  ASSERT_EQ(local256.size(), 23u);
  std::vector<uint8_t> with_table = local256;
  with_table.resize(23 + 768, 0x11);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"23 bytes declaring a local table of 256 entries", local256},
      {"local table cut in the middle", cut(with_table, 23 + 400)},
      {"local table and nothing after it", with_table},
      {"global table cut", cut(gif, 13 + 20)},
      {"extension header cut", cut(gif, 13 + 48 + 2)},
      {"extension sub-block cut", cut(gif, 13 + 48 + 9)},
      {"image descriptor cut", cut(gif, img + 6)},
      {"no frame data", cut(gif, data)},
      {"first data sub-block cut", cut(gif, data + 5)},
      {"cut after the first frame", cut(gif, gif.size() / 2)},
      {"trailer missing", cut(gif, gif.size() - 1)},
  };
  for (const Case &c : cases) {
    for (int32_t frame_mode = 0; frame_mode < 2; frame_mode++) {
      Harness h(false);
      KApi_GPD_SetGIFMode(frame_mode);
      PhysBuf in = h.input_at_guard(c.bytes);
      PhysBuf out = h.output(8192);
      GPD_PicInfo info{};
      int32_t rc = KApi_GPD_InputSource(&info, in.pa, in.size);
      if (rc == 0) rc = KApi_GPD_OutputDecode(out.pa, 0, out.size);
      for (int k = 0; rc == 2 && k < 8; k++) rc = KApi_GPD_OutputDecodeMGIF(out.pa, 0, out.size);
      KApi_GPD_SetGIFMode(0);
      EXPECT_EQ(rc, -1) << c.name;
      EXPECT_EQ(info.status, -1) << c.name;
      EXPECT_LE(kvos_delay_total_us(), kShortPictureDelayUs) << c.name << (frame_mode ? ", frame by frame" : "");
      EXPECT_TRUE(Harness::guards_intact(out)) << c.name;
    }
  }
}

// One frame covering the screen, over a canvas already holding other pixels.
struct Damaged {
  const char *name;
  std::vector<uint8_t> bytes;
};

std::vector<Damaged> damaged_frames() {
  GifPicture s;
  s.sw = 16, s.sh = 12, s.global = palette(16, 4), s.bg = 3;
  GifFrame f;
  f.w = 16, f.h = 12, f.pixels = pattern(16, 12, 16, 5, 30);
  s.frames.push_back(f);
  std::vector<uint8_t> gif = write_gif(s);
  const size_t data = 13 + 48 + 10;  // code-size byte
  std::vector<Damaged> v;
  // A clear code and the end code, no pixel at all.
  const unsigned cs = gif[data], clear = 1u << cs;
  const uint32_t codes = clear | (clear + 1) << (cs + 1);
  std::vector<uint8_t> early = cut(gif, data + 1);
  early.insert(early.end(), {2, uint8_t(codes), uint8_t(codes >> 8), 0, 0x3B});
  v.push_back({"end code before the last pixel", early});
  // The data sub-blocks stop half way (empty sub-block after the first).
  std::vector<uint8_t> half = cut(gif, data + 1);
  uint8_t n = gif[data + 1];
  half.push_back(uint8_t(n / 2));
  half.insert(half.end(), gif.begin() + long(data + 2), gif.begin() + long(data + 2 + n / 2));
  half.insert(half.end(), {0, 0x3B});
  v.push_back({"sub-blocks ending before the last pixel", half});
  std::vector<uint8_t> code_size = gif;
  code_size[data] = 12;
  v.push_back({"code size 12", code_size});
  std::vector<uint8_t> bad_code = gif;
  bad_code[data + 2] = 0xFF;  // first code beyond the table
  bad_code[data + 3] = 0xFF;
  v.push_back({"code beyond the table", bad_code});
  return v;
}

TEST(GifHostile, FrameTheBlockFlaggedFailsAndKeepsTheCanvas) {
  for (const Damaged &c : damaged_frames()) {
    Harness h(false);
    PhysBuf in = h.input(c.bytes);
    PhysBuf out = h.output(2 * 16 * 12 * 4 + 64);
    GPD_PicInfo info{};
    ASSERT_EQ(KApi_GPD_InputSource(&info, in.pa, in.size), 0) << c.name;
    // Stale pixels in the frame area from an earlier picture.
    std::memset(out.p + out.size / 2, 0x5A, out.size / 2);
    EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), -1) << c.name;
    EXPECT_EQ(info.status, -1) << c.name;
    // The canvas holds the background only (entry 3 of the global table).
    const uint32_t bg = palette(16, 4)[3] | 0xFF000000u;
    for (uint32_t i = 0; i < 16 * 12; i++) {
      uint32_t px;
      std::memcpy(&px, out.p + 4 * i, 4);
      if (px != bg) {
        ADD_FAILURE() << c.name << ": canvas pixel " << i << " is " << std::hex << px;
        break;
      }
    }
  }
}

}  // namespace
