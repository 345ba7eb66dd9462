// The timer client against the simulated timer manager in another process,
// over the real transport with a private daemon; and the wrapper's own
// event relay and defaults.
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <gtest/gtest.h>
#include <utils/String16.h>

#include "clienttesting/client_lifecycle.h"
#include "clienttesting/private_daemon.h"
#include "clienttesting/sim_clock.h"
#include "clienttesting/sim_service_test.h"
#include "clienttesting/wire.h"
#include "timermanager/TimerManager.h"

using namespace android;
using clienttesting::Count;
using clienttesting::WaitFor;

namespace {

// Initialised before main runs, so the daemon's environment exists before the first test starts.
testing::Environment* const gEnv = clienttesting::AddPrivateDaemon();

// Records each event as text and, when a death is reported, asks the wrapper for its time zone to
// learn what state it is in at that moment.
class Listener : public TimerManagerListener {
public:
    // Guards got, which callbacks fill while the test thread polls it through events().
    std::mutex mu;
    std::vector<std::string> got;
    std::atomic<int> deaths{0};
    // A plain pointer takes no reference on the wrapper; ExpectDead clears it once the death has
    // been checked.
    TimerManager* client = nullptr;  // asked from inside the death report
    // Starts at 1, which is neither the -1 of a dead wrapper nor a zone used by these scenarios,
    // so a death report that skipped the question would show.
    std::atomic<int> zoneInsideDeath{1};

// Turns a method name into a recording override, giving text such as "PostEvent_Power(1,2,3)".
#define REC(NAME)                                                                          \
    void NAME(int32_t a, int32_t b, int32_t c) override {                                  \
        std::lock_guard<std::mutex> lock(mu);                                              \
        got.push_back(#NAME "(" + std::to_string(a) + "," + std::to_string(b) + "," +      \
                      std::to_string(c) + ")");                                            \
    }
    REC(notify)
    REC(PostEvent_Template)
    REC(PostEvent_DestroyCountDown)
    REC(PostEvent_OneSecondBeat)
    REC(PostEvent_LastMinuteWarn)
    REC(PostEvent_UpdateLastMinute)
    REC(PostEvent_SignalLock)
    REC(PostEvent_EpgTimeUp)
    REC(PostEvent_EpgTimerCountDown)
    REC(PostEvent_EpgTimerRecordStart)
    REC(PostEvent_PvrNotifyRecordStop)
    REC(PostEvent_OadTimeScan)
    REC(PostEvent_Power)
    REC(PostEvent_SystemClkChg)
#undef REC
    void PostEvent_RyServiceDeadth(int32_t a, int32_t b, int32_t c) override {
        if (client != nullptr) {
            zoneInsideDeath = client->getTimeZone();
            client->setListener(this);  // takes the wrapper's lock: must not deadlock
        }
        // Counted last, so a test that has seen the count rise can rely on zoneInsideDeath being
        // set.
        if (a == 0 && b == 0 && c == 0) ++deaths;
    }
    // Returns a copy made under the lock, so the caller can index it while more events arrive.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mu);
        return got;
    }
};

// The cases every client has (clienttesting/client_lifecycle.h).
struct TimerClient {
    using Wrapper = TimerManager;
    static constexpr const char* kKind = "timer";
    static constexpr const char* kTag = "TimerManager";
    // This text and the next repeat those in TimerManager::kServiceInfo without the line end, and
    // must change along with them.
    static constexpr const char* kWarning = "TimerManagerService not published, waiting...";
    static constexpr const char* kError = "Can't get zelto.TimerManager service!";
    // Zone 8 tells an answer of the restarted service from the -1 of a wrapper without a
    // connection.
    static constexpr const char* kRestartScenario = "timer.zone = 8\n";

