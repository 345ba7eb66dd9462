/* Register fields of the decoder block and the driver's field functions. */
#ifndef GPD_REG_H
#define GPD_REG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Field numbers: index into the four field tables. */
typedef enum {
  reg_gif_go = 0,
  reg_act_chk = 1,
  reg_gpd_bsaddr_go = 2,
  reg_gpd_rst = 3,
  reg_png_go = 4,
  reg_png_blk_go = 5,
  reg_gif_ltbl_size = 6,
  reg_gif_local_tbl = 7,
  reg_gif_done = 8,
  reg_ofifo_abort = 9,
  reg_ififo_full = 10,
  reg_ififo_empty = 11,
  reg_bsadr_full = 12,
  reg_ififo_diff = 13,
  reg_bitpos = 14,
  reg_png_dtbl_size = 15,
  reg_gif_state = 16,
  reg_gpd_pitch = 17,
  reg_gpd_iwidth = 18,
  reg_gpd_iheight = 19,
  reg_gpd_bstart = 20,
  reg_gpd_bend = 21,
  reg_gpd_istart = 22,
  reg_spare1 = 23,
  reg_gpd_boffset = 24,
  reg_iofifo_state = 25,
  reg_gpd_roi_hstart = 26,
  reg_gpd_roi_vstart = 27,
  reg_gpd_roi_width = 28,
  reg_gpd_roi_height = 29,
  reg_gpd_roi_en = 30,
  reg_gpd_default_alpha = 31,
  reg_spare2_rst0 = 32,
  reg_png_trans_r = 33,
  reg_png_trans_g = 34,
  reg_png_blk_done = 35,
  reg_png_mincode1 = 36,
  reg_png_mincode2 = 37,
  reg_png_mincode3 = 38,
  reg_png_mincode4 = 39,
  reg_png_mincode5 = 40,
  reg_png_mincode6 = 41,
  reg_png_mincode7 = 42,
  reg_gpd_ipm_en = 43,
  reg_gpd_ipm_size = 44,
  reg_gpd_ocolor = 45,
  reg_png_en = 46,
  reg_ofifo_done = 47,
  reg_miu_domain_empty = 48,
  reg_mreq_always_active = 49,
  reg_eng_always_active = 50,
  reg_png_ltbl_size = 51,
  reg_gpd_act_chk = 52,
  reg_png_sca = 53,
  reg_png_eob = 54,
  reg_png_mincode8 = 55,
  reg_png_mincode9 = 56,
  reg_png_mincode10 = 57,
  reg_png_mincode11 = 58,
  reg_png_mincode12 = 59,
  reg_png_mincode13 = 60,
  reg_png_mincode14 = 61,
  reg_png_mincode15 = 62,
  reg_png2_mincode1 = 63,
  reg_png2_mincode2 = 64,
  reg_png2_mincode3 = 65,
  reg_png2_mincode4 = 66,
  reg_png2_mincode5 = 67,
  reg_png2_mincode6 = 68,
  reg_png2_mincode7 = 69,
  reg_png2_mincode8 = 70,
  reg_png2_mincode9 = 71,
  reg_png2_mincode10 = 72,
  reg_png2_mincode11 = 73,
  reg_png2_mincode12 = 74,
  reg_png2_mincode13 = 75,
  reg_png2_mincode14 = 76,
  reg_png2_mincode15 = 77,
  reg_png_lbase2 = 78,
  reg_png_lbase3 = 79,
  reg_png_lbase4 = 80,
  reg_png_lbase5 = 81,
  reg_png_lbase6 = 82,
  reg_png_lbase7 = 83,
  reg_png_lbase8 = 84,
  reg_png_lbase9 = 85,
  reg_png_lbase10 = 86,
  reg_png_lbase11 = 87,
  reg_png_lbase12 = 88,
  reg_png_lbase13 = 89,
  reg_png_lbase14 = 90,
  reg_png_lbase15 = 91,
  reg_png_dbase2 = 92,
  reg_png_dbase3 = 93,
  reg_png_dbase4 = 94,
  reg_png_dbase5 = 95,
  reg_png_dbase6 = 96,
  reg_png_dbase7 = 97,
  reg_png_dbase8 = 98,
  reg_png_dbase9 = 99,
  reg_png_dbase10 = 100,
  reg_png_dbase11 = 101,
  reg_png_dbase12 = 102,
  reg_png_dbase13 = 103,
  reg_png_dbase14 = 104,
  reg_png_dbase15 = 105,
  reg_png_scline0_width = 106,
  reg_png_scline1_width = 107,
  reg_png_scline2_width = 108,
  reg_png_scline3_width = 109,
  reg_png_scline4_width = 110,
  reg_png_scline5_width = 111,
  reg_png_scline6_width = 112,
  reg_png_scline0_height = 113,
  reg_png_scline1_height = 114,
  reg_png_scline2_height = 115,
  reg_png_scline3_height = 116,
  reg_png_scline4_height = 117,
  reg_png_scline5_height = 118,
  reg_png_scline6_height = 119,
  reg_png_mincode_valid = 120,
  reg_png2_mincode_valid = 121,
  reg_gpd_only_decom_en = 122,
  reg_png_done = 123,
  reg_png_color_type = 124,
  reg_gpd_interlace = 125,
  reg_spare6 = 126,
  reg_png_compress_type = 127,
  reg_png_color_depth = 128,
  reg_miu_act_chk = 129,
  reg_png_trans_en = 130,
  reg_png_trans_b = 131,
  reg_png_state = 132,
  reg_ififo_cnt = 133,
  reg_hipri = 134,
  reg_spare7 = 135,
  reg_frun_cnt = 136,
  reg_png_burst_en = 137,
  reg_gif_mask = 138,
  reg_ififo_radr = 139,
  reg_gpd_time_out = 140,
  reg_gif_code_size_err = 141,
  reg_gif_err = 142,
  reg_gpd_pgend = 143,
  reg_miu64 = 144,
  reg_gpd2mi_adr = 145,
  reg_wait_last_done = 146,
  reg_miu_wait_cyc = 147,
  reg_fixed_pri = 148,
  reg_last_done_md = 149,
  reg_gpd_read_data = 150,
  reg_io_read_gpd = 151,
  reg_cbuf_bas = 152,
  reg_zbuf_bas = 153,
  reg_bist_fail_lz_psram = 154,
  reg_bist_fail_bst_psram = 155,
  reg_bist_fail_lit_psram = 156,
  reg_bist_fail_flt_psram = 157,
  reg_bist_fail_lmem = 158,
  reg_bist_fail_cmem = 159,
  reg_bist_fail_omem = 160,
  reg_bist_fail_imem = 161,
  reg_bist_fail_dc0_cmem = 162,
  reg_bist_fail_dc1_cmem = 163,
  reg_bist_fail_stk_psram = 164,
  reg_bist_fail_dma1 = 165,
  reg_bist_fail_dma0 = 166,
  reg_bist_fail_cmd = 167,
  reg_bist_fail_data = 168,
  reg_bist_fail_cc_cmem = 169,
  reg_bist_fail_cc_dmem = 170,
  reg_bist_fail_cc_rdmem = 171,
  reg_bist_fail_cc_wdmem = 172,
  reg_bist_fail_zc_cmem = 173,
  reg_bist_fail_zc_dmem = 174,
  reg_bist_fail_zc_rdmem = 175,
  reg_bist_fail_zc_wdmem = 176,
  reg_int_mask = 177,
  reg_int_rst = 178,
  reg_debug_mux = 179,
  reg_dram_imi = 180,
  reg_gpd_istr_8b = 181,
  reg_gif_act_clr = 182,
  reg_int_status = 183,
  reg_int_sw_force = 184,
  reg_cache_hit_cmp = 185,
  reg_scale_en = 186,
  reg_scale_md = 187,
  reg_lb_addr = 188,
  reg_ub_addr = 189,
  reg_gpd_read_bits = 190,
  reg_gpd_reserved1 = 191,
  reg_gpd_cmem_wd = 192,
  reg_png_ltbl_wd = 193,
  reg_png_dtbl_wd = 194,
  reg_debug2_mux = 195,
  reg_gpd_debug = 196,
  reg_gpd_debug2 = 197,
  GPD_REG_FIELD_COUNT = 198
} GPD_RegField;

