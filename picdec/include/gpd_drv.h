/* Driver layer of the picture decoder. */
#ifndef GPD_DRV_H
#define GPD_DRV_H

#include <stdint.h>

#include "gpd_api.h"

#ifdef __cplusplus
extern "C" {
#endif

extern GPD_AddrInfo g_gpd_addr;

void kdrv_gpd_setbuf(const GPD_AddrInfo *addr);
int32_t kdrv_gpd_init(const GPD_AddrInfo *addr);
int32_t kdrv_gpd_decode(GPD_PicInfo *info, uint32_t format, uint32_t mode, GPD_Roi *roi);
void kdrv_gpd_scaling_init(uint32_t enable, uint32_t mode);
uint32_t KDrv_GPD_MIU_Select(uint32_t pa);
void KDrv_GPD_SetISRMask(void);
void KDrv_GPD_PrintGPDBuf(void);

/* PNG path entry used by the dispatch: one decode attempt. Returns 0 and
 * fills the picture fields on success, -1 on failure. The library's PNG
 * files provide it; without them every PNG fails. */
int32_t gpd_png_attempt(GPD_AddrInfo *addr, uint32_t format, uint32_t mode, GPD_Roi *roi, uint32_t *width,
                        uint32_t *height, uint8_t *bpp, uint8_t *interlace);

/* Attempts of a PNG decode before the driver gives up. */
#define GPD_PNG_ATTEMPTS 10
/* Polls (10 us apart) one decode call may spend, over all its attempts,
 * waiting on a block that has taken the whole input and still wants more:
 * a short picture ends within milliseconds whatever it declares. */
#define GPD_CALL_STARVED_POLLS 200u
extern uint32_t gpd_starved_polls_left;

#ifdef __cplusplus
}
#endif

#endif
