// PNG path of the decoder. The CPU walks the chunks up to the first
// image-data chunk, programs the block with the picture's geometry, colour
// type, transparency and palette, and then, block by block, parses each
// deflate header (gpd_inflate.cpp) while the block inflates, unfilters and
// writes the pixels. The image-data chunks reach the block as address ranges
// queued one after another, never copied.
#include "gpd_png.h"

#include <string.h>

#include "gpd_drv.h"
#include "gpd_format.h"
#include "gpd_os.h"
#include "gpd_reg.h"
#include "gpd_regio.h"

extern "C" {

GPD_PngInfo info;
GPD_PngInfo *infoptr = &info;
GPD_PngBuff mybuff;
GPD_PngBuff *my_buff = &mybuff;
uint32_t this_ichk_start;
uint32_t this_ichk_len;
uint32_t next_ichk_len;
uint8_t last_ichk;
uint8_t no_ichk;
uint32_t bend;
GPD_AddrInfo *buf_addr;
uint8_t read_num;
uint32_t blk_cnt;
uint32_t totaltime;
uint32_t iccp_en;
const char *IHDR = "IHDR";
const char *PLTE = "PLTE";
const char *tRNS = "tRNS";
const char *IDAT = "IDAT";
uint32_t gpd_png_wait_polls = GPD_PNG_WAIT_POLLS_DEFAULT;
uint32_t gpd_fifo_starved;

}  // extern "C"

