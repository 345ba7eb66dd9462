// The agent's suite manager: registers the direct-command suite.
#ifndef AT_TESTSUITEMANAGER_ORKA_H
#define AT_TESTSUITEMANAGER_ORKA_H

#include "AT_TestSuiteManager.h"

class AT_TestSuiteManager_ORKA : public AT_TestSuiteManager {
public:
    void SetupAllTestSuite() override;
    ~AT_TestSuiteManager_ORKA() override;

    static AT_TestSuiteManager* GetInstance();
};

#endif
