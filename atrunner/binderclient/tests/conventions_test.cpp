// The lookup, connect and death conventions against a demo service in real
// processes, through a private daemon.
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <binder_testing/PrivateBinderd.h>
#include <gtest/gtest.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/SystemClock.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "demo_client.h"
#include "log_capture.h"

using namespace android;
using namespace demo;

namespace demo {
const binderclient::ServiceInfo Demo::kServiceInfo = {
    "demo.Service", "DemoService not published, waiting...\n", "Can't get demo.Service service!\n", "Demo"};
}

namespace {

const std::string kWarning = "DemoService not published, waiting...\n";
const std::string kError = "Can't get demo.Service service!\n";

// Owns one child process running the demo server, which is killed when the object goes out of
// scope. The delay is handed to the server as its second argument.
class Server {
public:
    explicit Server(int delayMs = 0) {
        const std::string d = std::to_string(delayMs);
        mPid = fork();
        if (mPid == 0) {
            execl(DEMO_SERVER_PATH, DEMO_SERVER_PATH, "demo.Service", d.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // and stream flushes it inherited from the test process.
            _exit(127);
        }
    }
    ~Server() { kill9(); }
    void kill9() {
        // A second call does nothing, so a test may kill the server early and still let the
        // destructor run. The guard also keeps a failed fork's -1 away from kill, where it would
        // mean every process that may be signalled.
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            // Reaps the child, so the process is really gone when kill9 returns.
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }

private:
    pid_t mPid;
};

// Records each callback as {kind, a, b, c}, with kind 1 for a template event, 3 for a signal lock
// and -1 for a death. Callbacks come in on binder threads while the test thread reads, so mLock
// covers mEvents.
class Listener : public DemoListener {
public:
    void onTemplate(int32_t a, int32_t b, int32_t c) override { add(1, a, b, c); }
    void onSignalLock(int32_t a, int32_t b, int32_t c) override { add(3, a, b, c); }
    void onServiceDeath(int32_t a, int32_t b, int32_t c) override { add(-1, a, b, c); }
    std::vector<std::vector<int32_t>> events() {
        Mutex::Autolock _l(mLock);
        return mEvents;
    }
    bool waitFor(size_t n, int ms) {
        Mutex::Autolock _l(mLock);
        // The deadline is fixed once, so wake-ups for earlier events do not lengthen the total
        // wait.
        const nsecs_t end = systemTime() + milliseconds_to_nanoseconds(ms);
        while (mEvents.size() < n && systemTime() < end) mCond.waitRelative(mLock, end - systemTime());
        return mEvents.size() >= n;
    }

private:
    void add(int32_t k, int32_t a, int32_t b, int32_t c) {
        Mutex::Autolock _l(mLock);
        mEvents.push_back({k, a, b, c});
        mCond.broadcast();
    }
    Mutex mLock;
    Condition mCond;
    std::vector<std::vector<int32_t>> mEvents;
};

// Polls about every 5 ms. The condition is tested before the clock, so it is checked at least once
// even with ms at 0.
bool waitUntil(const std::function<bool()>& cond, int ms) {
    const int64_t end = uptimeMillis() + ms;
    while (!cond()) {
        if (uptimeMillis() > end) return false;
        usleep(5000);
    }
    return true;
}

// Each test starts with nothing cached.
void forgetService() {
    // The cache empties when the death notice of the previous test's server arrives, which happens
    // some time after the kill. A timeout here is not reported; the test simply goes on.
    waitUntil([] { return Demo::cachedService() == nullptr; }, 5000);
}

TEST(Conventions, NeverPublished) {
    forgetService();
    clearLog();
    EXPECT_EQ(Demo::connect(), nullptr);
    // Priorities 5 and 6 are warning and error. Three lookups give two warnings, and the failed
    // connect adds one error, hence three lines in all.
    EXPECT_EQ(countLog(5, kWarning), 2);
    EXPECT_EQ(countLog(6, kError), 1);
    EXPECT_EQ(capturedLog().size(), 3u);
    EXPECT_EQ(capturedLog()[0].tag, "Demo");
    // Nothing was cached: a second connect asks again.
    EXPECT_EQ(Demo::connect(), nullptr);
    EXPECT_EQ(countLog(5, kWarning), 4);
    EXPECT_EQ(countLog(6, kError), 2);
}

TEST(Conventions, PublishedDuringTheSecondSleep) {
    forgetService();
    clearLog();
    // Asks at about 0, 600 and 1200 ms (100 ms waits, 500 ms sleeps): the
    // name appears at about 950 ms.
    Server server(950);
    const sp<Demo> client = Demo::connect();
    ASSERT_NE(client, nullptr);
    // The lookups at about 0 and 600 ms each warned; the one at about 1200 ms found the name, so
    // no error follows.
    EXPECT_EQ(countLog(5, kWarning), 2);
    EXPECT_EQ(countLog(6, kError), 0);
    EXPECT_NE(client->connection(), nullptr);
    client->disconnect();
    EXPECT_EQ(client->connection(), nullptr);
}

TEST(Conventions, OperationsEventsAndConnectionDeath) {
    forgetService();
    Server server;
    // A freshly forked server needs time to register, so the lookup may wait up to 5 s. The wait
    // goes back to 100 ms afterwards because the retry timing in the tests above is worked out for
    // that value.
    binder_testing::setServiceWaitMs(5000);
    const sp<Demo> client = Demo::connect();
    binder_testing::setServiceWaitMs(100);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->setLevel(-300));
    // The level is sent as int16_t and read back as uint16_t: -300 returns as 65536 - 300 = 65236.
    EXPECT_EQ(client->getLevel(), static_cast<uint16_t>(-300));
    int32_t len = 0;
    EXPECT_EQ(client->getName(12, &len), String8("item-12"));
    EXPECT_EQ(len, 7);
    DemoInfo info = {};
    EXPECT_TRUE(client->getInfo(&info));
    EXPECT_EQ(info.serial, 0xdeadbeefu);
    EXPECT_EQ(info.depth, -3);
    // 40000 is above the int16_t maximum of 32767, so y only survives if it is carried as
    // unsigned, while x checks that the sign is kept.
    DemoPoint point = {-9, 40000, true};
    EXPECT_TRUE(client->setPoint(point));
    DemoPoint back = {};
    EXPECT_TRUE(client->getPoint(&back));
    EXPECT_EQ(back.x, -9);
    EXPECT_EQ(back.y, 40000);
    uint8_t out[4] = {1, 2, 3, 250};
    EXPECT_TRUE(client->writeBytes(4, out));
    uint8_t in[4] = {};
    EXPECT_TRUE(client->readBytes(4, in));
    EXPECT_EQ(memcmp(in, out, 4), 0);

