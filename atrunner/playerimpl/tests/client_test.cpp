// The player client against the simulated player in its own process, over
// the real transport with a private daemon.
#include <unistd.h>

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
#include "playerimpl/PlayerImpl.h"
#include "recording_listener.h"

using namespace android;
using player_testing::RecordingListener;
using clienttesting::WaitFor;

namespace {

// Runs during static initialisation, so the environment is registered before gtest starts the
// tests.
testing::Environment* const gEnv = clienttesting::AddPrivateDaemon();

// The cases every client has (clienttesting/client_lifecycle.h).
struct PlayerClient {
    using Wrapper = PlayerImpl;
    static constexpr const char* kKind = "player";
    static constexpr const char* kTag = "PlayerImpl";
    // This text and kError must match the messages in PlayerImpl::kServiceInfo, without their line
    // ends.
    static constexpr const char* kWarning = "PlayerImplService not published, waiting...";
    static constexpr const char* kError = "Can't get zelto.PlayerImpl service!";
    static constexpr const char* kRestartScenario = "";

    // Without a connection the answer is false, so true proves a round trip. False may also be the
    // simulated player's own answer.
    static bool Reaches(const sp<PlayerImpl>& c) { return c->isSignalStable(); }
    static sp<RecordingListener> Listen(const sp<PlayerImpl>& c) {
        return clienttesting::ListenOn<RecordingListener>(c);
    }
    static int Deaths(RecordingListener& l) { return l.count("PostEvent_RyServiceDeadth"); }
    // The dead connection is gone: nothing is sent, the default comes back.
    static void ExpectDead(const sp<PlayerImpl>& c, RecordingListener& l) {
        // Comparing the whole list also shows that the death was told once and that no other event
        // came with it.
        EXPECT_EQ(l.calls(), std::vector<std::string>{"PostEvent_RyServiceDeadth(0,0)"});
        EXPECT_FALSE(c->setCountry(41));
        // 0xFFFF is the wrapper's own default; an empty reply over a live connection would give 0
        // instead.
        EXPECT_EQ(c->getAntennaType(), 0xFFFF);
    }
    // A new connect looks the service up again and works; the old wrapper
    // stays without a connection.
    static void ExpectConnectsAgain(const sp<PlayerImpl>& c, simmw_testing::SimProcess& sim) {
        // The service may be published a little later than its process starts, so the lookup is
        // repeated until it succeeds before connect is tried.
        EXPECT_TRUE(WaitFor([] { return PlayerImpl::getPlayerImplService() != nullptr; }));
        sp<PlayerImpl> again = PlayerImpl::connect();
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->setCountry(7));
        // Code 62 is setCountry, and its only argument word is the country.
        EXPECT_EQ(sim.Transactions(62), (std::vector<std::vector<long long>>{{7}}));
        EXPECT_FALSE(c->setCountry(41));
    }
};

// The tests call sim_->Start themselves, which leaves room to set a scenario first.
class PlayerClientTest : public clienttesting::SimServiceTest {
protected:
    PlayerClientTest() : SimServiceTest("player", "playerclient") {}
};

