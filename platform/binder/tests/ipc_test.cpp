// Calls between real processes through a private daemon.
#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <binder_testing/PrivateBinderd.h>
#include <gtest/gtest.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/SystemClock.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server_process.h"
#include "test_codes.h"

using namespace android;

namespace {

// Points at the object on main's stack, which outlives RUN_ALL_TESTS; the malformed-peer test
// takes the raw socket path from it.
binder_testing::PrivateBinderd* gDaemon = nullptr;

// Puts the interface token in front of the caller's arguments in a fresh parcel, so tests write
// only the arguments. The whole of data is copied from offset 0, whatever its current position.
status_t call(const sp<IBinder>& b, uint32_t code, Parcel& data, Parcel* reply, bool token = true) {
    Parcel req;
    if (token) req.writeInterfaceToken(String16(testcodes::kDescriptor));
    req.appendFrom(&data, 0, data.dataSize());
    return b->transact(code, req, reply);
}

// The token test expects 0 from this after a refused call, so the query must not count itself on
// the server.
int32_t callCount(const sp<IBinder>& b) {
    Parcel d, r;
    EXPECT_EQ(call(b, testcodes::CALL_COUNT, d, &r), NO_ERROR);
    return r.readInt32();
}

// Records death notices. They can arrive on another thread while the test thread waits, so the
// fields are touched only under mLock.
class Recipient : public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>& who) override {
        Mutex::Autolock _l(mLock);
        ++mCount;
        mWho = who;
        mOnPoolThread = IPCThreadState::self() != nullptr;
        mCond.broadcast();
    }
    // Returns the count reached, also on timeout, so a caller that waits for 1 and compares with 1
    // notices both a missing notice and a surplus one that has already come.
    int waitCount(int atLeast, int ms) {
        Mutex::Autolock _l(mLock);
        // The deadline is fixed before the loop: a wakeup without a new notice leaves only the
        // remaining time to wait, not the full period again.
        const nsecs_t end = systemTime() + milliseconds_to_nanoseconds(ms);
        while (mCount < atLeast && systemTime() < end) mCond.waitRelative(mLock, end - systemTime());
        return mCount;
    }
    int count() {
        Mutex::Autolock _l(mLock);
        return mCount;
    }
    wp<IBinder> who() {
        Mutex::Autolock _l(mLock);
        return mWho;
    }

private:
    Mutex mLock;
    Condition mCond;
    int mCount = 0;
    wp<IBinder> mWho;
    bool mOnPoolThread = false;
};

TEST(Ipc, CallsAcrossProcesses) {
    ServerProcess s("ipc.calls");
    const sp<IBinder> b = startAndFind(s, "ipc.calls");
    ASSERT_NE(b, nullptr);
    // Only a proxy has a remoteBinder, so this shows that the calls below leave the process.
    ASSERT_NE(b->remoteBinder(), nullptr);
    Parcel d, r;
    d.writeInt32(41);
    EXPECT_EQ(call(b, testcodes::ADD_ONE, d, &r), NO_ERROR);
    EXPECT_EQ(r.readInt32(), 42);
    EXPECT_EQ(b->pingBinder(), NO_ERROR);
    // The standard interface-descriptor transaction.
    EXPECT_EQ(String8(b->getInterfaceDescriptor()), String8(testcodes::kDescriptor));
    // One proxy per remote object.
    EXPECT_EQ(defaultServiceManager()->checkService(String16("ipc.calls")).get(), b.get());
}

TEST(Ipc, TokenMismatchIsRefusedAndCallsNothing) {
    ServerProcess s("ipc.token");
    const sp<IBinder> b = startAndFind(s, "ipc.token");
    ASSERT_NE(b, nullptr);
    Parcel d, r;
    // Written by hand and sent with transact, because call() would put the correct token in front.
    d.writeInterfaceToken(String16("test.IOther"));
    d.writeInt32(1);
    EXPECT_EQ(b->transact(testcodes::ADD_ONE, d, &r), -1);
    EXPECT_EQ(r.dataSize(), 0u);
    EXPECT_EQ(callCount(b), 0);
}

TEST(Ipc, UnknownCodeGivesUnknownTransaction) {
    ServerProcess s("ipc.unknown");
    const sp<IBinder> b = startAndFind(s, "ipc.unknown");
    ASSERT_NE(b, nullptr);
    Parcel d, r;
    EXPECT_EQ(call(b, 55, d, &r), UNKNOWN_TRANSACTION);
}

