#include "AT_CmdManager_ORKA.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AT_ServiceManager.h"
#include "AT_TestSuiteManager_ORKA.h"

namespace {
const char kPipePath[] = "/Customer/testpipe";
constexpr size_t kReadSize = 128;
constexpr size_t kCmdLineSize = 1024;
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
    if (mkfifo(kPipePath, 0777) != 0)
        puts("failed to make autotest fifo ");
    else
        puts("make autotest fifo OK ");
}

void AT_CmdManager_ORKA::CmdReceiver() {
    int pipeFile = -1;
    char strCommand[kReadSize];
    ssize_t ReceivedBytes = 0;
    unsigned char CmdLine[kCmdLineSize];
    const mode_t mode = 0777;

    memset(CmdLine, 0, sizeof(CmdLine));
    createPipeFile();
    if (chmod(kPipePath, mode) != 0) puts("failed to chmode! ");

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
        ReceivedBytes = read(pipeFile, strCommand, sizeof(strCommand));
        if (ReceivedBytes > 0) {
            memcpy(CmdLine, strCommand, static_cast<size_t>(ReceivedBytes));
            printf("get command %s\n", reinterpret_cast<char*>(CmdLine));
            MainCmdHandler(CmdLine, static_cast<unsigned int>(ReceivedBytes));
            memset(CmdLine, 0, sizeof(CmdLine));
            close(pipeFile);
        } else {
            // The writer closed without writing, or the read failed.
            close(pipeFile);
            sleep(1);
        }
    }
}
