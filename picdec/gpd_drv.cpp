// Driver layer: the driver's copy of the address record, buffer binding,
// dispatch of a decode to the GIF or PNG path, and chip-level calls.
#include <stdio.h>

#include "gpd_drv.h"
#include "gpd_gif.h"
#include "gpd_os.h"
#include "gpd_reg.h"

extern "C" {

// Passed by address to both the GIF and the PNG path, so both see exactly what the last
// kdrv_gpd_setbuf stored.
GPD_AddrInfo g_gpd_addr;
// Refilled once per kdrv_gpd_decode call, ahead of the PNG loop, so all attempts of one call share
// a single budget.
uint32_t gpd_starved_polls_left = GPD_CALL_STARVED_POLLS;

// Without the library's PNG files every PNG attempt fails.
__attribute__((weak)) int32_t gpd_png_attempt(GPD_AddrInfo *, uint32_t, uint32_t, GPD_Roi *, uint32_t *,
                                              uint32_t *, uint8_t *, uint8_t *) {
  return -1;
}

void kdrv_gpd_setbuf(const GPD_AddrInfo *addr) {
  GPD_REG_BASE = addr->u32RegBase;
  READBITBASE = addr->u32ReadBitBase;
  g_gpd_addr = *addr;
}

// The register base must be bound first, because the two buffer setters program the block. They
// take 8-byte units: an offset of 0x80000 bytes counts as 0x10000.
int32_t kdrv_gpd_init(const GPD_AddrInfo *addr) {
  kdrv_gpd_setbuf(addr);
  drv_gpd_set_zbuf_bas(addr->u32ZbufPA / 8u);
  drv_gpd_set_cbuf_bas(addr->u32CbufPA / 8u);
  return 0;
}

// Keeps the record's status and the return value equal; the other fields keep what they held.
static int32_t fail(GPD_PicInfo *info) {
  info->status = GPD_STATUS_FAIL;
  return GPD_STATUS_FAIL;
}

int32_t kdrv_gpd_decode(GPD_PicInfo *info, uint32_t format, uint32_t mode, GPD_Roi *roi) {
  if (!info) return GPD_STATUS_FAIL;
  gpd_starved_polls_left = GPD_CALL_STARVED_POLLS;
  // A continued GIF skips the signature check, since its stream is already open and partly
  // consumed.
  bool gif = mode == GPD_MODE_NEXT_FRAME;
  if (!gif) {
    // A new input ends the old animation here, because a PNG or a rejected input never reaches
    // DGifProcess, which would otherwise clear the flag.
    if (mode == GPD_MODE_HEADER) gpd_gif_forget();
    // The signature needs the first four bytes of the input.
    const uint8_t *in = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(g_gpd_addr.u32InputVA));
    if (!in || g_gpd_addr.u32InputSize < 4) return fail(info);
    if (in[0] == 'G' && in[1] == 'I' && in[2] == 'F') gif = true;
    else if (!(in[0] == 0x89 && in[1] == 'P' && in[2] == 'N' && in[3] == 'G')) return fail(info);
  }
  if (gif) {
    GPD_GifFileRec *f = DGifProcess(&g_gpd_addr, format, mode, roi);
    if (!f) return fail(info);
    info->status = f->Status;
    info->width = f->SWidth;
    info->height = f->SHeight;
    // Without a global colour table bpp keeps its earlier value.
    if (f->SColorMap) info->bpp = static_cast<uint8_t>(f->SColorMap->BitsPerPixel);
    info->interlace = static_cast<uint8_t>(f->IInterlace);
    // Set only if an application extension was parsed so far; a header call stops at the first
    // image descriptor, so later ones do not count.
    info->animated = static_cast<uint8_t>(f->AppExtSeen);
    return info->status;
  }
  // PNG.
  for (int attempt = 0; attempt < GPD_PNG_ATTEMPTS; attempt++) {
    // Results go to locals first, so a failed attempt leaves the caller's record untouched.
    uint32_t w = 0, h = 0;
    uint8_t bpp = 0, interlace = 0;
    if (gpd_png_attempt(&g_gpd_addr, format, mode, roi, &w, &h, &bpp, &interlace) == 0) {
      info->status = GPD_STATUS_DONE;
      info->width = w;
      info->height = h;
      info->bpp = bpp;
      info->interlace = interlace;
      info->animated = 0;
      return GPD_STATUS_DONE;
    }
  }
  return fail(info);
}

void kdrv_gpd_scaling_init(uint32_t enable, uint32_t mode) { drv_gpd_set_scaling(enable, mode); }

// The boundary is inclusive below: 0x5FFFFFFF gives 0 and 0x60000000 gives 1.
uint32_t KDrv_GPD_MIU_Select(uint32_t pa) { return pa > 0x5FFFFFFFu ? 1u : 0u; }

void KDrv_GPD_SetISRMask(void) {
  puts("1......");
  GPD_SET_U32REG(reg_int_mask, 28);
  puts("2......");
}

void KDrv_GPD_PrintGPDBuf(void) {
  puts("Dump Z buffer=============================start");
  _GPD_PrintMem(u32ZbufVA, 2048);
  puts("Dump Z buffer=============================end");
  puts("Dump C buffer=============================start");
  _GPD_PrintMem(u32CbufVA, 0x8000);
  puts("Dump C buffer=============================end");
}

}  // extern "C"
