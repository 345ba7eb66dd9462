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

#include "clienttesting/private_daemon.h"
#include "clienttesting/sim_service_test.h"
#include "playerimpl/PlayerImpl.h"
#include "recording_listener.h"

using namespace android;
using player_testing::RecordingListener;
using clienttesting::Count;
using clienttesting::WaitFor;

namespace {

testing::Environment* const gEnv = clienttesting::AddPrivateDaemon();

class PlayerClientTest : public clienttesting::SimServiceTest {
protected:
    PlayerClientTest() : SimServiceTest("player", "playerclient") {}
};

// First, before any service of this process was found.
TEST_F(PlayerClientTest, ServiceNeverPublished) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(PlayerImpl::connect(), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "W/PlayerImpl("), 2u) << out;
    EXPECT_EQ(Count(out, "PlayerImplService not published, waiting..."), 2u) << out;
    EXPECT_EQ(Count(out, "E/PlayerImpl("), 1u) << out;
    EXPECT_EQ(Count(out, "Can't get zelto.PlayerImpl service!"), 1u) << out;
}

TEST_F(PlayerClientTest, OperationsTravelAndRepliesComeBack) {
    sim_->SetScenario("player.signal_stable = 1\nplayer.route_count = 4\n");
    ASSERT_TRUE(sim_->Start());
    sp<PlayerImpl> client = PlayerImpl::connect();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->setCountry(41));
    EXPECT_TRUE(client->switchDtvRoute(-1));
    EXPECT_TRUE(client->isSignalStable());
    EXPECT_EQ(client->getDtvRouteCount(), 4);
    EXPECT_EQ(sim_->Transactions(62), (std::vector<std::vector<long long>>{{41}}));
    EXPECT_EQ(sim_->Transactions(59), (std::vector<std::vector<long long>>{{-1}}));
    EXPECT_EQ(sim_->Transactions(12), (std::vector<std::vector<long long>>{{}}));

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
    EXPECT_EQ(version.changelist[7], 0xA7);

    sim_->SetScenario("player.signal_stable = 0\nplayer.refuse = 1\n");
    EXPECT_FALSE(client->isSignalStable());
    EXPECT_FALSE(client->setCountry(41));

    client->disconnect();
    EXPECT_EQ(sim_->Transactions(1).size(), 1u);
    EXPECT_FALSE(client->setCountry(41));  // nothing is sent any more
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
    EXPECT_EQ(listener->calls(), (std::vector<std::string>{
                                     "PostEvent_AtvAutoTuning({100,876250,12,7,true},0)",
                                     "PostEvent_DtvAutoTuning({8,21,100,5,2,1,80,90,474000,0},0)",
                                     "PostEvent_PvrPlaybackTime(3600,9)",
                                     "PostEvent_Template(1,2,3)",
                                 }));
    EXPECT_TRUE(sim_->WaitRecord("> ev 3"));
    EXPECT_TRUE(sim_->WaitRecord("> ev 5"));
}

TEST_F(PlayerClientTest, PublishedDuringTheLookupIsFound) {
    sim_->SetScenario("player.publish_delay_ms = 700\n");
    ASSERT_TRUE(sim_->Start(false));
    testing::internal::CaptureStdout();
    sp<PlayerImpl> client = PlayerImpl::connect();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(client, nullptr);
    EXPECT_GE(Count(out, "PlayerImplService not published, waiting..."), 1u) << out;
    EXPECT_EQ(Count(out, "Can't get zelto.PlayerImpl service!"), 0u) << out;
    EXPECT_TRUE(client->isSignalStable());
}

TEST_F(PlayerClientTest, DeathIsHeardOnceAndTheNextConnectFindsTheNewService) {
    ASSERT_TRUE(sim_->Start());
    sp<PlayerImpl> first = PlayerImpl::connect();
    sp<PlayerImpl> second = PlayerImpl::connect();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(sim_->Transactions(1).size(), 0u);  // no disconnect was sent
    sp<RecordingListener> listener = new RecordingListener();
    first->setListener(listener);

    sim_->Kill();
    EXPECT_TRUE(WaitFor([&] { return listener->count("PostEvent_RyServiceDeadth") > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listener->calls(), std::vector<std::string>{"PostEvent_RyServiceDeadth(0,0)"});
    // The dead connection is gone: nothing is sent, the default comes back.
    EXPECT_FALSE(first->setCountry(41));
    EXPECT_EQ(first->getAntennaType(), 0xFFFF);

    // The service restarts; a new connect looks it up again and works.
    sim_->ClearRecord();
    ASSERT_TRUE(sim_->Start());
    EXPECT_TRUE(WaitFor([] { return PlayerImpl::getPlayerImplService() != nullptr; }));
    sp<PlayerImpl> third = PlayerImpl::connect();
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(third->setCountry(7));
    EXPECT_EQ(sim_->Transactions(62), (std::vector<std::vector<long long>>{{7}}));
    EXPECT_FALSE(first->setCountry(41));
    EXPECT_EQ(listener->count("PostEvent_RyServiceDeadth"), 1);
}

}  // namespace