TEST(Ipc, BindersTravelBothWays) {
    ServerProcess s("ipc.objects");
    const sp<IBinder> b = startAndFind(s, "ipc.objects");
    ASSERT_NE(b, nullptr);
    Parcel d1, r1;
    ASSERT_EQ(call(b, testcodes::MAKE_TOKEN, d1, &r1), NO_ERROR);
    const sp<IBinder> token = r1.readStrongBinder();
    ASSERT_NE(token, nullptr);
    EXPECT_NE(token->remoteBinder(), nullptr);
    Parcel d2, r2;
    // The second request yields the same proxy pointer as the first, so identity can be tested by
    // comparing addresses.
    ASSERT_EQ(call(b, testcodes::MAKE_TOKEN, d2, &r2), NO_ERROR);
    EXPECT_EQ(r2.readStrongBinder().get(), token.get());
    // Sent back to its owner, it is the owner's own object again.
    Parcel d3, r3;
    d3.writeStrongBinder(token);
    ASSERT_EQ(call(b, testcodes::IS_MY_TOKEN, d3, &r3), NO_ERROR);
    EXPECT_EQ(r3.readInt32(), 1);
    Parcel d4, r4;
    // A binder made here is not the server's token, so the answer must be 0; this rules out a
    // server that says 1 to everything.
    d4.writeStrongBinder(new BBinder());
    ASSERT_EQ(call(b, testcodes::IS_MY_TOKEN, d4, &r4), NO_ERROR);
    EXPECT_EQ(r4.readInt32(), 0);
}

TEST(Ipc, KillNineFiresEachRecipientOnceThenDeadObject) {
    ServerProcess s("ipc.death");
    const sp<IBinder> b = startAndFind(s, "ipc.death");
    ASSERT_NE(b, nullptr);
    sp<Recipient> r1 = new Recipient(), r2 = new Recipient();
    ASSERT_EQ(b->linkToDeath(r1), NO_ERROR);
    ASSERT_EQ(b->linkToDeath(r2), NO_ERROR);
    s.kill9();
    EXPECT_EQ(r1->waitCount(1, 5000), 1);
    EXPECT_EQ(r2->waitCount(1, 5000), 1);
    // The addresses can be compared without promoting the weak pointer, because b still holds the
    // proxy.
    EXPECT_EQ(r1->who().unsafe_get(), b.get());
    Parcel d, r;
    d.writeInt32(1);
    EXPECT_EQ(call(b, testcodes::ADD_ONE, d, &r), DEAD_OBJECT);
    EXPECT_FALSE(b->isBinderAlive());
    // A dead binder refuses new links and never calls the recipient.
    sp<Recipient> r3 = new Recipient();
    EXPECT_EQ(b->linkToDeath(r3), DEAD_OBJECT);
    // Gives a repeated or late notice time to arrive; without the pause the counts below could
    // pass too early.
    usleep(100000);
    EXPECT_EQ(r1->count(), 1);
    EXPECT_EQ(r2->count(), 1);
    EXPECT_EQ(r3->count(), 0);
    // The name went with the process.
    EXPECT_EQ(defaultServiceManager()->checkService(String16("ipc.death")), nullptr);
}

TEST(Ipc, DeadBeforeLinkGivesDeadObject) {
    ServerProcess s("ipc.deadfirst");
    const sp<IBinder> b = startAndFind(s, "ipc.deadfirst");
    ASSERT_NE(b, nullptr);
    s.kill9();
    // Wait until the daemon has noticed (the name disappears with it).
    for (int i = 0; i < 500 && defaultServiceManager()->checkService(String16("ipc.deadfirst")) != nullptr; ++i)
        usleep(10000);
    sp<Recipient> r = new Recipient();
    // A death that precedes the link is reported by the return value alone. The caller must check
    // it, since no notice follows.
    EXPECT_EQ(b->linkToDeath(r), DEAD_OBJECT);
    usleep(50000);
    EXPECT_EQ(r->count(), 0);
}

TEST(Ipc, UnlinkedRecipientIsNotCalled) {
    ServerProcess s("ipc.unlink");
    const sp<IBinder> b = startAndFind(s, "ipc.unlink");
    ASSERT_NE(b, nullptr);
    sp<Recipient> kept = new Recipient(), dropped = new Recipient();
    ASSERT_EQ(b->linkToDeath(kept), NO_ERROR);
    ASSERT_EQ(b->linkToDeath(dropped), NO_ERROR);
    EXPECT_EQ(b->unlinkToDeath(dropped), NO_ERROR);
    // The first unlink removed the registration, so a second one finds nothing to remove.
    EXPECT_EQ(b->unlinkToDeath(dropped), NAME_NOT_FOUND);
    s.kill9();
    // Waiting on the recipient that is still linked shows that the death has been delivered before
    // dropped is checked.
    EXPECT_EQ(kept->waitCount(1, 5000), 1);
    EXPECT_EQ(dropped->count(), 0);
}

