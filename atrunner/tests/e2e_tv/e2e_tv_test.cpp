// End to end: the real atrunner, started as the set starts it, against the
// simulated TV manager and resource manager, each its own process, over the
// real binder transport. The scan, player, channel and timer services run
// beside them with their defaults, so start-up connects every client.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <binder_testing/PrivateBinderd.h>

#include "agent_sandbox.h"
#include "sim_process.h"

namespace {

using atrtest::AgentSandbox;
using atrtest::Count;
using atrtest::kLoopStart;
using atrtest::SandboxOptions;
using simmw_testing::ScratchDir;
using simmw_testing::SimProcess;

// Fixture that gives each test its own binder daemon, scratch directory, simulators and agent. A
// test sets the scenarios, starts the services it wants, starts the agent, sends commands through
// Command() and then reads what the simulators recorded.
class TvEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp and skips the test body, but TearDown still runs; the pointers
        // are null then, and resetting them does nothing.
        if (!AgentSandbox::Supported()) GTEST_SKIP() << "needs root and mount namespaces";
        // A short getService wait keeps the lookups of a missing service brief.
        daemon_.reset(new binder_testing::PrivateBinderd(300));
        dir_.reset(new ScratchDir("e2etv"));
        ASSERT_FALSE(dir_->path().empty());
        // These two are only constructed here, not started, so that a test can set their scenario
        // first, delay one, or leave it out altogether. The four in the loop below run for every
        // test.
        tv_.reset(new SimProcess("tv", dir_->path()));
        rm_.reset(new SimProcess("rm", dir_->path()));
        for (const char* kind : {"scan", "player", "channel", "timer"}) {
            others_.emplace_back(new SimProcess(kind, dir_->path()));
            ASSERT_TRUE(others_.back()->Start()) << kind;
        }
    }
    void TearDown() override {
        // Clients go before what they use: the agent first, then the services, then the daemon
        // they talk through. The directory goes last because every simulator was given its path.
        agent_.reset();
        others_.clear();
        tv_.reset();
        rm_.reset();
        daemon_.reset();
        dir_.reset();
    }

    // Scenarios are set before Start, so the first request already meets them. A failed ASSERT
    // returns from this helper only; the calling test carries on to its next line.
    void StartServices(const std::string& tv_scenario, const std::string& rm_scenario) {
        tv_->SetScenario(tv_scenario);
        rm_->SetScenario(rm_scenario);
        ASSERT_TRUE(rm_->Start());
        ASSERT_TRUE(tv_->Start());
    }

    // Returning after kLoopStart means that the start-up connections have been tried and commands
    // can be sent. On a timeout of 20 seconds the agent's whole output is shown.
    void StartAgent() {
        agent_.reset(new AgentSandbox(SandboxOptions()));
        ASSERT_TRUE(agent_->Start());
        ASSERT_TRUE(agent_->WaitForOutput(kLoopStart, 20000)) << agent_->Output();
    }

    // Sends one command; returns the framework's result line for it.
    std::string Command(const std::string& text, int timeout_ms = 20000) {
        // Starts empty, so if Exchange finds no result line the caller's comparison with the
        // expected text fails.
        std::string line;
        agent_->Exchange(text, "[AT] ", timeout_ms, &line);
        return line;
    }

    std::unique_ptr<binder_testing::PrivateBinderd> daemon_;
    std::unique_ptr<ScratchDir> dir_;
    std::unique_ptr<SimProcess> tv_, rm_;
    std::vector<std::unique_ptr<SimProcess>> others_;
    std::unique_ptr<AgentSandbox> agent_;
};

