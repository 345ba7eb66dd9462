// Levelled, module-masked log lines handed to the host's logging callback.
#pragma once

#include <stdint.h>

#include "uoip_status.h"

typedef void (*uoip_log_fn)(const char *text, void *host_context, uint32_t level);

extern uint32_t g_dbg_trace_level;  // highest level logged (default 3)
extern uint32_t g_dbg_trace_flags;  // modules logged (default 0x8000037F)
extern uoip_log_fn g_LoggingFunc;
extern void *g_AppContext;

#define UOIP_DBG_DEFAULT_LEVEL 3u
#define UOIP_DBG_DEFAULT_FLAGS 0x8000037Fu
#define UOIP_DBG_LINE_MAX 1024

// Levels: 1 failure, 2 warning, 3 progress, 4 and 5 detail.
int dbg_printf(uint32_t level, uint32_t module_mask, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