TEST(Ipc, MissingServiceIsNullAfterTheWait) {
    binder_testing::setServiceWaitMs(300);
    const int64_t t0 = uptimeMillis();
    EXPECT_EQ(defaultServiceManager()->getService(String16("ipc.never")), nullptr);
    const int64_t took = uptimeMillis() - t0;
    // The bound sits 10 ms under the 300 ms wait to leave room for clock rounding; the upper bound
    // is loose so that a busy machine does not fail the test.
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(defaultServiceManager()->checkService(String16("ipc.never")), nullptr);
    // The wait is a setting of the whole process, so it goes back to the 200 ms that main chose,
    // or later tests would inherit 300.
    binder_testing::setServiceWaitMs(200);
}

TEST(Ipc, GetServiceReturnsAsSoonAsPublished) {
    binder_testing::setServiceWaitMs(5000);
    ServerProcess s("ipc.late", 300);
    const int64_t t0 = uptimeMillis();
    const sp<IBinder> b = defaultServiceManager()->getService(String16("ipc.late"));
    const int64_t took = uptimeMillis() - t0;
    // Restored before the assertion, which leaves the test at once when it fails.
    binder_testing::setServiceWaitMs(200);
    ASSERT_NE(b, nullptr);
    // t0 is taken after the server was started, so part of its 300 ms may be over already and 250
    // is accepted. Staying under 4000 with a wait of 5000 shows that publication, not the timeout,
    // ended the call.
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 4000);
}

TEST(Ipc, ListServicesAndLocalPublish) {
    sp<BBinder> local = new BBinder();
    ASSERT_EQ(defaultServiceManager()->addService(String16("ipc.local"), local), NO_ERROR);
    // Found in its own process, it is the local object.
    EXPECT_EQ(defaultServiceManager()->checkService(String16("ipc.local")).get(), local.get());
    bool found = false;
    for (const String16& n : defaultServiceManager()->listServices())
        found = found || n == String16("ipc.local");
    EXPECT_TRUE(found);
}

// A binder served by this process that notes which thread ran the call. The fields are atomic
// because a pool thread writes them while the test thread owns the object.
class CountingCallback : public BBinder {
public:
    std::atomic<int> calls{0};
    std::atomic<pid_t> calledOn{0};

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        // Other codes go to BBinder, which answers the standard transactions.
        if (code != testcodes::CLIENT_CALLBACK) return BBinder::onTransact(code, data, reply, flags);
        calledOn = gettid();
        ++calls;
        reply->writeInt32(0);
        return NO_ERROR;
    }
};

// The test thread stays blocked in its own call while a different server thread calls cb. That
// thread is not part of the blocked chain, so only the pool started in main can serve it.
TEST(Ipc, CallsOutsideTheChainGoToThePool) {
    ServerProcess s("ipc.other");
    const sp<IBinder> b = startAndFind(s, "ipc.other");
    ASSERT_NE(b, nullptr);
    sp<CountingCallback> cb = new CountingCallback();
    Parcel d, r;
    d.writeStrongBinder(cb);
    d.writeInt32(5000);
    ASSERT_EQ(call(b, testcodes::CALL_FROM_OTHER_THREAD, d, &r), NO_ERROR);
    // 1 means that the other thread's call was answered; the same request from a process without a
    // pool gives 0.
    EXPECT_EQ(r.readInt32(), 1);
    EXPECT_EQ(cb->calls.load(), 1);
    EXPECT_NE(cb->calledOn.load(), gettid());  // a pool thread, not the blocked one
}

