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

#include "fuzz_harness.h"
#include "gpd_api.h"

namespace {
constexpr int kMaxFrames = 64;
}  // namespace

using fuzzharness::kOutSize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  uint8_t ctl = data[0];
  data++;
  size--;

  const fuzzharness::Run run = fuzzharness::Begin("GIF", 3, data, size);
  KApi_GPD_SetGIFMode(ctl & 0x10 ? 1 : 0);
  GPD_PicInfo pic{};
  if (KApi_GPD_InputSource(&pic, run.in_pa, run.in_size) == 0) {
    uint32_t fmt = ctl & 3u;
    int32_t rc;
    if (ctl & 0x80) {
      GPD_Roi roi{pic.width / 3, pic.height / 4, pic.width / 2 + 1, pic.height / 2 + 1};
      rc = KApi_GPD_OutputDecodeROI(run.out_pa, fmt, kOutSize, &roi);
    } else {
      rc = KApi_GPD_OutputDecode(run.out_pa, fmt, kOutSize);
    }
    for (int k = 0; rc == GPD_STATUS_FRAME && k < kMaxFrames; k++)
      rc = KApi_GPD_OutputDecodeMGIF(run.out_pa, fmt, kOutSize);
  }
  KApi_GPD_SetGIFMode(0);
  fuzzharness::End(run);
  return 0;
}
