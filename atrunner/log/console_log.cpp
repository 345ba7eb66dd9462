/*
 * Prints log messages to standard output, one printed line for each line of text. The formatting
 * calls fill a 1024-byte stack buffer and end in __android_log_write, which does the splitting;
 * the buf variants drop bufID on the way. An empty message prints nothing, and the log calls that
 * return give 0, not a byte count.
 */
#include "console_log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr size_t kFormatSize = 1024;  // a formatted message: at most 1023 characters
constexpr size_t kLineSize = 128;     // a printed line: at most 127 characters

// Priorities 2 to 7 index the letters from 0, so 4 gives 'I' and 7 gives 'F'; others give 'X'.
char PriorityLetter(int prio) {
    static const char kLetters[] = "VDIWEF";
    return (prio >= 2 && prio <= 7) ? kLetters[prio - 2] : 'X';
}

// Formats into buf; a failed formatting leaves an empty message.
void Format(char (&buf)[kFormatSize], const char* fmt, va_list ap) {
    buf[0] = '\0';
    if (fmt == nullptr || vsnprintf(buf, sizeof(buf), fmt, ap) < 0) buf[0] = '\0';
}

}  // namespace

extern "C" pid_t gettid(void) noexcept { return static_cast<pid_t>(syscall(SYS_gettid)); }

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    const char letter = PriorityLetter(prio);
    if (tag == nullptr) tag = "";
    const char* p = text;
    while (*p != '\0') {
        const char* end = strchr(p, '\n');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        char line[kLineSize];
        // A longer line is cut to 127 characters and its rest is dropped, not wrapped.
        size_t n = len < kLineSize - 1 ? len : kLineSize - 1;
        memcpy(line, p, n);
        line[n] = '\0';
        printf("%c/%8s( %d %d): %s\n", letter, tag, static_cast<int>(getpid()),
               static_cast<int>(gettid()), line);
        if (!end) break;
        // After a final newline p is at the terminator, so "a\n" prints one line, while "a\n\nb"
        // prints three, the middle one empty.
        p = end + 1;
    }
    return 0;
}

extern "C" int __android_log_buf_write(int /*bufID*/, int prio, const char* tag, const char* text) {
    return __android_log_write(prio, tag, text);
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    char buf[kFormatSize];
    Format(buf, fmt, ap);
    return __android_log_write(prio, tag, buf);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    char buf[kFormatSize];
    va_list ap;
    va_start(ap, fmt);
    Format(buf, fmt, ap);
    va_end(ap);
    return __android_log_write(prio, tag, buf);
}

extern "C" int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...) {
    char buf[kFormatSize];
    va_list ap;
    va_start(ap, fmt);
    Format(buf, fmt, ap);
    va_end(ap);
    return __android_log_buf_write(bufID, prio, tag, buf);
}

extern "C" void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
    char buf[kFormatSize];
    // A given format wins over cond, which is then not printed.
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        Format(buf, fmt, ap);
        va_end(ap);
    } else if (cond != nullptr) {
        snprintf(buf, sizeof(buf), "Assertion failed: %s", cond);
    } else {
        snprintf(buf, sizeof(buf), "Unspecified assertion failed");
    }
    __android_log_write(7, tag, buf);
    // The line must reach the console even when stdout is not a terminal.
    fflush(stdout);
    abort();
}