    // An event before setListener is dropped; the service's call returns 0.
    sp<Listener> listener = new Listener();
    EXPECT_EQ(client->fireEvent(1, 1, 2, 3, true), 0);
    client->setListener(listener);
    EXPECT_EQ(client->fireEvent(3, 4, 5, 6, true), 0);
    EXPECT_EQ(client->fireEvent(0, 7, 8, 9, true), 0);   // sent by the derived proxy
    EXPECT_EQ(client->fireEvent(3, 1, 1, 1, false), -1);  // wrong token
    clearLog();
    // Code 2 lies between the callback codes 1 and 3 and has no row, so the stub logs it and
    // refuses the transaction.
    EXPECT_EQ(client->fireEvent(2, 1, 1, 1, true), UNKNOWN_TRANSACTION);
    EXPECT_EQ(countLog(5, "Receive unknown code(00000002)\n"), 1);
    // Only two calls leave an entry: the one before setListener, the one with the wrong token and
    // the one with the unknown code never reach the listener.
    std::vector<std::vector<int32_t>> expected = {{3, 4, 5, 6}, {1, 7, 8, 9}};
    EXPECT_EQ(listener->events(), expected);

    // The connection dies: the listener hears it once, with zeros.
    server.kill9();
    ASSERT_TRUE(listener->waitFor(3, 5000));
    // Leaves time for a second death notice to arrive; if one did, the comparison below would find
    // four events instead of three.
    usleep(100000);
    expected.push_back({-1, 0, 0, 0});
    EXPECT_EQ(listener->events(), expected);
    EXPECT_EQ(client->connection(), nullptr);
    // With no connection left, the wrapper returns the fallback from the operation's row, which is
    // false for setLevel.
    EXPECT_FALSE(client->setLevel(1));
    client->disconnect();
}

TEST(Conventions, LookupAfterServiceDeathAsksAgainWithTheSameNotifier) {
    forgetService();
    binder_testing::setServiceWaitMs(5000);
    auto first = std::make_unique<Server>();
    const sp<IDemoService> s1 = Demo::getDemoService();
    ASSERT_NE(s1, nullptr);
    const sp<IBinder::DeathRecipient> notifier = Demo::mDeathNotifier;
    ASSERT_NE(notifier, nullptr);
    // While cached, the lookup returns the same object.
    EXPECT_EQ(Demo::getDemoService().get(), s1.get());
    first->kill9();
    EXPECT_TRUE(waitUntil([] { return Demo::cachedService() == nullptr; }, 5000));

    Server second;
    const sp<IDemoService> s2 = Demo::getDemoService();
    binder_testing::setServiceWaitMs(100);
    ASSERT_NE(s2, nullptr);
    // s1 is still held here, so the new proxy cannot reuse its address and comparing pointers is
    // meaningful.
    EXPECT_NE(s2.get(), s1.get());
    EXPECT_EQ(Demo::mDeathNotifier.get(), notifier.get());
    // The same notifier was linked to the new binder: its death clears the
    // cache again.
    second.kill9();
    EXPECT_TRUE(waitUntil([] { return Demo::cachedService() == nullptr; }, 5000));
}

TEST(Conventions, LookupWhileCachedAsksNothing) {
    forgetService();
    binder_testing::setServiceWaitMs(5000);
    auto first = std::make_unique<Server>();
    const sp<IDemoService> s1 = Demo::getDemoService();
    ASSERT_NE(s1, nullptr);
    // A second server takes the name over; a lookup that asked the service
    // manager would now get the second one.
    Server second(0);
    const sp<IBinder> b1 = IInterface::asBinder(s1.get());
    // Waits up to about 5 s (500 rounds of 10 ms) for the name to resolve to another binder. The
    // first server stays alive meanwhile, so no death notice empties the cache.
    for (int i = 0; i < 500; ++i) {
        const sp<IBinder> now = defaultServiceManager()->checkService(String16("demo.Service"));
        if (now != nullptr && now.get() != b1.get()) break;
        usleep(10000);
    }
    binder_testing::setServiceWaitMs(100);
    // The loop also ends when its rounds run out, so the takeover is confirmed before the cached
    // lookup is judged.
    ASSERT_NE(defaultServiceManager()->checkService(String16("demo.Service")).get(), b1.get());
    EXPECT_EQ(Demo::getDemoService().get(), s1.get());
    // The cache holds the first server, so it is this death, not the second server's, that empties
    // it.
    first->kill9();
    EXPECT_TRUE(waitUntil([] { return Demo::cachedService() == nullptr; }, 5000));
}

}  // namespace

int main(int argc, char** argv) {
    // Created before main touches binder and kept until the tests have returned. The thread pool
    // started next lets callbacks and death notices arrive while the test thread is busy waiting.
    binder_testing::PrivateBinderd daemon(100);
    ProcessState::self()->startThreadPool();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
