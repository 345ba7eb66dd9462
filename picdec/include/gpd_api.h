/* Public interface of the picture decoder library. */
#ifndef GPD_API_H
#define GPD_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPD_STATUS_FAIL (-1)
#define GPD_STATUS_DONE 0
#define GPD_STATUS_FRAME 2

typedef struct {
  uint32_t reserved;
  uint32_t width;
  uint32_t height;
  uint8_t bpp;
  uint8_t interlace;
  int32_t status;
  uint8_t animated;
} GPD_PicInfo;

typedef struct {
  uint32_t hstart;
  uint32_t vstart;
  uint32_t width;
  uint32_t height;
} GPD_Roi;

typedef struct {
  uint32_t u32InputPA;
  uint32_t u32InputVA;
  uint32_t u32InputSize;
  uint32_t u32OutputPA;
  uint32_t u32OutputVA;
  uint32_t u32OutputSize;
  uint32_t u32ZbufPA;
  uint32_t u32ZbufVA;
  uint32_t u32CbufPA;
  uint32_t u32CbufVA;
  uint32_t u32RegBase;
  uint32_t u32ReadBitBase;
} GPD_AddrInfo;

/* Output formats. GIF pictures decode in the first four only. Decode calls
 * refuse a value outside the list with -1 (status -1);
 * KApi_GPD_GetCRCResult takes it as one byte a pixel. */
typedef enum {
  GPD_OUT_ARGB8888 = 0,
  GPD_OUT_YUYV = 1,
  GPD_OUT_RGB565 = 2,
  GPD_OUT_YVYU = 3,
  GPD_OUT_Y8 = 4,
  GPD_OUT_YA88 = 5
} GPD_OutColor;

typedef enum {
  GPD_MODE_DECODE = 0,
  GPD_MODE_HEADER = 1,
  GPD_MODE_ROI = 2,
  GPD_MODE_NEXT_FRAME = 3
} GPD_DecodeMode;

typedef enum {
  GPD_CTRL_ACCESS_REGION = 0,
  GPD_CTRL_CACHEABLE = 1
} GPD_CtrlCmd;

/* One picture at a time; the caller serialises every call.
 * - The work area given to KApi_GPD_Init is the block's for as long as the
 *   library is used.
 * - KApi_GPD_InputSource makes info and the input buffer the current picture
 *   until the next KApi_GPD_InputSource. Every decode call reads the input
 *   and writes info: keep both alive, and the input unchanged, until the
 *   picture's last decode call.
 * - A decode call writes the output buffer only while it runs. The frames of
 *   an animated GIF are composited into it: keep it and its contents from
 *   the first frame to the last KApi_GPD_OutputDecodeMGIF.
 * - A -1 before KApi_GPD_Init, without a picture or for a buffer on the other
 *   memory unit than the work area leaves info as it was. Any other -1 sets
 *   info's status to -1 and leaves its other fields as they were; the output
 *   buffer then holds no usable picture (nothing outside it is written), and
 *   the picture stays current, so a decode call may be tried again. */
GPD_AddrInfo *KApi_GPD_Init(uint32_t work_pa);
int32_t KApi_GPD_InputSource(GPD_PicInfo *info, uint32_t input_pa, uint32_t input_size);
/* Decode calls answer -1 (status -1) for a picture the block cannot hold:
 * an output row over 262136 bytes (65534 ARGB8888 pixels, after region and
 * scaling), a PNG scan line over 65536 bytes (RGB8 21845 pixels, RGBA8
 * 16384, RGBA16 8192, ...), and for a decode the block did not finish
 * (rows missing, data the block flagged). */
int32_t KApi_GPD_OutputDecode(uint32_t output_pa, uint32_t format, uint32_t output_size);
int32_t KApi_GPD_OutputDecodeROI(uint32_t output_pa, uint32_t format, uint32_t output_size, GPD_Roi *roi);
int32_t KApi_GPD_OutputDecodeMGIF(uint32_t output_pa, uint32_t format, uint32_t output_size);
int32_t KApi_GPD_GetDuration(void);
int32_t KApi_GPD_SetGIFMode(int32_t mode);
int32_t KApi_GPD_ScalingEnable(uint32_t mode);
int32_t KApi_GPD_ScalingDisable(void);
int32_t KApi_GPD_SetControl(uint32_t cmd, uintptr_t param);
int32_t KApi_GPD_GetControl(void);
int32_t KApi_GPD_EnableISR(void (*callback)(void));
int32_t KApi_GPD_DisableISR(void);
void verGPD_ISR_CB(void);
uint32_t KApi_GPD_GetCRCResult(const uint8_t *buffer, uint32_t length, uint32_t width, uint32_t format);
uint32_t KApi_GPD_Input_GetCRCResult(const uint8_t *buffer, uint32_t length);

/* Static state of the interface layer. */
extern GPD_AddrInfo GpdAddrInfo;
extern uint32_t RIU_REG_BASE;
extern uint32_t MIUAllocation;
extern GPD_PicInfo *Pparam;
extern uint32_t g_gpd_cacheable;
extern uint32_t g_gpd_set_access_region;
extern uint32_t g_gpd_clock;

#ifdef __cplusplus
}
#endif

#endif
