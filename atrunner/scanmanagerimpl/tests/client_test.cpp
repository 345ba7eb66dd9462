// The scan client against the simulated scan manager in another process,
// over the real transport with a private daemon.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/ProcessState.h>
#include <gtest/gtest.h>

#include "clienttesting/client_lifecycle.h"
#include "clienttesting/private_daemon.h"
#include "clienttesting/sim_service_test.h"
#include "scanmanagerimpl/ScanManagerImpl.h"

using namespace android;
using clienttesting::Count;
using clienttesting::WaitFor;

namespace {

// Registered during static initialization, so the environment is set up before the first test
// runs.
testing::Environment* const gEnv = clienttesting::AddPrivateDaemon();

// Records what the wrapper delivers. Reports can arrive on another thread than the test's, hence
// the mutex around events and the atomics.
class Listener : public ScanManagerImplListener {
public:
    std::mutex mu;
    std::vector<std::vector<int32_t>> events;
    std::atomic<int> deaths{0};
    // Asked from inside the death report: the connection is already gone.
    ScanManagerImpl* client = nullptr;
    // -1 means the question was not asked, so a 0 read later shows that the death report ran with
    // client set.
    std::atomic<int> scanningInsideDeath{-1};

    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back({nEvt, ext1, ext2});
    }
    void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) override {
        if (client != nullptr) {
            scanningInsideDeath = client->isScanning() ? 1 : 0;
            client->setListener(this);  // takes the wrapper's lock: must not deadlock
        }
        // Counted last, so a test that sees the count move can read scanningInsideDeath at once. A
        // report with a non-zero argument is not counted.
        if (nEvt == 0 && ext1 == 0 && ext2 == 0) ++deaths;
    }
    size_t eventCount() {
        std::lock_guard<std::mutex> lock(mu);
        return events.size();
    }
};

// The cases every client has (clienttesting/client_lifecycle.h).
struct ScanClient {
    using Wrapper = ScanManagerImpl;
    static constexpr const char* kKind = "scan";
    static constexpr const char* kTag = "ScanManagerImpl";
    static constexpr const char* kWarning = "ScanManagerImplService not published, waiting...";
    static constexpr const char* kError = "Can't get zelto.ScanManagerImpl service!";
    static constexpr const char* kRestartScenario = "";

    // stopScan is code 32 and yields false without a connection, so its result tells whether the
    // service was reached.
    static bool Reaches(const sp<ScanManagerImpl>& c) { return c->stopScan(); }
    static sp<Listener> Listen(const sp<ScanManagerImpl>& c) {
        const sp<Listener> l = new Listener();
        l->client = c.get();  // before the wrapper can pass it a death
        c->setListener(l);
        return l;
    }
    static int Deaths(Listener& l) { return l.deaths; }
    // Inside the death report the connection was already gone; from now on
    // the dead wrapper sends nothing and prints nothing.
    static void ExpectDead(const sp<ScanManagerImpl>& c, Listener& l) {
        EXPECT_EQ(l.scanningInsideDeath, 0);
        // The raw pointer holds no reference; once it is cleared, a later report leaves the
        // wrapper alone.
        l.client = nullptr;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c->startFullScan());
        EXPECT_EQ(c->getCurrentFrequency(), 0);
        Parcel request, reply;
        EXPECT_EQ(c->_getRegionInfo(request, &reply), -1);
        AtvProgramData data;
        // Without a connection the caller's record is not touched, not even zeroed, so the 99 must
        // survive.
        data.pll = 99;
        c->getAtvProgramMiscInfo(1, data);
        EXPECT_EQ(data.pll, 99);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // The old wrapper stays without a connection; a new connect looks the
    // service up again and works.
    static void ExpectConnectsAgain(const sp<ScanManagerImpl>& c, simmw_testing::SimProcess& sim) {
        EXPECT_FALSE(c->stopScan());
        testing::internal::CaptureStdout();
        sp<ScanManagerImpl> again = ScanManagerImpl::connect();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(again, nullptr);
        // Connecting again makes a new wrapper and does not revive the dead one.
        EXPECT_NE(again, c);
        EXPECT_TRUE(again->stopScan());
        // One and not two, because the call on the old wrapper did not go out.
        EXPECT_EQ(sim.Transactions(32).size(), 1u);
    }
};

