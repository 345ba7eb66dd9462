/*
 * Maps a command type to its suite through an array indexed by type minus the first type, with
 * null for a type that has none.
 */
#include "AT_TestSuiteManager.h"

#include <cstring>

AT_TestSuiteManager* AT_TestSuiteManager::m_instance = nullptr;

AT_TestSuiteManager::AT_TestSuiteManager() { memset(m_suites, 0, sizeof(m_suites)); }

AT_TestSuiteManager::~AT_TestSuiteManager() {}

void AT_TestSuiteManager::SetupAllTestSuite() {}

void AT_TestSuiteManager::SetTestSuite(EN_AUTO_TEST_CMD_TYPE eType, TestSuite* pSuite) {
    // An unknown type is ignored, and a second registration replaces the first. Suites are not
    // deleted here, so they must outlive their use.
    if (eType >= kFirstType && eType <= kLastType) m_suites[eType - kFirstType] = pSuite;
}

TestSuite* AT_TestSuiteManager::GetTestSuite(int iCmdType) const {
    if (iCmdType < kFirstType || iCmdType > kLastType) return nullptr;
    return m_suites[iCmdType - kFirstType];
}
