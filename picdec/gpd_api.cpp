// Public interface: initialisation, picture input, decode calls, controls
// and the interrupt calls.
#include <stdio.h>

#include "gpd_api.h"
#include "gpd_drv.h"
#include "gpd_gif.h"
#include "gpd_os.h"
#include "gpd_reg.h"
#include "gpd_regio.h"

// Version record in a section that is not loaded; no terminating zero.
__asm__(
    ".pushsection .kmodule_version,\"\"\n"
    ".ascii \"LIBCODE:GPD_\\r\\nLIBVER:01\\r\\nBUILDNUM:06\\r\\n$Change: 490114 $\\r\\n\"\n"
    ".popsection\n");

extern "C" {

// The API layer's own copy of the buffer addresses. A change here reaches the decoder only once
// kdrv_gpd_setbuf has copied the whole record, so every update below is followed by that call.
GPD_AddrInfo GpdAddrInfo;
uint32_t RIU_REG_BASE;
uint32_t MIUAllocation;
// Caller's record from the last accepted KApi_GPD_InputSource. Only the pointer is kept, and later
// output calls write results through it, so the record must outlive them.
GPD_PicInfo *Pparam;
// Consulted only when an address is converted; changing it leaves the addresses already stored in
// GpdAddrInfo as they were.
uint32_t g_gpd_cacheable = 1;
uint32_t g_gpd_set_access_region;
uint32_t g_gpd_clock;

// Offsets inside the register window.
static const uint32_t kRegBankOffset = 0x27C00;
static const uint32_t kReadPortOffset = 0x27E00;
static const uint32_t kMiuWordOffset = 0x25E8;
static const uint32_t kMiuBit = 0x40;
static const uint32_t kZbufOffset = 0x80000;

// Set once KApi_GPD_Init has bound the register bank.
static uint8_t s_inited;

static uint32_t cpu_addr(uint32_t pa, bool cached) { return cached ? KvOS_PA2KSEG0(pa) : KvOS_PA2KSEG1(pa); }

// Must run before the input, output and scaling calls, which fail while s_inited is 0. The
// returned pointer is the live shared record, not a copy.
GPD_AddrInfo *KApi_GPD_Init(uint32_t work_pa) {
  uint32_t base = 0, size = 0;
  KDrv_MMIO_GetBASE(&base, &size, GPD_MMIO_MODULE);
  RIU_REG_BASE = base;
  uint32_t clock = base + drv_gpd_get_clkbase() + drv_gpd_get_clkoffset();
  // With an access region set, the clock word is not written here; only its address is kept.
  if (g_gpd_set_access_region == 1) g_gpd_clock = clock;
  else GPD_RegWrite32(clock, 0);

  // The MIU is chosen once, from the work address, and later input and output addresses must
  // select the same one. The read-modify-write keeps the other bits of the word.
  MIUAllocation = KDrv_GPD_MIU_Select(work_pa);
  uint32_t miu = GPD_RegRead32(base + kMiuWordOffset);
  miu = MIUAllocation ? (miu | kMiuBit) : (miu & ~kMiuBit);
  GPD_RegWrite32(base + kMiuWordOffset, miu);

  GpdAddrInfo.u32RegBase = base + kRegBankOffset;
  GpdAddrInfo.u32ReadBitBase = base + kReadPortOffset;
  GpdAddrInfo.u32CbufPA = work_pa;
  GpdAddrInfo.u32ZbufPA = work_pa + kZbufOffset;
  GpdAddrInfo.u32CbufVA = cpu_addr(GpdAddrInfo.u32CbufPA, g_gpd_cacheable != 0);
  GpdAddrInfo.u32ZbufVA = cpu_addr(GpdAddrInfo.u32ZbufPA, g_gpd_cacheable != 0);
  kdrv_gpd_init(&GpdAddrInfo);
  s_inited = 1;
  return &GpdAddrInfo;
}

int32_t KApi_GPD_InputSource(GPD_PicInfo *info, uint32_t input_pa, uint32_t input_size) {
  if (!s_inited || !info) return GPD_STATUS_FAIL;
  if (KDrv_GPD_MIU_Select(input_pa) != MIUAllocation) return GPD_STATUS_FAIL;
  Pparam = info;
  GpdAddrInfo.u32InputPA = input_pa;
  GpdAddrInfo.u32InputVA = cpu_addr(input_pa, g_gpd_cacheable != 0);
  GpdAddrInfo.u32InputSize = input_size;
  kdrv_gpd_setbuf(&GpdAddrInfo);
  // Header mode writes no pixels for a GIF, but DGifProcess refuses an unknown format first, so a
  // valid one is passed.
  kdrv_gpd_decode(info, GPD_OUT_ARGB8888, GPD_MODE_HEADER, nullptr);
  return info->status;
}

static int32_t output(uint32_t output_pa, uint32_t format, uint32_t output_size, uint32_t mode, GPD_Roi *roi) {
  if (!s_inited || !Pparam) return GPD_STATUS_FAIL;
  if (KDrv_GPD_MIU_Select(output_pa) != MIUAllocation) return GPD_STATUS_FAIL;
  GpdAddrInfo.u32OutputPA = output_pa;
  // A next-frame call takes the KSEG0 address even when g_gpd_cacheable is 0.
  GpdAddrInfo.u32OutputVA = cpu_addr(output_pa, mode == GPD_MODE_NEXT_FRAME || g_gpd_cacheable != 0);
  GpdAddrInfo.u32OutputSize = output_size;
  kdrv_gpd_setbuf(&GpdAddrInfo);
  GPD_Roi zero = {0, 0, 0, 0};
  kdrv_gpd_decode(Pparam, format, mode, roi ? roi : &zero);
  return Pparam->status;
}

int32_t KApi_GPD_OutputDecode(uint32_t output_pa, uint32_t format, uint32_t output_size) {
  return output(output_pa, format, output_size, GPD_MODE_DECODE, nullptr);
}

int32_t KApi_GPD_OutputDecodeROI(uint32_t output_pa, uint32_t format, uint32_t output_size, GPD_Roi *roi) {
  if (!roi) return GPD_STATUS_FAIL;
  return output(output_pa, format, output_size, GPD_MODE_ROI, roi);
}

// Resumes a GIF whose last decode stopped with GPD_STATUS_FRAME; in any other state DGifProcess
// returns null and the call fails.
int32_t KApi_GPD_OutputDecodeMGIF(uint32_t output_pa, uint32_t format, uint32_t output_size) {
  return output(output_pa, format, output_size, GPD_MODE_NEXT_FRAME, nullptr);
}

int32_t KApi_GPD_GetDuration(void) { return DGifGetDuration(); }

int32_t KApi_GPD_SetGIFMode(int32_t mode) { return DGifSetMode(mode); }

int32_t KApi_GPD_ScalingEnable(uint32_t mode) {
  if (!s_inited) return GPD_STATUS_FAIL;
  kdrv_gpd_scaling_init(1, mode);
  return 0;
}

int32_t KApi_GPD_ScalingDisable(void) {
  if (!s_inited) return GPD_STATUS_FAIL;
  kdrv_gpd_scaling_init(0, 0);
  return 0;
}

// Returns 1 for a handled command and 0 for an unknown one. The meaning of param depends on cmd:
// the address of two bounds for the access region, a plain value for cacheability.
int32_t KApi_GPD_SetControl(uint32_t cmd, uintptr_t param) {
  if (cmd == GPD_CTRL_ACCESS_REGION) {
    const uint32_t *bounds = reinterpret_cast<const uint32_t *>(param);
    if (!bounds) return GPD_STATUS_FAIL;
    uint32_t base = 0, size = 0;
    KDrv_MMIO_GetBASE(&base, &size, GPD_MMIO_MODULE);
    // The register base is worked out again so that this command also works before KApi_GPD_Init;
    // it has to be bound before the region is set.
    GpdAddrInfo.u32RegBase = base + kRegBankOffset;
    // Keep the clock word's address whatever the order of the calls, so
    // that the PNG path never writes through an address it was not given.
    g_gpd_clock = base + drv_gpd_get_clkbase() + drv_gpd_get_clkoffset();
    kdrv_gpd_setbuf(&GpdAddrInfo);
    // Byte addresses become 8-byte units, so 0x1000 is passed as 0x200 and the low three bits are
    // dropped.
    drv_gpd_set_access_region(bounds[0] >> 3, bounds[1] >> 3);
    g_gpd_set_access_region = 1;
    return 1;
  }
  if (cmd == GPD_CTRL_CACHEABLE) {
    g_gpd_cacheable = (param == 1) ? 1u : 0u;
    return 1;
  }
  return 0;
}

int32_t KApi_GPD_GetControl(void) { return 0; }

int32_t KApi_GPD_EnableISR(void (*callback)(void)) {
  int r = KDrv_GPD_EnableISR(callback);
  if (r == 1) return 1;
  // The failure value is printf's character count, 30 for this message, so callers must compare
  // with 1 to detect success.
  return printf("%s : Fail!!!!\n", "KApi_GPD_EnableISR");
}

int32_t KApi_GPD_DisableISR(void) {
  int r = KDrv_GPD_DisableISR();
  if (r == 1) return 1;
  return printf("%s : Fail!!!!\n", "KApi_GPD_DisableISR");
}

void verGPD_ISR_CB(void) { puts("verGPD_ISR_CB()!!!!!!!!!"); }

}  // extern "C"
