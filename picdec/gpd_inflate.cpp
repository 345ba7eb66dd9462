// Deflate block header parser. The decoder block inflates the data of each
// block by itself; the CPU reads only the block headers and code lengths,
// through the block's read-bits port, and programs the canonical Huffman
// tables into the block's registers.
#include "gpd_inflate.h"

#include "gpd_reg.h"

extern "C" {

// Parses one deflate block header a call and leaves the bitstream at the start of the block's
// data. gpdinflate runs a small state machine whose reads come from read_fifo and show_fifo; a
// dynamic block passes through the code-length states, and gpdinflate_table checks each code and
// programs it or builds a lookup table. The parser state, the scratch arrays and prev are globals,
// so only one stream can be decoded at a time. gpdinflateInit_ must come before the first call,
// and later blocks of the stream pass first as 0.
gpdinflate_state inflatestate;
uint8_t curr;
// Block type programmed last. It lets a run of fixed blocks program the fixed code once.
uint8_t prev;
uint32_t blk_typ;
uint32_t num;
uint16_t count[16];
// Has 17 entries because offs[16] receives the total number of coded symbols.
uint16_t offs[17];
uint16_t offset_tmp[17];
uint16_t mincode_tmp[16];

const uint16_t lbase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                            35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t lext[31] = {16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 18, 18, 18, 18,
                           19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 16, 77, 202};
const uint16_t dbase[32] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129, 193,
                            257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
const uint16_t dext[32] = {16, 16, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22,
                           23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 29, 64, 64};
const char gpdinflate_copyright[] = " gpdinflate 1.2.3: deflate block headers for the picture decoder ";

}  // extern "C"

namespace {

// Order in which the code-length code lengths are stored.
const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Huffman codes arrive with their top bit first, while the port puts the first stream bit lowest,
// so lookup indexes need the code mirrored: code 6 (110) of length 3 becomes 3 (011).
uint32_t bit_reverse(uint32_t code, uint32_t len) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < len; i++) {
    r = (r << 1) | (code & 1u);
    code >>= 1;
  }
  return r;
}

}  // namespace