class ScanClientTest : public clienttesting::SimServiceTest {
protected:
    ScanClientTest() : SimServiceTest("scan", "scanclient") {}
};

TEST_F(ScanClientTest, OperatesAndHearsTheTemplateEvent) {
    // The script behind the answers checked below: the event's three arguments, antenna 2 and a
    // scan in progress.
    sim_->SetScenario("scan.event = 7 -1 2\nscan.antenna = 2\nscan.scanning = 1\n");
    ASSERT_TRUE(sim_->Start());
    sp<ScanManagerImpl> client = ScanManagerImpl::connect();
    ASSERT_NE(client, nullptr);
    sp<Listener> listener = new Listener();
    EXPECT_EQ(client->setListener(listener), NO_ERROR);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(client->setAutoTuningStart(500000, 45200, 876250, 0));
    EXPECT_TRUE(client->setScanParam(6875, 2, 0, 0, 0, false));
    EXPECT_EQ(client->getNtscAntenna(), 2);
    EXPECT_TRUE(client->isScanning());
    String8 name;
    client->getAtvStationName(5, name);
    EXPECT_EQ(name, String8("P5"));
    EXPECT_TRUE(client->startFullScan());
    client->setDebugMode(true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Send ATVSCANMANAGER_AUTO_TUNING_START\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Send DTVSCANMANAGER_START_FULL_SCAN\n"), std::string::npos) << out;
    // Seven calls but six lines, because setDebugMode is sent without a trace.
    EXPECT_EQ(Count(out, "Send "), 6u) << out;

    EXPECT_EQ(sim_->Transactions(8), (std::vector<std::vector<long long>>{{500000, 45200, 876250, 0}}));
    // The bool travels as a sixth word, here 0.
    EXPECT_EQ(sim_->Transactions(37), (std::vector<std::vector<long long>>{{6875, 2, 0, 0, 0, 0}}));
    EXPECT_EQ(sim_->Transactions(41), (std::vector<std::vector<long long>>{{1}}));

    // The event comes in apart from the replies, so the test polls for it.
    ASSERT_TRUE(WaitFor([&] { return listener->eventCount() == 1; }));
    {
        std::lock_guard<std::mutex> lock(listener->mu);
        EXPECT_EQ(listener->events[0], (std::vector<int32_t>{7, -1, 2}));
    }

    // Without a listener the next event is dropped.
    client->setListener(nullptr);
    client->startAutoScan();
    // The first event's record can already satisfy this wait; the count of two below is what shows
    // that the second event was sent.
    EXPECT_TRUE(sim_->WaitRecord("> event"));
    EXPECT_TRUE(WaitFor([&] {
        size_t n = 0;
        // rfind with position 0 matches at the start of the line alone, so this counts records
        // that begin with the marker.
        for (const std::string& l : sim_->Record()) n += l.rfind("> event", 0) == 0;
        return n == 2;
    }));
    EXPECT_EQ(listener->eventCount(), 1u);

    // Changed while the simulator runs. The false below is the service's own answer over a live
    // connection, unlike the one after disconnect.
    sim_->SetScenario("scan.refuse = 1\n");
    EXPECT_FALSE(client->setScanParam(6875, 2, 0, 0, 0, false));

    client->disconnect();
    // Code 1 is disconnect, the one call that ends the connection on the service's side.
    EXPECT_EQ(sim_->Transactions(1).size(), 1u);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(client->stopScan());
    // A second disconnect prints nothing and sends nothing, so code 1 is still recorded once
    // below.
    client->disconnect();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(sim_->Transactions(32).empty());
    EXPECT_EQ(sim_->Transactions(1).size(), 1u);
}

}  // namespace

// Adds the shared lifecycle cases, which reach this client through the hooks in ScanClient.
INSTANTIATE_CLIENT_LIFECYCLE(ScanClientTest, ScanClient);
