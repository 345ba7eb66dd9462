// Captures the platform log calls of the test process.
#ifndef BINDERCLIENT_LOG_CAPTURE_H
#define BINDERCLIENT_LOG_CAPTURE_H

#include <string>
#include <vector>

struct LogLine {
    int prio;
    std::string tag;
    std::string text;
};

std::vector<LogLine> capturedLog();
void clearLog();
// Lines with this priority and text.
int countLog(int prio, const std::string& text);

#endif
