// Fuzz target: arbitrary bytes after a PNG signature go through
// KApi_GPD_InputSource and KApi_GPD_OutputDecode(ROI) with the decoder block
// model. The first input byte picks the output format, the mode and the
// scaling; the block must never write outside the output buffer and picdec
// must never read outside the input (AddressSanitizer, guard pages).
#include <cstddef>
#include <cstdint>

#include "fuzz_harness.h"
#include "gpd_api.h"
#include "gpd_png.h"

using fuzzharness::kOutSize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  uint8_t ctl = data[0];
  data++;
  size--;

  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  gpd_png_wait_polls = 100;
  const fuzzharness::Run run = fuzzharness::Begin(kSig, 8, data, size);
  if (ctl & 0x40) KApi_GPD_ScalingEnable((ctl >> 4) & 3u);
  GPD_PicInfo pic{};
  if (KApi_GPD_InputSource(&pic, run.in_pa, run.in_size) == 0) {
    uint32_t fmt = (ctl & 7u) % 6;
    if (ctl & 0x80) {
      GPD_Roi roi{pic.width / 3, pic.height / 4, pic.width / 2 + 1, pic.height / 2 + 1};
      KApi_GPD_OutputDecodeROI(run.out_pa, fmt, kOutSize, &roi);
    } else {
      KApi_GPD_OutputDecode(run.out_pa, fmt, kOutSize);
    }
  }
  KApi_GPD_ScalingDisable();
  fuzzharness::End(run);
  return 0;
}
