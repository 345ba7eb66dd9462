/*
 * Feeds command texts to MainCmdHandler and checks both ends of the path: the exact log text and
 * the call that reached the suite. A recording manager captures the log and a recording suite
 * notes each overridden operation with its argument. The fixture installs both through the static
 * m_instance pointers for the length of one test. A last test drives the base suite directly,
 * without a manager.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AT_CmdManager.h"
#include "AT_TestSuiteManager.h"
#include "TestSuite_Direct_Cmd.h"

namespace {

// Collects output in a string instead of stdout. It works because MainCmdHandler writes through
// the virtual WriteLog of m_instance.
class RecordingManager : public AT_CmdManager {
public:
    void WriteLog(const char* text, bool) override { log += text; }
    std::string log;
};

// Direct suite recording each call; answers true with fixed out-values.
class RecordingSuite : public TestSuite_Direct_Cmd {
public:
    bool SetInputSource(EN_AT_INPUT_SOURCE_TYPE s) override { return Note("Set", s); }
    // The fixed out-value appears as 23 in the expected line, which shows that it travels from the
    // suite to the log.
    bool GetInputSource(EN_AT_INPUT_SOURCE_TYPE* out) override {
        *out = EN_AT_INPUT_SOURCE_HDMI;
        return Note("Get", 0);
    }
    bool HaveSignal(EN_AT_INPUT_SOURCE_TYPE s) override { return Note("Signal", s); }
    bool StartATVAutoTuning(EN_AT_MEMBER_COUNTRY c) override { return Note("Atv", c); }
    // Note runs first, so the call is recorded although the answer is false; this gives a FAIL
    // that did reach the suite.
    bool GetDTVRoute(EN_AT_TV_ROUTE_TYPE*) override { return Note("Route", 0) && false; }
    bool SwitchDTVRoute(EN_AT_TV_ROUTE_TYPE r) override { return Note("Switch", r); }
    bool GetTVChannelCount(EN_AT_SERVICE_TYPE t, unsigned int* out) override {
        *out = 42;
        return Note("Count", t);
    }
    // Always true, so the overrides can record and answer in one expression.
    bool Note(const char* what, int v) {
        calls.push_back(std::string(what) + ":" + std::to_string(v));
        return true;
    }
    std::vector<std::string> calls;
};

struct Case {
    const char* text;
    // The whole expected log, line end included, so an extra line also fails the test.
    const char* line;
    const char* call;  // empty: the suite is not called
};

class CmdHostTest : public ::testing::TestWithParam<Case> {
protected:
    // gtest builds a new fixture for each test, so log and calls start empty.
    void SetUp() override {
        AT_CmdManager::m_instance = &manager_;
        AT_TestSuiteManager::m_instance = &suites_;
        suites_.SetTestSuite(EN_AUTO_TEST_CMD_TYPE_DIRECT_CMD, &suite_);
    }
    // The pointers refer to members of this fixture and would dangle once it is destroyed.
    void TearDown() override {
        AT_CmdManager::m_instance = nullptr;
        AT_TestSuiteManager::m_instance = nullptr;
    }
    RecordingManager manager_;
    AT_TestSuiteManager suites_;
    RecordingSuite suite_;
};

TEST_P(CmdHostTest, ParsesDispatchesAndReports) {
    const Case& c = GetParam();
    // Copied without the terminator, so len alone marks the end. For the empty text data() may be
    // null, which the handler accepts.
    std::vector<unsigned char> buf(c.text, c.text + strlen(c.text));
    manager_.MainCmdHandler(buf.data(), static_cast<unsigned int>(buf.size()));
    EXPECT_EQ(manager_.log, c.line);
    if (*c.call) {
        // ASSERT stops the test here, so calls[0] is not read from an empty vector.
        ASSERT_EQ(suite_.calls.size(), 1u);
        EXPECT_EQ(suite_.calls[0], c.call);
    } else {
        EXPECT_TRUE(suite_.calls.empty());
    }
}

// The rows cover separators and line ends, both command forms, parse errors, enumeration limits
// and missing suites. In "17,1,0x1c" the hex value arrives as 28. "17 9" shows no call because
// UpChannel is not overridden, so the base answers. Limits come in pairs where possible: 255
// reaches SwitchDTVRoute and 256 does not.
INSTANTIATE_TEST_SUITE_P(
    Commands, CmdHostTest,
    ::testing::Values(
        Case{"17 1 23", "[AT] 17 1 OK\n", "Set:23"},
        Case{"17 1 23\n", "[AT] 17 1 OK\n", "Set:23"},
        Case{"17,1,0x1c\r\n", "[AT] 17 1 OK\n", "Set:28"},
        Case{"SetInputSource 23", "[AT] 17 1 OK\n", "Set:23"},
        Case{"GetInputSource", "[AT] 17 2 OK 23\n", "Get:0"},
        Case{"17 6", "[AT] 17 6 FAIL\n", "Route:0"},
        Case{"GetTVChannelCount 4", "[AT] 17 8 OK 42\n", "Count:4"},
        Case{"17 9", "[AT] 17 9 FAIL\n", ""},
        Case{"17 99", "[AT] 17 99 FAIL\n", ""},
        Case{"", "[AT] ERR empty command\n", ""},
        Case{"\r\n", "[AT] ERR empty command\n", ""},
        Case{"17", "[AT] ERR missing command number\n", ""},
        Case{"seventeen 1", "[AT] ERR bad command type 'seventeen'\n", ""},
        Case{"x 1", "[AT] ERR bad command type 'x'\n", ""},
        Case{"17 1 zz", "[AT] ERR bad parameter 'zz'\n", ""},
        Case{"17 1 99999999999", "[AT] ERR bad parameter '99999999999'\n", ""},
        Case{"17 1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
             "[AT] ERR more than 16 parameters\n", ""},
        // Values the parameter's enumeration cannot hold reach no suite.
        Case{"17 1 63", "[AT] 17 1 OK\n", "Set:63"},
        Case{"17 1 71", "[AT] 17 1 FAIL\n", ""},
        Case{"17 1 -1", "[AT] 17 1 FAIL\n", ""},
        Case{"HaveSignal 64", "[AT] 17 3 FAIL\n", ""},
        Case{"StartATVAutoTuning 63", "[AT] 17 4 OK\n", "Atv:63"},
        Case{"StartATVAutoTuning 64", "[AT] 17 4 FAIL\n", ""},
        Case{"SwitchDTVRoute 255", "[AT] 17 7 OK\n", "Switch:255"},
        Case{"SwitchDTVRoute 256", "[AT] 17 7 FAIL\n", ""},
        Case{"GetTVChannelCount 7", "[AT] 17 8 OK 42\n", "Count:7"},
        Case{"GetTVChannelCount 8", "[AT] 17 8 FAIL\n", ""},
        Case{"18 1", "[AT] ERR no suite for command type 18\n", ""},
        Case{"99 1", "[AT] ERR no suite for command type 99\n", ""}));

// TEST_F supplies no parameter, so GetParam must not be used in this test or the next.
TEST_F(CmdHostTest, ReadsOnlyLenBytesAndKeepsNoPointer) {
    unsigned char text[] = "17 1 23 99";
    manager_.MainCmdHandler(text, 7);  // "17 1 23"
    // Overwrites the caller's buffer after the call; the recorded results must not depend on it.
    memset(text, 'x', sizeof(text) - 1);
    EXPECT_EQ(manager_.log, "[AT] 17 1 OK\n");
    ASSERT_EQ(suite_.calls.size(), 1u);
    EXPECT_EQ(suite_.calls[0], "Set:23");
}

TEST_F(CmdHostTest, SixteenParametersAreAccepted) {
    // Eighteen words: type, number and exactly the 16 parameters allowed. The table above holds
    // the case with 17.
    std::string text = "17 1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
    manager_.MainCmdHandler(reinterpret_cast<unsigned char*>(&text[0]),
                            static_cast<unsigned int>(text.size()));
    EXPECT_EQ(manager_.log, "[AT] 17 1 OK\n");
}

TEST(CmdHostBase, DirectSuiteBaseAnswersFalse) {
    TestSuite_Direct_Cmd base;
    for (int cmd = 1; cmd <= 13; ++cmd) {
        AT_CMD c{};
        // The braces zero the parameters. Zero passes each range check, so the false answers come
        // from the base operations themselves.
        c.iCmdType = 17;
        c.iCmd = cmd;
        EXPECT_FALSE(base.ProcessATCommand(c)) << cmd;
    }
}

}  // namespace
