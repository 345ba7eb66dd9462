// Hostile and broken PNG input: every case ends with a clear result, no read
// outside the input, no write outside the output, and no hang.
#include <gtest/gtest.h>

#include "gpd_harness.h"
#include "gpd_png.h"
#include "png_fixtures.h"

using gpdtest::Harness;
using gpdtest::PhysBuf;
using pngfix::Picture;

namespace {

// One chunk for build to write. With override_length set, the length field lies while the data
// stays as it is.
struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  uint32_t length_override = 0;
  bool override_length = false;
};

// Big-endian, as PNG stores its integers: 24 becomes 0, 0, 0, 0x18.
void put32(std::vector<uint8_t> &v, uint32_t x) {
  for (int i = 3; i >= 0; i--) v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> build(const std::vector<Chunk> &chunks) {
  std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk &c : chunks) {
    put32(v, c.override_length ? c.length_override : uint32_t(c.data.size()));
    size_t t = v.size();
    v.insert(v.end(), c.type.begin(), c.type.end());
    v.insert(v.end(), c.data.begin(), c.data.end());
    // The CRC covers type and data but not the length, so it stays correct even when the length is
    // overridden.
    put32(v, uint32_t(crc32(0, &v[t], uInt(v.size() - t))));
  }
  return v;
}

// The 13 bytes of an image header. No value is checked, so that tests can ask for illegal ones;
// the two fixed zeros are the compression and filter methods.
std::vector<uint8_t> ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t il = 0) {
  std::vector<uint8_t> d;
  put32(d, w);
  put32(d, h);
  d.push_back(depth);
  d.push_back(type);
  d.push_back(0);
  d.push_back(0);
  d.push_back(il);
  return d;
}

// The chunks of a libpng-written picture.
std::vector<Chunk> split(const std::vector<uint8_t> &png) {
  std::vector<Chunk> out;
  // A chunk takes 12 bytes besides its data: length, type and CRC. The CRC is dropped, since build
  // computes a new one. The length is not checked against the input, so this is only for
  // well-formed files.
  for (size_t off = 8; off + 12 <= png.size();) {
    uint32_t len = get_length(&png[off]);
    Chunk c;
    c.type.assign(png.begin() + long(off) + 4, png.begin() + long(off) + 8);
    c.data.assign(png.begin() + long(off) + 8, png.begin() + long(off) + 8 + len);
    out.push_back(c);
    off += 12 + len;
  }
  return out;
}

// The value -99 marks a call that was not made: out_rc keeps it when the header was refused.
struct Result {
  int32_t in_rc = -99, out_rc = -99;
  bool guards = true;
  std::vector<uint8_t> out;
};

// Runs both driver calls on a new harness. The output is copied back whole, so a test that
// compares it with a reference must pass the exact picture size as out_size.
Result decode(const std::vector<uint8_t> &png, uint32_t out_size = 64 * 64 * 4, uint32_t fmt = 0) {
  Result r;
  Harness h(false);
  PhysBuf in = h.input(png);
  PhysBuf out = h.output(out_size);
  GPD_PicInfo pic{};
  r.in_rc = KApi_GPD_InputSource(&pic, in.pa, in.size);
  if (r.in_rc == 0) r.out_rc = KApi_GPD_OutputDecode(out.pa, fmt, out.size);
  r.guards = Harness::guards_intact(out);
  r.out.assign(out.p, out.p + out.size);
  return r;
}

// 24 x 20 RGBA noise hardly compresses, so its roughly 1940 bytes of filtered rows spread over
// many IDAT chunks of 64 bytes.
Picture small() {
  Picture s;
  s.width = 24, s.height = 20, s.color_type = 6, s.idat_size = 64;
  return s;
}

TEST(PngHostile, TruncatedInputNeverDecodesPastItsEnd) {
  auto png = pngfix::encode(small());
  auto chunks = split(png);
  // End of the last image-data chunk.
  size_t data_end = 8, off = 8;
  for (auto &c : chunks) {
    off += 12 + c.data.size();
    if (c.type[0] == 'I' && c.type[1] == 'D') data_end = off;
  }
  // Tries every length up to 64, which covers the signature, the image header and the start of the
  // image data, then every 13th.
  for (size_t cut = 8; cut < png.size(); cut += (cut < 64 ? 1 : 13)) {
    std::vector<uint8_t> t(png.begin(), png.begin() + long(cut));
    Result r = decode(t);
    EXPECT_TRUE(r.guards) << cut;
    // A longer cut loses only bytes after the last IDAT chunk, so either result is accepted there;
    // the guards must hold regardless.
    if (cut < data_end) {
      EXPECT_TRUE(r.in_rc == -1 || r.out_rc == -1) << "cut at " << cut;
    }
  }
}

