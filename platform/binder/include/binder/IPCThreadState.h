// The calling thread's binder state: its connection to the transport, its
// outgoing transactions, and the loop that serves incoming ones.
#ifndef BINDER_IPCTHREADSTATE_H
#define BINDER_IPCTHREADSTATE_H

#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/Errors.h>

#include <sys/types.h>

#include <vector>

namespace android {

class IPCThreadState {
public:
    static IPCThreadState* self();
    static IPCThreadState* selfOrNull();

    sp<ProcessState> process();

    status_t clearLastError();
    pid_t getCallingPid() const;
    uid_t getCallingUid() const;

    void setStrictModePolicy(int32_t policy);
    int32_t getStrictModePolicy() const;

    // Serves incoming transactions on this thread until the process ends
    // (or the transport goes away).
    void joinThreadPool(bool isMain = true);

    // Pending commands go out at once; every command of this transport is
    // sent when it is made, so there is nothing left to send.
    void flushCommands();

    status_t transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags);

    // Transport use.
    status_t requestDeathNotification(int32_t handle);
    status_t pingHandle(int32_t handle);

    ~IPCThreadState();

private:
    IPCThreadState();
    // looper: 0 a plain thread, 1 joining the pool, 2 a thread the pool asked for
    status_t ensureConnected(uint32_t looper);
    void disconnect();
    status_t waitForResponse(Parcel* reply, uint32_t expect, int32_t* extra);
    status_t executeCommand(uint32_t cmd, const uint8_t* payload, size_t len);
    status_t sendMessage(uint32_t cmd, const void* a, size_t alen, const void* b = nullptr,
                         size_t blen = 0, const void* c = nullptr, size_t clen = 0);
    status_t readMessage(uint32_t* cmd, const uint8_t** payload, size_t* len);
    static void threadDestructor(void* st);

    sp<ProcessState> mProcess;
    int mFd;
    bool mLooper;
    int32_t mStrictModePolicy;
    pid_t mCallingPid;
    uid_t mCallingUid;
    status_t mLastError;
    std::vector<uint8_t> mIn;
    size_t mInLen;
    size_t mInPos;
    size_t mInConsumed;
};

}  // namespace android

#endif
