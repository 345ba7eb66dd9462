// Events reaching the TV client: the wrapper's callback stub decodes them and
// passes them to its listener; unknown codes are logged and refused.
#include <stdint.h>

#include <string>
#include <vector>

#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <utils/String16.h>

#include "clienttesting/wire.h"
#include "tvmanager/TvManager.h"

using namespace android;

namespace {

// Drives the callback side of TvManager in one process: each test plays the service by sending an
// event straight to the wrapper's binder through Send, and RecListener turns what arrives into
// text. An event travels from transaction code and words, through the wrapper's stub, to the
// listener set with setListener. The cases cover the mapping from code to operation, short and
// long requests, a missing listener, a wrong token, unknown codes and the death notice.
class RecListener : public TvManagerListener {
public:
    std::vector<std::string> got;

// The method's own name is stringized into the record, so an event passed to the wrong operation
// shows up as a different string, for example "PostEvent_SignalLock(9,0,0)".
#define REC_EVENT(NAME)                                                                    \
    void NAME(int32_t nEvt, int32_t ext1, int32_t ext2) override {                         \
        got.push_back(std::string(#NAME) + "(" + std::to_string(nEvt) + "," +              \
                      std::to_string(ext1) + "," + std::to_string(ext2) + ")");            \
    }
    REC_EVENT(PostEvent_Template)
    REC_EVENT(PostEvent_DtvReadyPopupDialog)
    REC_EVENT(PostEvent_ScartMuteOsdMode)
    REC_EVENT(PostEvent_SignalUnlock)
    REC_EVENT(PostEvent_SignalLock)
    REC_EVENT(PostEvent_UnityEvent)
    REC_EVENT(PostEvent_ScreenSaverMode)
    REC_EVENT(PostEvent_PopupDialog)
    REC_EVENT(PostEvent_RyServiceDeadth)
    REC_EVENT(PostEvent_4k2kHDMIDisablePip)
    REC_EVENT(PostEvent_4k2kHDMIDisablePop)
    REC_EVENT(PostEvent_4k2kHDMIDisableDualView)
    REC_EVENT(PostEvent_4k2kHDMIDisableTravelingMode)
#undef REC_EVENT
};

// The wrapper as the service reaches it (its constructor is the library's).
class Client : public TvManager {};

// Returns the status of the transaction and drops the reply. The descriptor is a parameter so that
// a test can send a foreign token.
status_t Send(const sp<TvManager>& client, uint32_t code, const char* descriptor,
              const std::vector<int32_t>& words) {
    Parcel reply;
    return clienttesting::Serve(IInterface::asBinder(client), code, descriptor, words, &reply);
}

TEST(TvManagerEvents, EachCodeReachesItsListenerOperation) {
    const struct {
        uint32_t code;
        const char* op;
    } table[] = {
        {1, "PostEvent_Template"},          {3, "PostEvent_DtvReadyPopupDialog"},
        {4, "PostEvent_ScartMuteOsdMode"},  {5, "PostEvent_SignalUnlock"},
        {6, "PostEvent_SignalLock"},        {7, "PostEvent_UnityEvent"},
        {8, "PostEvent_ScreenSaverMode"},   {9, "PostEvent_PopupDialog"},
        {10, "PostEvent_4k2kHDMIDisablePip"}, {11, "PostEvent_4k2kHDMIDisablePop"},
        {12, "PostEvent_4k2kHDMIDisableDualView"},
        {13, "PostEvent_4k2kHDMIDisableTravelingMode"},
    };
    for (const auto& row : table) {
        sp<TvManager> client = new Client();
        sp<RecListener> listener = new RecListener();
        client->setListener(listener);
        // The three words are all different and include -1 and the largest int32, so swapped
        // arguments or a lost sign would change the recorded text.
        EXPECT_EQ(Send(client, row.code, "zelto.ITvManagerClient", {7, -1, 2147483647}), NO_ERROR);
        EXPECT_EQ(listener->got, std::vector<std::string>{std::string(row.op) + "(7,-1,2147483647)"})
            << row.code;
    }
}

TEST(TvManagerEvents, ShortAndLongEventsAndNoListener) {
    sp<TvManager> client = new Client();
    // Before a listener is set the event is dropped without a word.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Send(client, 5, "zelto.ITvManagerClient", {1, 2, 3}), NO_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    sp<RecListener> listener = new RecListener();
    client->setListener(listener);
    // One word gives (9,0,0), since missing words read as zero; five words give (1,2,3), the last
    // two being ignored.
    Send(client, 6, "zelto.ITvManagerClient", {9});
    Send(client, 6, "zelto.ITvManagerClient", {1, 2, 3, 4, 5});
    EXPECT_EQ(listener->got, (std::vector<std::string>{"PostEvent_SignalLock(9,0,0)",
                                                       "PostEvent_SignalLock(1,2,3)"}));
}

TEST(TvManagerEvents, WrongTokenIsRefused) {
    sp<TvManager> client = new Client();
    sp<RecListener> listener = new RecListener();
    client->setListener(listener);
    // Code 7 is a valid event, so the token alone causes the refusal.
    EXPECT_EQ(Send(client, 7, "zelto.ITvManager", {1, 2, 3}), -1);
    EXPECT_TRUE(listener->got.empty());
}

TEST(TvManagerEvents, UnknownCodesAreLoggedAndLeftToTheBase) {
    sp<TvManager> client = new Client();
    sp<RecListener> listener = new RecListener();
    client->setListener(listener);
    // Code 2 is the hole between events 1 and 3, 14 comes right after the last event, and 0x1000
    // is far outside the range.
    for (uint32_t code : {2u, 14u, 0x1000u}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Send(client, code, "zelto.ITvManagerClient", {1, 2, 3}), UNKNOWN_TRANSACTION);
        const std::string out = testing::internal::GetCapturedStdout();
        char expected[64];
        snprintf(expected, sizeof(expected), "Receive unknown code(%08x)", code);
        EXPECT_NE(out.find(expected), std::string::npos) << out;
        // rfind with position 0 can match only at the start, so the warning must be the first
        // thing printed.
        EXPECT_EQ(out.rfind("W/ITvManagerClient(", 0), 0u) << out;
    }
    EXPECT_TRUE(listener->got.empty());
}

TEST(TvManagerEvents, ConnectionDeathIsPassedOnAsZeros) {
    sp<TvManager> client = new Client();
    sp<RecListener> listener = new RecListener();
    client->setListener(listener);
    // Called directly with an empty weak pointer, so no process has to die for the listener to be
    // told.
    client->binderDied(wp<IBinder>());
    EXPECT_EQ(listener->got, std::vector<std::string>{"PostEvent_RyServiceDeadth(0,0,0)"});
    EXPECT_EQ(TvManager::getTvManager(), nullptr);
}

}  // namespace
