/*
 * Turns a command number into a call of one virtual operation and its answer into the pass or fail
 * result. Enumeration parameters are range-checked before the cast, and values read back are
 * handed to AddResultValue for the result line. A derived suite overrides the operations it
 * supports; the others keep the base answer, false.
 */
#include "TestSuite_Direct_Cmd.h"

#include "result_values.h"

namespace {

// Parameters stay integers until they are compared with what the suite's
// enumeration can hold: its values run from 0 to the smallest all-ones bit
// pattern covering its largest enumerator (none is negative). Converting
// anything else is undefined, so such a command fails without the suite.
template <typename E>
bool Holds(int value, E largest) {
    // Grows 1, 3, 7, 15 and so on until it covers the largest enumerator: for a largest value of 5
    // it stops at 7, so 0 to 7 are accepted.
    unsigned int all_ones = 1;
    while (all_ones < static_cast<unsigned int>(largest)) all_ones = all_ones << 1 | 1;
    return value >= 0 && static_cast<unsigned int>(value) <= all_ones;
}

}  // namespace

TestSuite_Direct_Cmd::TestSuite_Direct_Cmd() {}

TestSuite_Direct_Cmd::~TestSuite_Direct_Cmd() {}

bool TestSuite_Direct_Cmd::ProcessATCommand(AT_CMD& cmd) {
    const int* p = cmd.pnCmdPara;
    switch (cmd.iCmd) {
    case 1:
        // Passing this check does not mean the number has a named enumerator; the suite can still
        // receive values that lie between or above the named ones.
        if (!Holds(p[0], EN_AT_INPUT_SOURCE_NUM)) return false;
        return SetInputSource(static_cast<EN_AT_INPUT_SOURCE_TYPE>(p[0]));
    case 2: {
        // Preset so that a suite answering true without writing the value still reports something
        // defined.
        EN_AT_INPUT_SOURCE_TYPE source = EN_AT_INPUT_SOURCE_NONE;
        bool ok = GetInputSource(&source);
        // Added after a true answer only, so a failed query leaves no value behind.
        if (ok) cmdhost::AddResultValue(source);
        return ok;
    }
    case 3:
        if (!Holds(p[0], EN_AT_INPUT_SOURCE_NUM)) return false;
        return HaveSignal(static_cast<EN_AT_INPUT_SOURCE_TYPE>(p[0]));
    case 4:
        if (!Holds(p[0], EN_AT_COUNTRY_NUM)) return false;
        return StartATVAutoTuning(static_cast<EN_AT_MEMBER_COUNTRY>(p[0]));
    case 5:
        if (!Holds(p[0], EN_AT_COUNTRY_NUM)) return false;
        return StartDTVAutoTuning(static_cast<EN_AT_MEMBER_COUNTRY>(p[0]));
    case 6: {
        EN_AT_TV_ROUTE_TYPE route = EN_AT_ROUTE_NONE;
        bool ok = GetDTVRoute(&route);
        if (ok) cmdhost::AddResultValue(route);
        return ok;
    }
    case 7:
        if (!Holds(p[0], EN_AT_ROUTE_DTMB)) return false;
        return SwitchDTVRoute(static_cast<EN_AT_TV_ROUTE_TYPE>(p[0]));
    case 8: {
        if (!Holds(p[0], EN_AT_COUNT_DTV)) return false;
        // Unsigned, then widened to long long by AddResultValue, so large counts do not print as
        // negative.
        unsigned int count = 0;
        bool ok = GetTVChannelCount(static_cast<EN_AT_SERVICE_TYPE>(p[0]), &count);
        if (ok) cmdhost::AddResultValue(count);
        return ok;
    }
    case 9:
        return UpChannel();
    case 10:
        return DownChannel();
    case 11:
        return ReturnChannel();
    case 12:
        // No range check is needed, since converting any int to unsigned is defined. It also
        // undoes the storage as int: 0xFFFFFFFF was parsed to -1 and becomes 4294967295 again.
        return StartATVManualTuning(static_cast<unsigned int>(p[0]));
    case 13:
        return StartDTVManualTuning(static_cast<unsigned int>(p[0]));
    // An unknown number is a failed command, reported as FAIL and not as ERR, because the type did
    // have a suite.
    default:
        return false;
    }
}

// These defaults let a derived suite override just part of the set; an operation it leaves out
// ends in FAIL.
bool TestSuite_Direct_Cmd::SetInputSource(EN_AT_INPUT_SOURCE_TYPE) { return false; }
bool TestSuite_Direct_Cmd::GetInputSource(EN_AT_INPUT_SOURCE_TYPE*) { return false; }
bool TestSuite_Direct_Cmd::HaveSignal(EN_AT_INPUT_SOURCE_TYPE) { return false; }
bool TestSuite_Direct_Cmd::StartATVAutoTuning(EN_AT_MEMBER_COUNTRY) { return false; }
bool TestSuite_Direct_Cmd::StartDTVAutoTuning(EN_AT_MEMBER_COUNTRY) { return false; }
bool TestSuite_Direct_Cmd::GetDTVRoute(EN_AT_TV_ROUTE_TYPE*) { return false; }
bool TestSuite_Direct_Cmd::SwitchDTVRoute(EN_AT_TV_ROUTE_TYPE) { return false; }
bool TestSuite_Direct_Cmd::GetTVChannelCount(EN_AT_SERVICE_TYPE, unsigned int*) { return false; }
bool TestSuite_Direct_Cmd::UpChannel() { return false; }
bool TestSuite_Direct_Cmd::DownChannel() { return false; }
bool TestSuite_Direct_Cmd::ReturnChannel() { return false; }
bool TestSuite_Direct_Cmd::StartATVManualTuning(unsigned int) { return false; }
bool TestSuite_Direct_Cmd::StartDTVManualTuning(unsigned int) { return false; }