    // A wrapper without a connection answers true here, so false must have come from the service.
    static bool Reaches(const sp<TimerManager>& c) { return !c->isTimeFormat12Hrs(); }
    static sp<Listener> Listen(const sp<TimerManager>& c) {
        const sp<Listener> l = new Listener();
        l->client = c.get();  // before the wrapper can pass it a death
        c->setListener(l);
        return l;
    }
    static int Deaths(Listener& l) { return l.deaths; }
    // Inside the death report the connection was already gone; from now on
    // the dead wrapper gives its defaults.
    static void ExpectDead(const sp<TimerManager>& c, Listener& l) {
        EXPECT_EQ(l.zoneInsideDeath, -1);
        l.client = nullptr;
        struct tm t;
        memset(&t, 0, sizeof(t));
        // The 42 must survive: a dead wrapper leaves t alone, whereas a failed call through the
        // proxy would have set it to 0.
        t.tm_sec = 42;
        c->getClkTime(t);
        EXPECT_EQ(t.tm_sec, 42);
        EXPECT_TRUE(c->isTimeFormat12Hrs());
    }
    // The dead wrapper never connects again; a new connect does.
    static void ExpectConnectsAgain(const sp<TimerManager>& c, simmw_testing::SimProcess& /*sim*/) {
        // The old wrapper still gives -1 although the new service would answer 8.
        EXPECT_EQ(c->getTimeZone(), -1);
        testing::internal::CaptureStdout();
        sp<TimerManager> again = TimerManager::connect();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->getTimeZone(), 8);
    }
};

class TimerClientTest : public clienttesting::SimServiceTest {
protected:
    TimerClientTest() : SimServiceTest("timer", "timerclient") {}
};

TEST_F(TimerClientTest, ReadsTheClockAndHearsEvents) {
    // The event line holds the callback code and its three arguments: code 4 with -1, 2 and 3
    // arrives as PostEvent_OneSecondBeat(-1,2,3).
    sim_->SetScenario(std::string(clienttesting::kSimClockScenario) +
                      "timer.zone = -2\ntimer.event = 4 -1 2 3\n");
    ASSERT_TRUE(sim_->Start());
    sp<TimerManager> client = TimerManager::connect();
    ASSERT_NE(client, nullptr);
    sp<Listener> listener = new Listener();
    EXPECT_EQ(client->setListener(listener), NO_ERROR);

    struct tm t;
    memset(&t, 0, sizeof(t));
    // Markers in two fields that do not cross the connection; getClkTime has to leave them as they
    // are.
    t.tm_yday = 111;
    t.tm_isdst = 222;
    client->getClkTime(t);
    {
        SCOPED_TRACE("clock");
        clienttesting::ExpectSimClock(t);
    }
    EXPECT_EQ(t.tm_yday, 111);
    EXPECT_EQ(t.tm_isdst, 222);
    // A zone of -2 differs from the wrapper's default of -1, so this proves a real answer.
    EXPECT_EQ(client->getTimeZone(), -2);
    EXPECT_FALSE(client->isTimeFormat12Hrs());
    client->setTimeZone(-3, true);
    // Code 23 is setTimeZone; its one recorded call holds the zone and the flag as a word of 1.
    EXPECT_EQ(sim_->Transactions(23), (std::vector<std::vector<long long>>{{-3, 1}}));

    // Makes the simulated service send the scenario's event. It arrives on its own time, hence the
    // wait.
    client->setSleepTime(30);
    ASSERT_TRUE(WaitFor([&] { return listener->events().size() == 1; }));
    EXPECT_EQ(listener->events()[0], "PostEvent_OneSecondBeat(-1,2,3)");

    // Without a listener the next event is dropped.
    client->setListener(nullptr);
    client->setSleepTime(30);
    // A dropped event leaves no trace in the listener, so the wait watches the service's own
    // record until it shows two events sent, the earlier one and this one.
    EXPECT_TRUE(WaitFor([&] {
        size_t n = 0;
        // Adds 1 for a line that begins with "> event", since rfind from position 0 can match only
        // at the start.
        for (const std::string& l : sim_->Record()) n += l.rfind("> event", 0) == 0;
        return n == 2;
    }));
    EXPECT_EQ(listener->events().size(), 1u);

    client->disconnect();
    // Code 1 is disconnect, sent once.
    EXPECT_EQ(sim_->Transactions(1).size(), 1u);
    // The default comes from the wrapper itself: code 16, getTimeZone, still counts the single
    // call made before the disconnect.
    EXPECT_EQ(client->getTimeZone(), -1);
    EXPECT_EQ(sim_->Transactions(16).size(), 1u);
}

// ---- the wrapper alone, in this process ----------------------------------

status_t Send(const sp<TimerManager>& client, uint32_t code, const char* descriptor,
              const std::vector<int32_t>& words) {
    // The wrapper is itself the callback stub, so this hands the words straight to its onTransact
    // path with no second process.
    Parcel reply;
    return clienttesting::Serve(IInterface::asBinder(client), code, descriptor, words, &reply);
}

