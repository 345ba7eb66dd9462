// The channel client against the simulated channel manager in a process of
// its own, over the real transport with a private daemon.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <binder/ProcessState.h>
#include <gtest/gtest.h>

#include "clienttesting/client_lifecycle.h"
#include "clienttesting/private_daemon.h"
#include "clienttesting/sim_service_test.h"
#include "channelmanager/ChannelManager.h"

using namespace android;
using clienttesting::WaitFor;

namespace {

// Initialised before main runs, so the environment exists by the time gtest starts the tests.
testing::Environment* const gEnv = clienttesting::AddPrivateDaemon();

// Records what the wrapper delivers. The members are atomic because events arrive on a binder
// thread while the test thread polls them.
class CountingListener : public ChannelManagerListener {
public:
    std::atomic<int> deaths{0};
    std::atomic<int> events{0};
    // The extras start at -1 so that an expected 0 can only come from a delivered event.
    std::atomic<int> lastEvt{0}, lastExt1{-1}, lastExt2{-1};
    void PostEvent_RyServiceDeadth(int32_t, int32_t, int32_t) override { ++deaths; }
    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override {
        lastEvt = nEvt;
        lastExt1 = ext1;
        lastExt2 = ext2;
        // Counted last: a test that sees the new count also finds the three values already stored.
        ++events;
    }
};

// The cases every client has (clienttesting/client_lifecycle.h).
struct ChannelClient {
    using Wrapper = ChannelManager;
    static constexpr const char* kKind = "channel";
    static constexpr const char* kTag = "ChannelManager";
    // This and kError repeat the texts in ChannelManager::kServiceInfo without the newline and
    // have to change along with them.
    static constexpr const char* kWarning = "ChannelManagerService not published, waiting...";
    static constexpr const char* kError = "Can't get zelto.ChannelManager service!";
    static constexpr const char* kRestartScenario = "";

    // True proves the call got through, since the wrapper returns false by itself without a
    // connection.
    static bool Reaches(const sp<ChannelManager>& c) { return c->changeToFirstService(1, 4); }
    static sp<CountingListener> Listen(const sp<ChannelManager>& c) {
        return clienttesting::ListenOn<CountingListener>(c);
    }
    static int Deaths(CountingListener& l) { return l.deaths; }
    static void ExpectDead(const sp<ChannelManager>& c, CountingListener& /*l*/) {
        EXPECT_EQ(c->connection(), nullptr);
    }
    // The old wrapper stays without a connection; a new connect looks the
    // service up again and gets a fresh one.
    static void ExpectConnectsAgain(const sp<ChannelManager>& c, simmw_testing::SimProcess& /*sim*/) {
        sp<ChannelManager> again = ChannelManager::connect();
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again, c);
        // The two results tell the wrappers apart: 1 comes from the restarted service, 0 is the
        // fallback of the old wrapper without a connection.
        EXPECT_EQ(again->getCurrChannelNumber(), 1);
        EXPECT_EQ(c->getCurrChannelNumber(), 0);
    }
};

class ChannelClientTest : public clienttesting::SimServiceTest {
protected:
    ChannelClientTest() : SimServiceTest("channel", "channelclient") {}

    void TearDown() override {
        // Runs after each test of the fixture, ahead of the base class's own teardown.
        ExpectNoSanitizerReport();
        SimServiceTest::TearDown();
    }
};