// These are refused while the header is read, so no decode is started.
TEST(PngHostile, NoImageDataFails) {
  EXPECT_EQ(decode(build({{"IHDR", ihdr(4, 4, 8, 2)}, {"IEND", {}}})).in_rc, -1);
  EXPECT_EQ(decode(build({{"IHDR", ihdr(4, 4, 8, 2)}})).in_rc, -1);
  // Image data before any image header.
  EXPECT_EQ(decode(build({{"IDAT", {0x78, 1, 3, 0}}, {"IHDR", ihdr(4, 4, 8, 2)}})).in_rc, -1);
}

// Waits are counted by the OS layer: a short picture fails without waiting
// for data that is not there (all ten attempts together).
constexpr uint64_t kShortPictureDelayUs = 3000;

TEST(PngHostile, ShortPicturesFailQuickly) {
  Picture s = small();
  s.palette_entries = 0;
  // A palette picture with alphas has PLTE and tRNS chunks to cut through as well.
  s.color_type = 3, s.depth = 4, s.trns_entries = 3;
  auto png = pngfix::encode(s);
  auto chunks = split(png);
  // Start offsets of each chunk.
  std::vector<size_t> at;
  for (size_t off = 8, i = 0; i < chunks.size(); off += 12 + chunks[i].data.size(), i++) at.push_back(off);
  // nth is a copy and counts down only on chunks of the wanted type. A missing chunk gives 0,
  // which the assertion below catches for the second IDAT.
  auto index_of = [&](const char *type, int nth) {
    for (size_t i = 0; i < chunks.size(); i++)
      if (chunks[i].type == type && nth-- == 0) return i;
    return size_t(0);
  };
  const size_t plte = index_of("PLTE", 0), trns = index_of("tRNS", 0), idat = index_of("IDAT", 0),
               idat2 = index_of("IDAT", 1);
  ASSERT_GT(idat2, idat);
  // Offsets count from a chunk's length field, so its data starts at 8. Adding 6 cuts inside the
  // type, and adding 10 leaves two data bytes: for IDAT, just the zlib header.
  struct Case {
    const char *name;
    size_t length;
  } cases[] = {
      {"signature only", 8},
      {"image header cut", 8 + 12},
      {"palette cut", at[plte] + 10},
      {"transparency cut", at[trns] + 9},
      {"image-data header cut", at[idat] + 6},
      {"zlib header only", at[idat] + 10},
      {"first image-data chunk cut", at[idat] + 8 + chunks[idat].data.size() / 2},
      {"between image-data chunks", at[idat2]},
      {"second image-data chunk cut", at[idat2] + 8 + chunks[idat2].data.size() / 2},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> t(png.begin(), png.begin() + long(c.length));
    Harness h(false);
    PhysBuf in = h.input_at_guard(t);
    PhysBuf out = h.output(64 * 64 * 4);
    GPD_PicInfo pic{};
    int32_t rc = KApi_GPD_InputSource(&pic, in.pa, in.size);
    // Either call may find the cut; rc holds the result of the last one made.
    if (rc == 0) rc = KApi_GPD_OutputDecode(out.pa, 0, out.size);
    EXPECT_EQ(rc, -1) << c.name;
    EXPECT_EQ(pic.status, -1) << c.name;
    EXPECT_LE(kvos_delay_total_us(), kShortPictureDelayUs) << c.name;
    EXPECT_TRUE(Harness::guards_intact(out)) << c.name;
  }
}

// A zlib stream that ends properly after the first rows of the picture.
std::vector<uint8_t> rows_only(uint32_t w, uint32_t rows) {
  // Each row is a filter byte plus three bytes per pixel: at width 24 that is 73 bytes, so 10 rows
  // make 730.
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < rows; y++) {
    raw.push_back(0);  // filter type none
    for (uint32_t x = 0; x < 3 * w; x++) raw.push_back(uint8_t(x * 7 + y));
  }
  std::vector<uint8_t> z(compressBound(uLong(raw.size())));
  // compress2 takes the buffer capacity in n and replaces it with the compressed size, to which
  // the vector is then trimmed.
  uLongf n = uLongf(z.size());
  compress2(z.data(), &n, raw.data(), uLong(raw.size()), 6);
  z.resize(n);
  return z;
}

