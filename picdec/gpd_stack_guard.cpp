// The stack protector's guard for the giflib members linked into the library.
// On ARM glibc keeps the guard in the dynamic loader; a guard of the library's
// own keeps libc its only dependency. Elsewhere the guard lives in the TCB.
#if defined(__arm__)
#include <stdint.h>
#include <string.h>
#include <sys/auxv.h>

extern "C" {
__attribute__((visibility("hidden"))) uintptr_t __stack_chk_guard = 0xff0a0000u;
}

namespace {

// Set at load, before any guarded frame: the kernel's random bytes, with a
// zero low byte so that a string overrun stops at the guard.
__attribute__((constructor, no_stack_protector)) void gpd_seed_stack_guard() {
  const void *random = reinterpret_cast<const void *>(getauxval(AT_RANDOM));
  if (!random) return;
  uintptr_t guard;
  memcpy(&guard, random, sizeof guard);
  __stack_chk_guard = guard & ~uintptr_t(0xff);
}

}  // namespace
#endif