TEST_F(TvEndToEnd, SetInputSourceTakesEffectInTheTvService) {
    StartServices("tv.source = 1\n", "rm.grant = inside\n");
    StartAgent();
    EXPECT_EQ(tv_->Transactions(1).size(), 0u) << "connections are made on the service object";
    EXPECT_EQ(Command("SetInputSource 23"), "[AT] 17 1 OK");
    // Transactions(code) gives one argument list per recorded call, so {{23}} means exactly one
    // call of code 30 with the single argument 23.
    EXPECT_EQ(tv_->Transactions(30), (std::vector<std::vector<long long>>{{23}}));
    EXPECT_FALSE(tv_->Transactions(9).empty());
    // The reservation came first: register, announce, reserve the plane.
    std::vector<std::string> rm = rm_->Record();
    ASSERT_GE(rm.size(), 3u);
    // Only the code is compared here and in rm[2], not the arguments after it. The space in "1 "
    // keeps a code such as 10 from matching. The fixed indexes are what prove the order.
    EXPECT_EQ(rm[0].substr(0, 2), "1 ");
    EXPECT_EQ(rm[1], "9 23");
    EXPECT_EQ(rm[2].substr(0, 2), "2 ");
    EXPECT_EQ(Count(agent_->Output(), "TvManager setInputSource1111"), 1u);

    // Reading it back sets it again; the source is already reserved.
    size_t rm_lines = rm_->Record().size();
    EXPECT_EQ(Command("GetInputSource"), "[AT] 17 2 OK 23");
    // One call from SetInputSource and one from GetInputSource. The resource manager's record must
    // not grow meanwhile, which shows that the second set reserves nothing.
    EXPECT_EQ(tv_->Transactions(30).size(), 2u);
    EXPECT_EQ(rm_->Record().size(), rm_lines);

    // A second switch releases the first source's plane before reserving.
    EXPECT_EQ(Command("SetInputSource 28"), "[AT] 17 1 OK");
    EXPECT_EQ(tv_->Transactions(30).back(), (std::vector<long long>{28}));
}

TEST_F(TvEndToEnd, GetDTVRouteForEachRouteValue) {
    StartServices("tv.route = 0\n", "");
    StartAgent();
    struct Row {
        int route;
        const char* result;
        const char* logged;
    };
    // A null in the last column means that none of the three names may be logged. Routes 3 and -1
    // lie just outside the accepted 0 to 2 on either side.
    const Row rows[] = {{0, "[AT] 17 6 OK 0", "DVBT\n"},
                        {1, "[AT] 17 6 OK 1", "DVBC\n"},
                        {2, "[AT] 17 6 OK 2", "DTMB\n"},
                        {3, "[AT] 17 6 FAIL", nullptr},
                        {-1, "[AT] 17 6 FAIL", nullptr}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.route);
        // The TV simulator is already running and is not restarted, so all five rows go over the
        // connection made at start-up.
        tv_->SetScenario("tv.route = " + std::to_string(r.route) + "\n");
        // Taken before the command so that names logged by earlier rows are not counted again for
        // this one.
        size_t from = agent_->OutputSize();
        EXPECT_EQ(Command("GetDTVRoute"), r.result);
        std::string out = agent_->Output().substr(from);
        for (const char* name : {"DVBT\n", "DVBC\n", "DTMB\n"})
            EXPECT_EQ(Count(out, name), r.logged && std::string(r.logged) == name ? 1u : 0u) << name;
    }
    // One call per row, the two failing ones included: the agent asks the service first and
    // rejects the value afterwards.
    EXPECT_EQ(tv_->Transactions(35).size(), 5u);
}

struct RefusalCase {
    const char* name;
    bool rm_published;
};

// googletest finds this overload through the namespace of RefusalCase and prints the name in place
// of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ReservationRefused : public TvEndToEnd, public ::testing::WithParamInterface<RefusalCase> {};

