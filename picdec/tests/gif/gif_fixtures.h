// GIF fixtures written with giflib's encoder and reference pictures made
// with giflib's decoder (DGifSlurp), composited the way the decoder's canvas
// is defined: background fill, frames drawn over it in order, transparent
// pixels keep what lies below, a frame with disposal 2 refills the canvas
// with the background before it is drawn.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace gpdtest {

// Turns a picture description into GIF bytes and GIF bytes into the canvases a correct decoder
// should produce. write_gif runs giflib's encoder over a GifPicture and collects the output in a
// vector; reference runs giflib's decoder over such a vector and composites the frames. The two
// halves share nothing but the bytes, so the expected canvas follows from the stream itself.
// pattern and palette fill the descriptions with repeatable content. The giflib failures that are
// checked throw std::runtime_error.
struct GifFrame {
  int left = 0, top = 0, w = 0, h = 0;
  bool interlace = false;
  std::vector<uint8_t> pixels;  // w * h indices, row by row
  std::vector<uint32_t> local;  // 0xRRGGBB entries; empty: none
  bool gce = false;
  // Written to the stream only when gce is set. The delay is in hundredths of a second, and -1
  // stands for no transparent index.
  int disposal = 0, delay = 0, trans = -1;
};

// bg is an index into global and may point past its end.
struct GifPicture {
  int sw = 0, sh = 0;
  std::vector<uint32_t> global;  // 0xRRGGBB entries; empty: none
  int bg = 0;
  bool netscape = false;
  std::vector<GifFrame> frames;
};

// giflib takes a count other than n as a write error, so the full length is returned. UserData is
// the output vector, which must outlive the encoder.
inline int gif_write_fn(GifFileType *g, const GifByteType *data, int n) {
  auto *v = static_cast<std::vector<uint8_t> *>(g->UserData);
  v->insert(v->end(), data, data + n);
  return n;
}

// giflib copies the colours, so the local array may go away. The entry count must be a power of
// two, and the caller frees the map.
inline ColorMapObject *make_map(const std::vector<uint32_t> &c) {
  std::vector<GifColorType> cols(c.size());
  for (size_t i = 0; i < c.size(); i++)
    cols[i] = {GifByteType(c[i] >> 16), GifByteType(c[i] >> 8), GifByteType(c[i])};
  return GifMakeMapObject(int(c.size()), cols.data());
}

inline std::vector<uint8_t> write_gif(const GifPicture &s) {
  std::vector<uint8_t> out;
  int err = 0;
  GifFileType *g = EGifOpen(&out, gif_write_fn, &err);
  if (!g) throw std::runtime_error("EGifOpen");
  // Has to come before the screen descriptor, since that call writes the version header.
  EGifSetGifVersion(g, true);
  ColorMapObject *gm = s.global.empty() ? nullptr : make_map(s.global);
  std::vector<ColorMapObject *> maps;
  if (EGifPutScreenDesc(g, s.sw, s.sh, 8, s.bg, gm) != GIF_OK) throw std::runtime_error("screen");
  if (s.netscape) {
    // Sub-block id 1, then a 16-bit loop count of 0, which means repeat forever.
    const GifByteType loop[3] = {1, 0, 0};
    EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(g, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(g, 3, loop);
    EGifPutExtensionTrailer(g);
  }
  for (const GifFrame &f : s.frames) {
    // A control block applies to the image that follows it, so it goes out just before the
    // descriptor.
    if (f.gce) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = f.disposal;
      gcb.UserInputFlag = false;
      gcb.DelayTime = f.delay;
      gcb.TransparentColor = f.trans;
      GifByteType ext[4];
      size_t n = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
    }
    ColorMapObject *lm = f.local.empty() ? nullptr : make_map(f.local);
    if (lm) maps.push_back(lm);
    if (EGifPutImageDesc(g, f.left, f.top, f.w, f.h, f.interlace, lm) != GIF_OK) throw std::runtime_error("image");
    std::vector<int> rows;
    if (f.interlace) {
      // The encoder writes lines in the order given, so the interlace order is made here. For 12
      // rows the passes are 0 8, then 4, then 2 6 10, then the odd rows.
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; p++)
        for (int y = start[p]; y < f.h; y += step[p]) rows.push_back(y);
    } else {
      for (int y = 0; y < f.h; y++) rows.push_back(y);
    }
    for (int y : rows) {
      // EGifPutLine takes a non-const pointer, so it gets a copy of the row.
      std::vector<GifPixelType> line(f.pixels.begin() + y * f.w, f.pixels.begin() + (y + 1) * f.w);
      if (EGifPutLine(g, line.data(), f.w) != GIF_OK) throw std::runtime_error("line");
    }
  }
  // Closing writes the trailer; before this the stream in out is incomplete.
  EGifCloseFile(g, &err);
  if (gm) GifFreeMapObject(gm);
  for (auto *m : maps) GifFreeMapObject(m);
  return out;
}

