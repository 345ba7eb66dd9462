// Events reaching the scan client: the wrapper's callback stub decodes the
// template event and passes it to its listener; other codes are logged and
// left to the base handling; the connection's death reaches it as zeros.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <utils/String16.h>

#include "clienttesting/wire.h"
#include "scanmanagerimpl/ScanManagerImpl.h"

using namespace android;

namespace {

// Keeps each callback as one line of text, such as "Template(7,-1,2)", so that a single comparison
// checks the method, its arguments and the number of calls.
class RecListener : public ScanManagerImplListener {
public:
    std::vector<std::string> got;
    void PostEvent_Template(int32_t a, int32_t b, int32_t c) override { note("Template", a, b, c); }
    void PostEvent_RyServiceDeadth(int32_t a, int32_t b, int32_t c) override {
        note("RyServiceDeadth", a, b, c);
    }
    void note(const char* what, int32_t a, int32_t b, int32_t c) {
        got.push_back(std::string(what) + "(" + std::to_string(a) + "," + std::to_string(b) + "," +
                      std::to_string(c) + ")");
    }
};

// Plays the remote side: it hands a transaction straight to the wrapper's own callback stub, with
// the interface token and argument words chosen by the test. No daemon or second process takes
// part.
status_t Send(const sp<ScanManagerImpl>& client, uint32_t code, const char* descriptor,
              const std::vector<int32_t>& words, Parcel* reply) {
    return clienttesting::Serve(IInterface::asBinder(client), code, descriptor, words, reply);
}

TEST(ScanManagerEvents, TemplateReachesTheListenerOnlyWhenSet) {
    // Built directly and not through connect, so there is no service behind it; the callback stub
    // works all the same.
    sp<ScanManagerImpl> client = new ScanManagerImpl();
    sp<RecListener> listener = new RecListener();
    Parcel reply;
    // Before setListener: dropped silently.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Send(client, 1, "zelto.IScanManagerImplClient", {1, 1, 1}, &reply), NO_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    client->setListener(listener);
    EXPECT_EQ(Send(client, 1, "zelto.IScanManagerImplClient", {7, -1, 2}, &reply), NO_ERROR);
    // The event has no result, so the stub leaves the reply empty.
    EXPECT_EQ(reply.dataSize(), 0u);
    EXPECT_EQ(listener->got, std::vector<std::string>{"Template(7,-1,2)"});

    // A wrong token is refused and reaches no one.
    EXPECT_EQ(Send(client, 1, "zelto.IScanManagerImpl", {3, 3, 3}, &reply), -1);
    // A null listener stops the delivery again.
    client->setListener(nullptr);
    EXPECT_EQ(Send(client, 1, "zelto.IScanManagerImplClient", {4, 4, 4}, &reply), NO_ERROR);
    // Still one entry: neither the refused 3,3,3 nor the undelivered 4,4,4 was added.
    EXPECT_EQ(listener->got.size(), 1u);
}

TEST(ScanManagerEvents, UnknownCodesAreLoggedAndLeftToTheBase) {
    sp<ScanManagerImpl> client = new ScanManagerImpl();
    sp<RecListener> listener = new RecListener();
    client->setListener(listener);
    // 2 is the first code past the template event, and 0x1234 lies far outside the range.
    for (uint32_t code : {2u, 0x1234u}) {
        Parcel reply;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Send(client, code, "zelto.IScanManagerImplClient", {1, 2, 3}, &reply),
                  UNKNOWN_TRANSACTION);
        const std::string out = testing::internal::GetCapturedStdout();
        char expected[64];
        // The code is printed as eight hex digits, so 2 is looked for as 00000002.
        snprintf(expected, sizeof(expected), "Receive unknown code(%08x)", code);
        EXPECT_NE(out.find(expected), std::string::npos) << out;
        // The warning must open the output, so nothing may be printed before it.
        EXPECT_EQ(out.rfind("W/IScanManagerImplClient(", 0), 0u) << out;
    }
    EXPECT_TRUE(listener->got.empty());
}

TEST(ScanManagerEvents, WithoutAConnectionNothingIsSentOrPrinted) {
    sp<ScanManagerImpl> client = new ScanManagerImpl();
    sp<RecListener> listener = new RecListener();
    client->setListener(listener);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(client->setAutoTuningStart(500000, 45200, 876250, 0));
    EXPECT_FALSE(client->setScanParam(6875, 2, 0, 0, 0, false));
    EXPECT_EQ(client->getNtscAntenna(), 0);
    client->startAutoScan();
    client->setDebugMode(true);
    // An output argument keeps what the caller put in. A proxy whose transaction fails behaves
    // differently and empties the name.
    String8 name("kept");
    client->getAtvStationName(1, name);
    DtvNetworkRegionInfo info;
    // The 5 marks the record: had it been reset or read from an empty reply, the count would be 0.
    info.networkRegionsCount = 5;
    client->getRegionNetworks(info);
    Parcel request, reply;
    EXPECT_EQ(client->_getRegionInfo(request, &reply), -1);
    client->disconnect();
    // The silence covers the trace lines too, so the connection is checked before a line is
    // printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(name, String8("kept"));
    EXPECT_EQ(info.networkRegionsCount, 5);

    // The connection's death reaches the listener as zeros.
    client->binderDied(wp<IBinder>());
    // The single entry also shows that disconnect kept the listener and that the calls above
    // reported nothing to it.
    EXPECT_EQ(listener->got, std::vector<std::string>{"RyServiceDeadth(0,0,0)"});
}

}  // namespace
