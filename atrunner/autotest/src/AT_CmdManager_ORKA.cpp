#include "AT_CmdManager_ORKA.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "AT_ServiceManager.h"
#include "AT_TestSuiteManager_ORKA.h"

namespace {
const char kPipePath[] = "/Customer/testpipe";
// Where the next pipe is made before it is renamed over the one in use.
const char kNextPipePath[] = "/Customer/testpipe.new";
constexpr mode_t kPipeMode = 0777;
constexpr size_t kReadSize = 128;
constexpr size_t kCmdLineSize = 1024;
// At most this much is taken from one open of the pipe, the first read included.
constexpr size_t kMaxReceivedBytes = 4096;
// A writer that holds the pipe open without writing is waited for this long.
constexpr int kWriterQuietMs = 200;
// What one open brings is read for this long at most, so a writer that
// trickles bytes cannot hold back the commands.
constexpr int kReceiveMs = 1000;

// Puts a fresh pipe in place of the one just opened, in one rename, so that
// a writer who comes from now on opens the fresh one and waits in its open
// until the agent is ready for it, instead of joining a pipe that the agent
// is about to close (its text would be lost with the close).
void ReplacePipeFile() {
    unlink(kNextPipePath);
    if (mkfifo(kNextPipePath, kPipeMode) == 0 && chmod(kNextPipePath, kPipeMode) == 0 &&
        rename(kNextPipePath, kPipePath) == 0)
        return;
    unlink(kNextPipePath);
    puts("failed to renew autotest fifo ");
}

// Appends what the writers of the open pipe still write, until all of them
// have closed it, one of them holds it kWriterQuietMs without writing,
// kReceiveMs have passed or kMaxReceivedBytes are in `text`. No writer can
// join any more: the pipe file has been replaced.
void ReceiveRest(int pipeFile, std::string* text) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kReceiveMs);
    char buf[512];
    while (text->size() < kMaxReceivedBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        struct pollfd p = {pipeFile, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<decltype(left)>(left, kWriterQuietMs))) <= 0) return;
        const size_t room = std::min(sizeof(buf), kMaxReceivedBytes - text->size());
        const ssize_t n = read(pipeFile, buf, room);
        if (n <= 0) return;  // every writer has closed it
        text->append(buf, static_cast<size_t>(n));
    }
}

// One command per line: writers that follow each other quickly arrive in
// one read. A line keeps its line end; only its first 128 bytes count, the
// rest of a longer line is dropped.
std::vector<std::string> SplitCommands(const std::string& text) {
    std::vector<std::string> commands;
    for (size_t at = 0; at < text.size();) {
        const size_t newline = text.find('\n', at);
        const size_t end = newline == std::string::npos ? text.size() : newline + 1;
        commands.push_back(text.substr(at, std::min(end - at, kReadSize)));
        at = end;
    }
    return commands;
}

}  // namespace

AT_CmdManager_ORKA::~AT_CmdManager_ORKA() {}

AT_CmdManager* AT_CmdManager_ORKA::GetInstance() {
    if (AT_CmdManager::m_instance == nullptr) AT_CmdManager::m_instance = new AT_CmdManager_ORKA();
    return AT_CmdManager::m_instance;
}

AT_TestSuiteManager* AT_CmdManager_ORKA::CreateTestSuiteManager() {
    return AT_TestSuiteManager_ORKA::GetInstance();
}

void AT_CmdManager_ORKA::Start() {
    m_pTestSuiteManager = CreateTestSuiteManager();
    m_pTestSuiteManager->SetupAllTestSuite();
    // The loop runs even when a service could not be reached.
    AT_ServiceManager::GetInstance()->initService();
    AT_CmdManager::GetInstance()->CmdReceiver();
}

void AT_CmdManager_ORKA::createPipeFile() {
    unlink(kPipePath);
    if (mkfifo(kPipePath, kPipeMode) != 0)
        puts("failed to make autotest fifo ");
    else
        puts("make autotest fifo OK ");
}

void AT_CmdManager_ORKA::CmdReceiver() {
    int pipeFile = -1;
    char strCommand[kReadSize];
    ssize_t ReceivedBytes = 0;
    unsigned char CmdLine[kCmdLineSize];

    memset(CmdLine, 0, sizeof(CmdLine));
    createPipeFile();
    if (chmod(kPipePath, kPipeMode) != 0) puts("failed to chmode! ");

    WriteLog("\n*KV*\n", false);
    WriteLog("KVSTART\n", false);
    WriteLog("%%KV%%\n", false);
    FlushLog();

    puts("Uart Auto Test Start");
    puts("######auto test loop start##########");

    for (;;) {
        pipeFile = open(kPipePath, O_RDONLY);
        if (pipeFile < 0) {
            puts("pipe file open failed! ");
            puts("AUTO TEST READ FAIL.........Break");
            return;
        }
        ReplacePipeFile();
        ReceivedBytes = read(pipeFile, strCommand, sizeof(strCommand));
        if (ReceivedBytes <= 0) {
            // The writer closed without writing, or the read failed.
            close(pipeFile);
            sleep(1);
            continue;
        }
        std::string received(strCommand, static_cast<size_t>(ReceivedBytes));
        ReceiveRest(pipeFile, &received);
        // Closed before any command runs: a writer who comes during a
        // command waits in its open for the next one.
        close(pipeFile);
        for (const std::string& command : SplitCommands(received)) {
            memcpy(CmdLine, command.data(), command.size());
            printf("get command %s\n", reinterpret_cast<char*>(CmdLine));
            MainCmdHandler(CmdLine, static_cast<unsigned int>(command.size()));
            memset(CmdLine, 0, sizeof(CmdLine));
        }
    }
}
