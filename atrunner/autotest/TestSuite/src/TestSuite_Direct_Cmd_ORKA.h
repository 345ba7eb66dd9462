// Placeholder of the agent's direct-command suite: every operation is the
// framework's (false) until the suite is built on the service facade.
#ifndef TESTSUITE_DIRECT_CMD_ORKA_H
#define TESTSUITE_DIRECT_CMD_ORKA_H

#include "TestSuite_Direct_Cmd.h"

class TestSuite_Direct_Cmd_ORKA : public TestSuite_Direct_Cmd {
public:
    TestSuite_Direct_Cmd_ORKA();
    ~TestSuite_Direct_Cmd_ORKA() override;

private:
    EN_AT_INPUT_SOURCE_TYPE m_eInputType;
};

#endif
