// A server process for the transport tests: publishes "test.echo" and
// serves it on its binder threads. Other modes play the clients the tests
// need in processes of their own (see main).
#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>

#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "test_codes.h"

using namespace android;

namespace {

class Token : public BBinder {};

class Echo : public BBinder {
public:
    const String16& getInterfaceDescriptor() const override { return mDescriptor; }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code >= testcodes::ADD_ONE && code <= testcodes::LAST) {
            if (!data.checkInterface(this)) return PERMISSION_DENIED;
            {
                Mutex::Autolock _l(mLock);
                ++mCalls;
            }
        }
        switch (code) {
            case testcodes::ADD_ONE:
                reply->writeInt32(data.readInt32() + 1);
                return NO_ERROR;
            case testcodes::CALL_BACK: {
                // Calls the client's object back while the client's call is
                // still in progress.
                const sp<IBinder> cb = data.readStrongBinder();
                const int32_t v = data.readInt32();
                if (cb == nullptr) return BAD_VALUE;
                Parcel d, r;
                d.writeInt32(v);
                const status_t err = cb->transact(testcodes::CLIENT_CALLBACK, d, &r);
                reply->writeInt32(err);
                reply->writeInt32(r.readInt32());
                return NO_ERROR;
            }
            case testcodes::MAKE_TOKEN: {
                Mutex::Autolock _l(mLock);
                if (mToken == nullptr) mToken = new Token();
                reply->writeStrongBinder(mToken);
                return NO_ERROR;
            }
            case testcodes::IS_MY_TOKEN: {
                const sp<IBinder> b = data.readStrongBinder();
                Mutex::Autolock _l(mLock);
                reply->writeInt32(b != nullptr && b.get() == mToken.get() && b->localBinder() != nullptr);
                return NO_ERROR;
            }
            case testcodes::CALL_COUNT: {
                Mutex::Autolock _l(mLock);
                reply->writeInt32(mCalls - 1);  // not counting this one
                return NO_ERROR;
            }
            case testcodes::BARRIER: {
                // Holds each caller until `n` callers are inside at once, or
                // for at most the time given.
                const int32_t n = data.readInt32();
                const int32_t ms = data.readInt32();
                Mutex::Autolock _l(mLock);
                ++mInside;
                if (mInside > mPeak) mPeak = mInside;
                mCond.broadcast();
                const nsecs_t deadline = systemTime() + milliseconds_to_nanoseconds(ms);
                while (mPeak < n && systemTime() < deadline)
                    mCond.waitRelative(mLock, deadline - systemTime());
                reply->writeInt32(mPeak >= n);
                --mInside;
                return NO_ERROR;
            }
            case testcodes::CALL_FROM_OTHER_THREAD: {
                const sp<IBinder> cb = data.readStrongBinder();
                const int32_t ms = data.readInt32();
                if (cb == nullptr) return BAD_VALUE;
                struct State {
                    Mutex lock;
                    Condition cond;
                    bool done = false;
                };
                std::shared_ptr<State> st = std::make_shared<State>();
                // Not part of the caller's chain: only a pool may take it.
                std::thread([cb, st] {
                    Parcel d, r;
                    d.writeInt32(1);
                    const status_t err = cb->transact(testcodes::CLIENT_CALLBACK, d, &r);
                    Mutex::Autolock _l(st->lock);
                    st->done = err == NO_ERROR;
                    st->cond.broadcast();
                }).detach();
                Mutex::Autolock _l(st->lock);
                const nsecs_t deadline = systemTime() + milliseconds_to_nanoseconds(ms);
                while (!st->done && systemTime() < deadline)
                    st->cond.waitRelative(st->lock, deadline - systemTime());
                reply->writeInt32(st->done);
                return NO_ERROR;
            }
            case testcodes::NEST: {
                // One level of a call chain the client drives deeper.
                const sp<IBinder> cb = data.readStrongBinder();
                const int32_t depth = data.readInt32();
                if (cb == nullptr) return BAD_VALUE;
                Parcel d, r;
                d.writeInt32(depth);
                reply->writeInt32(cb->transact(testcodes::CLIENT_CALLBACK, d, &r));
                return NO_ERROR;
            }
            case testcodes::PEAK: {
                Mutex::Autolock _l(mLock);
                reply->writeInt32(mPeak);
                return NO_ERROR;
            }
            case testcodes::ECHO_BYTES: {
                const size_t n = data.dataAvail();
                const void* p = data.readInplace(n);
                if (p != nullptr) reply->write(p, n);
                return NO_ERROR;
            }
            default:
                return BBinder::onTransact(code, data, reply, flags);
        }
    }

private:
    const String16 mDescriptor{testcodes::kDescriptor};
    Mutex mLock;
    Condition mCond;
    int32_t mCalls = 0;
    int32_t mInside = 0;
    int32_t mPeak = 0;
    sp<IBinder> mToken;
};