TEST_F(PlayerClientTest, OperationsTravelAndRepliesComeBack) {
    sim_->SetScenario("player.signal_stable = 1\nplayer.route_count = 4\n");
    ASSERT_TRUE(sim_->Start());
    sp<PlayerImpl> client = PlayerImpl::connect();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->setCountry(41));
    EXPECT_TRUE(client->switchDtvRoute(-1));
    EXPECT_TRUE(client->isSignalStable());
    EXPECT_EQ(client->getDtvRouteCount(), 4);
    // Transactions lists the argument words of the calls received with one code. Codes 59 and 12
    // below are switchDtvRoute and isSignalStable; the latter has no argument, so its one call
    // shows as an empty entry.
    EXPECT_EQ(sim_->Transactions(62), (std::vector<std::vector<long long>>{{41}}));
    EXPECT_EQ(sim_->Transactions(59), (std::vector<std::vector<long long>>{{-1}}));
    EXPECT_EQ(sim_->Transactions(12), (std::vector<std::vector<long long>>{{}}));

    // Zeroed first, so the nonzero values below can only come from the reply.
    VideoInfo video{};
    client->getVideoInfo(&video);
    EXPECT_EQ(video.u16HResolution, 1920);
    EXPECT_EQ(video.u16VResolution, 1080);
    EXPECT_EQ(video.u32FrameRate, 50);
    EXPECT_EQ(video.enScanType, 2);
    EXPECT_EQ(video.u8ModeIndex, 7);

    DtvAudioInfo audio{};
    client->getAudioInfo(&audio);
    EXPECT_EQ(audio.audLangNum, 2);
    EXPECT_EQ(audio.currentAudioIndex, 1);
    // Looking at the second track shows that the reader moved on by exactly one whole track.
    EXPECT_EQ(audio.audInfo[1].audPid, 0x101);
    EXPECT_TRUE(audio.audInfo[1].broadcastMixAd);
    EXPECT_EQ(audio.audInfo[1].isoLangInfo.isoLangInfo[0], 'd');

    RfInfo rf;
    client->getRfInfo(0, 21, &rf);
    EXPECT_EQ(rf.rfPhyNum, 21);
    EXPECT_EQ(rf.rfName, String8("CH21"));

    Dtv_Demod_Version version{};
    EXPECT_TRUE(client->getDTVDemodVersion(E_DEMOD_DTMB, &version));
    EXPECT_EQ(version.name[3], '3');
    // This is the last of the sixteen bytes in the version block, so the block arrived in full.
    EXPECT_EQ(version.changelist[7], 0xA7);

    // The scenario changes while the process runs. With refuse set, setCountry is still sent but
    // comes back false.
    sim_->SetScenario("player.signal_stable = 0\nplayer.refuse = 1\n");
    EXPECT_FALSE(client->isSignalStable());
    EXPECT_FALSE(client->setCountry(41));

    client->disconnect();
    // Code 1 is disconnect, which must go out once before the wrapper drops its connection.
    EXPECT_EQ(sim_->Transactions(1).size(), 1u);
    EXPECT_FALSE(client->setCountry(41));  // nothing is sent any more
    // Two calls were sent, the accepted one and the refused one; the call after disconnect must
    // not add a third.
    EXPECT_EQ(sim_->Transactions(62).size(), 2u);
}

TEST_F(PlayerClientTest, EventsReachTheListener) {
    ASSERT_TRUE(sim_->Start());
    sp<PlayerImpl> client = PlayerImpl::connect();
    ASSERT_NE(client, nullptr);
    sp<RecordingListener> listener = new RecordingListener();
    client->setListener(listener);
    // The service sends its scan events before it answers.
    EXPECT_TRUE(client->startPcModeAtuoTune());
    // No wait is needed here, because the events have been handled by the time the call above
    // returns. Their order is checked too.
    EXPECT_EQ(listener->calls(), (std::vector<std::string>{
                                     "PostEvent_AtvAutoTuning({100,876250,12,7,true},0)",
                                     "PostEvent_DtvAutoTuning({8,21,100,5,2,1,80,90,474000,0},0)",
                                     "PostEvent_PvrPlaybackTime(3600,9)",
                                     "PostEvent_Template(1,2,3)",
                                 }));
    // Codes 3 and 5 are the ATV and DTV tuning events, looked up here in the simulated player's
    // own record.
    EXPECT_TRUE(sim_->WaitRecord("> ev 3"));
    EXPECT_TRUE(sim_->WaitRecord("> ev 5"));
}

TEST_F(PlayerClientTest, EachConnectMakesAnotherWrapperAndSendsNoDisconnect) {
    ASSERT_TRUE(sim_->Start());
    sp<PlayerImpl> first = PlayerImpl::connect();
    sp<PlayerImpl> second = PlayerImpl::connect();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Both wrappers are still held at this point, so the check shows that a second connect does
    // not end the first connection.
    EXPECT_EQ(sim_->Transactions(1).size(), 0u);  // no disconnect was sent
}

}  // namespace

// Runs the shared lifecycle cases on this fixture with the texts and hooks of PlayerClient.
INSTANTIATE_CLIENT_LIFECYCLE(PlayerClientTest, PlayerClient);