// Starts the services by hand because StartServices would always start the resource manager. Both
// cases must end alike: FAIL, and no code 30 sent to the TV service.
TEST_P(ReservationRefused, NoSwitchIsSent) {
    tv_->SetScenario("tv.source = 1\n");
    rm_->SetScenario("rm.grant = refuse\n");
    if (GetParam().rm_published) {
        ASSERT_TRUE(rm_->Start());
    }
    ASSERT_TRUE(tv_->Start());
    StartAgent();
    EXPECT_EQ(Command("SetInputSource 23"), "[AT] 17 1 FAIL");
    EXPECT_TRUE(tv_->Transactions(30).empty());
    EXPECT_FALSE(tv_->Transactions(9).empty()) << "the suite still reads the source back";
    // The line is logged even though no switch went out, so it marks the attempt and not a
    // completed switch.
    EXPECT_EQ(Count(agent_->Output(), "TvManager setInputSource1111"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReservationRefused,
                         ::testing::Values(RefusalCase{"RefusedWithOne", true},
                                           RefusalCase{"NoResourceManager", false}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TvEndToEnd, SwitchRefusedByTheTvService) {
    StartServices("tv.source = 1\ntv.refuse_switch = 1\n", "rm.grant = inside\n");
    StartAgent();
    EXPECT_EQ(Command("SetInputSource 23"), "[AT] 17 1 FAIL");
    // Reserved, asked, refused: the source stays.
    EXPECT_EQ(rm_->Transactions(9), (std::vector<std::vector<long long>>{{23}}));
    EXPECT_EQ(tv_->Transactions(30), (std::vector<std::vector<long long>>{{23}}));
    // GetInputSource sets the source again, as the first test shows, and the service still refuses
    // switches, so this fails too instead of returning 1.
    EXPECT_EQ(Command("GetInputSource"), "[AT] 17 2 FAIL");
}

TEST_F(TvEndToEnd, TvServiceKilledAndRestartedReconnects) {
    StartServices("tv.source = 1\n", "rm.grant = inside\n");
    StartAgent();
    ASSERT_EQ(Command("SetInputSource 23"), "[AT] 17 1 OK");
    tv_->Kill();
    // Cleared after the kill and before the restart, so the record read below holds only what the
    // new process received: {{28}} without the earlier 23.
    tv_->ClearRecord();
    ASSERT_TRUE(tv_->Start());
    // The next command connects again on the new service and is carried out.
    EXPECT_EQ(Command("SetInputSource 28"), "[AT] 17 1 OK");
    std::vector<std::string> record = tv_->Record();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record[0].substr(0, 6), "svc:1 ") << "a new connection first";
    EXPECT_EQ(tv_->Transactions(30), (std::vector<std::vector<long long>>{{28}}));
    EXPECT_EQ(Command("GetDTVRoute"), "[AT] 17 6 OK 0");
}

TEST_F(TvEndToEnd, TvServicePublishedLateIsFoundByALaterAsk) {
    rm_->SetScenario("rm.grant = inside\n");
    tv_->SetScenario("tv.publish_delay_ms = 900\ntv.source = 1\n");
    ASSERT_TRUE(rm_->Start());
    // With wait=false Start does not hold the test until the service is published, so the agent
    // begins its lookups during the 900 ms delay.
    ASSERT_TRUE(tv_->Start(/*wait=*/false));
    StartAgent();
    std::string out = agent_->Output();
    // The count depends on timing, hence a range. Two warnings are also what the agent prints
    // before giving up in the next test, so here the service must turn up before the error lines.
    size_t warnings = Count(out, "TvManagerService not published, waiting...");
    EXPECT_GE(warnings, 1u) << out;
    EXPECT_LE(warnings, 2u) << out;
    EXPECT_EQ(Count(out, "Can't get zelto.TvManager service!"), 0u) << out;
    EXPECT_EQ(Count(out, "Fail to connect to TvManager service."), 0u) << out;
    EXPECT_EQ(Command("SetInputSource 23"), "[AT] 17 1 OK");
}

// tv_ is never started. The agent warns twice, reports the failure once during start-up, and still
// reaches its command loop.
TEST_F(TvEndToEnd, TvServiceNeverPublished) {
    ASSERT_TRUE(rm_->Start());
    StartAgent();
    std::string out = agent_->Output();
    EXPECT_EQ(Count(out, "TvManagerService not published, waiting..."), 2u) << out;
    EXPECT_EQ(Count(out, "Can't get zelto.TvManager service!"), 1u) << out;
    EXPECT_EQ(Count(out, "Fail to connect to TvManager service."), 1u) << out;
    EXPECT_LT(out.find("Can't get zelto.TvManager service!"), out.find(kLoopStart));
    // The agent goes on, but without a TV client a command asks nothing: no
    // lookup, no reservation, no read-back.
    EXPECT_EQ(Command("SetInputSource 23"), "[AT] 17 1 FAIL");
    // Still one after the command, so the command did not trigger another lookup.
    EXPECT_EQ(Count(agent_->Output(), "Can't get zelto.TvManager service!"), 1u);
    EXPECT_EQ(Count(agent_->Output(), "setInputSource: TvManager client missing\n"), 1u);
    EXPECT_EQ(Count(agent_->Output(), "TvManager setInputSource1111"), 0u);
    EXPECT_TRUE(rm_->Transactions(9).empty());
}

}  // namespace