// Borrows the vector; pos never exceeds its size.
struct ReadCursor {
  const std::vector<uint8_t> *v;
  size_t pos;
};

// Near the end it returns fewer bytes than asked, which giflib treats as a read error.
inline int gif_read_fn(GifFileType *g, GifByteType *dst, int n) {
  auto *c = static_cast<ReadCursor *>(g->UserData);
  size_t k = std::min(size_t(n), c->v->size() - c->pos);
  std::memcpy(dst, c->v->data() + c->pos, k);
  c->pos += k;
  return int(k);
}

// Canvases (0xAARRGGBB) of the region (x0, y0, w, h) after each frame, as
// decoded by giflib.
struct Reference {
  std::vector<std::vector<uint32_t>> after;  // one canvas per frame
  std::vector<int> delays;
  uint32_t background = 0;
};

inline Reference reference(const std::vector<uint8_t> &gif, int x0, int y0, int w, int h) {
  ReadCursor c{&gif, 0};
  int err = 0;
  GifFileType *g = DGifOpen(&c, gif_read_fn, &err);
  // DGifSlurp loads all frames and puts interlaced rows back in display order, so the loops below
  // need no special case.
  if (!g || DGifSlurp(g) != GIF_OK) throw std::runtime_error("DGifSlurp");
  Reference r;
  uint32_t bg = 0xFF000000u;
  // An index equal to the entry count is already past the table, and the background then stays
  // opaque black.
  if (g->SColorMap && g->SBackGroundColor < g->SColorMap->ColorCount) {
    GifColorType col = g->SColorMap->Colors[g->SBackGroundColor];
    bg = 0xFF000000u | uint32_t(col.Red) << 16 | uint32_t(col.Green) << 8 | col.Blue;
  }
  r.background = bg;
  std::vector<uint32_t> canvas(size_t(w) * h, bg);
  for (int i = 0; i < g->ImageCount; i++) {
    const SavedImage &im = g->SavedImages[i];
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    bool has = DGifSavedExtensionToGCB(g, i, &gcb) == GIF_OK;
    // A frame without a control block takes over the delay of the frame before it, or 0 if it is
    // the first.
    r.delays.push_back(has ? gcb.DelayTime : (r.delays.empty() ? 0 : r.delays.back()));
    // Clears the whole canvas, not just the frame's rectangle.
    if (has && gcb.DisposalMode == 2) std::fill(canvas.begin(), canvas.end(), bg);
    // A local table takes precedence; each frame needs one of the two.
    const ColorMapObject *map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
    int t = has ? gcb.TransparentColor : NO_TRANSPARENT_COLOR;
    for (int y = 0; y < im.ImageDesc.Height; y++) {
      for (int x = 0; x < im.ImageDesc.Width; x++) {
        int cx = im.ImageDesc.Left + x - x0, cy = im.ImageDesc.Top + y - y0;
        if (cx < 0 || cy < 0 || cx >= w || cy >= h) continue;
        int idx = im.RasterBits[y * im.ImageDesc.Width + x];
        if (idx == t) continue;
        GifColorType col = map->Colors[idx];
        canvas[size_t(cy) * w + cx] = 0xFF000000u | uint32_t(col.Red) << 16 | uint32_t(col.Green) << 8 | col.Blue;
      }
    }
    // Stores a copy, as the next frame is drawn over the same canvas.
    r.after.push_back(canvas);
  }
  DGifCloseFile(g, &err);
  return r;
}

// Deterministic test content.
inline std::vector<uint8_t> pattern(int w, int h, int colours, uint32_t seed, int noise) {
  std::vector<uint8_t> p(size_t(w) * h);
  uint32_t s = seed;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Unsigned arithmetic wraps, so each seed gives the same sequence everywhere.
      s = s * 1103515245u + 12345u;
      // Diagonal steps plus, for about noise percent of the pixels, an extra 0 to 255. With seed
      // 7, x 6 and y 4, an undisturbed pixel has 2 + 2 + 7 = 11.
      int v = (x / 3 + y / 2 + int(seed)) + ((s >> 16) % 100 < uint32_t(noise) ? int(s >> 24) : 0);
      p[size_t(y) * w + x] = uint8_t(v % colours);
    }
  return p;
}

inline std::vector<uint32_t> palette(int n, uint32_t seed) {
  std::vector<uint32_t> c(n);
  for (int i = 0; i < n; i++) {
    // The multiplier is odd, so the low 24 bits differ for every entry and a wrong index always
    // shows as a wrong colour. Entry 0 with seed 1 is 0x009E37.
    uint32_t v = (uint32_t(i) * 2654435761u) ^ (seed * 40503u);
    c[i] = v & 0xFFFFFF;
  }
  return c;
}

}  // namespace gpdtest
