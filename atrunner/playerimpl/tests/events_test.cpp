// Events reaching the player client: the wrapper's callback stub rebuilds
// them and passes them to its listener; the event proxy sends the words the
// stub expects; unknown codes are logged and refused. Also the wrapper
// without a connection.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <utils/String16.h>

#include "clienttesting/wire.h"
#include "playerimpl/PlayerImpl.h"
#include "recording_listener.h"

using namespace android;
using player_testing::RecordingListener;

namespace {

using Words = std::vector<int32_t>;

// Plays the service: hands the wrapper's own binder a request made of a descriptor and raw words,
// and returns the status. It also checks that the stub left the reply empty, since events have no
// answer.
status_t Send(const sp<PlayerImpl>& client, uint32_t code, const char* descriptor,
              const Words& words) {
    Parcel reply;
    const status_t st =
        clienttesting::Serve(IInterface::asBinder(client), code, descriptor, words, &reply);
    EXPECT_EQ(reply.dataSize(), 0u) << code;
    return st;
}

// Spelled out here rather than taken from the interface, so a changed descriptor makes these tests
// fail.
const char kToken[] = "zelto.IPlayerImplClient";

TEST(PlayerEvents, EachCodeReachesItsListenerOperation) {
    // The 48 events with two plain values, by code (written out by hand).
    const struct {
        uint32_t code;
        const char* op;
    } plain[] = {
        {2, "PostEvent_ChannelNameReady"}, {6, "PostEvent_ProgramInfoReady"},
        {7, "PostEvent_SignalLock"}, {8, "PostEvent_SignalUnlock"}, {9, "PostEvent_PopupDialog"},
        {10, "PostEvent_ScreenSaverMode"}, {11, "PostEvent_CiLoadCredentialFail"},
        {12, "PostEvent_EpgTimerSimulcast"}, {13, "PostEvent_HbbtvStatusMode"},
        {14, "PostEvent_Mheg5StatusMode"}, {15, "PostEvent_Mheg5ReturnKey"},
        {16, "PostEvent_OadHandler"}, {17, "PostEvent_OadDownload"},
        {18, "PostEvent_PvrPlaybackTime"}, {19, "PostEvent_PvrPlaybackSpeedChange"},
        {20, "PostEvent_PvrRecordTime"}, {21, "PostEvent_PvrRecordSize"},
        {22, "PostEvent_PvrRecordStop"}, {23, "PostEvent_PvrPlaybackStop"},
        {24, "PostEvent_PvrPlaybackBegin"}, {25, "PostEvent_PvrTimeshiftBefore"},
        {26, "PostEvent_PvrTimeshiftAfter"}, {27, "PostEvent_OverRun"},
        {28, "PostEvent_UsbRemoved"}, {29, "PostEvent_CiPlusProtection"},
        {30, "PostEvent_ParentalControl"}, {31, "PostEvent_AlwaysTimeshiftProgramReady"},
        {32, "PostEvent_AlwaysTimeShiftProgramNotReady"},
        {33, "PostEvent_PvrCiPlusRetentionLimit"}, {34, "PostEvent_AutoUpdateScan"},
        {35, "PostEvent_TsChange"}, {36, "PostEvent_PopupScanDialogLossSignal"},
        {37, "PostEvent_PopupScanDialogNewMultiplex"},
        {38, "PostEvent_PopupScanDialogFreqChange"}, {39, "PostEvent_RctPresence"},
        {40, "PostEvent_ChangeTtxStatus"}, {41, "PostEvent_PriComponentMissing"},
        {42, "PostEvent_AudioModeChange"}, {43, "PostEvent_Mheg5EventHandler"},
        {44, "PostEvent_OadTimeOut"}, {45, "PostEvent_GingaStatusMode"},
        {47, "PostEvent_EpgUpdateList"}, {48, "PostEvent_4k2kHDMIDisablePip"},
        {49, "PostEvent_4k2kHDMIDisablePop"}, {50, "PostEvent_4k2kHDMIDisableDualView"},
        {51, "PostEvent_4k2kHDMIDisableTravelingMode"},
    };
    // A wrapper that was never connected is enough, because the callback stub is part of the
    // object and needs no service.
    sp<PlayerImpl> client = new PlayerImpl();
    sp<RecordingListener> listener = new RecordingListener();
    // One listener collects the events of the whole loop, so the final comparison also catches a
    // lost, doubled or reordered event.
    client->setListener(listener);
    std::vector<std::string> want;
    for (const auto& row : plain) {
        // ext1 is ten times the code, which ties the value to its row: code 7 must arrive as
        // PostEvent_SignalLock(70,-7). The -7 shows that the sign survives.
        EXPECT_EQ(Send(client, row.code, kToken, {static_cast<int32_t>(row.code) * 10, -7}), NO_ERROR);
        want.push_back(std::string(row.op) + "(" + std::to_string(row.code * 10) + ",-7)");
    }
    EXPECT_EQ(listener->calls(), want);
}

TEST(PlayerEvents, RecordEventsArriveAsRebuiltRecords) {
    // Wide words are cut to the width of their field: 200 becomes -56 in 8 signed bits, 0x18000
    // becomes -32768 and 65535 becomes -1 in 16, and 2 counts as true. In the DTV row 0x1FF
    // becomes 255, 0x10005 becomes 5 and -1 becomes 4294967295.
    const struct {
        uint32_t code;
        // The record's fields come first and ext2 last: 5 + 1 words for code 3, 10 + 1 for code 5
        // and 11 + 1 for code 46.
        Words words;
        std::string got;
    } table[] = {
        {1, {4, 5, 6}, "PostEvent_Template(4,5,6)"},
        {3, {100, 876250, 12, 7, 1, 0}, "PostEvent_AtvAutoTuning({100,876250,12,7,true},0)"},
        {3, {200, -1, 0x18000, 65535, 2, 9}, "PostEvent_AtvAutoTuning({-56,-1,-32768,-1,true},9)"},
        {4, {1, 2, 3, 4, 0, 5}, "PostEvent_ManualTuning({1,2,3,4,false},5)"},
        {5, {8, 0x1FF, 50, 0x10005, 2, 1, 80, 90, 474000, -1, 3},
         "PostEvent_DtvAutoTuning({8,255,50,5,2,1,80,90,474000,4294967295},3)"},
        {46, {7, 0, 1, 2, 3, 4, 5, 6, 7, 8, -1, 11},
         "PostEvent_HbbtvEvent({7,0,1,2,3,4,5,6,7,8,4294967295},11)"},
        // Short requests read zeros.
        {5, {8}, "PostEvent_DtvAutoTuning({8,0,0,0,0,0,0,0,0,0},0)"},
    };
    for (const auto& row : table) {
        // A new wrapper and listener for each row keep the list down to that row's single event.
        sp<PlayerImpl> client = new PlayerImpl();
        sp<RecordingListener> listener = new RecordingListener();
        client->setListener(listener);
        EXPECT_EQ(Send(client, row.code, kToken, row.words), NO_ERROR) << row.code;
        EXPECT_EQ(listener->calls(), std::vector<std::string>{row.got}) << row.code;
    }
}

TEST(PlayerEvents, DroppedWithoutAListenerAndRefusedWithAWrongToken) {
    sp<PlayerImpl> client = new PlayerImpl();
    EXPECT_EQ(Send(client, 7, kToken, {1, 2}), NO_ERROR);  // no listener yet: dropped
    sp<RecordingListener> listener = new RecordingListener();
    client->setListener(listener);
    // -1 is PERMISSION_DENIED. The wrong token is the beginning of the right one, so a comparison
    // of prefixes would not pass this test.
    EXPECT_EQ(Send(client, 7, "zelto.IPlayerImpl", {1, 2}), -1);
    // Code 3 goes through the record case, which has a token check of its own, separate from the
    // plain case used for code 7.
    EXPECT_EQ(Send(client, 3, "zelto.IPlayerImpl", {1, 2, 3, 4, 5, 6}), -1);
    EXPECT_TRUE(listener->calls().empty());
    // A null listener turns delivery off again: the stub still answers NO_ERROR, and the former
    // listener hears nothing.
    client->setListener(nullptr);
    EXPECT_EQ(Send(client, 7, kToken, {1, 2}), NO_ERROR);
    EXPECT_TRUE(listener->calls().empty());
}

TEST(PlayerEvents, UnknownCodesAreLoggedAndLeftToTheBase) {
    sp<PlayerImpl> client = new PlayerImpl();
    sp<RecordingListener> listener = new RecordingListener();
    client->setListener(listener);
    // The warning is written to standard output, so it can be captured and searched.
    testing::internal::CaptureStdout();
    // 52 follows the last event code, 51, and 0 lies below the first, so both ends of the range
    // are tried.
    EXPECT_EQ(Send(client, 52, kToken, {1, 2}), UNKNOWN_TRANSACTION);
    EXPECT_EQ(Send(client, 0, kToken, {}), UNKNOWN_TRANSACTION);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("W/IPlayerImplClient("), std::string::npos) << out;
    // The code is printed as eight hexadecimal digits: 52 is 0x34.
    EXPECT_NE(out.find("Receive unknown code(00000034)"), std::string::npos) << out;
    EXPECT_NE(out.find("Receive unknown code(00000000)"), std::string::npos) << out;
    EXPECT_TRUE(listener->calls().empty());
}

