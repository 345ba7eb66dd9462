// The TV client against the simulated TV manager and resource manager, each
// its own process, over the real transport with a private daemon.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <gtest/gtest.h>

#include "clienttesting/client_lifecycle.h"
#include "clienttesting/private_daemon.h"
#include "sim_process.h"
#include "tvmanager/TvManager.h"

using namespace android;
using clienttesting::Count;
using simmw_testing::ScratchDir;
using simmw_testing::SimProcess;

namespace {

testing::Environment* const gEnv = clienttesting::AddPrivateDaemon();

class DeathListener : public TvManagerListener {
public:
    std::atomic<int> deaths{0};
    void PostEvent_RyServiceDeadth(int32_t, int32_t, int32_t) override { ++deaths; }
#define NOOP(NAME) \
    void NAME(int32_t, int32_t, int32_t) override {}
    NOOP(PostEvent_Template)
    NOOP(PostEvent_DtvReadyPopupDialog)
    NOOP(PostEvent_ScartMuteOsdMode)
    NOOP(PostEvent_SignalUnlock)
    NOOP(PostEvent_SignalLock)
    NOOP(PostEvent_UnityEvent)
    NOOP(PostEvent_ScreenSaverMode)
    NOOP(PostEvent_PopupDialog)
    NOOP(PostEvent_4k2kHDMIDisablePip)
    NOOP(PostEvent_4k2kHDMIDisablePop)
    NOOP(PostEvent_4k2kHDMIDisableDualView)
    NOOP(PostEvent_4k2kHDMIDisableTravelingMode)
#undef NOOP
};

// The cases every client has (clienttesting/client_lifecycle.h).
struct TvClient {
    using Wrapper = TvManager;
    static constexpr const char* kKind = "tv";
    static constexpr const char* kTag = "TvManager";
    static constexpr const char* kWarning = "TvManagerService not published, waiting...";
    static constexpr const char* kError = "Can't get zelto.TvManager service!";
    static constexpr const char* kRestartScenario = "tv.source = 23\n";

    static bool Reaches(const sp<TvManager>& /*c*/) { return TvManager::isTvBootFinished(); }
    static sp<DeathListener> Listen(const sp<TvManager>& c) {
        return clienttesting::ListenOn<DeathListener>(c);
    }
    static int Deaths(DeathListener& l) { return l.deaths; }
    static void ExpectDead(const sp<TvManager>& /*c*/, DeathListener& /*l*/) {}
    // The next operation connects again, with a wrapper of its own.
    static void ExpectConnectsAgain(const sp<TvManager>& c, simmw_testing::SimProcess& /*sim*/) {
        EXPECT_EQ(TvManager::getCurrentInputSource(), 23);
        EXPECT_NE(TvManager::getTvManager(), nullptr);
        EXPECT_NE(TvManager::getTvManager(), c);
    }
};

class TvClientTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        rm_ = std::make_unique<SimProcess>("rm", dir_.path());
        tv_ = std::make_unique<SimProcess>("tv", dir_.path());
    }
    void TearDown() override {
        tv_.reset();
        rm_.reset();
    }

    ScratchDir dir_{"tvclient"};
    std::unique_ptr<SimProcess> rm_, tv_;
};

TEST_F(TvClientTest, SwitchesTheSourceAndReadsItBack) {
    tv_->SetScenario("tv.route = 2\n");
    ASSERT_TRUE(rm_->Start());
    ASSERT_TRUE(tv_->Start());
    sp<TvManager> client = TvManager::connect();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(TvManager::getCurrentInputSource(), 28);
    EXPECT_TRUE(TvManager::setInputSource(23));
    EXPECT_EQ(TvManager::getCurrentInputSource(), 23);
    EXPECT_EQ(TvManager::getCurrentDtvRoute(), 2);
    EXPECT_EQ(tv_->Transactions(30), (std::vector<std::vector<long long>>{{23}}));

    int32_t list[TVMANAGER_SOURCE_LIST_SIZE + 1];
    list[TVMANAGER_SOURCE_LIST_SIZE] = -9;
    TvManager::getSourceList(list);
    for (int i = 0; i < TVMANAGER_SOURCE_LIST_SIZE; ++i) EXPECT_EQ(list[i], i);
    EXPECT_EQ(list[TVMANAGER_SOURCE_LIST_SIZE], -9);

    // The same source again: nothing to reserve, the service is asked again.
    EXPECT_TRUE(TvManager::setInputSource(23, true, false, true));
    EXPECT_EQ(tv_->Transactions(31), (std::vector<std::vector<long long>>{{23, 1, 0, 1}}));
    // No reconnection happened.
    EXPECT_EQ(TvManager::getTvManager(), nullptr);
}

