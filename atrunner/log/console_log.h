// The platform log calls, served by the console log writer: every message
// becomes lines "%c/%8s( %d %d): %s\n" on standard output.
#ifndef ATRUNNER_CONSOLE_LOG_H
#define ATRUNNER_CONSOLE_LOG_H

#include <stdarg.h>
#include <sys/types.h>

extern "C" {
int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_buf_write(int bufID, int prio, const char* tag, const char* text);
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...)
    __attribute__((noreturn, format(printf, 3, 4)));
}

#endif
