// GIF path: the stream is parsed in software; each frame's LZW data and
// local colour table go to the decoder block through its bitstream port, and
// the decoded frames are composited into a canvas in the caller's buffer.
#include <stdio.h>
#include <string.h>

#include "gpd_format.h"
#include "gpd_gif.h"
#include "gpd_os.h"
#include "gpd_reg.h"

extern "C" {

// Bytes of the stream that tell its records and extensions apart.
constexpr uint8_t kGifImageSeparator = 0x2C;
constexpr uint8_t kGifExtensionIntroducer = 0x21;
constexpr uint8_t kGifTrailer = 0x3B;
constexpr uint8_t kGifGraphicControlLabel = 0xF9;
constexpr uint8_t kGifApplicationLabel = 0xFF;

// Null or &s_file. It persists between calls, which is how a next-frame call finds the parse state
// of the one before.
GPD_GifFileRec *GifFile;
// Nonzero makes DGifProcess return after each frame of a file with an application extension; zero
// composites all frames in one call.
int32_t GIFmode;
int32_t _GifError;
// The visible part of the last frame, stored before the empty and interlace adjustments made for
// the block.
GPD_Roi frame_roi;
uint32_t FileHandle;

static GPD_GifFileRec s_file;
static GPD_GifPrivate s_private;
// Colour maps are handed out in order and never cleared. DGifProcess resets the count on every
// call, yet during an animation SColorMap may still point at the first entry, so a next-frame call
// must not allocate from here.
static GPD_ColorMapObject s_pool[20];
static int32_t s_pool_count;
static GPD_ColorMapObject s_local_map;
// One past the last input byte (CPU address); bounds the CPU-side reads.
static uint64_t s_input_end;
// The last decode call stopped after a frame (status 2) with more to come.
static uint8_t s_frame_pending;

void gpd_gif_forget(void) { s_frame_pending = 0; }

// Reads from memory, clamped to the input. With 10 bytes left and n = 16 it copies 10, advances by
// 10 and returns 10, which gif_read reports as a read error. A position beyond the end counts as
// nothing left instead of wrapping.
uint32_t READ_ram(GPD_GifFileRec *file, uint8_t *dst, uint32_t n) {
  uint64_t pos = file->ReadPos;
  uint64_t left = pos < s_input_end ? s_input_end - pos : 0;
  uint32_t k = n <= left ? n : static_cast<uint32_t>(left);
  memcpy(dst, reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(file->ReadPos)), k);
  file->ReadPos += k;
  return k;
}

