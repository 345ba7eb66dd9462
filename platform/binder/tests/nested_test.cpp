// A process that never starts a binder thread pool: only calls that are part
// of its own call chain reach it, on the thread that waits in that chain.
#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder_testing/PrivateBinderd.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "server_process.h"
#include "test_codes.h"

using namespace android;

namespace {

pid_t tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

class Callback : public BBinder {
public:
    std::atomic<pid_t> calledOn{0};
    std::atomic<int> calls{0};

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != testcodes::CLIENT_CALLBACK) return BBinder::onTransact(code, data, reply, flags);
        calledOn = tid();
        ++calls;
        reply->writeInt32(data.readInt32() * 10);
        return NO_ERROR;
    }
};

TEST(NestedCalls, ServerCallsBackIntoTheBlockedThread) {
    ServerProcess s("nested.echo");
    const sp<IBinder> b = startAndFind(s, "nested.echo");
    ASSERT_NE(b, nullptr);
    sp<Callback> cb = new Callback();
    for (int round = 1; round <= 3; ++round) {
        Parcel d, r;
        d.writeInterfaceToken(String16(testcodes::kDescriptor));
        d.writeStrongBinder(cb);
        d.writeInt32(round);
        ASSERT_EQ(b->transact(testcodes::CALL_BACK, d, &r), NO_ERROR);
        EXPECT_EQ(r.readInt32(), NO_ERROR);       // the server's call back succeeded
        EXPECT_EQ(r.readInt32(), round * 10);     // with the client's answer
        EXPECT_EQ(cb->calledOn.load(), tid());    // on the thread blocked in the call
    }
    EXPECT_EQ(cb->calls.load(), 3);
}

TEST(NestedCalls, CallsOutsideTheChainAreNotServedWithoutAPool) {
    ServerProcess s("nested.other");
    const sp<IBinder> b = startAndFind(s, "nested.other");
    ASSERT_NE(b, nullptr);
    sp<Callback> cb = new Callback();
    Parcel d, r;
    d.writeInterfaceToken(String16(testcodes::kDescriptor));
    d.writeStrongBinder(cb);
    d.writeInt32(300);
    ASSERT_EQ(b->transact(testcodes::CALL_FROM_OTHER_THREAD, d, &r), NO_ERROR);
    // Our thread was blocked in this call, but the server's other thread is
    // not in its chain: the call waits for a pool that never comes.
    EXPECT_EQ(r.readInt32(), 0);
    EXPECT_EQ(cb->calls.load(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    binder_testing::PrivateBinderd daemon(200);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
