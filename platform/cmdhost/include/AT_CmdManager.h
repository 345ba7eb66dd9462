// The auto-test command manager: parses command texts and dispatches them to
// the suite registered for their type.
//
// Command text: "TYPE CMD [P1 ... P16]", integers in decimal or 0x hex,
// separated by blanks or commas; trailing CR/LF are ignored. A direct-command
// name in place of "TYPE CMD" (e.g. "SetInputSource 23") means type 17.
// After each command one line goes to the log channel:
//   "[AT] <type> <cmd> OK[ <values>]", "[AT] <type> <cmd> FAIL", or
//   "[AT] ERR <reason>" for a text that cannot be dispatched.
// With CMDHOST_TRACE set in the environment, "[AT] RECV <len>" comes first.
#ifndef AT_CMDMANAGER_H
#define AT_CMDMANAGER_H

#include "AT_Types.h"

class AT_TestSuiteManager;

class AT_CmdManager {
public:
    AT_CmdManager();
    virtual void Start();
    virtual void WriteLog(const char* text, bool bTimeStamp);
    virtual void FlushLog();
    virtual void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void CmdReceiver();
    virtual ~AT_CmdManager();
    virtual AT_TestSuiteManager* CreateTestSuiteManager();
    virtual void StartRecvThread();

    static AT_CmdManager* GetInstance();

    // Parses one command of len bytes (the text need not be terminated) and
    // carries it out before returning; keeps no pointer to the text.
    void MainCmdHandler(unsigned char* text, unsigned int len);

    static AT_CmdManager* m_instance;

protected:
    AT_TestSuiteManager* m_pTestSuiteManager;
};

#endif
