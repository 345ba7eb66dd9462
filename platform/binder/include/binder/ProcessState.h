// The process's link to the binder transport and its binder thread pool.
#ifndef BINDER_PROCESSSTATE_H
#define BINDER_PROCESSSTATE_H

#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IBinder.h>
#include <utils/Mutex.h>
#include <utils/String8.h>

#include <map>

namespace android {

class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();

    sp<IBinder> getContextObject(const sp<IBinder>& caller);

    // Starts the pool's first thread; later calls do nothing. The pool
    // grows on demand up to the maximum thread count.
    void startThreadPool();
    status_t setThreadPoolMaxThreadCount(size_t maxThreads);
    size_t getThreadPoolMaxThreadCount() const;
    void spawnPooledThread(bool isMain);

    // One proxy per remote object per process.
    sp<IBinder> getStrongProxyForHandle(int32_t handle);
    // Transport use: the proxy for a handle that arrived in a parcel (the
    // arrivals are counted for the daemon when the proxy goes).
    sp<IBinder> acquireHandle(int32_t handle);
    void expungeHandle(int32_t handle, IBinder* binder);

    // Local objects sent out of the process, by id. A sent object is kept
    // alive for the rest of the process's life.
    uint32_t exportLocal(const sp<BBinder>& binder);
    sp<BBinder> lookupLocal(uint32_t id);

    // Transport use: the proxy for a handle if this process still has one.
    sp<BpBinder> lookupProxy(int32_t handle);
    // Connects the process to the daemon if it is not yet; returns the
    // process's id there, 0 when the daemon cannot be reached.
    uint32_t connectTransport();

private:
    ProcessState();
    ~ProcessState() override;
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

    int mProcessFd;
    uint32_t mProcessId;

    mutable Mutex mLock;
    size_t mMaxThreads;
    bool mThreadPoolStarted;
    uint32_t mThreadPoolSeq;
    struct HandleEntry {
        wp<IBinder> proxy;
        uint32_t received = 0;  // times the handle arrived in a parcel
    };
    sp<IBinder> proxyLocked(int32_t handle, HandleEntry& entry);
    std::map<int32_t, HandleEntry> mHandles;   // proxies by handle
    std::map<uint32_t, sp<BBinder>> mExported;  // local objects by id
    uint32_t mNextObjectId;
};

}  // namespace android

#endif
