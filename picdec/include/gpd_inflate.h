/* Deflate block header parser: reads each deflate block header through the
 * decoder block's read-bits port and programs the block's Huffman tables. */
#ifndef GPD_INFLATE_H
#define GPD_INFLATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of the parser. */
#define GPD_INF_HEAD 0
#define GPD_INF_TYPE 12
#define GPD_INF_TABLE 15
#define GPD_INF_LENLENS 16
#define GPD_INF_CODELENS 17
#define GPD_INF_DONE 26
#define GPD_INF_BAD 27

/* Compress types of reg_png_compress_type. */
#define GPD_CMP_STORED 0
#define GPD_CMP_FIXED 2
#define GPD_CMP_DYNAMIC 3

/* One entry of the code-length lookup table. */
typedef struct {
  uint8_t op;   /* 0 symbol, 64 invalid code */
  uint8_t bits; /* code length */
  uint16_t val; /* symbol */
} gpd_code;

/* Size of the code-length lookup table (7 root bits). */
#define GPD_INF_CODES 128

typedef struct {
  uint32_t mode;
  uint32_t last;
  uint32_t nlen, ndist, ncode;
  uint32_t have;
  uint16_t lens[320];
  uint16_t work[288];
  gpd_code codes[GPD_INF_CODES];
  gpd_code *next;
  const gpd_code *lencode;
  const gpd_code *distcode;
  uint32_t lenbits;
  uint32_t distbits;
} gpdinflate_state;

/* Stream record in the layout of the common inflate library's stream; only
 * the state pointer is used. */
typedef struct {
  const uint8_t *next_in;
  uint32_t avail_in;
  uint32_t total_in;
  uint8_t *next_out;
  uint32_t avail_out;
  uint32_t total_out;
  const char *msg;
  gpdinflate_state *state;
  void *zalloc;
  void *zfree;
  void *opaque;
  int32_t data_type;
  uint32_t adler;
  uint32_t reserved;
} gpd_z_stream;

/* Code table types of gpdinflate_table. */
#define GPD_TBL_CODES 0
#define GPD_TBL_LENS 1
#define GPD_TBL_DISTS 2

int32_t gpdinflateInit_(gpd_z_stream *strm, const char *version, int32_t stream_size);
int32_t gpdinflateInit2_(gpd_z_stream *strm, int32_t window_bits, const char *version, int32_t stream_size);
int32_t gpdinflateReset(gpd_z_stream *strm);
/* 0: block header handled, more blocks follow; 1: header of the last block
 * handled; -2: format error (or the bitstream ran out). */
int32_t gpdinflate(gpd_z_stream *strm, int32_t first);
int32_t gpdinflate_table(uint32_t type, uint16_t *lens, uint32_t codes, gpd_code **table, uint32_t *bits,
                         uint16_t *work);
void gpdfixedtables(gpdinflate_state *state);

extern gpdinflate_state inflatestate;
extern uint8_t curr;
extern uint8_t prev;
extern uint32_t blk_typ;
extern uint32_t num;
extern uint16_t count[16];
extern uint16_t offs[17];
extern uint16_t offset_tmp[17];
extern uint16_t mincode_tmp[16];
extern const uint16_t lbase[31];
extern const uint16_t lext[31];
extern const uint16_t dbase[32];
extern const uint16_t dext[32];
extern const char gpdinflate_copyright[];

/* Bits are taken through the PNG path's FIFO readers, which keep the
 * block's address queue fed. */
uint32_t read_fifo(uint32_t n);
uint32_t show_fifo(uint32_t n);
/* Set by read_fifo/show_fifo when the bitstream ran out; the parser fails
 * the block header when it finds it set. */
extern uint32_t gpd_fifo_starved;

#ifdef __cplusplus
}
#endif

#endif