TEST(Ipc, PoolGrowsForConcurrentCalls) {
    ServerProcess s("ipc.pool");
    const sp<IBinder> b = startAndFind(s, "ipc.pool");
    ASSERT_NE(b, nullptr);
    constexpr int kCallers = 6;
    std::atomic<int> ok{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < kCallers; ++i) {
        // Everything is captured by reference, so the joins must come before ok and b leave scope.
        // Each thread needs parcels of its own.
        ts.emplace_back([&] {
            Parcel d, r;
            d.writeInt32(kCallers);
            d.writeInt32(10000);
            // The barrier holds each call until kCallers are inside together, so all six can get 1
            // only if six server threads run at the same time.
            if (call(b, testcodes::BARRIER, d, &r) == NO_ERROR && r.readInt32() == 1) ++ok;
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(ok.load(), kCallers);
}

TEST(Ipc, PoolStopsAtItsLimit) {
    // The server's main thread and first pool thread joined by themselves;
    // the daemon may ask for 15 more: 17 callers inside at most.
    ServerProcess s("ipc.limit");
    const sp<IBinder> b = startAndFind(s, "ipc.limit");
    ASSERT_NE(b, nullptr);
    constexpr int kCallers = 20;
    std::vector<std::thread> ts;
    for (int i = 0; i < kCallers; ++i) {
        ts.emplace_back([&] {
            Parcel d, r;
            d.writeInt32(kCallers);
            d.writeInt32(1500);
            // The result is ignored: with 17 threads for 20 callers the barrier cannot fill, and
            // only the peak matters.
            call(b, testcodes::BARRIER, d, &r);
        });
    }
    for (auto& t : ts) t.join();
    Parcel d, r;
    // The callers have all returned by now, so PEAK must give the highest number seen, not the
    // number inside at present. The three callers that had to wait outside do not raise it when
    // they enter later.
    ASSERT_EQ(call(b, testcodes::PEAK, d, &r), NO_ERROR);
    EXPECT_EQ(r.readInt32(), 17);
}

TEST(Ipc, LargeParcelRoundTrip) {
    ServerProcess s("ipc.large");
    const sp<IBinder> b = startAndFind(s, "ipc.large");
    ASSERT_NE(b, nullptr);
    std::vector<uint8_t> block(256 * 1024);
    // The pattern runs through all 256 byte values before it repeats, because 7 is odd: i = 37
    // gives 259, stored as 3. A shift of fewer than 256 bytes therefore shows up.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    Parcel d, r;
    d.write(block.data(), block.size());
    ASSERT_EQ(call(b, testcodes::ECHO_BYTES, d, &r), NO_ERROR);
    // 262144 is a multiple of 4, so write adds no padding and the sizes can match exactly. The
    // token that call() adds is not echoed.
    ASSERT_EQ(r.dataSize(), block.size());
    EXPECT_EQ(memcmp(r.data(), block.data(), block.size()), 0);
}

TEST(Ipc, ClientKilledInACallLeavesDaemonAndServerServing) {
    ServerProcess s("ipc.victim");
    const sp<IBinder> b = startAndFind(s, "ipc.victim");
    ASSERT_NE(b, nullptr);
    ServerProcess client = ServerProcess::hangingClient("ipc.victim");
    // Wait until the client is inside its call, then kill it there.
    for (int i = 0; i < 500; ++i) {
        Parcel d, r;
        ASSERT_EQ(call(b, testcodes::PEAK, d, &r), NO_ERROR);
        // This test sends nothing else that could raise the peak, so 1 means that the hanging
        // client's call has reached the server.
        if (r.readInt32() >= 1) break;
        usleep(10000);
    }
    client.kill9();
    // The context object is the service manager's binder, so this ping checks the daemon, while
    // the call below checks the server.
    EXPECT_EQ(ProcessState::self()->getContextObject(nullptr)->pingBinder(), NO_ERROR);
    // The server answers the dead client's call into nothing and goes on.
    Parcel d, r;
    d.writeInt32(9);
    EXPECT_EQ(call(b, testcodes::ADD_ONE, d, &r), NO_ERROR);
    EXPECT_EQ(r.readInt32(), 10);
}

TEST(Ipc, DaemonRefusesMalformedPeerAndServesOthers) {
    ServerProcess s("ipc.malformed");
    const sp<IBinder> b = startAndFind(s, "ipc.malformed");
    ASSERT_NE(b, nullptr);
    // The first word is the number of payload bytes after the two header words: 8 for two more
    // words, 12 for three. The second entry claims 0xffffffff but sends only 8.
    const std::vector<std::vector<uint32_t>> junk = {
        {8, 0x12345678, 0, 0},            // unknown command before any hello
        {0xffffffffu, 0x42430003, 0, 0},  // absurd length
        {12, 0x42430002, 7, 999, 0},      // a thread of a process that does not exist
        {8, 0x42430001, 6, 15},           // a process speaking another protocol version
    };
    for (const auto& msg : junk) {
        // Each message needs its own connection, since the daemon closes the one it refuses.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, gDaemon->socketPath().c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
        const size_t len = msg.size() * 4;
        // Without MSG_NOSIGNAL, a send to an end that is already closed would raise SIGPIPE and
        // end the whole test program.
        ASSERT_EQ(send(fd, msg.data(), len, MSG_NOSIGNAL), static_cast<ssize_t>(len));
        // recv blocks until the daemon acts. It may give 0 for a plain close or -1 for a reset,
        // and both count as closed; only a byte of answer fails.
        char c;
        // The daemon closes its end.
        EXPECT_LE(recv(fd, &c, 1, 0), 0);
        close(fd);
    }
    Parcel d, r;
    d.writeInt32(1);
    EXPECT_EQ(call(b, testcodes::ADD_ONE, d, &r), NO_ERROR);
    EXPECT_EQ(r.readInt32(), 2);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before ProcessState is first used, because it sets the socket that this process
    // and its servers connect to.
    binder_testing::PrivateBinderd daemon(200);
    gDaemon = &daemon;
    // Needed by the tests that block their own thread, in a condition wait or a call, while a
    // notice or callback has to be delivered.
    ProcessState::self()->startThreadPool();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