extern "C" {

// Rewinds the table space and sets the header state. Between blocks this does not skip a second
// stream header, because gpdinflate overrides the mode when first is 0.
int32_t gpdinflateReset(gpd_z_stream *strm) {
  if (!strm || !strm->state) return -2;
  gpdinflate_state *s = strm->state;
  s->mode = GPD_INF_HEAD;
  s->last = 0;
  s->next = s->codes;
  s->lencode = s->codes;
  s->distcode = s->codes;
  return 0;
}

int32_t gpdinflateInit2_(gpd_z_stream *strm, int32_t window_bits, const char *version, int32_t stream_size) {
  (void)window_bits;
  (void)version;
  (void)stream_size;
  if (!strm) return -2;
  strm->state = &inflatestate;
  // A new decode attempt programs the fixed code again at its first fixed
  // block: the block may have lost its tables in the reset.
  prev = 0;
  return gpdinflateReset(strm);
}

int32_t gpdinflateInit_(gpd_z_stream *strm, const char *version, int32_t stream_size) {
  return gpdinflateInit2_(strm, 15, version, stream_size);
}

// Programs the fixed code by its first position and first code for each length. The 24 seven-bit
// codes take positions 0 to 23, the 152 eight-bit codes start at 24 and the 112 nine-bit codes at
// 176, ending at 288. Mask 0x1C0 sets bits 6 to 8, for lengths 7 to 9.
void gpdfixedtables(gpdinflate_state *state) {
  (void)state;
  uint16_t base[17] = {};
  base[8] = 24;
  base[9] = 176;
  base[10] = 288;
  drv_gpd_set_lbase(base);
  drv_gpd_set_lmincode_valid(0x1C0);
  drv_gpd_set_fixed_ldata();
  uint16_t mincode[16] = {};
  mincode[8] = 48;
  mincode[9] = 400;
  drv_gpd_set_lmincode(mincode);
  set_nop_cmd(10);
  uint16_t zero[16] = {};
  drv_gpd_set_dmincode(zero);
}

// Checks a set of code lengths and sorts its symbols into work. Literal and distance codes go
// straight to the registers and use no table memory; the code-length code becomes a lookup table
// at *table, which is then advanced, with *bits cut to the width really used. Returns 0, or -1 for
// a bad code.
int32_t gpdinflate_table(uint32_t type, uint16_t *lens, uint32_t codes, gpd_code **table, uint32_t *bits,
                         uint16_t *work) {
  if (!lens || !work || codes > 320) return -1;
  for (int len = 0; len <= 15; len++) count[len] = 0;
  for (uint32_t sym = 0; sym < codes; sym++) {
    if (lens[sym] > 15) return -1;
    count[lens[sym]]++;
  }

  uint32_t max = 15;
  while (max >= 1 && count[max] == 0) max--;
  if (max == 0) {
    // No codes at all: two invalid one-bit entries.
    if (type == GPD_TBL_CODES && table && *table) {
      gpd_code inv = {64, 1, 0};
      (*table)[0] = inv;
      (*table)[1] = inv;
      *table += 2;
      if (bits) *bits = 1;
    } else if (bits) {
      *bits = 1;
    }
    return 0;
  }
  uint32_t min = 1;
  while (min < max && count[min] == 0) min++;

  // left counts the codes still free at each length. Lengths 1, 2, 2 give 1, then 0, a complete
  // code; three codes of length 1 give -1.
  int32_t left = 1;
  for (int len = 1; len <= 15; len++) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return -1;  // over-subscribed
  }
  // A lone one-bit literal or distance code is the one incomplete code let through.
  if (left > 0 && (type == GPD_TBL_CODES || max != 1)) return -1;  // incomplete

  offs[1] = 0;
  for (int len = 1; len < 16; len++) offs[len + 1] = static_cast<uint16_t>(offs[len] + count[len]);
  // The sort below advances offs, so the start positions are saved first for the registers.
  for (int len = 0; len < 17; len++) offset_tmp[len] = offs[len];
  for (uint32_t sym = 0; sym < codes; sym++)
    if (lens[sym] != 0) work[offs[lens[sym]]++] = static_cast<uint16_t>(sym);
  uint32_t used = offset_tmp[16];

  if (type == GPD_TBL_LENS || type == GPD_TBL_DISTS) {
    // The first code of each length follows from the one before: with one code of length 1 and two
    // of length 2, length 2 starts at (0 + 1) << 1 = 2, binary 10. Entries outside min to max are
    // not rewritten; the mask names the lengths in use.
    mincode_tmp[min] = 0;
    for (uint32_t len = min; len < max; len++)
      mincode_tmp[len + 1] = static_cast<uint16_t>((mincode_tmp[len] + count[len]) << 1);
    uint32_t mask = 0;
    for (int len = 1; len <= 15; len++)
      if (count[len]) mask |= 1u << (len - 1);
    if (type == GPD_TBL_LENS) {
      drv_gpd_set_lbase(offset_tmp);
      drv_gpd_set_lmincode_valid(mask);
      drv_gpd_set_dynamic_ldata(used, work);
      drv_gpd_set_lmincode(mincode_tmp);
    } else {
      drv_gpd_set_dbase(offset_tmp);
      drv_gpd_set_dmincode_valid(mask);
      drv_gpd_set_dynamic_ddata(used, work);
      drv_gpd_set_dmincode(mincode_tmp);
    }
    return 0;
  }

  // Code-length code: a single-level lookup table indexed by the next root
  // bits of the stream (first bit lowest).
  if (!table || !*table || !bits) return -1;
  uint32_t root = *bits;
  if (root > max) root = max;
  if (root < min) root = min;
  if (root > 7) return -1;  // the table has room for 7 root bits
  gpd_code *t = *table;
  uint32_t size = 1u << root;
  for (uint32_t i = 0; i < size; i++) t[i] = gpd_code{64, 1, 0};
  uint32_t code = 0;
  uint32_t k = 0;
  for (uint32_t len = 1; len <= max; len++) {
    for (uint32_t c = 0; c < count[len]; c++, k++) {
      uint32_t rev = bit_reverse(code + c, len);
      // A code shorter than root fills each slot whose low bits match it: code 10 reversed is 1,
      // and with root 3 it fills slots 1 and 5.
      for (uint32_t fill = rev; fill < size; fill += 1u << len)
        t[fill] = gpd_code{0, static_cast<uint8_t>(len), work[k]};
    }
    code = (code + count[len]) << 1;
  }
  *table += size;
  *bits = root;
  return 0;
}

