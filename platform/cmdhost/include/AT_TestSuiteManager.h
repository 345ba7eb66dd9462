// Registry of the test suites, one per command type.
#ifndef AT_TESTSUITEMANAGER_H
#define AT_TESTSUITEMANAGER_H

#include "AT_Types.h"

class TestSuite;

class AT_TestSuiteManager {
public:
    AT_TestSuiteManager();
    // Sets up the framework's own suites (none are built in here).
    virtual void SetupAllTestSuite();
    virtual ~AT_TestSuiteManager();

    // Registers pSuite for the command type and keeps it.
    void SetTestSuite(EN_AUTO_TEST_CMD_TYPE eType, TestSuite* pSuite);
    TestSuite* GetTestSuite(int iCmdType) const;

    static AT_TestSuiteManager* m_instance;

private:
    static constexpr int kFirstType = EN_AUTO_TEST_CMD_TYPE_KEY_SHORT_PRESS_CMD;
    static constexpr int kLastType = EN_AUTO_TEST_CMD_TYPE_HSL_IFILE_CMD;
    TestSuite* m_suites[kLastType - kFirstType + 1];
};

#endif
