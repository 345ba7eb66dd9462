/* PNG path of the decoder: chunk walk up to the image data, programming of
 * the block, feeding of the image-data chunks and the block-by-block decode. */
#ifndef GPD_PNG_H
#define GPD_PNG_H

#include <stdint.h>

#include "gpd_api.h"
#include "gpd_inflate.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t width;
  uint32_t height;
  uint8_t bit_depth;
  uint8_t color_type;
  uint8_t interlace;
  uint8_t compression;
  uint8_t filter;
  uint8_t depth_code; /* 1: depth 2, 2: 4, 3: 8, 4: 16, 0: otherwise */
  uint32_t palette;   /* CPU address of the palette data in the input */
  uint32_t trans;     /* CPU address of the transparency data in the input */
  uint8_t trans_present;
  uint16_t palette_entries;
  uint16_t trans_len;
  uint8_t bpp;
  gpd_z_stream stream;
} GPD_PngInfo;

typedef struct {
  uint32_t base;   /* CPU address of the input */
  uint32_t offset; /* offset of the type field of the chunk after the current image-data chunk */
} GPD_PngBuff;

GPD_PngInfo *PngProcess(GPD_AddrInfo *addr, uint32_t format, uint32_t mode, GPD_Roi *roi);
int32_t parse_header(void);
int32_t handle_IHDR(const uint8_t *data, uint32_t length);
int32_t handle_PLTE(const uint8_t *data, uint32_t length);
int32_t handle_tRNS(const uint8_t *data, uint32_t length);
int32_t handle_first_IDAT(const uint8_t **chunk, uint32_t length);
uint32_t get_length(const uint8_t *p);
void get_next_IDAT(void);
void set_bsadr(void);
uint32_t check_baddr_not_full(void);
uint32_t check_excess_bend(void);
uint32_t check_engin_idle(void);
uint32_t PNG_GET_U32REG_Twice(uint32_t field);
uint32_t VerifyBitstream(void);
void PNG_Get_reg_iofifo_state(void);
void PNG_Get_reg_png_state(void);
void PNG_Get_DebugMux1(void);
void PNG_Get_DebugMux2(void);
void PNG_Get_DebugMux3(void);
void PNG_Get_DebugMux4(void);
void PNG_Get_DebugMux5(void);
void PNG_Debug(void);

extern GPD_PngInfo info;
extern GPD_PngInfo *infoptr;
extern GPD_PngBuff mybuff;
extern GPD_PngBuff *my_buff;
extern uint32_t this_ichk_start;
extern uint32_t this_ichk_len;
extern uint32_t next_ichk_len;
extern uint8_t last_ichk;
extern uint8_t no_ichk;
extern uint32_t bend;
extern GPD_AddrInfo *buf_addr;
extern uint8_t read_num;
extern uint32_t blk_cnt;
extern uint32_t totaltime;
extern uint32_t iccp_en;
extern const char *IHDR;
extern const char *PLTE;
extern const char *tRNS;
extern const char *IDAT;

/* Polls (10 us apart) one wait on the block may take before the attempt
 * fails; waits with the input used up and the FIFO empty draw on the call's
 * budget (GPD_CALL_STARVED_POLLS); a port read that finds the FIFO empty
 * with chunks left to queue gives up after GPD_PNG_STARVED_POLLS. */
extern uint32_t gpd_png_wait_polls;
#define GPD_PNG_WAIT_POLLS_DEFAULT 200000u
#define GPD_PNG_STARVED_POLLS 500u
/* Engine time-out polls within one block that fail the decode. */
#define GPD_PNG_TIMEOUT_POLLS 16u

#ifdef __cplusplus
}
#endif

#endif
