// The agent's service facade and direct-command suite against the simulated
// middleware, over the transport.
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <binder/ProcessState.h>
#include <binder_testing/PrivateBinderd.h>
#include <gtest/gtest.h>

#include "AT_CmdManager.h"
#include "AT_ServiceManager.h"
#include "TestSuite_Direct_Cmd_ORKA.h"
#include "clienttesting/sim_clock.h"
#include "sim_process.h"

using simmw_testing::ScratchDir;
using simmw_testing::SimProcess;

// The test's binder daemon, left to the end of the process: binder threads
// may still be talking to it.
binder_testing::PrivateBinderd* gDaemon = nullptr;

namespace {

// The framework's log channel, kept for the test to read.
class LogChannel : public AT_CmdManager {
public:
    std::string log;
    void WriteLog(const char* text, bool /*bTimeStamp*/) override { log += text; }
};

LogChannel* gLog = nullptr;

class Env : public testing::Environment {
public:
    void SetUp() override {
        gDaemon = new binder_testing::PrivateBinderd(200);
        gLog = new LogChannel();
        AT_CmdManager::m_instance = gLog;
    }
};
testing::Environment* const gEnv = testing::AddGlobalTestEnvironment(new Env());

class SuiteTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        rm_ = std::make_unique<SimProcess>("rm", dir_.path());
        tv_ = std::make_unique<SimProcess>("tv", dir_.path());
        scan_ = std::make_unique<SimProcess>("scan", dir_.path());
        for (const char* kind : {"player", "channel", "timer"})
            others_.push_back(std::make_unique<SimProcess>(kind, dir_.path()));
        gLog->log.clear();
    }
    void TearDown() override {
        others_.clear();
        scan_.reset();
        tv_.reset();
        rm_.reset();
    }
    // The scan, TV and resource services, and with `all` the other three.
    void StartServices(bool all = true) {
        ASSERT_TRUE(rm_->Start());
        ASSERT_TRUE(scan_->Start());
        ASSERT_TRUE(tv_->Start());
        if (!all) return;
        for (auto& p : others_) ASSERT_TRUE(p->Start());
        ASSERT_EQ(AT_ServiceManager::GetInstance()->initService(), 0);
    }

    ScratchDir dir_{"tvsuite"};
    std::unique_ptr<SimProcess> rm_, tv_, scan_;
    std::vector<std::unique_ptr<SimProcess>> others_;
    TestSuite_Direct_Cmd_ORKA suite_;
};