// The service-side sender, straight into a client object: value events send
// the integer their ext1 points at, record events the record's fields.
TEST(PlayerEvents, EventProxySendsWhatTheStubReads) {
    sp<PlayerImpl> client = new PlayerImpl();
    sp<RecordingListener> listener = new RecordingListener();
    client->setListener(listener);
    // The wrapper's local binder serves as the proxy's remote, so a transaction runs straight into
    // onTransact in this process.
    sp<IPlayerImplClient> sender = new BpPlayerImplClient(IInterface::asBinder(client));
    int32_t seconds = 3600;
    // Only the number behind the address travels. The listener must see 3600, and the variable has
    // to live just until the call returns.
    sender->PostEvent_PvrPlaybackTime(reinterpret_cast<intptr_t>(&seconds), 1);
    int32_t size = -5;
    sender->PostEvent_PvrRecordSize(reinterpret_cast<intptr_t>(&size), 2);
    stAtvEventScan atv = {100, 876250, 12, 7, true};
    sender->PostEvent_AtvAutoTuning(reinterpret_cast<intptr_t>(&atv), 0);
    stDtvEventScan dtv = {8, 21, 100, 5, 2, 1, 80, 90, 474000, 0};
    sender->PostEvent_DtvAutoTuning(reinterpret_cast<intptr_t>(&dtv), 4);
    stHbbtvEventInfo hbb = {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    sender->PostEvent_HbbtvEvent(reinterpret_cast<intptr_t>(&hbb), 5);
    sender->PostEvent_Template(9, 8, 7);
    // A plain event takes its first argument as a number, so no address is passed here.
    sender->PostEvent_4k2kHDMIDisablePip(1, 2);
    EXPECT_EQ(listener->calls(), (std::vector<std::string>{
                                     "PostEvent_PvrPlaybackTime(3600,1)",
                                     "PostEvent_PvrRecordSize(-5,2)",
                                     "PostEvent_AtvAutoTuning({100,876250,12,7,true},0)",
                                     "PostEvent_DtvAutoTuning({8,21,100,5,2,1,80,90,474000,0},4)",
                                     "PostEvent_HbbtvEvent({3,1,2,3,4,5,6,7,8,9,10},5)",
                                     "PostEvent_Template(9,8,7)",
                                     "PostEvent_4k2kHDMIDisablePip(1,2)",
                                 }));
}

TEST(PlayerEvents, DeathOfTheConnectionTellsTheListenerOnce) {
    sp<PlayerImpl> client = new PlayerImpl();
    sp<RecordingListener> listener = new RecordingListener();
    client->setListener(listener);
    // Called directly, without a real death. The argument may be null, and the listener gets zeros
    // for both values.
    client->binderDied(nullptr);
    EXPECT_EQ(listener->calls(), std::vector<std::string>{"PostEvent_RyServiceDeadth(0,0)"});
}

TEST(PlayerEvents, WithoutAConnectionOperationsReturnTheirDefaults) {
    sp<PlayerImpl> client = new PlayerImpl();
    // The defaults differ by operation (0xFFFF, -1, 0, an empty string or false), so a caller
    // cannot test for one common value.
    EXPECT_EQ(client->getAntennaType(), 0xFFFF);
    EXPECT_EQ(client->getPhaseRange(), -1);
    EXPECT_EQ(client->getDtvRouteCount(), -1);
    EXPECT_EQ(client->getVideoStandard(), -1);
    EXPECT_EQ(client->getChinaDvbcRegion(), -1);
    EXPECT_EQ(client->getCcMode(), 0);
    EXPECT_EQ(client->getCurrentRatingInformation(), String8(""));
    EXPECT_FALSE(client->isSignalStable());
    EXPECT_FALSE(client->setCountry(41));
    EXPECT_FALSE(client->switchDtvRoute(1));
    Parcel data, reply;
    data.writeInt32(5);
    // The reply already holds one word. Its size must still be 4 bytes afterwards, which shows
    // that the call neither cleared nor extended it.
    reply.writeInt32(6);
    EXPECT_EQ(client->getRrtInformation(data, &reply), 0);
    EXPECT_EQ(reply.dataSize(), 4u);
    DtvAudioInfo audio;
    // The fill pattern reveals any write: two untouched bytes of 0x5C read back as 0x5C5C.
    memset(&audio, 0x5C, sizeof(audio));
    client->getAudioInfo(&audio);
    EXPECT_EQ(audio.audLangNum, 0x5C5C);
    uint32_t a = 9, b = 9;
    EXPECT_FALSE(client->getNitFrequencyByDtvRegion(1, &a, &b));
    // On failure the output arguments keep what the caller put there, so a caller must look at the
    // result first.
    EXPECT_EQ(a, 9u);
    client->disconnect();  // nothing to end
}

}  // namespace
