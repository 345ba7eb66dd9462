// Events reaching the channel client: the wrapper's callback stub decodes
// them and passes them to its listener; unknown codes are logged and refused.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <utils/String16.h>

#include "clienttesting/wire.h"
#include "channelmanager/ChannelManager.h"

using namespace android;

namespace {

// Turns each callback into a text such as "template(3,0,-5)" and keeps the texts in arrival order,
// so one comparison checks which callback ran, how often, and with which three numbers.
class RecListener : public ChannelManagerListener {
public:
    std::vector<std::string> got;
    void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) override {
        got.push_back("death(" + std::to_string(nEvt) + "," + std::to_string(ext1) + "," +
                      std::to_string(ext2) + ")");
    }
    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override {
        got.push_back("template(" + std::to_string(nEvt) + "," + std::to_string(ext1) + "," +
                      std::to_string(ext2) + ")");
    }
};

// The wrapper as the service reaches it (its constructor is the library's).
class Client : public ChannelManager {};

// Goes through the wrapper's binder instead of calling PostEvent_Template directly, so the token
// check and the decoding run as well. The reply has to stay empty for handled and refused codes
// alike; that check is non-fatal, so the status still reaches the caller.
status_t Send(const sp<ChannelManager>& client, uint32_t code, const char* descriptor,
              const std::vector<int32_t>& words) {
    Parcel reply;
    const status_t st = clienttesting::Serve(IInterface::asBinder(client), code, descriptor, words, &reply);
    EXPECT_EQ(reply.dataSize(), 0u);
    return st;
}

TEST(ChannelManagerEvents, TemplateReachesTheListenerOnlyWhileOneIsSet) {
    sp<ChannelManager> client = new Client();
    sp<RecListener> listener = new RecListener();
    // Before a listener: dropped, only the stub's trace line.
    testing::internal::CaptureStdout();
    // An event that nobody listens to still counts as handled: the status is NO_ERROR, not an
    // error for the sender.
    EXPECT_EQ(Send(client, 1, "zelto.IChannelManagerClient", {1, 2, 3}), NO_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Receive EVENT_NOTIFY_TEMPLATE\n");

    EXPECT_EQ(client->setListener(listener), NO_ERROR);
    EXPECT_EQ(Send(client, 1, "zelto.IChannelManagerClient", {3, 0, -5}), NO_ERROR);
    EXPECT_EQ(listener->got, std::vector<std::string>{"template(3,0,-5)"});

    EXPECT_EQ(client->setListener(nullptr), NO_ERROR);
    // The list keeps its single entry from the earlier event, which shows that {4,4,4} did not
    // reach the old listener after it was taken off.
    Send(client, 1, "zelto.IChannelManagerClient", {4, 4, 4});
    EXPECT_EQ(listener->got.size(), 1u);
}

TEST(ChannelManagerEvents, WrongTokenIsTracedAndRefused) {
    sp<ChannelManager> client = new Client();
    sp<RecListener> listener = new RecListener();
    client->setListener(listener);
    testing::internal::CaptureStdout();
    // This token lacks the "Client" ending, so it names the interface of the other direction. The
    // stub prints its trace before it checks the token, which is why the line appears although the
    // call ends with -1.
    EXPECT_EQ(Send(client, 1, "zelto.IChannelManager", {1, 2, 3}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Receive EVENT_NOTIFY_TEMPLATE\n");
    EXPECT_TRUE(listener->got.empty());
}

TEST(ChannelManagerEvents, UnknownCodesAreLoggedAndLeftToTheBase) {
    sp<ChannelManager> client = new Client();
    sp<RecListener> listener = new RecListener();
    client->setListener(listener);
    // 2 is the code right after the template event, the others lie further off. The token is
    // correct here, so the refusal comes from the code alone.
    for (uint32_t code : {2u, 7u, 0x1000u}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Send(client, code, "zelto.IChannelManagerClient", {1, 2, 3}),
                  UNKNOWN_TRANSACTION);
        const std::string out = testing::internal::GetCapturedStdout();
        char expected[64];
        // The code is printed as eight hex digits, so 0x1000 is expected as "00001000". The text
        // takes 31 bytes with its terminator and fits the buffer.
        snprintf(expected, sizeof(expected), "Receive unknown code(%08x)", code);
        EXPECT_NE(out.find(expected), std::string::npos) << out;
        // rfind with position 0 can match only at the very start, so this is a prefix test:
        // nothing may be printed before the warning.
        EXPECT_EQ(out.rfind("W/IChannelManagerClient(", 0), 0u) << out;
        EXPECT_EQ(out.find("EVENT_NOTIFY_TEMPLATE"), std::string::npos) << out;
    }
    EXPECT_TRUE(listener->got.empty());
}

// A listener that uses its wrapper from inside the death report.
class ReentrantListener : public RecListener {
public:
    // Weak, so that the listener does not keep its wrapper alive; it has to be promoted before
    // each use, and that gives null once the wrapper is gone.
    wp<ChannelManager> owner;
    bool sawNoConnection = false;
    void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) override {
        RecListener::PostEvent_RyServiceDeadth(nEvt, ext1, ext2);
        sp<ChannelManager> o = owner.promote();
        if (o == nullptr) return;
        // Both halves must hold while the death is being reported: the operation answers false and
        // connection() is already null.
        sawNoConnection = !o->changeToFirstService(1, 4) && o->connection() == nullptr;
        o->setListener(this);  // takes the lock: must not deadlock
    }
};

TEST(ChannelManagerEvents, ConnectionDeathIsPassedOnAsZeros) {
    sp<ChannelManager> client = new Client();
    sp<ReentrantListener> listener = new ReentrantListener();
    listener->owner = client;
    client->setListener(listener);
    // Called directly with an empty weak pointer, so no service process is needed and the three
    // zeros can't come from the dead binder.
    client->binderDied(wp<IBinder>());
    EXPECT_EQ(listener->got, std::vector<std::string>{"death(0,0,0)"});
    EXPECT_TRUE(listener->sawNoConnection);
    client->setListener(nullptr);
}

}  // namespace