TEST(TimerManagerEvents, EachCodeReachesItsListenerOperation) {
    const char* names[] = {"notify", "PostEvent_Template", "PostEvent_DestroyCountDown",
                           "PostEvent_OneSecondBeat", "PostEvent_LastMinuteWarn",
                           "PostEvent_UpdateLastMinute", "PostEvent_SignalLock", "PostEvent_EpgTimeUp",
                           "PostEvent_EpgTimerCountDown", "PostEvent_EpgTimerRecordStart",
                           "PostEvent_PvrNotifyRecordStop", "PostEvent_OadTimeScan", "PostEvent_Power",
                           "PostEvent_SystemClkChg"};
    sp<TimerManager> client = new TimerManager();
    sp<Listener> listener = new Listener();
    // Without a listener the event still succeeds and is not kept for later; the count of 14 below
    // would otherwise be 15.
    EXPECT_EQ(Send(client, 1, "zelto.ITimerManagerClient", {1, 1, 1}), NO_ERROR);  // dropped
    client->setListener(listener);
    for (uint32_t code = 1; code <= 14; ++code) {
        // The code doubles as the second argument, so a mix-up of operations or arguments shows in
        // the recorded text.
        EXPECT_EQ(Send(client, code, "zelto.ITimerManagerClient", {-7, static_cast<int32_t>(code), 0}),
                  NO_ERROR);
    }
    const std::vector<std::string> got = listener->events();
    // Stops the test on a wrong count, because the loop below indexes got.
    ASSERT_EQ(got.size(), 14u);
    for (uint32_t code = 1; code <= 14; ++code)
        EXPECT_EQ(got[code - 1], std::string(names[code - 1]) + "(-7," + std::to_string(code) + ",0)");

    // Code 3 is valid, but the token names another interface, so the stub answers -1 and the
    // listener hears nothing.
    EXPECT_EQ(Send(client, 3, "zelto.ITimerManager", {1, 2, 3}), -1);
    testing::internal::CaptureStdout();
    // 15 is the first code past the last event, and appears in the log as 0000000f.
    EXPECT_EQ(Send(client, 15, "zelto.ITimerManagerClient", {1, 2, 3}), UNKNOWN_TRANSACTION);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("W/ITimerManagerClient(", 0), 0u) << out;
    EXPECT_EQ(Count(out, "Receive unknown code(0000000f)"), 1u) << out;
    EXPECT_EQ(listener->events().size(), 14u);

    // Reports a death by hand. The listener counts it only if all three arguments are zero.
    client->binderDied(wp<IBinder>());
    EXPECT_EQ(listener->deaths, 1);
}

// The defaults differ by operation: -1 for the state and clock queries, true for the 12-hour
// format, false or 0 for the timer queries. Records passed in by reference or pointer keep their
// contents, shown by the event ID 5 and the year 1999.
TEST(TimerManagerEvents, WithoutAConnectionEachOperationGivesItsDefault) {
    sp<TimerManager> client = new TimerManager();
    EPG_EVENT_TIMER_INFO e;
    e.u16EventID = 5;
    EXPECT_EQ(client->addEpgEvent(e), -1);
    EXPECT_EQ(client->getSleeperState(), -1);
    EXPECT_EQ(client->getTimeZone(), -1);
    EXPECT_EQ(client->isEpgTimerSettingValid(e), -1);
    EXPECT_EQ(client->getRtcClock(), -1);
    EXPECT_EQ(client->getClockOffset(), -1);
    EXPECT_TRUE(client->isTimeFormat12Hrs());
    EXPECT_FALSE(client->getEpgTimerEventByIndex(e, 0));
    EXPECT_FALSE(client->getEpgTimerRecordingProgram(e));
    EXPECT_EQ(e.u16EventID, 5);
    EXPECT_EQ(client->getEpgTimerEventCount(), 0u);
    EXPECT_EQ(client->getSleepModeTime(), 0);
    ST_TIME st;
    st.u16Year = 1999;
    client->convertSeconds2StTime(5, &st);
    client->getStClkTime(st);
    EXPECT_EQ(st.u16Year, 1999);
    // Must also be callable when there is no connection to end.
    client->disconnect();
}

}  // namespace

// Runs the shared lifecycle cases on this fixture, using the texts and hooks of TimerClient.
INSTANTIATE_CLIENT_LIFECYCLE(TimerClientTest, TimerClient);
