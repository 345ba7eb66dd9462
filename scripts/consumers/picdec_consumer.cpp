// A firmware program using libpicdec.so as the set's image installs it,
// built against the staged tree through pkg-config. As every host of the
// library it provides the chip's OS layer, here with an interrupt line it
// raises itself: the library's interrupt path reaches the callback through
// it. It also quantises a small picture with the library's giflib quantiser.
#include <stdint.h>
#include <stdio.h>

#include "gpd_api.h"
#include "gpd_giflib.h"
#include "gpd_os.h"

struct GifColorType {
  uint8_t Red, Green, Blue;
};

namespace {

int failures = 0;

void check(bool ok, const char *what) {
  if (ok) return;
  fprintf(stderr, "picdec consumer: %s\n", what);
  failures++;
}

// The one interrupt line of this host.
int irq_line = -1;
void (*irq_handler)(int) = nullptr;
bool irq_enabled = false;
int callbacks = 0;

void on_decoder_interrupt() { callbacks++; }

}  // namespace

// The chip's OS layer as the library binds it from its host.
extern "C" {
int KDrv_MMIO_GetBASE(uint32_t *, uint32_t *, uint32_t) { return 0; }
uint32_t KvOS_PA2KSEG0(uint32_t pa) { return pa; }
uint32_t KvOS_PA2KSEG1(uint32_t pa) { return pa; }
void KvOS_Dcache_Flush(uint32_t, uint32_t) {}
void KvOS_FlushMemory(void) {}
void KvOS_DelayTaskUs(uint32_t) {}
int KvOS_AttachInterrupt(int irq, void (*handler)(int)) {
  irq_line = irq;
  irq_handler = handler;
  return 1;
}
int KvOS_DetachInterrupt(int irq) {
  if (irq != irq_line) return 0;
  irq_handler = nullptr;
  return 1;
}
int KvOS_EnableInterrupt(int irq) {
  irq_enabled = irq == irq_line;
  return irq_enabled ? 1 : 0;
}
int KvOS_DisableInterrupt(int irq) {
  if (irq != irq_line) return 0;
  irq_enabled = false;
  return 1;
}
int KvOS_CreateMutex(int, const char *, int) { return 1; }
int KvOS_ObtainMutex(int, uint32_t) { return 1; }
int KvOS_ReleaseMutex(int) { return 1; }
int KvOS_DeleteMutex(int) { return 1; }
}

int main() {
  check(KApi_GPD_ScalingEnable(0) == GPD_STATUS_FAIL, "scaling is not refused before the library is initialised");

  check(KApi_GPD_EnableISR(on_decoder_interrupt) == 1, "the interrupt is not enabled");
  check(irq_line == GPD_IRQ && irq_enabled && irq_handler != nullptr, "the interrupt is not attached to line 155");
  if (irq_handler) irq_handler(GPD_IRQ);
  check(callbacks == 1, "the raised interrupt does not reach the callback");
  check(KApi_GPD_DisableISR() == 1 && irq_handler == nullptr, "the interrupt is not detached");

  // Four colours, each a multiple of 8, come back exactly.
  const GifColorType colours[4] = {{0, 0, 0}, {248, 0, 0}, {0, 248, 0}, {8, 16, 240}};
  uint8_t red[16], green[16], blue[16], out[16];
  for (int i = 0; i < 16; i++) {
    red[i] = colours[i % 4].Red;
    green[i] = colours[i % 4].Green;
    blue[i] = colours[i % 4].Blue;
  }
  GifColorType table[256];
  int count = 256;
  check(QuantizeBuffer(4, 4, &count, red, green, blue, out, table) == 1, "QuantizeBuffer fails");
  for (int i = 0; i < 16 && count <= 256; i++)
    check(table[out[i]].Red == red[i] && table[out[i]].Green == green[i] && table[out[i]].Blue == blue[i],
          "a quantised pixel has another colour");
  int lit = 0;
  for (int row = 0; row < GPD_GIF_FONT_HEIGHT; row++) lit += AsciiTable['A'][row] != 0;
  check(lit > 0, "the font has no 'A'");

  if (failures == 0) printf("picdec consumer: interrupt 155 reached the callback, 4 colours quantised\n");
  return failures == 0 ? 0 : 1;
}
