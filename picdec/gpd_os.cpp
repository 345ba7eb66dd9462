// OS layer wrappers, the decoder interrupt path, CRC-32 and the memory dump.
#include <stdio.h>

#include "gpd_format.h"
#include "gpd_os.h"

extern "C" {

// Connects the decoder to the OS and offers checksum and dump helpers. An interrupt enters through
// _OSAL_GPD_ISRProxy, which calls the attached handler, which in turn calls the user's callback.
// KDrv_GPD_EnableISR and KDrv_GPD_DisableISR set this chain up and take it down, guarded by one
// flag. The CRC calls share a single running value, so two checksums must not run at once.
void (*_pfnGPDIsrCb)(int);

// Driver interrupt state.
static uint8_t s_isr_enabled;
static void (*s_user_cb)(void);

int OSAL_GPD_MutexCreate(const char *name) { return KvOS_CreateMutex(1, name, 1); }
int OSAL_GPD_MutexObtain(int id, uint32_t wait_ms) { return KvOS_ObtainMutex(id, wait_ms); }
int OSAL_GPD_MutexRelease(int id) { return KvOS_ReleaseMutex(id); }
int OSAL_GPD_MutexDelete(int id) { return KvOS_DeleteMutex(id); }

int OSAL_GPD_ISR_Enable(void) { return KvOS_EnableInterrupt(GPD_IRQ); }
int OSAL_GPD_ISR_Disable(void) { return KvOS_DisableInterrupt(GPD_IRQ); }

// The interrupt is enabled again after the handler returns, also when no handler is set.
void _OSAL_GPD_ISRProxy(int irq) {
  if (_pfnGPDIsrCb) _pfnGPDIsrCb(irq);
  KvOS_EnableInterrupt(GPD_IRQ);
}

int OSAL_GPD_ISR_Attach(void (*handler)(int)) {
  // Stored before attaching, so that the first interrupt already finds its handler.
  _pfnGPDIsrCb = handler;
  return KvOS_AttachInterrupt(GPD_IRQ, _OSAL_GPD_ISRProxy);
}

int OSAL_GPD_ISR_Detach(void) {
  _pfnGPDIsrCb = nullptr;
  return KvOS_DetachInterrupt(GPD_IRQ);
}

void _GPD_ISRHandler(int irq) {
  printf("_GPD_ISRHandler: IsrNum = %ld\n", static_cast<long>(irq));
  if (s_user_cb) s_user_cb();
}

// Returns 1 only when this call enabled the interrupt. If it is already enabled the result is 0
// and the earlier callback stays. A null callback is allowed.
int KDrv_GPD_EnableISR(void (*callback)(void)) {
  if (s_isr_enabled) {
    puts("GPD ISR has been enabled!!");
    return 0;
  }
  if (OSAL_GPD_ISR_Attach(_GPD_ISRHandler) != 1) {
    puts("KDrv_GPD_EnableISR Failed!!");
    return 0;
  }
  puts("Attach GPD ISR Success!!");
  if (OSAL_GPD_ISR_Enable() != 1) {
    puts("KDrv_GPD_EnableISR Failed!!");
    return 0;
  }
  puts("KDrv_GPD_EnableISR : Success!!");
  s_isr_enabled = 1;
  if (callback) s_user_cb = callback;
  return 1;
}

// If either step fails, the flag and callback stay set, so the call can be repeated.
int KDrv_GPD_DisableISR(void) {
  if (!s_isr_enabled) {
    puts("GPD ISR has been disabled!!");
    return 0;
  }
  if (OSAL_GPD_ISR_Disable() != 1) return 0;
  puts("Disable GPD ISR Success!!");
  if (OSAL_GPD_ISR_Detach() != 1) return 0;
  puts("KDrv_GPD_DisableISR : Success!!");
  s_isr_enabled = 0;
  s_user_cb = nullptr;
  return 1;
}

// Running CRC value of the public CRC calls.
static uint32_t gpd_crc_value;

// Each entry is the CRC-32 remainder of one byte, lowest bit first. Entry 128 shifts down to 1 in
// seven steps, and the eighth makes it 0xEDB88320.
static void build_table(uint32_t *table) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
}

// Continues from the shared value, so rows fed one by one give the same result as one joined
// buffer.
static void crc_update(const uint32_t *table, const uint8_t *p, uint32_t n) {
  uint32_t v = gpd_crc_value;
  for (uint32_t i = 0; i < n; i++) v = table[(v ^ p[i]) & 0xFF] ^ (v >> 8);
  gpd_crc_value = v;
}

void _GPD_CalcCRC(const uint8_t *buffer, uint32_t length) {
  if (!buffer || !length) return;
  uint32_t table[256];
  build_table(table);
  crc_update(table, buffer, length);
}

// An unknown format is taken as one byte a pixel.
static uint32_t crc_bpp(uint32_t format) {
  const GPD_OutFormat *of = gpd_out_format(format);
  return of ? of->bytes : 1;
}

void _GPD_CalcImageCRC(const uint8_t *buffer, uint32_t length, uint32_t width, uint32_t format) {
  if (!buffer || !length) return;
  uint64_t row = uint64_t(width) * crc_bpp(format);
  // A row that fills whole 8-byte units has no padding, so the buffer is summed in one go. A zero
  // width also goes this way, which keeps the division below from dividing by zero.
  if (row % 8 == 0) {
    _GPD_CalcCRC(buffer, length);
    return;
  }
  uint32_t table[256];
  build_table(table);
  // Padding bytes are left out of the sum. With 5 pixels of 2 bytes, row is 10 and pitch 16; a
  // length of 40 covers two rows, as the third would end at 42.
  uint64_t pitch = (row + 7) & ~uint64_t(7);
  uint64_t rows = length / row;
  // Only whole rows that lie inside the buffer are covered.
  for (uint64_t r = 0; r < rows && r * pitch + row <= length; r++)
    crc_update(table, buffer + r * pitch, static_cast<uint32_t>(row));
}

// Starts from all ones and inverts at the end, as CRC-32 requires. A null or empty buffer gives 0.
uint32_t KApi_GPD_Input_GetCRCResult(const uint8_t *buffer, uint32_t length) {
  gpd_crc_value = 0xFFFFFFFFu;
  _GPD_CalcCRC(buffer, length);
  return ~gpd_crc_value;
}

uint32_t KApi_GPD_GetCRCResult(const uint8_t *buffer, uint32_t length, uint32_t width, uint32_t format) {
  gpd_crc_value = 0xFFFFFFFFu;
  _GPD_CalcImageCRC(buffer, length, width, format);
  return ~gpd_crc_value;
}

void _GPD_PrintMem(uint32_t va, uint32_t size) {
  static const char sep[] = "===========================================================";
  puts(sep);
  printf("print memory addr=0x%lx, size=0x%lx\n", static_cast<unsigned long>(va), static_cast<unsigned long>(size));
  puts(sep);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(va));
  // Whole lines of 16 bytes are printed, so a size of 20 reads 32 bytes, and all of them must be
  // readable.
  for (uint32_t i = 0; i < (size + 15) / 16; i++, p += 16)
    printf("%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x \n", p[0], p[1], p[2],
           p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
  puts(sep);
}

}  // extern "C"