TEST_F(SuiteTest, InitServiceReportsAMissingTvService) {
    ASSERT_TRUE(scan_->Start());
    testing::internal::CaptureStdout();
    EXPECT_EQ(AT_ServiceManager::GetInstance()->initService(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Can't get zelto.TvManager service!"), std::string::npos) << out;
    EXPECT_NE(out.find("Fail to connect to TvManager service."), std::string::npos) << out;
}

TEST_F(SuiteTest, SetAndGetInputSource) {
    StartServices();
    EXPECT_TRUE(suite_.SetInputSource(EN_AT_INPUT_SOURCE_HDMI));
    EN_AT_INPUT_SOURCE_TYPE got = EN_AT_INPUT_SOURCE_VGA;
    EXPECT_TRUE(suite_.GetInputSource(&got));
    EXPECT_EQ(got, EN_AT_INPUT_SOURCE_HDMI);
    // The second switch to the same source reserves nothing but asks again.
    EXPECT_EQ(tv_->Transactions(30), (std::vector<std::vector<long long>>{{23}, {23}}));
}

TEST_F(SuiteTest, GetInputSourceFirstReadsTheCurrentOne) {
    tv_->SetScenario("tv.source = 28\n");
    StartServices();
    EN_AT_INPUT_SOURCE_TYPE got = EN_AT_INPUT_SOURCE_VGA;
    EXPECT_TRUE(suite_.GetInputSource(&got));
    EXPECT_EQ(got, EN_AT_INPUT_SOURCE_DTV);
    EXPECT_EQ(tv_->Transactions(30), (std::vector<std::vector<long long>>{{28}}));
}

TEST_F(SuiteTest, RefusedReservationFailsTheSwitch) {
    rm_->SetScenario("rm.grant = refuse\n");
    StartServices();
    EXPECT_FALSE(suite_.SetInputSource(EN_AT_INPUT_SOURCE_HDMI));
    EXPECT_TRUE(tv_->Transactions(30).empty());
    // GetInputSource now returns false and leaves the value alone.
    EN_AT_INPUT_SOURCE_TYPE got = EN_AT_INPUT_SOURCE_VGA;
    EXPECT_FALSE(suite_.GetInputSource(&got));
    EXPECT_EQ(got, EN_AT_INPUT_SOURCE_VGA);
}

TEST_F(SuiteTest, GetDTVRouteForEachRouteValue) {
    StartServices();
    const struct {
        int route;
        bool ok;
        const char* log;
    } cases[] = {{0, true, "DVBT\n"}, {1, true, "DVBC\n"}, {2, true, "DTMB\n"}, {3, false, ""},
                 {-1, false, ""}, {128, false, ""}};
    for (const auto& c : cases) {
        tv_->SetScenario("tv.route = " + std::to_string(c.route) + "\n");
        gLog->log.clear();
        EN_AT_TV_ROUTE_TYPE got = static_cast<EN_AT_TV_ROUTE_TYPE>(77);
        EXPECT_EQ(suite_.GetDTVRoute(&got), c.ok) << c.route;
        EXPECT_EQ(gLog->log, c.log) << c.route;
        EXPECT_EQ(static_cast<int>(got), c.ok ? c.route : 77) << c.route;
    }
}

TEST_F(SuiteTest, FacadeReachesTheClockAndZapsDown) {
    others_[2]->SetScenario(clienttesting::kSimClockScenario);
    StartServices();
    struct tm t = {};
    t.tm_yday = 77;  // not part of the reply: kept
    AT_ServiceManager::GetInstance()->getClkTime(t);
    {
        SCOPED_TRACE("clock");
        clienttesting::ExpectSimClock(t);
    }
    EXPECT_EQ(t.tm_yday, 77);
    AT_ServiceManager::GetInstance()->programDown(0);
    EXPECT_EQ(others_[1]->Transactions(12), (std::vector<std::vector<long long>>{{0}}));
}

TEST_F(SuiteTest, CommandsNeedingMissingClientsFailCleanly) {
    // No player service: start-up stops there, and the player, channel and
    // timer clients stay missing.
    StartServices(/*all=*/false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AT_ServiceManager::GetInstance()->initService(), -1);
    EXPECT_FALSE(suite_.SwitchDTVRoute(static_cast<EN_AT_TV_ROUTE_TYPE>(2)));
    EXPECT_EQ(gLog->log, "E_ROUTE_DVBT\n");
    gLog->log.clear();
    EXPECT_FALSE(suite_.SwitchDTVRoute(EN_AT_ROUTE_DTMB));  // 128: not a route value
    EXPECT_EQ(gLog->log, "Error SYS route type\n");
    unsigned int count = 99;
    EXPECT_FALSE(suite_.GetTVChannelCount(EN_AT_COUNT_DTV_TV, &count));
    // A missing client counts nothing: no count, not a count of 0.
    EXPECT_FALSE(suite_.GetTVChannelCount(EN_AT_COUNT_DTV, &count));
    EXPECT_EQ(count, 99u);
    EXPECT_FALSE(suite_.HaveSignal(EN_AT_INPUT_SOURCE_HDMI));
    EXPECT_FALSE(suite_.HaveSignal(EN_AT_INPUT_SOURCE_DTV));
    // The scans start but no end event can come: each ends at once, and is
    // ended on the scan service.
    EXPECT_FALSE(suite_.StartATVAutoTuning(EN_AT_GERMANY));
    EXPECT_FALSE(suite_.StartDTVAutoTuning(EN_AT_GERMANY));
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"Fail to connect to pPlayerImpl service.",
                             "switchDtvRoute: PlayerImpl client missing\n",
                             "SourceType 1 not support \n",
                             "getProgramCount: ChannelManager client missing\n",
                             "isSignalStable: PlayerImpl client missing\n",
                             "No service available!!\n",
                             "setCountry: PlayerImpl client missing\n",
                             "Set Country Failed\n",
                             "Scan end event can no longer arrive (events are not served: not "
                             "every service connected at start-up)\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("###after lock"), std::string::npos) << out;
    EXPECT_FALSE(AT_ServiceManager::bIsWaitEvent);
    // Both scans reached the scan service, and were ended there.
    EXPECT_EQ(scan_->Transactions(8).size(), 1u);
    EXPECT_EQ(scan_->Transactions(5).size(), 1u);
    EXPECT_EQ(scan_->Transactions(27).size(), 1u);
    EXPECT_EQ(scan_->Transactions(32).size(), 1u);
    // Without the timer client the clock is left as it was.
    struct tm t = {};
    t.tm_hour = 21;
    AT_ServiceManager::GetInstance()->getClkTime(t);
    EXPECT_EQ(t.tm_hour, 21);
}

}  // namespace
