/* The chip OS layer as the decoder uses it (bound from the host process),
 * the thin wrappers over it, the interrupt path and the CRC services. */
#ifndef GPD_OS_H
#define GPD_OS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPD_MMIO_MODULE 0x139u
#define GPD_IRQ 155

/* OS layer, provided by the host process. */
int KDrv_MMIO_GetBASE(uint32_t *base, uint32_t *size, uint32_t module);
uint32_t KvOS_PA2KSEG0(uint32_t pa);
uint32_t KvOS_PA2KSEG1(uint32_t pa);
void KvOS_Dcache_Flush(uint32_t va, uint32_t size);
void KvOS_FlushMemory(void);
void KvOS_DelayTaskUs(uint32_t us);
int KvOS_AttachInterrupt(int irq, void (*handler)(int));
int KvOS_DetachInterrupt(int irq);
int KvOS_EnableInterrupt(int irq);
int KvOS_DisableInterrupt(int irq);
int KvOS_CreateMutex(int attribute, const char *name, int flag);
int KvOS_ObtainMutex(int id, uint32_t wait_ms);
int KvOS_ReleaseMutex(int id);
int KvOS_DeleteMutex(int id);
#ifdef GPD_HOST_BUILD
/* Register window access, offered to drivers built for the host. */
uint32_t KvOS_ReadReg32(uint32_t addr);
void KvOS_WriteReg32(uint32_t addr, uint32_t value);
uint16_t KvOS_ReadReg16(uint32_t addr);
#endif

/* Wrappers. */
int OSAL_GPD_MutexCreate(const char *name);
int OSAL_GPD_MutexObtain(int id, uint32_t wait_ms);
int OSAL_GPD_MutexRelease(int id);
int OSAL_GPD_MutexDelete(int id);
int OSAL_GPD_ISR_Enable(void);
int OSAL_GPD_ISR_Disable(void);
int OSAL_GPD_ISR_Attach(void (*handler)(int));
int OSAL_GPD_ISR_Detach(void);
void _OSAL_GPD_ISRProxy(int irq);
extern void (*_pfnGPDIsrCb)(int);

/* Driver interrupt calls. */
int KDrv_GPD_EnableISR(void (*callback)(void));
int KDrv_GPD_DisableISR(void);
void _GPD_ISRHandler(int irq);

/* CRC-32 and the memory dump. */
void _GPD_CalcCRC(const uint8_t *buffer, uint32_t length);
void _GPD_CalcImageCRC(const uint8_t *buffer, uint32_t length, uint32_t width, uint32_t format);
void _GPD_PrintMem(uint32_t va, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