// Returns 1 after the header of the last block, 0 when more blocks follow and -2 on failure.
int32_t gpdinflate(gpd_z_stream *strm, int32_t first) {
  if (!strm || !strm->state) return -2;
  gpdinflate_state *s = strm->state;
  gpd_fifo_starved = 0;
  if (!first) s->mode = GPD_INF_TYPE;

  for (;;) {
    // A starved read returns 0, which parses like real bits, so this check drops whatever the
    // previous state made of it.
    if (gpd_fifo_starved) s->mode = GPD_INF_BAD;
    switch (s->mode) {
      case GPD_INF_HEAD:
        (void)read_fifo(16);  // zlib stream header, not checked
        s->mode = GPD_INF_TYPE;
        break;

      case GPD_INF_TYPE: {
        // The last-block flag is the lowest bit and the type lies above it: 5 (101) is a last
        // block of type 2.
        uint32_t hdr = read_fifo(3);
        if (gpd_fifo_starved) break;
        s->last = hdr & 1u;
        uint32_t type = (hdr >> 1) & 3u;
        num++;
        blk_typ = type;
        if (type == 3) {
          s->mode = GPD_INF_BAD;
          break;
        }
        if (type == 0) {
          // Stored data begins on a byte boundary: at bit position 3, five bits are skipped.
          uint32_t pos = drv_gpd_bitpos() & 7u;
          if (pos) (void)read_fifo(8 - pos);
          curr = GPD_CMP_STORED;
          s->mode = GPD_INF_DONE;
        } else if (type == 1) {
          curr = GPD_CMP_FIXED;
          // Any other block type in between changes prev, which forces the fixed code to be
          // programmed again.
          if (prev != GPD_CMP_FIXED) gpdfixedtables(s);
          s->mode = GPD_INF_DONE;
        } else {
          curr = GPD_CMP_DYNAMIC;
          s->mode = GPD_INF_TABLE;
        }
        drv_gpd_set_cmp_type(curr);
        prev = curr;
        break;
      }

      case GPD_INF_TABLE: {
        uint32_t bits = read_fifo(14);
        s->nlen = (bits & 0x1Fu) + 257;
        s->ndist = ((bits >> 5) & 0x1Fu) + 1;
        s->ncode = ((bits >> 10) & 0xFu) + 4;
        if (s->nlen > 286 || s->ndist > 30) {
          s->mode = GPD_INF_BAD;
          break;
        }
        s->have = 0;
        s->mode = GPD_INF_LENLENS;
        break;
      }

      case GPD_INF_LENLENS: {
        // Five 3-bit lengths a port read, then the rest in one read.
        while (s->have < s->ncode) {
          // Five lengths take 15 bits, within the 16 bits that one port read can give.
          uint32_t n = s->ncode - s->have < 5 ? s->ncode - s->have : 5;
          uint32_t v = read_fifo(3 * n);
          for (uint32_t i = 0; i < n; i++) s->lens[kOrder[s->have++]] = static_cast<uint16_t>((v >> (3 * i)) & 7u);
        }
        while (s->have < 19) s->lens[kOrder[s->have++]] = 0;
        s->next = s->codes;
        s->lencode = s->next;
        // Goes in as the widest lookup wanted and comes back as the table's real width, which the
        // peeks below must use.
        s->lenbits = 7;
        if (gpdinflate_table(GPD_TBL_CODES, s->lens, 19, &s->next, &s->lenbits, s->work) != 0) {
          s->mode = GPD_INF_BAD;
          break;
        }
        s->have = 0;
        s->mode = GPD_INF_CODELENS;
        break;
      }

      case GPD_INF_CODELENS: {
        uint32_t total = s->nlen + s->ndist;
        while (s->have < total && !gpd_fifo_starved) {
          // The code's length is unknown until it is looked up, so the bits are peeked first and
          // only here.bits of them consumed.
          uint32_t peek = show_fifo(s->lenbits);
          gpd_code here = s->lencode[peek & ((1u << s->lenbits) - 1u)];
          if (here.op & 64) {
            s->mode = GPD_INF_BAD;
            break;
          }
          if (here.val < 16) {
            (void)read_fifo(here.bits);
            s->lens[s->have++] = here.val;
            continue;
          }
          uint32_t extra = here.val == 16 ? 2 : here.val == 17 ? 3 : 7;
          uint32_t repeat;
          if (here.bits + extra <= 16) {
            // Code and repeat count come in one read, and the shift drops the code: symbol 17 with
            // a 3-bit code and v = 42 gives 5, so 8 zeros.
            uint32_t v = read_fifo(here.bits + extra);
            repeat = (v >> here.bits) & ((1u << extra) - 1u);
          } else {
            (void)read_fifo(here.bits);
            repeat = read_fifo(extra);
          }
          uint16_t len = 0;
          if (here.val == 16) {
            if (s->have == 0) {
              s->mode = GPD_INF_BAD;
              break;
            }
            // Literal and distance lengths form one list, so a repeat may run across the boundary
            // between them.
            len = s->lens[s->have - 1];
            repeat += 3;
          } else if (here.val == 17) {
            repeat += 3;
          } else {
            repeat += 11;
          }
          // Keeps the list within total, at most 286 + 30 = 316 entries.
          if (s->have + repeat > total) {
            s->mode = GPD_INF_BAD;
            break;
          }
          while (repeat--) s->lens[s->have++] = len;
        }
        // The breaks above leave only the inner loop, so the failure has to be tested again here.
        if (s->mode == GPD_INF_BAD || gpd_fifo_starved) {
          s->mode = GPD_INF_BAD;
          break;
        }
        // Without an end-of-block code the block could never end.
        if (s->lens[256] == 0) {
          s->mode = GPD_INF_BAD;
          break;
        }
        uint32_t lbits = 9, dbits = 6;
        // Both calls share the scratch arrays and work; each programs its registers before the
        // next overwrites them.
        if (gpdinflate_table(GPD_TBL_LENS, s->lens, s->nlen, &s->next, &lbits, s->work) != 0 ||
            gpdinflate_table(GPD_TBL_DISTS, s->lens + s->nlen, s->ndist, &s->next, &dbits, s->work) != 0) {
          s->mode = GPD_INF_BAD;
          break;
        }
        s->mode = GPD_INF_DONE;
        break;
      }

      case GPD_INF_DONE:
        if (gpd_fifo_starved) return -2;
        if (s->last) {
          prev = 255;
          return 1;
        }
        return 0;

      // Every rejected header ends here through GPD_INF_BAD.
      default:
        s->mode = GPD_INF_BAD;
        return -2;
    }
  }
}

}  // extern "C"
