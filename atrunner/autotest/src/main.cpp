#include <stdio.h>
#include <string.h>

#include "AT_CmdManager_ORKA.h"

int main(int /*argc*/, char** /*argv*/) {
    // Every line out at once, also when standard output is a file or a pipe:
    // a harness waits for the start line before its first command.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    FILE* cmdline = fopen("/proc/cmdline", "r");
    if (cmdline == nullptr) {
        puts("\nAUTO_TEST is Enable, but read cmdline FAIL!!\n");
        return 0;
    }
    // Zeroed first: a file with no line to read counts as a line without
    // the marker.
    char line[1024];
    memset(line, 0, sizeof(line));
    if (fgets(line, sizeof(line), cmdline) == nullptr) line[0] = '\0';
    fclose(cmdline);

    if (strstr(line, "autotest=true") != nullptr) AT_CmdManager_ORKA::GetInstance()->Start();
    return 0;
}
