// Base of the direct-command suite (command type 17). The framework's
// ProcessATCommand calls one of the operations below by command number:
//  1 SetInputSource(P1)           8 GetTVChannelCount(P1, out)
//  2 GetInputSource(out)          9 UpChannel()
//  3 HaveSignal(P1)              10 DownChannel()
//  4 StartATVAutoTuning(P1)      11 ReturnChannel()
//  5 StartDTVAutoTuning(P1)      12 StartATVManualTuning(P1)
//  6 GetDTVRoute(out)            13 StartDTVManualTuning(P1)
//  7 SwitchDTVRoute(P1)
// Every operation of the base returns false.
#ifndef AT_TESTSUITE_DIRECT_CMD_H
#define AT_TESTSUITE_DIRECT_CMD_H

#include "TestSuite.h"

class TestSuite_Direct_Cmd : public TestSuite {
public:
    TestSuite_Direct_Cmd();
    bool ProcessATCommand(AT_CMD& cmd) override;
    virtual ~TestSuite_Direct_Cmd();

    virtual bool SetInputSource(EN_AT_INPUT_SOURCE_TYPE eInputSource);
    virtual bool GetInputSource(EN_AT_INPUT_SOURCE_TYPE* retValue);
    virtual bool HaveSignal(EN_AT_INPUT_SOURCE_TYPE eInputSource);
    virtual bool StartATVAutoTuning(EN_AT_MEMBER_COUNTRY eCountry);
    virtual bool StartDTVAutoTuning(EN_AT_MEMBER_COUNTRY eCountry);
    virtual bool GetDTVRoute(EN_AT_TV_ROUTE_TYPE* retDtvRoute);
    virtual bool SwitchDTVRoute(EN_AT_TV_ROUTE_TYPE eDtvRoute);
    virtual bool GetTVChannelCount(EN_AT_SERVICE_TYPE eServiceType, unsigned int* retValue);

    virtual bool UpChannel();
    virtual bool DownChannel();
    virtual bool ReturnChannel();
    virtual bool StartATVManualTuning(unsigned int u32Frequency);
    virtual bool StartDTVManualTuning(unsigned int u32Frequency);
};

#endif
