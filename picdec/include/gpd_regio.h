/* Register accessor layer: every access to the decoder's register window
 * goes through these three calls. On the set they are volatile loads and
 * stores; in the host build they call the host process's OS layer. */
#ifndef GPD_REGIO_H
#define GPD_REGIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t GPD_RegRead32(uint32_t addr);
void GPD_RegWrite32(uint32_t addr, uint32_t value);
uint16_t GPD_PortRead16(uint32_t addr);

#ifdef __cplusplus
}
#endif

#endif