namespace {

// The chunk structure is broken past the first image-data chunk (a chunk
// that does not fit in the input): no further range may be queued.
bool s_input_bad;

const uint8_t *cpu_ptr(uint32_t va) { return reinterpret_cast<const uint8_t *>(uintptr_t(va)); }

uint32_t input_size() { return buf_addr ? buf_addr->u32InputSize : 0; }

// Whether [off, off + len) lies inside the input (64-bit, cannot wrap).
bool fits(uint64_t off, uint64_t len) { return off <= input_size() && len <= input_size() - off; }

bool is_image_data(const uint8_t *type) { return type[0] == IDAT[0] && type[1] == IDAT[1]; }

// Steps to the chunk whose length field lies at offset off: reads its length
// into *len and tells whether it is an image-data chunk that fits whole.
// A header that does not fit ends the image data; an image-data chunk whose
// data does not fit marks the input broken.
bool peek_chunk(uint64_t off, uint32_t *len) {
  if (!fits(off, 8)) {
    // Input that ends right after the chunk lacks only its end chunk; one
    // that ends inside the next chunk header is cut short.
    if (off < input_size()) s_input_bad = true;
    return false;
  }
  const uint8_t *p = cpu_ptr(mybuff.base) + off;
  *len = get_length(p);
  if (!is_image_data(p + 4)) return false;
  if (!fits(off, 12 + uint64_t(*len))) {
    s_input_bad = true;
    return false;
  }
  return true;
}

void feed_queue() {
  while (!no_ichk && !s_input_bad && check_baddr_not_full()) set_bsadr();
}

// A range shorter than this was queued: a header may then span more
// queued ranges than the queue holds, so every port read tops it up.
constexpr uint32_t kSmallRange = 1024;
bool s_small_ranges;

// Waits until the input FIFO holds bits, queueing image data while it is
// empty; false when the bitstream ran out.
bool fifo_ready() {
  if (s_small_ranges) feed_queue();
  uint32_t polls = 0;
  while (drv_gpd_ififo_empty()) {
    if (no_ichk || s_input_bad || ++polls > GPD_PNG_STARVED_POLLS) return false;
    feed_queue();
    if (!drv_gpd_ififo_empty()) break;
    KvOS_DelayTaskUs(10);
  }
  return true;
}

uint32_t port_read(uint32_t kind, uint32_t n) {
  if (n < 1 || n > 16) return 0;
  return GPD_PortRead16(READBITBASE + 4u * (kind | (n - 1u)));
}

// One bounded wait on a status field of the block, queueing image data
// meanwhile when feed is set. Counts engine time-outs like the block-data
// wait: the 16th counted poll fails.
bool wait_field(uint32_t field, bool feed, uint32_t *timeouts) {
  uint32_t polls = 0;
  for (;;) {
    if (feed) feed_queue();
    if (GPD_GET_U32REG(field)) return true;
    if (GPD_GET_U32REG(reg_gpd_time_out)) {
      if (++*timeouts >= GPD_PNG_TIMEOUT_POLLS) {
        (void)drv_gpd_png_state();
        return false;
      }
    }
    if (++polls > gpd_png_wait_polls || s_input_bad) return false;
    // All image data queued and used up while the block still waits for
    // more: the stream is short. The call's budget for such waits bounds
    // every attempt together.
    if ((no_ichk || s_input_bad) && drv_gpd_ififo_empty()) {
      if (gpd_starved_polls_left == 0) return false;
      gpd_starved_polls_left--;
    }
    KvOS_DelayTaskUs(10);
  }
}

// Whether every size programmed for the picture fits its register field:
// the output pitch of w pixels of B bytes, the image size, the region, and
// the scan-line widths and counts of each pass that has pixels.
bool fits_fields(uint32_t B, uint32_t w, const GPD_Roi *roi) {
  const GPD_Roi r = roi ? *roi : GPD_Roi{};
  return drv_gpd_frame_fits((uint64_t(B) * w + 7) / 8, info.width, info.height, r.hstart, r.vstart, r.width,
                            r.height) &&
         drv_gpd_scline_fits(info.width, info.height, info.bpp, info.interlace);
}

// The block's state field once every scan line has been written.
constexpr uint32_t kStateLinesDone = 7;
bool all_lines_done() { return ((drv_gpd_png_state() >> 2) & 7u) == kStateLinesDone; }

// Valid bit depths of each colour type, one bit per depth 1, 2, 4, 8, 16.
bool depth_allowed(uint8_t type, uint8_t depth) {
  switch (type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

}  // namespace

extern "C" {

uint32_t get_length(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

int32_t handle_IHDR(const uint8_t *data, uint32_t length) {
  if (length < 13) return -1;
  uint32_t w = get_length(data), h = get_length(data + 4);
  uint8_t depth = data[8], type = data[9];
  // The PNG rules, and the 16 bits of the block's size registers.
  if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF) return -1;
  if (!depth_allowed(type, depth) || data[10] != 0 || data[11] != 0 || data[12] > 1) return -1;
  info.width = w;
  info.height = h;
  info.bit_depth = depth;
  info.color_type = type;
  info.compression = data[10];
  info.filter = data[11];
  info.interlace = data[12];
  uint32_t channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  info.bpp = static_cast<uint8_t>(depth * channels);
  return 0;
}

int32_t handle_PLTE(const uint8_t *data, uint32_t length) {
  // A palette of more than 256 entries, none, or a length that is not a
  // whole number of entries is an error for a palette image and is
  // ignored otherwise.
  if (length == 0 || length % 3 != 0 || length / 3 > 256) return info.color_type == 3 ? -1 : 0;
  info.palette = uint32_t(uintptr_t(data));
  info.palette_entries = static_cast<uint16_t>(length / 3);
  return 0;
}

int32_t handle_tRNS(const uint8_t *data, uint32_t length) {
  // A transparency chunk too short for its colour type (or longer than the
  // 256 palette entries) is ignored.
  if ((info.color_type == 0 && length < 2) || (info.color_type == 2 && length < 6) ||
      (info.color_type == 3 && length > 256))
    return 0;
  info.trans = uint32_t(uintptr_t(data));
  info.trans_len = static_cast<uint16_t>(length);
  info.trans_present = 1;
  return 0;
}

int32_t handle_first_IDAT(const uint8_t **chunk, uint32_t length) {
  const uint8_t *c = *chunk;  // the chunk's length field
  this_ichk_start = uint32_t(uintptr_t(c + 8));
  this_ichk_len = length;
  uint64_t next = uint64_t(c - cpu_ptr(mybuff.base)) + 12 + length;
  mybuff.offset = uint32_t(next + 4);
  if (!peek_chunk(next, &next_ichk_len)) last_ichk = 1;
  return s_input_bad ? -1 : 0;
}

int32_t parse_header(void) {
  const uint8_t *in = cpu_ptr(mybuff.base);
  uint64_t off = 8;
  for (;;) {
    if (!fits(off, 12)) return -1;  // no image data before the end
    uint32_t len = get_length(in + off);
    if (!fits(off, 12 + uint64_t(len))) return -1;
    const uint8_t *type = in + off + 4;
    const uint8_t *data = in + off + 8;
    int32_t rc = 0;
    if (type[0] == 'I' && type[1] == 'H') {
      rc = handle_IHDR(data, len);
    } else if (type[0] == 'P' && type[1] == 'L') {
      rc = handle_PLTE(data, len);
    } else if (type[0] == 't' && type[1] == 'R') {
      rc = handle_tRNS(data, len);
    } else if (is_image_data(type)) {
      if (info.width == 0) return -1;  // no image header before the data
      // A palette image needs its palette before the data.
      if (info.color_type == 3 && info.palette_entries == 0) return -1;
      const uint8_t *chunk = in + off;
      if (handle_first_IDAT(&chunk, len) != 0) return -1;
      return int32_t(off);
    }
    if (rc != 0) return -1;
    off += 12 + uint64_t(len);
  }
}

void get_next_IDAT(void) {
  const uint8_t *in = cpu_ptr(mybuff.base);
  this_ichk_start = uint32_t(uintptr_t(in + mybuff.offset + 4));
  this_ichk_len = next_ichk_len;
  uint64_t next = uint64_t(mybuff.offset) + 8 + this_ichk_len;  // length field of the chunk after it
  mybuff.offset = uint32_t(next + 4);
  if (!peek_chunk(next, &next_ichk_len)) last_ichk = 1;
}

uint32_t check_baddr_not_full(void) { return drv_gpd_bsadr_full() == 0 ? 1u : 0u; }

void set_bsadr(void) {
  if (no_ichk || s_input_bad || !buf_addr) return;
  uint32_t start = buf_addr->u32InputPA + (this_ichk_start - buf_addr->u32InputVA);
  if (last_ichk) {
    bend = start + this_ichk_len + 31;
    drv_gpd_set_bstart_end(start, bend);
    no_ichk = 1;
    return;
  }
  // An empty image-data chunk has no range to queue.
  if (this_ichk_len != 0) {
    if (this_ichk_len < kSmallRange) s_small_ranges = true;
    bend = start + this_ichk_len - 1;
    drv_gpd_set_bstart_end(start, bend);
  }
  get_next_IDAT();
}

uint32_t read_fifo(uint32_t n) {
  if (!fifo_ready()) {
    gpd_fifo_starved = 1;
    return 0;
  }
  read_num = static_cast<uint8_t>(read_num + n);
  return port_read(0x10, n);
}

uint32_t show_fifo(uint32_t n) {
  if (!fifo_ready()) {
    gpd_fifo_starved = 1;
    return 0;
  }
  return port_read(0x20, n);
}

uint32_t check_excess_bend(void) { return bend < drv_gpd_ififo_radr() * 2u / 128u * 8u ? 1u : 0u; }

uint32_t check_engin_idle(void) { return (((drv_gpd_png_state() >> 2) - 1u) & 7u) > 5u ? 1u : 0u; }

uint32_t PNG_GET_U32REG_Twice(uint32_t field) {
  uint32_t a = GPD_GET_U32REG(field);
  for (uint32_t i = 0; i < 1000; i++) {
    uint32_t b = GPD_GET_U32REG(field);
    if (a == b) return a;
    a = b;
  }
  return a;
}

uint32_t VerifyBitstream(void) {
  if (!buf_addr || buf_addr->u32InputSize == 0) return 1;
  uint32_t pa = buf_addr->u32InputPA;
  drv_gpd_set_bstart_end(pa, pa + buf_addr->u32InputSize + 31);
  for (int i = 0; i < 4; i++) (void)read_bits(16);
  const uint8_t *in = cpu_ptr(buf_addr->u32InputVA);
  for (uint32_t i = 0; i < buf_addr->u32InputSize; i++)
    if (read_bits(8) != in[i]) return 1;
  return 0;
}

void PNG_Get_reg_iofifo_state(void) {}
void PNG_Get_reg_png_state(void) {}
void PNG_Get_DebugMux1(void) {}
void PNG_Get_DebugMux2(void) {}
void PNG_Get_DebugMux3(void) {}
void PNG_Get_DebugMux4(void) {}
void PNG_Get_DebugMux5(void) {}
void PNG_Debug(void) {}

GPD_PngInfo *PngProcess(GPD_AddrInfo *addr, uint32_t format, uint32_t mode, GPD_Roi *roi) {
  if (!addr) return nullptr;
  buf_addr = addr;
  if (g_gpd_set_access_region && g_gpd_clock) GPD_RegWrite32(g_gpd_clock, 0);

  drv_gpd_png_en();
  drv_gpd_Init();

  no_ichk = 0;
  last_ichk = 0;
  blk_cnt = 0;
  totaltime = 0;
  s_input_bad = false;
  s_small_ranges = false;
  gpd_fifo_starved = 0;
  mybuff.base = addr->u32InputVA;
  mybuff.offset = 0;
  memset(&info, 0, sizeof info);
  gpdinflateInit_(&info.stream, "1.2.3", 56);

  if (parse_header() < 0) return nullptr;

  const GPD_OutFormat *of = gpd_out_format(format);
  if (!of) return nullptr;
  const uint32_t B = of->bytes;
  // Output size: rows at a pitch of B x width rounded up to 8 bytes.
  if (mode == GPD_MODE_ROI || mode == GPD_MODE_DECODE) {
    if (mode == GPD_MODE_ROI && !roi) return nullptr;
    uint64_t w = mode == GPD_MODE_ROI ? roi->width : info.width;
    uint64_t h = mode == GPD_MODE_ROI ? roi->height : info.height;
    uint64_t pitch = (B * w + 7) / 8 * 8;
    if (h * pitch > addr->u32OutputSize) return nullptr;
  }

  switch (info.bit_depth) {
    case 2: info.depth_code = 1; break;
    case 4: info.depth_code = 2; break;
    case 8: info.depth_code = 3; break;
    case 16: info.depth_code = 4; break;
    default: info.depth_code = 0; break;
  }
  if (mode == GPD_MODE_HEADER) return &info;

  drv_gpd_eco_enable(1);
  drv_gpd_set_ocolor(format);

  const uint8_t *t = cpu_ptr(info.trans);
  switch (info.color_type) {
    case 0:
      if (info.trans_present)
        drv_gpd_set_trans(uint32_t(t[0]) << 8 | t[1], 0, 0, 1);
      else
        drv_gpd_set_trans(0, 0, 0, 0);
      break;
    case 2:
      if (info.trans_present)
        drv_gpd_set_trans(uint32_t(t[0]) << 8 | t[1], uint32_t(t[2]) << 8 | t[3], uint32_t(t[4]) << 8 | t[5], 1);
      else
        drv_gpd_set_trans(0, 0, 0, 0);
      break;
    case 4:
    case 6:
      drv_gpd_set_trans(0, 0, 0, 0);
      break;
    case 3:
      drv_gpd_set_trans(0, 0, 0, 0);
      drv_gpd_set_palette(cpu_ptr(info.palette), info.palette_entries, info.trans_present ? t : nullptr,
                          info.trans_present ? info.trans_len : 0);
      break;
    default:
      break;
  }

  drv_gpd_set_frun_cnt(0x3FFFFFF);

  uint32_t w;
  if (mode == GPD_MODE_ROI) {
    // Neither sum may wrap.
    if (roi->hstart > info.width || roi->width > info.width - roi->hstart) return nullptr;
    if (roi->vstart > info.height || roi->height > info.height - roi->vstart) return nullptr;
    if (info.interlace) {
      if (roi->width < 8) return nullptr;
      roi->hstart &= ~7u;
      roi->vstart &= ~7u;
    }
    drv_gpd_set_ROI(1, roi->hstart, roi->vstart, roi->width, roi->height);
    w = roi->width;
  } else {
    drv_gpd_set_ROI(0, 64, 64, 64, 64);
    w = info.width;
  }

  if (GPD_GET_U32REG(reg_scale_en)) {
    switch (GPD_GET_U32REG(reg_scale_md)) {
      case 0: w = (w + 1) / 2; break;
      case 1: w = (w + 3) / 4; break;
      case 2: w = (w + 7) / 8; break;
      default: w = (w + 15) / 16; break;
    }
  }
  if (!fits_fields(B, w, mode == GPD_MODE_ROI ? roi : nullptr)) return nullptr;
  drv_gpd_set_pitch((B * w + 7) / 8);
  drv_gpd_set_iwidth_height(info.width, info.height);

  if (iccp_en) {
    drv_gpd_set_iccp_dtsize(1, 32);
    drv_gpd_set_type(6, info.interlace, info.depth_code);
  } else {
    drv_gpd_set_iccp_dtsize(0, 32);
    drv_gpd_set_type(info.color_type, info.interlace, info.depth_code);
  }

  uint32_t W = info.width, H = info.height, mask = 0;
  if (!info.interlace) {
    drv_gpd_set_scline_width_progressive(W, info.bpp);
    drv_gpd_set_scline_height_progressive(H);
  } else {
    drv_gpd_set_scline_width_interlace(W, info.bpp);
    drv_gpd_set_scline_height_interlace(H);
    if (W >= 5)
      mask = 0x15;
    else if (W >= 3)
      mask = 0x14;
    else if (W >= 2)
      mask = 0x10;
    if (H >= 3) mask |= 0x08;
    if (H >= 5) mask |= 0x02;
  }
  drv_gpd_set_sca_dfa(mask, 255);

  drv_gpd_set_ltsize(288);
  drv_gpd_set_pgend(0);
  drv_gpd_set_istart(addr->u32OutputPA);

  for (int i = 0; i < 4; i++) (void)read_fifo(16);
  if (gpd_fifo_starved) return nullptr;

  drv_gpd_set_png_done(0);
  drv_gpd_set_png_go();

  for (int32_t first = 1;; first = 0) {
    // A full queue holds more than any block header.
    feed_queue();
    int32_t rc = gpdinflate(&info.stream, first);
    if (rc == -2) return nullptr;
    blk_cnt++;
    drv_gpd_set_blk_go();
    uint32_t timeouts = 0;
    if (!wait_field(reg_png_eob, true, &timeouts)) return nullptr;
    if (rc == 1) break;
    if (!wait_field(reg_png_blk_done, false, &timeouts)) return nullptr;
    gpdinflateReset(&info.stream);
  }
  uint32_t timeouts = 0;
  if (!wait_field(reg_png_blk_done, false, &timeouts)) return nullptr;
  // A stream that ended before the last scan line left rows unwritten.
  // Decompress-only mode has no scan lines.
  if (!iccp_en && !all_lines_done()) return nullptr;
  drv_gpd_set_png_done(1);
  return &info;
}

int32_t gpd_png_attempt(GPD_AddrInfo *addr, uint32_t format, uint32_t mode, GPD_Roi *roi, uint32_t *width,
                        uint32_t *height, uint8_t *bpp, uint8_t *interlace) {
  GPD_PngInfo *p = PngProcess(addr, format, mode, roi);
  if (!p) return -1;
  if (width) *width = p->width;
  if (height) *height = p->height;
  if (bpp) *bpp = p->bpp;
  if (interlace) *interlace = p->interlace;
  return 0;
}

}  // extern "C"