TEST_F(TvClientTest, RefusedReservationAsksTheServiceNothing) {
    rm_->SetScenario("rm.grant = refuse\n");
    ASSERT_TRUE(rm_->Start());
    ASSERT_TRUE(tv_->Start());
    ASSERT_NE(TvManager::connect(), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(TvManager::setInputSource(23));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("TvManager setInputSource1111"), std::string::npos) << out;
    EXPECT_NE(out.find("E/TvManager("), std::string::npos) << out;
    EXPECT_TRUE(tv_->Transactions(30).empty());
    EXPECT_EQ(TvManager::getCurrentInputSource(), 28);
}

// The service never published: nothing is cached, every operation runs the
// whole lookup again.
TEST_F(TvClientTest, WithoutTheServiceEveryOperationLooksItUpAgain) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(TvManager::getCurrentDtvRoute(), 0);
    EXPECT_FALSE(TvManager::isTvBootFinished());
    EXPECT_EQ(TvManager::getEnvironment(String8("x")), String8(""));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "Can't get zelto.TvManager service!"), 3u) << out;
}

TEST_F(TvClientTest, WithoutTheServiceTheSwitchReservesThenFails) {
    ASSERT_TRUE(rm_->Start());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(TvManager::setInputSource(23));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "TvManager setInputSource1111"), 1u) << out;
    EXPECT_EQ(Count(out, "Can't get zelto.TvManager service!"), 1u) << out;
    // The reservation was made before the service was looked for.
    EXPECT_FALSE(rm_->Record().empty());
    EXPECT_LT(out.find("inputsource res result=OK!!"), out.find("Can't get zelto.TvManager service!"))
        << out;
}

TEST_F(TvClientTest, SecondConnectReplacesTheConnection) {
    ASSERT_TRUE(tv_->Start());
    sp<TvManager> first = TvManager::connect();
    sp<TvManager> second = TvManager::connect();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(tv_->Transactions(1).size(), 0u);  // no disconnect was sent
    EXPECT_TRUE(TvManager::isTvBootFinished());
    TvManager::disconnect();
    EXPECT_EQ(tv_->Transactions(1).size(), 1u);
}

TEST_F(TvClientTest, BoardOperationsTravelBothWays) {
    ASSERT_TRUE(tv_->Start());
    ASSERT_NE(TvManager::connect(), nullptr);

    uint8_t written[] = {0x00, 0x7f, 0x80, 0xff};
    EXPECT_TRUE(TvManager::writeToEeprom(0xfffe, written, 4));
    uint8_t read[5];
    memset(read, 0x55, sizeof(read));
    EXPECT_TRUE(TvManager::readFromEeprom(0xfffe, read, 4));
    EXPECT_EQ(memcmp(read, written, 4), 0);
    EXPECT_EQ(read[4], 0x55);
    EXPECT_EQ(tv_->Transactions(56), (std::vector<std::vector<long long>>{{0xfffe, 4, 0, 127, 128, 255}}));
    EXPECT_EQ(tv_->Transactions(55), (std::vector<std::vector<long long>>{{0xfffe, 4}}));

    int32_t n = 0;
    const int16_t* block = TvManager::setOrkaCommonCommand(String8("AZ"), n);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(block[0], 'A');
    EXPECT_EQ(block[1], 'Z');

    // Operations the simulated set does not model answer zeros.
    EXPECT_EQ(TvManager::getSarAdcLevel(3), 0);
    EXPECT_EQ(TvManager::istDetectInputSource(23), 0);
    wyn_timer timer{true, 1, 2, 3, 4, false, 5, 6, 7, 8};
    TvManager::SetOnOffTime(&timer, true);
    EXPECT_EQ(tv_->Transactions(86), (std::vector<std::vector<long long>>{{1, 1, 2, 3, 4, 0, 5, 6, 7, 8, 1}}));
}

// How many int32 words a parcel still takes after `p`'s contents.
size_t WordsThatFit(Parcel& p) {
    size_t n = 0;
    while (p.writeInt32(0) == NO_ERROR) ++n;
    return n;
}

