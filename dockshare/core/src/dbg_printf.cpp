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
  if (level > g_dbg_trace_level || (module_mask & g_dbg_trace_flags) == 0) return 0;
  char line[UOIP_DBG_LINE_MAX];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n < 1 || n > UOIP_DBG_LINE_MAX) {
    fprintf(stderr, "%s error %d\n", "dbg_printf", n);
    return n;
  }
  uoip_log_fn fn = g_LoggingFunc;
  if (fn) fn(line, g_AppContext, level);
  return n;
}
