#include "TestSuite_Direct_Cmd_ORKA.h"

TestSuite_Direct_Cmd_ORKA::TestSuite_Direct_Cmd_ORKA() : m_eInputType(EN_AT_INPUT_SOURCE_NONE) {
    (void)m_eInputType;
}

TestSuite_Direct_Cmd_ORKA::~TestSuite_Direct_Cmd_ORKA() {}
