#include <binder/ProcessState.h>

#include <binder/BinderSettings.h>
#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>

#include "binder_wire.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace android {

namespace {

constexpr size_t kDefaultMaxThreads = 15;

// Never destroyed: pool threads may still take it while the process exits.
Mutex& gProcessLock = *new Mutex();
ProcessState* gProcess = nullptr;

bool sendAll(int fd, const void* buf, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (len > 0) {
        const ssize_t w = ::send(fd, p, len, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        len -= static_cast<size_t>(w);
    }
    return true;
}

bool recvAll(int fd, void* buf, size_t len) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        const ssize_t r = ::recv(fd, p, len, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        len -= static_cast<size_t>(r);
    }
    return true;
}

void* poolThreadMain(void* arg) {
    const bool isMain = arg != nullptr;
    IPCThreadState::self()->joinThreadPool(isMain);
    return nullptr;
}

}  // namespace

sp<ProcessState> ProcessState::self() {
    Mutex::Autolock _l(gProcessLock);
    if (gProcess == nullptr) {
        gProcess = new ProcessState();
        // Lives as long as the process: binder threads may use it to the end.
        gProcess->incStrong(&gProcess);
    }
    return gProcess;
}

ProcessState::ProcessState()
    : mProcessFd(-1), mProcessId(0), mMaxThreads(kDefaultMaxThreads), mThreadPoolStarted(false),
      mThreadPoolSeq(1), mNextObjectId(1) {}

ProcessState::~ProcessState() {
    if (mProcessFd >= 0) close(mProcessFd);
}

uint32_t ProcessState::connectTransport() {
    Mutex::Autolock _l(mLock);
    if (mProcessFd >= 0) return mProcessId;
    const char* path = binder_settings::socketPath();
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(addr.sun_path)) return 0;
    strcpy(addr.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return 0;
    }
    binderwire::Header h{sizeof(binderwire::HelloProcess), binderwire::BC_HELLO_PROCESS};
    binderwire::HelloProcess hello{binderwire::kProtocolVersion, static_cast<uint32_t>(mMaxThreads)};
    uint8_t msg[sizeof(h) + sizeof(hello)];
    memcpy(msg, &h, sizeof(h));
    memcpy(msg + sizeof(h), &hello, sizeof(hello));
    binderwire::Header rh;
    uint32_t id = 0;
    if (!sendAll(fd, msg, sizeof(msg)) || !recvAll(fd, &rh, sizeof(rh)) ||
        rh.cmd != binderwire::BR_WELCOME || rh.size != 4 || !recvAll(fd, &id, 4) || id == 0) {
        close(fd);
        return 0;
    }
    // The connection stays open, unused, for the life of the process: the
    // daemon takes its end as the process's death.
    mProcessFd = fd;
    mProcessId = id;
    return id;
}

sp<IBinder> ProcessState::getContextObject(const sp<IBinder>& /*caller*/) {
    return getStrongProxyForHandle(0);
}

void ProcessState::startThreadPool() {
    {
        Mutex::Autolock _l(mLock);
        if (mThreadPoolStarted) return;
        mThreadPoolStarted = true;
    }
    spawnPooledThread(true);
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    Mutex::Autolock _l(mLock);
    // Taken into account when the process connects to the daemon.
    mMaxThreads = maxThreads;
    return NO_ERROR;
}

size_t ProcessState::getThreadPoolMaxThreadCount() const {
    Mutex::Autolock _l(mLock);
    return mMaxThreads;
}

void ProcessState::spawnPooledThread(bool isMain) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    if (pthread_create(&t, &attr, poolThreadMain, isMain ? this : nullptr) == 0) {
        char name[16];
        uint32_t seq;
        {
            Mutex::Autolock _l(mLock);
            seq = mThreadPoolSeq++;
        }
        snprintf(name, sizeof(name), "Binder_%X", seq);
        pthread_setname_np(t, name);
    }
    pthread_attr_destroy(&attr);
}

sp<IBinder> ProcessState::proxyLocked(int32_t handle, HandleEntry& entry) {
    sp<IBinder> b = entry.proxy.promote();
    if (b == nullptr) {
        b = new BpBinder(handle);
        entry.proxy = b;
    }
    return b;
}

sp<IBinder> ProcessState::getStrongProxyForHandle(int32_t handle) {
    Mutex::Autolock _l(mLock);
    return proxyLocked(handle, mHandles[handle]);
}

sp<IBinder> ProcessState::acquireHandle(int32_t handle) {
    Mutex::Autolock _l(mLock);
    HandleEntry& entry = mHandles[handle];
    entry.received++;
    return proxyLocked(handle, entry);
}

sp<BpBinder> ProcessState::lookupProxy(int32_t handle) {
    Mutex::Autolock _l(mLock);
    auto it = mHandles.find(handle);
    if (it == mHandles.end()) return nullptr;
    const sp<IBinder> b = it->second.proxy.promote();
    return b != nullptr ? b->remoteBinder() : nullptr;
}

// The last proxy for a handle is gone: the daemon may free the handle.
void ProcessState::expungeHandle(int32_t handle, IBinder* binder) {
    Mutex::Autolock _l(mLock);
    auto it = mHandles.find(handle);
    if (it == mHandles.end() || it->second.proxy.unsafe_get() != binder) return;
    const uint32_t received = it->second.received;
    mHandles.erase(it);
    if (handle == 0 || received == 0 || mProcessFd < 0) return;
    const uint32_t msg[4] = {8, binderwire::BC_RELEASE_HANDLE, static_cast<uint32_t>(handle), received};
    sendAll(mProcessFd, msg, sizeof(msg));
}

uint32_t ProcessState::exportLocal(const sp<BBinder>& binder) {
    Mutex::Autolock _l(mLock);
    uint32_t id = binder->objectId();
    if (id == 0) {
        id = mNextObjectId++;
        binder->setObjectId(id);
        mExported[id] = binder;
    }
    return id;
}

sp<BBinder> ProcessState::lookupLocal(uint32_t id) {
    Mutex::Autolock _l(mLock);
    auto it = mExported.find(id);
    return it != mExported.end() ? it->second : nullptr;
}

}  // namespace android

#if defined(__SANITIZE_THREAD__)
// libutils is not built for the thread sanitizer, so the atomic reference
// counts of RefBase are invisible to it, and an object released by its last
// reference on another thread than the one that made it looks like a race.
// Every program that uses binder gets this suppression.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libutils.so\n";
}
#endif