/* Field tables: name (24 bytes, blank padded), register holding the lowest
 * bit, highest and lowest bit inside the 32-bit value of the register pair. */
extern const char gpd_reg_name[GPD_REG_FIELD_COUNT][24];
extern const uint16_t gpd_reg_addr[GPD_REG_FIELD_COUNT];
extern const uint8_t gpd_reg_msb[GPD_REG_FIELD_COUNT];
extern const uint8_t gpd_reg_lsb[GPD_REG_FIELD_COUNT];

extern uint32_t GPD_REG_BASE;
extern uint32_t READBITBASE;
extern uint32_t u32ZbufVA;
extern uint32_t u32CbufVA;

uint32_t GPD_GET_U32REG(uint32_t field);
uint32_t GPD_GET_U32REG_dbg(uint32_t field);
uint32_t GPD_SET_U32REG(uint32_t field, uint32_t value);
uint32_t GPD_FieldMask(uint32_t field);
/* 1 when value can be programmed into the field without losing bits. */
uint32_t GPD_FieldFits(uint32_t field, uint64_t value);

/* Read-bits port. read_bits and show_bits take 1 to 16 bits; when the
 * block's input FIFO stays empty past the wait bound they return 0 and
 * count the failure in gpd_port_errors. After one such failure every read
 * fails at once until the next reset (drv_gpd_Init). A colour table loaded
 * from the port stops at the first failed read. */
uint32_t read_bits(uint32_t n);
uint32_t show_bits(uint32_t n);
extern uint32_t gpd_port_errors;
/* Polls of the empty FIFO flag before a port read gives up (10 us apart):
 * the block refills its FIFO from memory within microseconds, so 1 ms only
 * passes when the stream has no more data. */