// Follows one connection through reads and channel changes. The channel number goes from 12 to 13
// with programUp, back to 12 with programDown, and to 1 with changeToFirstService. The recorded
// transactions then show which words went over the wire.
TEST_F(ChannelClientTest, CountsReadsAndZaps) {
    sim_->SetScenario(
        "channel.count.1 = 5\nchannel.count.2 = 31\nchannel.number = 12\n"
        "channel.service_type = 1\n");
    ASSERT_TRUE(sim_->Start());
    sp<ChannelManager> client = ChannelManager::connect();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->getProgramCount(1), 5);
    EXPECT_EQ(client->getProgramCount(2), 31);

    ProgramInfoQueryCriteria q;
    ProgramInfo before, after;
    client->getProgramInfo(q, 0, &before);
    EXPECT_EQ(before.number, 12);
    EXPECT_EQ(before.serviceType, 1);
    EXPECT_EQ(before.serviceName, String8("Programme 12"));
    client->programUp(0);
    client->getProgramInfo(q, 0, &after);
    EXPECT_EQ(after.number, 13);
    client->programDown(0);
    EXPECT_EQ(client->getCurrChannelNumber(), 12);
    EXPECT_TRUE(client->changeToFirstService(1, 4));
    EXPECT_EQ(client->getCurrChannelNumber(), 1);

    // Transactions takes an operation code and gives one list of argument words per call; 17 is
    // getProgramCount, called with 1 and then 2.
    EXPECT_EQ(sim_->Transactions(17), (std::vector<std::vector<long long>>{{1}, {2}}));
    // Two calls with a default query: three words for the criteria and one for programInfoType.
    EXPECT_EQ(sim_->Transactions(6), (std::vector<std::vector<long long>>{{0, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(sim_->Transactions(11), (std::vector<std::vector<long long>>{{0}}));
    EXPECT_EQ(sim_->Transactions(3), (std::vector<std::vector<long long>>{{1, 4}}));

    client->disconnect();
    EXPECT_EQ(sim_->Transactions(1).size(), 1u);
    // The first disconnect dropped the connection, so the record must still show one transaction
    // with code 1.
    client->disconnect();  // nothing more without a connection
    EXPECT_EQ(sim_->Transactions(1).size(), 1u);
}

// Covers the way back: the service sends an event, the client's stub unpacks it, and the wrapper
// passes it to the listener.
TEST_F(ChannelClientTest, EventReachesTheListener) {
    sim_->SetScenario("channel.event_on_up = 1\nchannel.number = 4\n");
    ASSERT_TRUE(sim_->Start());
    sp<ChannelManager> client = ChannelManager::connect();
    ASSERT_NE(client, nullptr);
    sp<CountingListener> listener = new CountingListener();
    client->setListener(listener);
    client->programUp(2);
    // The event comes in on another thread, so the test waits for it. ASSERT stops here if it does
    // not arrive, before the stored values are compared.
    ASSERT_TRUE(WaitFor([&] { return listener->events.load() == 1; }));
    EXPECT_EQ(listener->lastEvt, 5);
    EXPECT_EQ(listener->lastExt1, 2);
    EXPECT_EQ(listener->lastExt2, 0);
    EXPECT_TRUE(sim_->WaitRecord("> event 5 2 0"));
    // Detaches the listener before the test ends, so that later events do not reach it.
    client->setListener(nullptr);
}

// Runs the wrapper's operations after a disconnect and checks three things for each: the fallback
// result, the exact text printed, and that nothing is sent. disconnect itself is not in the table.
TEST_F(ChannelClientTest, WithoutAConnectionEachOperationTakesItsOwnPath) {
    ASSERT_TRUE(sim_->Start());
    sp<ChannelManager> c = ChannelManager::connect();
    ASSERT_NE(c, nullptr);
    c->disconnect();
    // Cleared after the disconnect, whose own transaction would otherwise make the final check for
    // an empty record fail.
    sim_->ClearRecord();

    ProgramInfo info;
    // The values 77, 66 and "keep" are markers: they must survive the calls, which shows that out
    // parameters are left untouched without a connection.
    info.number = 77;
    ChannelInfo ch;
    ch.m_u32ID = 66;
    String8 name("keep");
    GetServiceInfos infos;
    Parcel req, rep;
    const std::string kErr = "get mChannelManager Error\n";
    // Void operations return 0LL from their lambda to fit the common type, so for them the printed
    // text is the real check.
    const struct {
        const char* what;
        std::function<long long()> call;
        long long result;
        std::string printed;
    } rows[] = {
        {"addProgramToFavorite", [&] { c->addProgramToFavorite(1, 2, 3, 4); return 0LL; }, 0, ""},
        {"changeToFirstService", [&] { return (long long)c->changeToFirstService(1, 4); }, 0, ""},
        {"deleteProgramFromFavorite", [&] { c->deleteProgramFromFavorite(1, 2, 3, 4); return 0LL; }, 0, ""},
        {"getCurrChannelNumber", [&] { return (long long)c->getCurrChannelNumber(); }, 0, ""},
        {"getProgramAttribute", [&] { return (long long)c->getProgramAttribute(1, 2, 3, 4); }, 0, ""},
        {"getProgramCount", [&] { return (long long)c->getProgramCount(2); }, 0, ""},
        {"getProgramName", [&] { c->getProgramName(1, 2, 3, name); return 0LL; }, 0, ""},
        {"moveProgram", [&] { c->moveProgram(1, 2); return 0LL; }, 0, ""},
        {"programDown", [&] { c->programDown(0); return 0LL; }, 0, ""},
        {"programUp", [&] { c->programUp(0); return 0LL; }, 0, ""},
        {"returnToPreviousProgram", [&] { c->returnToPreviousProgram(); return 0LL; }, 0, ""},
        {"selectProgram", [&] { c->selectProgram(1, int8_t(2), int16_t(3)); return 0LL; }, 0, ""},
        {"setProgramAttribute", [&] { c->setProgramAttribute(1, 2, 3, 4, true); return 0LL; }, 0, ""},
        {"setProgramName", [&] { c->setProgramName(1, 2, 3, String8("x")); return 0LL; }, 0, ""},
        {"switchPrograms", [&] { c->switchPrograms(1, 2); return 0LL; }, 0, ""},
        {"getNvodReferenceServicesCount", [&] { return (long long)c->getNvodReferenceServicesCount(); }, 0,
         "Not Implement\n"},
        {"getNvodReferenceServicesInfo", [&] { c->getNvodReferenceServicesInfo(8, infos); return 0LL; }, 0,
         "Not Implement\n"},
        {"UpdateSscPara", [&] { return (long long)c->UpdateSscPara(); }, 0, ""},
        {"getProgramInfo", [&] { c->getProgramInfo(ProgramInfoQueryCriteria{}, 0, &info); return 0LL; }, 0,
         "getProgramInfo Error\n"},
        {"setDebugMode", [&] { c->setDebugMode(true); return 0LL; }, 0, ""},
        {"selectProgram ATSC", [&] { return (long long)c->selectProgram(int16_t(1), int16_t(2)); }, 0, kErr},
        {"setProgramName ATSC", [&] { c->setProgramName(int16_t(1), int16_t(2), String8("x")); return 0LL; },
         0, kErr},
        {"getProgramInfo ATSC", [&] { c->getProgramInfo(3, &info); return 0LL; }, 0, kErr},
        {"getCurrentProgramInfo", [&] { c->getCurrentProgramInfo(&info); return 0LL; }, 0, kErr},
        {"changeDtvToManualFirstService", [&] { return (long long)c->changeDtvToManualFirstService(3); }, 0,
         kErr},
        {"deleteAllMainList", [&] { return (long long)c->deleteAllMainList(); }, 0, kErr},
        {"deleteDtvMainList", [&] { return (long long)c->deleteDtvMainList(); }, 0, kErr},
        {"deleteAtvMainList", [&] { return (long long)c->deleteAtvMainList(); }, 0, kErr},
        {"deleteChannelInformationByRf", [&] { return (long long)c->deleteChannelInformationByRf(3); }, 0,
         kErr},
        {"getCurrentChannelInformation", [&] { c->getCurrentChannelInformation(&ch); return 0LL; }, 0, kErr},
        {"changeProgramList", [&] { return (long long)c->changeProgramList(); }, 0, kErr},
        {"getProgramInfoById", [&] { return (long long)c->getProgramInfoById(req, &rep); }, -1,
         "get getProgramInfoById Error\n"},
    };
    // The rows with a code number 18 + 14 = 32. Leaving out disconnect and adding
    // getNvodReferenceServicesInfo, which has no code, gives 32 again. A new operation needs a row
    // here and a higher count.
    EXPECT_EQ(sizeof(rows) / sizeof(rows[0]), 32u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Captured anew for each row, so a message is matched to the operation that printed it.
        testing::internal::CaptureStdout();
        const long long result = row.call();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
        EXPECT_EQ(result, row.result);
    }
    EXPECT_EQ(info.number, 77);
    EXPECT_EQ(ch.m_u32ID, 66);
    EXPECT_EQ(name, String8("keep"));
    // The simulated service received nothing from any row.
    EXPECT_TRUE(sim_->Record().empty());
}

// With a connection, both NVOD operations print their line, yet just the count is sent on.
TEST_F(ChannelClientTest, NvodCountIsTracedAndStillForwarded) {
    ASSERT_TRUE(sim_->Start());
    sp<ChannelManager> c = ChannelManager::connect();
    ASSERT_NE(c, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c->getNvodReferenceServicesCount(), 0);
    GetServiceInfos infos;
    c->getNvodReferenceServicesInfo(8, infos);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not Implement\nNot Implement\n");
    // The result 0 equals the fallback, so this recorded call with code 18 is what proves the
    // forwarding.
    EXPECT_EQ(sim_->Transactions(18).size(), 1u);
    // The pass-through carries the caller's own token and words.
    Parcel req, rep;
    // The token has to match the descriptor in IChannelManager.cpp. It does not show up in the
    // record below, which holds just the 9 written after it.
    req.writeInterfaceToken(String16("zelto.IChannelManager"));
    req.writeInt32(9);
    EXPECT_EQ(c->getProgramInfoById(req, &rep), NO_ERROR);
    EXPECT_EQ(sim_->Transactions(33), (std::vector<std::vector<long long>>{{9}}));
}

}  // namespace

// Runs the shared lifecycle cases on this fixture, with ChannelClient supplying the
// channel-specific calls and texts.
INSTANTIATE_CLIENT_LIFECYCLE(ChannelClientTest, ChannelClient);