// The client side of a chain that nests `depth` levels deep into this
// process and kills it at the deepest one.
class DyingCallback : public BBinder {
public:
    explicit DyingCallback(const sp<IBinder>& server) : mServer(server) {}

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != testcodes::CLIENT_CALLBACK) return BBinder::onTransact(code, data, reply, flags);
        const int32_t depth = data.readInt32();
        if (depth <= 1) kill(getpid(), SIGKILL);
        reply->writeInt32(nest(depth - 1));
        return NO_ERROR;
    }

public:
    status_t nest(int32_t depth) {
        Parcel d, r;
        d.writeInterfaceToken(String16(testcodes::kDescriptor));
        d.writeStrongBinder(this);
        d.writeInt32(depth);
        return mServer->transact(testcodes::NEST, d, &r);
    }

private:
    sp<IBinder> mServer;
};

class TimesTen : public BBinder {
protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != testcodes::CLIENT_CALLBACK) return BBinder::onTransact(code, data, reply, flags);
        reply->writeInt32(data.readInt32() * 10);
        return NO_ERROR;
    }
};

// A stress client: `threads` threads call the server for `seconds`, plain
// and nested calls, each answer checked. A dead server is looked up again.
// Exit status: 0 all answers right, 2 a wrong answer.
int stress(const char* name, int seconds, int threads) {
    ProcessState::self()->startThreadPool();
    std::atomic<bool> wrong{false};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            const sp<IBinder> cb = new TimesTen();
            sp<IBinder> server;
            for (int32_t n = i * 1000000; std::chrono::steady_clock::now() < end && !wrong; ++n) {
                if (server == nullptr) server = defaultServiceManager()->checkService(String16(name));
                if (server == nullptr) {
                    usleep(10000);
                    continue;
                }
                Parcel d, r;
                d.writeInterfaceToken(String16(testcodes::kDescriptor));
                status_t err;
                if (n % 3 == 0) {
                    d.writeStrongBinder(cb);
                    d.writeInt32(n);
                    err = server->transact(testcodes::CALL_BACK, d, &r);
                    if (err == NO_ERROR && (r.readInt32() != NO_ERROR || r.readInt32() != n * 10)) wrong = true;
                } else {
                    d.writeInt32(n);
                    err = server->transact(testcodes::ADD_ONE, d, &r);
                    if (err == NO_ERROR && r.readInt32() != n + 1) wrong = true;
                }
                if (err != NO_ERROR) server = nullptr;
            }
        });
    }
    for (std::thread& t : pool) t.join();
    if (wrong) fprintf(stderr, "test_server: wrong answer\n");
    return wrong ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && strcmp(argv[1], "--hang-in") == 0) {
        // A client that blocks in a long call to the named service (and is
        // killed there by the test).
        const sp<IBinder> b = defaultServiceManager()->getService(String16(argv[2]));
        if (b == nullptr) return 1;
        Parcel d, r;
        d.writeInterfaceToken(String16(testcodes::kDescriptor));
        d.writeInt32(1000);
        d.writeInt32(1000);
        b->transact(testcodes::BARRIER, d, &r);
        return 0;
    }
    if (argc > 3 && strcmp(argv[1], "--nest-and-die") == 0) {
        // A client that dies at the given depth of a chain of calls between
        // itself and the named service.
        const sp<IBinder> b = defaultServiceManager()->getService(String16(argv[2]));
        if (b == nullptr) return 1;
        const sp<DyingCallback> cb = new DyingCallback(b);
        cb->nest(atoi(argv[3]));
        return 1;  // not reached: killed inside the chain
    }
    if (argc > 3 && strcmp(argv[1], "--publish-as") == 0) {
        // Publishes a name as another user; serves it when that succeeded.
        // Exit status: 3 refused with PERMISSION_DENIED, 1 another failure.
        const uid_t uid = static_cast<uid_t>(atoi(argv[2]));
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            return 1;
        sp<Echo> echo = new Echo();
        const status_t err = defaultServiceManager()->addService(String16(argv[3]), echo);
        if (err != NO_ERROR) return err == PERMISSION_DENIED ? 3 : 1;
        ProcessState::self()->startThreadPool();
        IPCThreadState::self()->joinThreadPool();
        return 0;
    }
    if (argc > 4 && strcmp(argv[1], "--stress") == 0) return stress(argv[2], atoi(argv[3]), atoi(argv[4]));
    const char* name = argc > 1 ? argv[1] : testcodes::kServiceName;
    const int delayMs = argc > 2 ? atoi(argv[2]) : 0;
    if (delayMs > 0) usleep(static_cast<useconds_t>(delayMs) * 1000);
    sp<Echo> echo = new Echo();
    if (defaultServiceManager()->addService(String16(name), echo) != NO_ERROR) {
        fprintf(stderr, "test_server: cannot publish %s\n", name);
        return 1;
    }
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}