TEST_F(TvClientTest, ByteBuffersCarryWhatFitsAndRefuseOneByteMore) {
    ASSERT_TRUE(tv_->Start());
    ASSERT_NE(TvManager::connect(), nullptr);

    // A write carries its bytes after the token, the address and the size;
    // a read's reply carries them before the result.
    Parcel request;
    request.writeInterfaceToken(ITvManager::descriptor);
    request.writeInt32(0);
    request.writeInt32(0);
    const uint32_t max_write = static_cast<uint32_t>(WordsThatFit(request));
    Parcel empty_reply;
    const uint32_t max_read = static_cast<uint32_t>(WordsThatFit(empty_reply) - 1);
    ASSERT_GT(max_write, 200000u);

    std::vector<uint8_t> data(max_read + 1);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);

    EXPECT_TRUE(TvManager::writeToSpiFlashByAddr(0x10, max_write, data.data()));
    ASSERT_EQ(tv_->Transactions(54).size(), 1u);
    EXPECT_EQ(tv_->Transactions(54)[0].size(), max_write + 2u);
    std::vector<uint8_t> back(max_read + 1, 0x55);
    EXPECT_TRUE(TvManager::readFromSpiFlashByAddr(0x10, max_write, back.data()));
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + max_write, back.begin()));
    EXPECT_EQ(back[max_write], 0x55);

    // One byte more does not fit: nothing is sent and the call fails.
    EXPECT_FALSE(TvManager::writeToSpiFlashByAddr(0x10, max_write + 1, data.data()));
    EXPECT_EQ(tv_->Transactions(54).size(), 1u);

    // A read up to what fits the reply; one byte more is refused by the
    // service's stub rather than answered short.
    EXPECT_TRUE(TvManager::readFromSpiFlashByAddr(0, max_read, back.data()));
    EXPECT_FALSE(TvManager::readFromSpiFlashByAddr(0, max_read + 1, back.data()));
    EXPECT_EQ(tv_->Transactions(52).size(), 3u);
}

TEST_F(TvClientTest, CommonCommandBlockOutlivesTheConnection) {
    ASSERT_TRUE(tv_->Start());
    sp<TvManager> client = TvManager::connect();
    ASSERT_NE(client, nullptr);
    sp<DeathListener> listener = new DeathListener();
    client->setListener(listener);
    int32_t n = 0;
    const int16_t* block = TvManager::setOrkaCommonCommand(String8("AZ"), n);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(n, 2);

    // The connection dies and its proxy goes; the block stays readable.
    tv_->Kill();
    for (int i = 0; i < 500 && listener->deaths == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(listener->deaths, 1);
    EXPECT_EQ(block[0], 'A');
    EXPECT_EQ(block[1], 'Z');
}

// The service dies just as the client links to it, at several moments
// around the link. Whether the link failed or the death came after it, the
// client must not keep the dead service: once the service is back, the
// next operation connects again.
TEST_F(TvClientTest, ServiceDyingWhileTheClientLinksIsDropped) {
    for (int exit_us : {0, 0, 20, 50, 100, 150, 200, 300, 500, 1000}) {
        SCOPED_TRACE(exit_us);
        tv_->SetScenario("tv.exit_after_connect_us = " + std::to_string(exit_us) + "\n");
        ASSERT_TRUE(tv_->Start());
        sp<TvManager> client = TvManager::connect();
        sp<DeathListener> listener = new DeathListener();
        if (client != nullptr) {
            client->setListener(listener);
            // Linked in time: the death is reported.
            for (int i = 0; i < 500 && listener->deaths == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(listener->deaths, 1);
        }
        tv_->Kill();
        tv_->SetScenario("");
        ASSERT_TRUE(tv_->Start());
        bool back = false;
        testing::internal::CaptureStdout();
        for (int i = 0; i < 100 && !back; ++i) {
            back = TvManager::isTvBootFinished();
            if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(back);
        tv_->Kill();
    }
}

TEST_F(TvClientTest, BoardOperationsWithoutTheServiceLeaveArgumentsAlone) {
    testing::internal::CaptureStdout();
    int32_t n = 7;
    EXPECT_EQ(TvManager::setOrkaCommonCommand(String8("c"), n), nullptr);
    EXPECT_EQ(n, 7);
    uint8_t b = 0x55;
    EXPECT_FALSE(TvManager::readFromEeprom(0, &b, 1));
    EXPECT_EQ(b, 0x55);
    testing::internal::GetCapturedStdout();
}

}  // namespace

INSTANTIATE_CLIENT_LIFECYCLE(TvClientTest, TvClient);