TEST(PngHostile, DataEndingBeforeTheLastScanLineFails) {
  for (uint8_t il = 0; il < 2; il++) {
    // The header promises 20 rows but the stream holds 730 bytes, while the pixels alone need 1440
    // in either interlace mode. The header is valid, so only the decode can fail.
    auto png = build({{"IHDR", ihdr(24, 20, 8, 2, il)}, {"IDAT", rows_only(24, 10)}, {"IEND", {}}});
    Result r = decode(png);
    EXPECT_EQ(r.in_rc, 0);
    EXPECT_EQ(r.out_rc, -1) << "interlace " << int(il);
  }
  // The whole picture in the same form decodes.
  Result r = decode(build({{"IHDR", ihdr(24, 20, 8, 2)}, {"IDAT", rows_only(24, 20)}, {"IEND", {}}}));
  EXPECT_EQ(r.out_rc, 0);
}

TEST(PngHostile, PaletteImageWithoutPaletteIsRefused) {
  Picture s = small();
  s.color_type = 3, s.depth = 8;
  auto chunks = split(pngfix::encode(s));
  std::vector<Chunk> without;
  for (auto &c : chunks)
    if (c.type != "PLTE") without.push_back(c);
  // Shows that exactly one chunk was removed, so the refusal comes from the missing palette.
  ASSERT_EQ(without.size() + 1, chunks.size());
  Result r = decode(build(without));
  EXPECT_EQ(r.in_rc, -1);
}

TEST(PngHostile, HugeChunkLengthsFail) {
  auto chunks = split(pngfix::encode(small()));
  // Adding the 12 bytes of chunk overhead to 0xFFFFFFF4 wraps to 0 in 32 bits, and 0xFFFFFFFF
  // wraps to 11. 0x80000000 is negative as a signed number, 0x7FFFFFFF is the largest length PNG
  // allows, and 100000 merely exceeds the file.
  for (uint32_t len : {0xFFFFFFFFu, 0xFFFFFFF4u, 0x80000000u, 0x7FFFFFFFu, 100000u}) {
    // An ancillary chunk before the image data.
    auto c = chunks;
    // Goes right after the image header, so a parser must get past it to reach the image data.
    c.insert(c.begin() + 1, Chunk{"tEXt", {'a', 0, 'b'}, len, true});
    EXPECT_EQ(decode(build(c)).in_rc, -1) << len;
    // The first image-data chunk.
    c = chunks;
    for (auto &k : c) {
      if (k.type == "IDAT") {
        k.override_length = true;
        k.length_override = len;
        break;
      }
    }
    EXPECT_EQ(decode(build(c)).in_rc, -1) << len;
    // A later image-data chunk: found while the block decodes.
    c = chunks;
    // There is no break here, so n ends as the number of IDAT chunks, which the assertion below
    // needs to prove that a second one existed.
    int n = 0;
    for (auto &k : c) {
      if (k.type == "IDAT" && ++n == 2) {
        k.override_length = true;
        k.length_override = len;
      }
    }
    ASSERT_EQ(n >= 2, true);
    Result r = decode(build(c));
    // The bad length may be met by either call, depending on how far ahead the chunks are read.
    EXPECT_TRUE(r.in_rc == -1 || r.out_rc == -1) << len;
    EXPECT_TRUE(r.guards);
  }
}

TEST(PngHostile, ImageHeaderIsChecked) {
  std::vector<uint8_t> idat = {0x78, 0x01, 0x03, 0x00};
  // Every row breaks a rule: a zero side, a side above 65535 (0x10000 is the first such value), a
  // depth the colour type does not allow, an unknown colour type or an unknown interlace method.
  struct {
    uint32_t w, h;
    uint8_t depth, type, il;
  } bad[] = {{0, 4, 8, 2, 0},       {4, 0, 8, 2, 0},       {70000, 4, 8, 2, 0}, {4, 0x10000, 8, 2, 0},
             {4, 4, 4, 2, 0},       {4, 4, 16, 3, 0},      {4, 4, 8, 5, 0},     {4, 4, 3, 0, 0},
             {4, 4, 1, 4, 0},       {4, 4, 8, 6, 2},       {0xFFFFFFFF, 4, 8, 2, 0}};
  for (auto &b : bad) {
    Result r = decode(build({{"IHDR", ihdr(b.w, b.h, b.depth, b.type, b.il)}, {"IDAT", idat}, {"IEND", {}}}));
    EXPECT_EQ(r.in_rc, -1) << b.w << "x" << b.h << " depth " << int(b.depth) << " type " << int(b.type);
  }
  // A short image header.
  auto h = ihdr(4, 4, 8, 2);
  // Keeps width, height and depth but drops the last four bytes. build writes a matching length
  // and CRC, so only the size of the header is wrong.
  h.resize(9);
  EXPECT_EQ(decode(build({{"IHDR", h}, {"IDAT", idat}, {"IEND", {}}})).in_rc, -1);
}

