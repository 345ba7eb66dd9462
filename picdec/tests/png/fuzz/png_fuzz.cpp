// Fuzz target: arbitrary bytes after a PNG signature go through
// KApi_GPD_InputSource and KApi_GPD_OutputDecode(ROI) with the decoder block
// model. The first input byte picks the output format, the mode and the
// scaling; the block must never write outside the output buffer and picdec
// must never read outside the input (AddressSanitizer, guard pages).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gpd_api.h"
#include "gpd_png.h"
#include "gpdmodel.h"
#include "kvos.h"

namespace {
constexpr uint32_t kOutSize = 64 * 1024;
constexpr uint32_t kGuard = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  uint8_t ctl = data[0];
  data++;
  size--;

  kvos_free_all();
  kvos_reset();
  gpdmodel::Block &m = gpdmodel::Block::instance();
  m.power_on();
  m.install();
  gpd_png_wait_polls = 100;
  uint32_t work_pa = 0;
  if (!kvos_alloc(0x100000, 0, &work_pa)) __builtin_trap();
  KApi_GPD_Init(work_pa);

  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint32_t in_pa = 0;
  uint8_t *in = static_cast<uint8_t *>(kvos_alloc(uint32_t(size + 8), 0, &in_pa));
  if (!in) __builtin_trap();
  std::memcpy(in, kSig, 8);
  if (size) std::memcpy(in + 8, data, size);

  uint32_t out_pa = 0;
  uint8_t *out = static_cast<uint8_t *>(kvos_alloc(kOutSize + 2 * kGuard, 0, &out_pa));
  if (!out) __builtin_trap();
  std::memset(out, 0xA5, kOutSize + 2 * kGuard);
  m.set_output_window(out_pa + kGuard, kOutSize);

  if (ctl & 0x40) KApi_GPD_ScalingEnable((ctl >> 4) & 3u);
  GPD_PicInfo pic{};
  if (KApi_GPD_InputSource(&pic, in_pa, uint32_t(size + 8)) == 0) {
    uint32_t fmt = (ctl & 7u) % 6;
    if (ctl & 0x80) {
      GPD_Roi roi{pic.width / 3, pic.height / 4, pic.width / 2 + 1, pic.height / 2 + 1};
      KApi_GPD_OutputDecodeROI(out_pa + kGuard, fmt, kOutSize, &roi);
    } else {
      KApi_GPD_OutputDecode(out_pa + kGuard, fmt, kOutSize);
    }
  }
  KApi_GPD_ScalingDisable();
  for (uint32_t i = 0; i < kGuard; i++)
    if (out[i] != 0xA5 || out[kGuard + kOutSize + i] != 0xA5) __builtin_trap();
  for (const std::string &v : m.violations())
    if (v.find("outside") != std::string::npos) __builtin_trap();
  m.uninstall();
  return 0;
}
