// Fuzz target: arbitrary bytes after "GIF" go through KApi_GPD_InputSource
// and KApi_GPD_OutputDecode(ROI), then, frame by frame, through
// KApi_GPD_OutputDecodeMGIF while frames follow, with the decoder block
// model. The first input byte picks the output format, whole picture or
// region, and the frame-by-frame mode; the block must never write outside
// the output buffer and picdec must never read outside the input
// (AddressSanitizer, guard pages). Every call is bounded: the run's
// per-input time limit is low enough to report a call that waits on data
// that is not there.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gpd_api.h"
#include "gpdmodel.h"
#include "kvos.h"

namespace {
constexpr uint32_t kOutSize = 64 * 1024;
constexpr uint32_t kGuard = 64;
constexpr int kMaxFrames = 64;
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
  uint32_t work_pa = 0;
  if (!kvos_alloc(0x100000, 0, &work_pa)) __builtin_trap();
  KApi_GPD_Init(work_pa);

  uint32_t in_pa = 0;
  uint8_t *in = static_cast<uint8_t *>(kvos_alloc(uint32_t(size + 3), 0, &in_pa));
  if (!in) __builtin_trap();
  std::memcpy(in, "GIF", 3);
  if (size) std::memcpy(in + 3, data, size);

  uint32_t out_pa = 0;
  uint8_t *out = static_cast<uint8_t *>(kvos_alloc(kOutSize + 2 * kGuard, 0, &out_pa));
  if (!out) __builtin_trap();
  std::memset(out, 0xA5, kOutSize + 2 * kGuard);
  m.set_output_window(out_pa + kGuard, kOutSize);

  KApi_GPD_SetGIFMode(ctl & 0x10 ? 1 : 0);
  GPD_PicInfo pic{};
  if (KApi_GPD_InputSource(&pic, in_pa, uint32_t(size + 3)) == 0) {
    uint32_t fmt = ctl & 3u;
    int32_t rc;
    if (ctl & 0x80) {
      GPD_Roi roi{pic.width / 3, pic.height / 4, pic.width / 2 + 1, pic.height / 2 + 1};
      rc = KApi_GPD_OutputDecodeROI(out_pa + kGuard, fmt, kOutSize, &roi);
    } else {
      rc = KApi_GPD_OutputDecode(out_pa + kGuard, fmt, kOutSize);
    }
    for (int k = 0; rc == GPD_STATUS_FRAME && k < kMaxFrames; k++)
      rc = KApi_GPD_OutputDecodeMGIF(out_pa + kGuard, fmt, kOutSize);
  }
  KApi_GPD_SetGIFMode(0);
  for (uint32_t i = 0; i < kGuard; i++)
    if (out[i] != 0xA5 || out[kGuard + kOutSize + i] != 0xA5) __builtin_trap();
  for (const std::string &v : m.violations())
    if (v.find("outside") != std::string::npos) __builtin_trap();
  m.uninstall();
  return 0;
}
