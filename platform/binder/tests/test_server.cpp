// A server process for the transport tests: publishes "test.echo" and
// serves it on its binder threads.
#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <thread>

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
