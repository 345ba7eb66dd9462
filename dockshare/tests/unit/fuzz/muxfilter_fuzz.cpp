// Fuzz target: arbitrary bytes as the configuration descriptor set a camera
// answers, handed to the UVC configuration filter as the configuration read
// leaves them (a buffer of MUXFILTER_MAX_CFG_SIZE bytes, zeros after the
// answer). The filter must stay inside its input and its output of just
// that size (AddressSanitizer), and what it does not refuse must be well
// formed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "muxfilter.h"
#include "muxfilter_check.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The filter traces every descriptor on standard output.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MUXFILTER_MAX_CFG_SIZE) return 0;
  std::unique_ptr<uint8_t[]> in(new uint8_t[MUXFILTER_MAX_CFG_SIZE]());
  std::unique_ptr<uint8_t[]> out(new uint8_t[MUXFILTER_MAX_CFG_SIZE]);
  if (size) std::memcpy(in.get(), data, size);
  const int n = muxfilter_parse_config(in.get(), out.get());
  if (n != -1 && !muxfilter_well_formed(out.get(), n)) __builtin_trap();
  return 0;
}
