/*
 * Defines the platform's log functions for the test process and stores each line in gLines instead
 * of printing it. The print form goes through the va_list form to the write form, which alone
 * takes gLock on that path; locking earlier would deadlock, as the mutex is not recursive.
 */
#include "log_capture.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

namespace {
std::mutex gLock;
std::vector<LogLine> gLines;
}  // namespace

std::vector<LogLine> capturedLog() {
    std::lock_guard<std::mutex> l(gLock);
    return gLines;
}

void clearLog() {
    std::lock_guard<std::mutex> l(gLock);
    gLines.clear();
}

int countLog(int prio, const std::string& text) {
    std::lock_guard<std::mutex> l(gLock);
    int n = 0;
    for (const LogLine& line : gLines) n += line.prio == prio && line.text == text;
    return n;
}

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    std::lock_guard<std::mutex> l(gLock);
    gLines.push_back(LogLine{prio, tag != nullptr ? tag : "", text != nullptr ? text : ""});
    return 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    // Formatted text is cut to 1023 characters.
    char buf[1024];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    return __android_log_write(prio, tag, buf);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}
