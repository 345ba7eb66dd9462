// Register accessor layer. The set's build touches the window directly; the
// host build asks the host process's OS layer, which routes the access to
// whatever stands in for the decoder block.
#include "gpd_regio.h"

#include <stdint.h>

#include "gpd_os.h"

extern "C" {

#ifdef GPD_HOST_BUILD
uint32_t GPD_RegRead32(uint32_t addr) { return KvOS_ReadReg32(addr); }
void GPD_RegWrite32(uint32_t addr, uint32_t value) { KvOS_WriteReg32(addr, value); }
uint16_t GPD_PortRead16(uint32_t addr) { return KvOS_ReadReg16(addr); }
#else
uint32_t GPD_RegRead32(uint32_t addr) { return *reinterpret_cast<volatile uint32_t *>(uintptr_t(addr)); }
void GPD_RegWrite32(uint32_t addr, uint32_t value) { *reinterpret_cast<volatile uint32_t *>(uintptr_t(addr)) = value; }
uint16_t GPD_PortRead16(uint32_t addr) { return *reinterpret_cast<volatile uint16_t *>(uintptr_t(addr)); }
#endif

}  // extern "C"