// Reads from the block's port, low byte first: n = 3 takes one 16-bit and one 8-bit read. ReadPos
// advances too, because the colour table bounds check still relies on it.
uint32_t read_byte(GPD_GifFileRec *file, uint8_t *dst, uint32_t n) {
  uint32_t errors = gpd_port_errors;
  uint32_t i = 0;
  for (; i + 1 < n; i += 2) {
    uint32_t v = read_bits(16);
    dst[i] = static_cast<uint8_t>(v);
    dst[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  if (i < n) dst[i] = static_cast<uint8_t>(read_bits(8));
  file->ReadPos += n;
  // A port that never delivered counts as a short read.
  return gpd_port_errors == errors ? n : 0;
}

// The one place that picks the source: memory while Private->Read is set, the port once
// DGifProcess has cleared it. Anything short of n bytes is a failure.
static int32_t gif_read(GPD_GifFileRec *file, uint8_t *dst, uint32_t n) {
  GPD_GifReadFn fn = file->Private->Read;
  uint32_t got = fn ? fn(file, dst, n) : read_byte(file, dst, n);
  if (got != n) {
    _GifError = GPD_GIF_ERR_READ;
    return 0;
  }
  return 1;
}

static int32_t open_for_reading(GPD_GifFileRec *file) {
  if (!file || !file->Private || file->Private->FileState != GPD_GIF_FILE_STATE_READ) {
    _GifError = GPD_GIF_ERR_STATE;
    return 0;
  }
  return 1;
}

// Little-endian: bytes 0x40 0x01 give 320.
int32_t DGifReadWord(GPD_GifFileRec *file, uint32_t *value) {
  uint8_t b[2];
  if (!gif_read(file, b, 2)) return 0;
  *value = b[0] | uint32_t(b[1]) << 8;
  return 1;
}

// Smallest b from 1 to 8 with 2^b at least n: 5 gives 3 and 256 gives 8. Larger n gives 9, a value
// no valid table has.
int32_t BitSize(int32_t n) {
  if (n > 256) return 9;
  int32_t b = 1;
  while (b < 8 && (1 << b) < n) b++;
  return b;
}

// Accepts only powers of two from 2 to 256; a count of 1 fails because BitSize returns at least 1.
// The colours are not copied, so the input must stay in place while the map is used.
GPD_ColorMapObject *MakeMapObject(int32_t count, const uint8_t *colours) {
  if (count <= 0 || count > 256 || count != (1 << BitSize(count))) return nullptr;
  if (s_pool_count >= 20) return nullptr;
  GPD_ColorMapObject *m = &s_pool[s_pool_count++];
  m->ColorCount = count;
  m->BitsPerPixel = BitSize(count);
  m->Colors = colours;
  return m;
}

// Gives back the most recently made map and returns the count from before, so 0 means there was
// nothing to free.
int32_t FreeMapObject(void) {
  int32_t before = s_pool_count;
  if (s_pool_count > 0) s_pool_count--;
  return before;
}

int32_t DGifGetScreenDesc(GPD_GifFileRec *file) {
  uint8_t b[3];
  if (!DGifReadWord(file, &file->SWidth) || !DGifReadWord(file, &file->SHeight) || !gif_read(file, b, 3))
    return 0;
  file->SColorResolution = ((b[0] >> 4) & 7) + 1;
  file->SBackGroundColor = b[1];
  file->SAspect = b[2];
  file->SColorMap = nullptr;
  if (b[0] & 0x80) {
    // The low three bits encode the size: 7 gives 256 entries, or 768 bytes.
    int32_t count = 1 << ((b[0] & 7) + 1);
    // The table is used in place: it must lie inside the input.
    if (uint64_t(file->ReadPos) + uint64_t(count) * 3 > s_input_end) {
      _GifError = GPD_GIF_ERR_READ;
      return 0;
    }
    file->SColorMap = MakeMapObject(count, reinterpret_cast<const uint8_t *>(uintptr_t(file->ReadPos)));
    if (!file->SColorMap) return 0;
    // The table was not read through gif_read, so it has to be stepped over by hand.
    file->ReadPos += static_cast<uint32_t>(count) * 3;
  }
  return 1;
}

// There is one static file record, so opening a stream discards the previous one with all its
// flags. Six signature bytes are consumed but only "GIF" is compared, which accepts any version.
GPD_GifFileRec *DGifOpenFileHandle(uint32_t handle, GPD_GifReadFn read, uint32_t input_va) {
  memset(&s_file, 0, sizeof s_file);
  memset(&s_private, 0, sizeof s_private);
  s_private.FileState = GPD_GIF_FILE_STATE_READ;
  s_private.FileHandle = handle;
  s_private.Read = read;
  s_file.Private = &s_private;
  s_file.ReadPos = input_va;
  uint8_t sig[6];
  if (!gif_read(&s_file, sig, 6)) return nullptr;
  if (sig[0] != 'G' || sig[1] != 'I' || sig[2] != 'F') {
    _GifError = GPD_GIF_ERR_SIGNATURE;
    return nullptr;
  }
  if (!DGifGetScreenDesc(&s_file)) return nullptr;
  _GifError = 0;
  return &s_file;
}

// An unknown byte is an error rather than something to skip, so a stream that has lost its
// alignment stops the decode here.
int32_t DGifGetRecordType(GPD_GifFileRec *file, int32_t *type) {
  if (!open_for_reading(file)) return 0;
  uint8_t b;
  if (!gif_read(file, &b, 1)) return 0;
  switch (b) {
    case kGifImageSeparator: *type = GPD_GIF_RECORD_IMAGE; return 1;
    case kGifExtensionIntroducer: *type = GPD_GIF_RECORD_EXTENSION; return 1;
    case kGifTrailer: *type = GPD_GIF_RECORD_TERMINATE; return 1;
    default:
      *type = GPD_GIF_RECORD_UNDEFINED;
      _GifError = GPD_GIF_ERR_RECORD;
      return 0;
  }
}

int32_t DGifGetImageDesc(GPD_GifFileRec *file) {
  if (!open_for_reading(file)) return 0;
  uint8_t packed;
  if (!DGifReadWord(file, &file->ILeft) || !DGifReadWord(file, &file->ITop) || !DGifReadWord(file, &file->IWidth) ||
      !DGifReadWord(file, &file->IHeight) || !gif_read(file, &packed, 1))
    return 0;
  file->IInterlace = (packed >> 6) & 1;
  if (packed & 0x80) {
    // The block loads the table from the stream: it must lie inside the
    // input. The read position never runs ahead of the stream, so this
    // refuses only tables that are cut.
    const uint32_t count = 1u << ((packed & 7) + 1);
    if (uint64_t(file->ReadPos) + uint64_t(count) * 3 > s_input_end) {
      _GifError = GPD_GIF_ERR_READ;
      return 0;
    }
    // A single record serves all frames and is overwritten by the next local table; it is valid
    // only for the current frame.
    s_local_map.ColorCount = int32_t(count);
    s_local_map.BitsPerPixel = (packed & 7) + 1;
    s_local_map.Colors = nullptr;  // stays in the stream, for the block
    file->IColorMap = &s_local_map;
  } else {
    file->IColorMap = nullptr;
  }
  return 1;
}

// Returns 1 with a null block at the zero-length terminator, and 0 only on a read error. The block
// shares ExtBuf with the next call and starts with its length byte, so data begins at index 1 and
// up to 256 bytes are used.
int32_t DGifGetExtensionNext(GPD_GifFileRec *file, uint8_t **block) {
  uint8_t len;
  if (!gif_read(file, &len, 1)) return 0;
  if (len == 0) {
    *block = nullptr;
    return 1;
  }
  uint8_t *buf = file->Private->ExtBuf;
  buf[0] = len;
  if (!gif_read(file, buf + 1, len)) return 0;
  *block = buf;
  return 1;
}

int32_t DGifGetExtension(GPD_GifFileRec *file, int32_t *code, uint8_t **block) {
  if (!open_for_reading(file)) return 0;
  uint8_t c;
  if (!gif_read(file, &c, 1)) return 0;
  *code = c;
  if (!DGifGetExtensionNext(file, block)) return 0;
  if (c == kGifGraphicControlLabel && *block) {
    const uint8_t *b = *block;
    file->GcbSeen = 1;
    // A packed byte of 0x09 gives disposal 2 with the transparency flag set.
    file->Disposal = (b[1] >> 2) & 7;
    file->TransFlag = b[1] & 1;
    file->DelayTime = b[2] | uint32_t(b[3]) << 8;
    file->TransIndex = b[4];
  } else if (c == kGifApplicationLabel) {
    // Any application extension sets this, whatever its identifier, and it stays set until the
    // file is reopened.
    file->AppExtSeen = 1;
  }
  return 1;
}

// Delay from the latest graphic control extension, in the GIF unit of 1/100 second; -1 when no
// file is open.
int32_t DGifGetDuration(void) { return GifFile ? static_cast<int32_t>(GifFile->DelayTime) : -1; }

int32_t DGifSetMode(int32_t mode) {
  GIFmode = mode;
  return mode;
}

// Reading clears the error, so a second call returns 0 until something else fails.
int32_t GifLastError(void) {
  int32_t e = _GifError;
  _GifError = 0;
  return e;
}

// Prints nothing; callers of DGifProcess learn of a failure from the null result and _GifError.
int32_t PrintGifError(int32_t arg) { return arg; }

// Integer conversion to limited-range YUV: black gives 16, 128, 128 and white gives 235, 128, 128.
// The constant 16448 is 128.5 times 128, the chroma offset plus rounding; it keeps both chroma
// sums positive for inputs of 0 to 255.
void rgb2yuv(int32_t r, int32_t g, int32_t b, uint8_t *y, uint8_t *u, uint8_t *v) {
  *y = static_cast<uint8_t>((((((263 * r) >> 2) + 129 * g + 25 * b) >> 7) + 33) >> 1);
  *u = static_cast<uint8_t>((-19 * r - 37 * g + 56 * b + 16448) >> 7);
  *v = static_cast<uint8_t>((56 * r - 47 * g - 9 * b + 16448) >> 7);
}

// Fills the canvas with the screen's background colour, or black when there is no global table or
// the index lies outside it. Height must be at least 1, since the first row is always written; the
// padding between row end and pitch is not touched.
void FillBkColor(GPD_GifFileRec *file, uint32_t canvas_va, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t pitch) {
  uint8_t r = 0, g = 0, b = 0;
  const GPD_ColorMapObject *m = file ? file->SColorMap : nullptr;
  if (m && m->Colors && file->SBackGroundColor < uint32_t(m->ColorCount)) {
    const uint8_t *c = m->Colors + 3 * file->SBackGroundColor;
    r = c[0];
    g = c[1];
    b = c[2];
  }
  const GPD_OutFormat *of = gpd_out_format(format);
  if (!of) return;
  uint8_t y, u, v;
  rgb2yuv(r, g, b, &y, &u, &v);
  // Pure red, for example, packs to 0xF800, stored as 0x00 then 0xF8.
  const uint16_t w = static_cast<uint16_t>((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
  // Indexed by GPD_ColourByte.
  const uint8_t value[] = {b, g, r, y, u, v, 0xFF, uint8_t(w), uint8_t(w >> 8)};
  uint8_t pat[4];
  for (uint32_t i = 0; i < of->period; i++) pat[i] = value[of->colour[i]];
  uint8_t *row0 = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(canvas_va));
  uint64_t len = uint64_t(width) * of->bytes;
  // Only the first row is built byte by byte; the others are copies of it, which also starts the
  // 4:2:2 pattern afresh on each row.
  for (uint64_t i = 0; i < len; i++) row0[i] = pat[i % of->period];
  for (uint32_t k = 1; k < height; k++) memcpy(row0 + uint64_t(k) * pitch, row0, len);
}

// Intersects the frame with the requested region and expresses the result relative to the frame. A
// frame at 10 with width 50 and a region at 30 with width 100 give hstart 20 and width 30. Without
// overlap a dimension becomes 0 and the start may wrap, so callers must test for that before using
// it.
void GetFrameROI(GPD_Roi *out, GPD_GifFileRec *file, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  int64_t L = file->ILeft, T = file->ITop, fw = file->IWidth, fh = file->IHeight;
  int64_t X = x, Y = y, W = w, H = h;
  int64_t left = L > X ? L : X;
  if (left > X + W) left = X + W;
  int64_t top = T > Y ? T : Y;
  if (top > Y + H) top = Y + H;
  int64_t right = L + fw > X ? L + fw : X;
  if (right > X + W) right = X + W;
  int64_t bottom = T + fh > Y ? T + fh : Y;
  if (bottom > Y + H) bottom = Y + H;
  out->hstart = static_cast<uint32_t>(left - L);
  out->vstart = static_cast<uint32_t>(top - T);
  out->width = static_cast<uint32_t>(right - left);
  out->height = static_cast<uint32_t>(bottom - top);
  printf("frame roi:  %ld, %ld, %ld, %ld\n", static_cast<long>(static_cast<int32_t>(out->hstart)),
         static_cast<long>(static_cast<int32_t>(out->vstart)), static_cast<long>(out->width),
         static_cast<long>(out->height));
}

// Covers the whole output buffer, hence both the canvas and the area the block decodes into.
static void flush_output(const GPD_AddrInfo *a) {
  KvOS_Dcache_Flush(a->u32OutputVA, a->u32OutputSize);
  KvOS_FlushMemory();
}

// Starts the block on the programmed frame and waits, bounded, for it.
static int32_t run_frame(void) {
  drv_gpd_set_gif_go();
  // The first polls spin without delay so that short frames finish quickly; after that each poll
  // waits 10 microseconds.
  for (uint32_t i = 0; i < GPD_GIF_DONE_POLLS; i++) {
    if (drv_gpd_gif_done()) return 1;
    if (i >= GPD_GIF_FAST_POLLS) KvOS_DelayTaskUs(10);
  }
  drv_gpd_Init();  // stop the block before the caller's buffer is given back
  return 0;
}

// Runs the parse loop until the trailer, a frame stop or an error. The output buffer is split: the
// canvas is in the first half, and the block decodes each frame into the second half, from where
// it is composited. Null means failure, and s_frame_pending then stays clear, so the animation
// cannot be resumed.
GPD_GifFileRec *DGifProcess(GPD_AddrInfo *a, uint32_t format, uint32_t mode, GPD_Roi *roi) {
  s_pool_count = 0;
  const GPD_OutFormat *of = gpd_out_format(format);
  if (!of || !of->gif || mode > GPD_MODE_NEXT_FRAME || !a) return nullptr;
  if ((mode == GPD_MODE_ROI && !roi)) return nullptr;
  const uint32_t B = of->bytes;
  // Rounded down to a multiple of 64: an output of 1000000 bytes gives halves of 499968.
  const uint32_t half = (a->u32OutputSize / 2) & ~63u;

  if (mode == GPD_MODE_NEXT_FRAME) {
    // Only the frame after one that stopped with status 2.
    if (!GifFile || !s_frame_pending) return nullptr;
  } else {
    // Only a fresh decode resets the block and reopens the stream. A next-frame call must skip
    // this, as the port still holds the position after the previous frame.
    s_frame_pending = 0;
    drv_gpd_gif_en();
    drv_gpd_Init();
    drv_gpd_set_ocolor(format);
    drv_gpd_set_default_alpha(255);
    s_input_end = uint64_t(a->u32InputVA) + a->u32InputSize;
    GifFile = DGifOpenFileHandle(FileHandle, READ_ram, a->u32InputVA);
    if (!GifFile) return nullptr;
  }
  // Cleared up front and set again only at a frame stop, so every early return below ends the
  // animation.
  s_frame_pending = 0;
  GPD_GifFileRec *file = GifFile;
  if (file->SWidth == 0 || file->SHeight == 0) return nullptr;

  uint32_t x0 = 0, y0 = 0, W = file->SWidth, H = file->SHeight, region_en = 0;
  if (mode == GPD_MODE_ROI) {
    x0 = roi->hstart;
    y0 = roi->vstart;
    W = roi->width;
    H = roi->height;
    region_en = 1;
    if (W == 0 || H == 0 || W > 0xFFFF || H > 0xFFFF) return nullptr;
  }
  // Canvas rows are padded to 8 bytes: 101 pixels of 2 bytes take 208, not 202.
  const uint64_t P = (uint64_t(W) * B + 7) & ~uint64_t(7);
  const uint32_t out_va = a->u32OutputVA;
  if (mode != GPD_MODE_HEADER) {
    // The seven extra rows cover an interlaced frame whose start is moved up to a multiple of 8
    // further down. Without a region vstart is 0 and no row is added.
    uint64_t need = mode == GPD_MODE_ROI ? P * (uint64_t(H) + 7) : P * H;
    if (need > half) return nullptr;
  }
  // Next-frame calls keep the canvas, because later frames are drawn over earlier ones.
  if (mode == GPD_MODE_DECODE || mode == GPD_MODE_ROI) {
    FillBkColor(file, out_va, format, W, H, static_cast<uint32_t>(P));
    flush_output(a);
  }

  for (;;) {
    int32_t type = 0;
    if (!DGifGetRecordType(file, &type)) {
      PrintGifError(_GifError);
      return nullptr;
    }
    if (type == GPD_GIF_RECORD_TERMINATE) {
      file->Status = GPD_STATUS_DONE;
      return file;
    }
    if (type == GPD_GIF_RECORD_EXTENSION) {
      int32_t code;
      uint8_t *block;
      if (!DGifGetExtension(file, &code, &block)) {
        PrintGifError(_GifError);
        return nullptr;
      }
      // Every sub-block must be drained up to the terminator, or its data would be taken for the
      // next record type.
      while (block) {
        if (!DGifGetExtensionNext(file, &block)) {
          PrintGifError(_GifError);
          return nullptr;
        }
      }
      continue;
    }
    if (!DGifGetImageDesc(file)) {
      PrintGifError(_GifError);
      return nullptr;
    }
    // With the frame inside the screen, the compositing offsets below stay inside the canvas.
    if (file->ILeft + file->IWidth > file->SWidth || file->ITop + file->IHeight > file->SHeight) return nullptr;
    // The header call ends before anything is drawn or the read source switches to the port.
    if (mode == GPD_MODE_HEADER) {
      file->Status = GPD_STATUS_DONE;
      return file;
    }
    // The block needs a colour table for the frame.
    if (!file->IColorMap && !(file->SColorMap && file->SColorMap->Colors)) return nullptr;

    GPD_Roi fr;
    GetFrameROI(&fr, file, x0, y0, W, H);
    frame_roi = fr;
    const bool empty = fr.width == 0 || fr.height == 0;
    // An invisible frame still has to pass through the block so that the stream moves on to the
    // next record; one pixel is decoded and not composited.
    if (empty) fr = GPD_Roi{0, 0, 1, 1};
    uint32_t d = 0;
    if (file->IInterlace) {
      // For vstart 13 and height 20, d is 5 and the block gets start 8 and height 25; compositing
      // skips the 5 extra rows.
      d = fr.vstart % 8;
      fr.vstart -= d;
      fr.height += d;
    }
    // Pitch in 8-byte units, rounded up: 101 ARGB8888 pixels are 404 bytes, so p is 51, or 408
    // bytes.
    const uint32_t p = static_cast<uint32_t>((uint64_t(fr.width) * B + 7) / 8);
    // Every value programmed for the frame must fit its field (a wide frame
    // in ARGB8888 would wrap the pitch).
    if (!drv_gpd_frame_fits(p, file->IWidth, file->IHeight, fr.hstart, fr.vstart, fr.width, fr.height)) return nullptr;
    drv_gpd_set_ROI(region_en, fr.hstart, fr.vstart, fr.width, fr.height);
    drv_gpd_set_pitch(p);
    drv_gpd_set_istart(a->u32OutputPA + half);
    if (file->GcbSeen && file->Disposal == 2) FillBkColor(file, out_va, format, W, H, static_cast<uint32_t>(P));
    drv_gpd_set_iwidth_height(file->IWidth, file->IHeight);
    drv_gpd_set_interlace(file->IInterlace);

    const uint32_t port_errors = gpd_port_errors;
    if (file->Private->Read) {
      // From the first frame on, every read goes through the block's port,
      // which delivers the stream from the current read position. The range
      // ends with the input, so the block never fetches beyond it.
      file->Private->Read = nullptr;
      if (uint64_t(file->ReadPos) >= s_input_end) {  // no frame data at all
        _GifError = GPD_GIF_ERR_READ;
        return nullptr;
      }
      uint32_t start = a->u32InputPA + (file->ReadPos - a->u32InputVA);
      // The end address is inclusive, hence the -1.
      drv_gpd_set_bstart_end(start, a->u32InputPA + a->u32InputSize - 1);
      for (int i = 0; i < 4; i++) read_bits(16);
    }
    // -1 means that no colour index is transparent.
    const int32_t t = (file->GcbSeen && file->TransFlag) ? static_cast<int32_t>(file->TransIndex) : -1;
    drv_gpd_set_gif_local_map_size(0);
    // A local table takes precedence over the global one. Its colours are passed as null because
    // the block takes them from the stream.
    if (file->IColorMap) drv_gpd_write_cmap(file->IColorMap->ColorCount, nullptr, t);
    else drv_gpd_write_cmap(file->SColorMap->ColorCount, file->SColorMap->Colors, t);
    if (gpd_port_errors != port_errors) {
      _GifError = GPD_GIF_ERR_READ;
      return nullptr;
    }
    if (!run_frame()) return nullptr;
    flush_output(a);
    // A frame the block flagged (bad code size, LZW data damaged or ended
    // before the last pixel) leaves the frame area partly stale: the canvas
    // keeps what it held.
    if (GPD_GET_U32REG(reg_gif_err) || GPD_GET_U32REG(reg_gif_code_size_err)) return nullptr;

    if (!empty) {
      const uint8_t *area = reinterpret_cast<const uint8_t *>(uintptr_t(out_va) + half);
      uint8_t *canvas = reinterpret_cast<uint8_t *>(uintptr_t(out_va));
      const uint32_t rows = fr.height - d;
      // Converts from frame to canvas coordinates: ILeft 10, hstart 20 and x0 30 give column 0.
      // Adding d to the row undoes the interlace shift.
      const uint64_t col = uint64_t(file->ILeft) + fr.hstart - x0;
      const uint64_t row0 = uint64_t(file->ITop) + fr.vstart + d - y0;
      for (uint32_t k = 0; k < rows; k++) {
        // The decode area has its own stride of p * 8 bytes, which follows the visible frame
        // width, while the canvas uses P.
        const uint8_t *src = area + uint64_t(d + k) * p * 8;
        uint8_t *dst = canvas + (row0 + k) * P + col * B;
        if (format == GPD_OUT_ARGB8888) {
          for (uint32_t i = 0; i < fr.width; i++, src += 4, dst += 4) {
            // Alpha 0 marks a pixel that must leave the canvas as it is; every other pixel is
            // stored opaque.
            if (!src[3]) continue;
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 0xFF;
          }
        } else {
          memcpy(dst, src, uint64_t(fr.width) * B);
        }
      }
      flush_output(a);
    }

    // A graphic control extension applies to one frame only; left set, its transparency would leak
    // into the next. DelayTime is kept for DGifGetDuration.
    file->GcbSeen = 0;
    if (file->AppExtSeen && GIFmode) {
      file->Status = GPD_STATUS_FRAME;
      s_frame_pending = 1;
      return file;
    }
  }
}

}  // extern "C"