TEST(PngHostile, HugeSizeDoesNotFitTheOutput) {
  // 65535 x 65535 RGBA: 17 GB of output, checked without wrapping.
  std::vector<uint8_t> idat = {0x78, 0x01, 0x03, 0x00};
  auto png = build({{"IHDR", ihdr(65535, 65535, 8, 6)}, {"IDAT", idat}, {"IEND", {}}});
  Result r = decode(png);
  // 65535 is the largest side accepted, and this call is not told the output size. The comparison
  // with the 16384-byte buffer can only happen in the decode.
  EXPECT_EQ(r.in_rc, 0);
  EXPECT_EQ(r.out_rc, -1);
  EXPECT_TRUE(r.guards);
}

TEST(PngHostile, PaletteAndTransparencyLimits) {
  Picture s;
  s.color_type = 3, s.depth = 8, s.palette_entries = 16, s.width = 8, s.height = 8;
  auto chunks = split(pngfix::encode(s));
  // A palette of 300 entries is refused.
  auto c = chunks;
  // 900 bytes are 300 entries of three bytes, above the limit of 256.
  for (auto &k : c)
    if (k.type == "PLTE") k.data.resize(900, 7);
  EXPECT_EQ(decode(build(c)).in_rc, -1);
  // So is one that is not a whole number of entries.
  c = chunks;
  // One byte short of the 16 entries' 48.
  for (auto &k : c)
    if (k.type == "PLTE") k.data.resize(47);
  EXPECT_EQ(decode(build(c)).in_rc, -1);
  // A grey colour key of one byte is ignored: every pixel stays opaque.
  Picture g;
  // make_rows puts the key value on every fifth diagonal, starting with the first pixel. If the
  // shortened key were used, those pixels would come out transparent, so the alpha check below has
  // something to catch.
  g.color_type = 0, g.depth = 8, g.width = 8, g.height = 8, g.trns_key = true, g.key[0] = 0;
  c = split(pngfix::encode(g));
  for (auto &k : c)
    if (k.type == "tRNS") k.data.resize(1);
  Result r = decode(build(c));
  ASSERT_EQ(r.out_rc, 0);
  for (uint32_t i = 0; i < 64; i++) EXPECT_EQ(r.out[i * 4 + 3], 0xFF) << i;
  // An RGB colour key of 4 bytes likewise.
  Picture k3;
  k3.color_type = 2, k3.width = 8, k3.height = 8, k3.trns_key = true;
  c = split(pngfix::encode(k3));
  // An RGB key needs six bytes, two per channel.
  for (auto &k : c)
    if (k.type == "tRNS") k.data.resize(4);
  r = decode(build(c));
  ASSERT_EQ(r.out_rc, 0);
  for (uint32_t i = 0; i < 64; i++) EXPECT_EQ(r.out[i * 4 + 3], 0xFF) << i;
}

TEST(PngHostile, EmptyImageDataChunksAreSkipped) {
  Picture s = small();
  auto png = pngfix::encode(s);
  auto ref = pngfix::reference(png);
  auto chunks = split(png);
  std::vector<Chunk> c;
  for (auto &k : chunks) {
    // Puts an empty chunk before each real one, so they occur at the start of the data and in the
    // middle.
    if (k.type == "IDAT") c.push_back(Chunk{"IDAT", {}});
    c.push_back(k);
  }
  // 24 * 4 * 20 = 1920 bytes is exactly the picture, so the whole output can be compared with the
  // reference.
  Result r = decode(build(c), 24 * 4 * 20);
  ASSERT_EQ(r.out_rc, 0);
  EXPECT_EQ(r.out, ref);
}

