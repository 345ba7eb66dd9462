/* Stand-in for the chip's operating-system layer on a development host.
 *
 * The first block is the interface the set's OS layer offers to drivers
 * (plain C functions bound by name at load time). The second block is the
 * host side: memory arenas that play the part of physical memory, settable
 * results, interrupt delivery and the hook through which a hardware model
 * answers accesses to the register window. */
#ifndef KVOS_H
#define KVOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- OS layer as drivers see it ---- */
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

/* Register window access for drivers built for the host: 32-bit read and
 * write of a register slot, 16-bit read of a port word. */
uint32_t KvOS_ReadReg32(uint32_t addr);
void KvOS_WriteReg32(uint32_t addr, uint32_t value);
uint16_t KvOS_ReadReg16(uint32_t addr);

/* ---- host side ---- */

/* Module served by the register window. */
#define KVOS_MODULE_RIU 0x139u
/* Size of the register window. */
#define KVOS_WINDOW_SIZE 0x30000u

/* Physical base addresses of the two arenas. Arena 1 lies above
 * 0x5FFFFFFF (the second memory unit). */
#define KVOS_ARENA0_PA 0x10000000u
#define KVOS_ARENA1_PA 0x60000000u

/* Allocates size bytes in an arena (0 or 1), 64-byte aligned, ending as
 * close as alignment allows before an inaccessible guard page. Returns the
 * cached CPU pointer and stores the physical address; NULL when the arena
 * is full. */
void *kvos_alloc(uint32_t size, int arena, uint32_t *pa);
/* Releases every allocation of both arenas. */
void kvos_free_all(void);
/* Host pointer of a physical range inside one allocation, or NULL. With
 * avail non-NULL the range length may be 0 and *avail receives the bytes
 * from pa to the end of its allocation. */
void *kvos_pa_span(uint32_t pa, uint32_t len, uint32_t *avail);
/* CPU base of the register window. */
uint32_t kvos_window_base(void);

/* Results of the interrupt calls (default 1 each). */
enum kvos_call {
  KVOS_CALL_ATTACH,
  KVOS_CALL_DETACH,
  KVOS_CALL_ENABLE,
  KVOS_CALL_DISABLE,
  KVOS_CALL_COUNT
};
void kvos_set_result(enum kvos_call call, int result);
/* Number of times each interrupt call was made since the last reset. */
int kvos_call_count(enum kvos_call call);
/* Delivers an interrupt as the OS layer would: calls the attached handler
 * when the line is attached and unmasked. Returns 1 when delivered. */
int kvos_raise_interrupt(int irq);
int kvos_interrupt_enabled(int irq);

/* Counters of cache maintenance and delays. */
uint64_t kvos_flush_count(void);
uint64_t kvos_delay_total_us(void);

/* Restores results, counters and interrupt state (not the arenas). */
void kvos_reset(void);

/* A device model answers accesses inside [first, first + size) of the
 * register window. Accesses to other window addresses reach plain memory. */
struct kvos_mmio_ops {
  uint32_t first;
  uint32_t size;
  void *ctx;
  uint32_t (*read32)(void *ctx, uint32_t offset);
  void (*write32)(void *ctx, uint32_t offset, uint32_t value);
  uint16_t (*read16)(void *ctx, uint32_t offset);
};
/* Installs (or with NULL removes) the device model. */
void kvos_set_mmio(const struct kvos_mmio_ops *ops);

#ifdef __cplusplus
}
#endif

#endif
