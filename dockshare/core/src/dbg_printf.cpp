// Log lines of every module: filtered by level and module mask, formatted on
// the caller's stack and handed to the host's callback.
#include "dbg_printf.h"

#include <stdarg.h>
#include <stdio.h>

uint32_t g_dbg_trace_level = UOIP_DBG_DEFAULT_LEVEL;
uint32_t g_dbg_trace_flags = UOIP_DBG_DEFAULT_FLAGS;
uoip_log_fn g_LoggingFunc = nullptr;
void *g_AppContext = nullptr;

int dbg_printf(uint32_t level, uint32_t module_mask, const char *fmt, ...) {
  // The settings are single words that the host may change at any time.
  if (level > __atomic_load_n(&g_dbg_trace_level, __ATOMIC_RELAXED) ||
      (module_mask & __atomic_load_n(&g_dbg_trace_flags, __ATOMIC_RELAXED)) == 0)
    return 0;
  char line[UOIP_DBG_LINE_MAX];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n < 1 || n > UOIP_DBG_LINE_MAX) {
    fprintf(stderr, "%s error %d\n", "dbg_printf", n);
    return n;
  }
  uoip_log_fn fn = __atomic_load_n(&g_LoggingFunc, __ATOMIC_ACQUIRE);
  if (fn) fn(line, __atomic_load_n(&g_AppContext, __ATOMIC_ACQUIRE), level);
  return n;
}
