/*
 * Creates the suite manager on first request and, at set-up, adds the direct-command suite after
 * the base class's own set-up.
 */
#include "AT_TestSuiteManager_ORKA.h"

#include "TestSuite_Direct_Cmd_ORKA.h"

AT_TestSuiteManager_ORKA::~AT_TestSuiteManager_ORKA() {}

AT_TestSuiteManager* AT_TestSuiteManager_ORKA::GetInstance() {
    // The pointer is the base class's, so an instance already stored there is returned whatever
    // its type; the check takes no lock.
    if (AT_TestSuiteManager::m_instance == nullptr)
        AT_TestSuiteManager::m_instance = new AT_TestSuiteManager_ORKA();
    return AT_TestSuiteManager::m_instance;
}

void AT_TestSuiteManager_ORKA::SetupAllTestSuite() {
    AT_TestSuiteManager::SetupAllTestSuite();
    // Kept by the framework for the life of the process.
    SetTestSuite(EN_AUTO_TEST_CMD_TYPE_DIRECT_CMD, new TestSuite_Direct_Cmd_ORKA());
}
