// The agent's direct-command suite (command type 17): each operation carries
// one test step out against the TV middleware through the service facade.
#ifndef TESTSUITE_DIRECT_CMD_ORKA_H
#define TESTSUITE_DIRECT_CMD_ORKA_H

#include "TestSuite_Direct_Cmd.h"

class TestSuite_Direct_Cmd_ORKA : public TestSuite_Direct_Cmd {
public:
    TestSuite_Direct_Cmd_ORKA();
    ~TestSuite_Direct_Cmd_ORKA() override;

    bool SetInputSource(EN_AT_INPUT_SOURCE_TYPE eInputSource) override;
    bool GetInputSource(EN_AT_INPUT_SOURCE_TYPE* retValue) override;
    bool HaveSignal(EN_AT_INPUT_SOURCE_TYPE eInputSource) override;
    bool StartATVAutoTuning(EN_AT_MEMBER_COUNTRY eCountry) override;
    bool StartDTVAutoTuning(EN_AT_MEMBER_COUNTRY eCountry) override;
    bool GetDTVRoute(EN_AT_TV_ROUTE_TYPE* retDtvRoute) override;
    bool SwitchDTVRoute(EN_AT_TV_ROUTE_TYPE eDtvRoute) override;
    bool GetTVChannelCount(EN_AT_SERVICE_TYPE eServiceType, unsigned int* retValue) override;

private:
    // The source last set, or found by GetInputSource; none (37) until then.
    // Kept as the integer the TV service reports: it may lie outside the
    // framework's enumeration.
    int m_eInputType;
};

#endif