TEST(PngHostile, ThreeImageDataChunksQueueTheLastWithItsTail) {
  Picture s;
  s.width = 16, s.height = 16, s.color_type = 2;
  auto chunks = split(pngfix::encode(s));
  // Rejoin the image data and split it into three chunks.
  std::vector<uint8_t> z;
  std::vector<Chunk> c;
  for (auto &k : chunks)
    if (k.type == "IDAT") z.insert(z.end(), k.data.begin(), k.data.end());
  // The integer cuts leave no gap or overlap: 800 bytes would give parts of 266, 267 and 267.
  size_t a = z.size() / 3, b = 2 * z.size() / 3;
  c.push_back(chunks[0]);
  c.push_back({"IDAT", std::vector<uint8_t>(z.begin(), z.begin() + long(a))});
  c.push_back({"IDAT", std::vector<uint8_t>(z.begin() + long(a), z.begin() + long(b))});
  c.push_back({"IDAT", std::vector<uint8_t>(z.begin() + long(b), z.end())});
  c.push_back({"IEND", {}});
  auto png = build(c);
  Harness h;
  PhysBuf in = h.input(png);
  PhysBuf out = h.output(16 * 16 * 4);
  GPD_PicInfo pic{};
  ASSERT_EQ(KApi_GPD_InputSource(&pic, in.pa, in.size), 0);
  ASSERT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), 0);
  // The last range ends 32 bytes past the last data byte (before the CRC
  // and the end chunk).
  uint32_t last_data_end = in.pa + uint32_t(png.size()) - 12 - 4 - 1;
  // Counting back from the file's end, 12 bytes are the end chunk, 4 the CRC, and 1 makes the
  // address inclusive.
  EXPECT_EQ(bend, last_data_end + 32);
  EXPECT_EQ(no_ichk, 1);
  EXPECT_EQ(blk_cnt >= 1, true);
  EXPECT_EQ(std::vector<uint8_t>(out.p, out.p + out.size), pngfix::reference(png));
}

TEST(PngHostile, CorruptedImageDataEndsCleanly) {
  auto png = pngfix::encode(small());
  auto chunks = split(png);
  // A fixed seed makes every round repeatable.
  uint32_t seed = 99;
  for (int round = 0; round < 60; round++) {
    auto c = chunks;
    for (auto &k : c) {
      if (k.type != "IDAT") continue;
      for (int f = 0; f < 3; f++) {
        // Flips one bit in each of three picks per chunk. build then writes matching CRCs, so the
        // damage lies in the compressed data and not in the checksums.
        size_t i = pngfix::rnd(seed) % k.data.size();
        k.data[i] ^= uint8_t(1u << (pngfix::rnd(seed) % 8));
      }
    }
    Result r = decode(build(c));
    EXPECT_TRUE(r.guards) << round;
    // The untouched value -99 would fail here, so the header must be accepted in every round,
    // whatever the image data holds.
    EXPECT_TRUE(r.out_rc == 0 || r.out_rc == -1) << round;
  }
}

// A small picture whose header is read, ready for a decode on a block that
// misbehaves.
class PngEngineFault : public ::testing::Test {
protected:
  void SetUp() override {
    in = h.input(pngfix::encode(small()));
    out = h.output(64 * 64 * 4);
    ASSERT_EQ(KApi_GPD_InputSource(&pic, in.pa, in.size), 0);
  }
  // Declared before the buffers it hands out, so it is constructed first and destroyed last.
  Harness h{false};
  PhysBuf in, out;
  GPD_PicInfo pic{};
};

TEST_F(PngEngineFault, TimeOutFailsTheDecode) {
  h.model().set_timeout(true);
  // The delay counter is a running total, so the test measures the difference.
  uint64_t d0 = kvos_delay_total_us();
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), -1);
  EXPECT_EQ(pic.status, -1);
  // Ten attempts, each failing at the 16th counted time-out poll (15 waits).
  EXPECT_EQ(kvos_delay_total_us() - d0, 10u * 15u * 10u);
  // With the fault gone, the same picture decodes without another KApi_GPD_InputSource call: a
  // failed decode leaves the parsed header usable.
  h.model().set_timeout(false);
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), 0);
}

TEST_F(PngEngineFault, BlockThatNeverFinishesIsGivenUpOn) {
  h.model().set_hang(true);
  // The poll limit is a global that later tests share, so it must be restored. EXPECT is used in
  // between because a failing ASSERT would return before the restore.
  uint32_t saved = gpd_png_wait_polls;
  gpd_png_wait_polls = 300;
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), -1);
  gpd_png_wait_polls = saved;
  h.model().set_hang(false);
  EXPECT_EQ(KApi_GPD_OutputDecode(out.pa, 0, out.size), 0);
}

}  // namespace