#define GPD_PORT_WAIT_POLLS 100u

uint32_t hal_gpd_get_clkbase(void);
uint32_t hal_gpd_get_clkoffset(void);
uint32_t drv_gpd_get_clkbase(void);
uint32_t drv_gpd_get_clkoffset(void);
uint32_t is_stb(void);

void drv_gpd_Init(void);
void drv_gpd_gif_en(void);
void drv_gpd_png_en(void);
void drv_eng_always_active(uint32_t v);
void drv_gpd_eco_enable(uint32_t v);
void drv_gpd_set_zbuf_bas(uint32_t v);
void drv_gpd_set_cbuf_bas(uint32_t v);
void drv_gpd_set_ocolor(uint32_t c);
void drv_gpd_set_default_alpha(uint32_t a);
void drv_gpd_set_sca_dfa(uint32_t s, uint32_t a);
void drv_gpd_set_bstart_end(uint32_t start, uint32_t end);
void drv_gpd_set_pitch(uint32_t p);
void drv_gpd_set_iwidth_height(uint32_t w, uint32_t h);
void set_nop_cmd(uint32_t n);
void drv_gpd_set_gif_swidth_sheight(uint32_t w, uint32_t h);
void drv_gpd_set_istart(uint32_t a);
void drv_gpd_set_ROI(uint32_t enable, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void drv_gpd_set_interlace(uint32_t v);
void drv_gpd_set_gif_local_map_size(uint32_t n);
void drv_gpd_write_cmap(uint32_t count, const uint8_t *colours, int32_t trans);
void drv_gpd_set_gif_go(void);
uint32_t drv_gpd_gif_done(void);
void drv_gpd_set_trans(uint32_t r, uint32_t g, uint32_t b, uint32_t enable);
void drv_gpd_set_palette(const uint8_t *colours, uint32_t count, const uint8_t *alphas, uint32_t alpha_count);
void drv_gpd_set_pgend(uint32_t v);
void drv_gpd_set_hipri(uint32_t v);
void drv_gpd_set_frun_cnt(uint32_t v);
void drv_gpd_set_iccp_dtsize(uint32_t a, uint32_t b);
void drv_gpd_set_type(uint32_t colour_type, uint32_t interlace, uint32_t depth_code);
void drv_gpd_set_ltsize(uint32_t v);
void drv_gpd_set_scline_width_progressive(uint32_t w, uint32_t bpp);
void drv_gpd_set_scline_height_progressive(uint32_t h);
void drv_gpd_set_scline_width_interlace(uint32_t w, uint32_t bpp);
void drv_gpd_set_scline_height_interlace(uint32_t h);
/* 1 when the output pitch (units of 8 bytes), the image size w x h and the
 * region at x, y of rw x rh all fit their fields. */
uint32_t drv_gpd_frame_fits(uint64_t pitch, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t rw, uint32_t rh);
/* 1 when the scan-line widths and counts of a w x h image of bpp bits a
 * pixel (its Adam7 passes when interlaced) fit their fields; a pass without
 * pixels is not run, so not checked. */
uint32_t drv_gpd_scline_fits(uint32_t w, uint32_t h, uint32_t bpp, uint32_t interlace);
void drv_gpd_set_png_go(void);
void drv_gpd_set_blk_go(void);
void drv_gpd_set_png_done(uint32_t v);
void drv_gpd_set_cmp_type(uint32_t t);
void drv_gpd_set_lbase(const uint16_t *t);
void drv_gpd_set_dbase(const uint16_t *t);
void drv_gpd_set_lmincode(const uint16_t *t);
void drv_gpd_set_dmincode(const uint16_t *t);
void drv_gpd_set_lmincode_valid(uint32_t m);
void drv_gpd_set_dmincode_valid(uint32_t m);
void drv_gpd_set_fixed_ldata(void);
void drv_gpd_set_dynamic_ldata(uint32_t n, const uint16_t *symbols);
void drv_gpd_set_dynamic_ddata(uint32_t n, const uint16_t *symbols);
int32_t drv_gpd_check_engine(void);
uint32_t drv_gpd_ofifo_done(uint32_t ignored);
uint32_t drv_gpd_png_state(void);
uint32_t drv_gpd_dbg_dump(void);
uint32_t drv_gpd_bitpos(void);
uint32_t drv_gpd_ififo_radr(void);
uint32_t drv_gpd_ififo_empty(void);
uint32_t drv_gpd_ififo_full(void);
uint32_t drv_gpd_bsadr_full(void);
uint32_t drv_gpd_png_blk_done(void);
uint32_t drv_gpd_png_eob(void);
uint32_t drv_reg_iofifo_state(void);
void drv_gpd_set_scaling(uint32_t enable, uint32_t mode);
uint32_t drv_gpd_get_scaling_mode(void);
void drv_gpd_set_access_region(uint32_t low, uint32_t high);

#ifdef __cplusplus
}
#endif

#endif
