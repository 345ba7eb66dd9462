/*
 * Carries binder calls between this process and the daemon, with a separate stream socket for each
 * thread that takes part. transact() connects on first use, sends the parcel as one message and
 * then sits in waitForResponse(), which also runs calls that arrive before the reply.
 * joinThreadPool() is the serving side: it reads message after message and hands them to
 * executeCommand(). Both sides share mIn and its indexes, so a payload must be copied before
 * anything that may read again. A failed send or receive drops the connection, and the next call
 * tries to open a fresh one.
 */
#include <binder/IPCThreadState.h>

#include <binder/BinderSettings.h>
#include <binder/BpBinder.h>
#include <binder/Binder.h>

#include "binder_wire.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

namespace android {

using namespace binderwire;

namespace {

// Needed just for its destructor at thread exit; lookups go through tSelf, which is cheaper.
pthread_key_t gTlsKey;
pthread_once_t gTlsOnce = PTHREAD_ONCE_INIT;
thread_local IPCThreadState* tSelf = nullptr;

}  // namespace

// Runs at thread exit with the pointer that self() stored. tSelf is cleared before the delete, so
// selfOrNull() cannot hand out the dying object.
void IPCThreadState::threadDestructor(void* st) {
    IPCThreadState* self = static_cast<IPCThreadState*>(st);
    if (tSelf == self) tSelf = nullptr;
    delete self;
}

IPCThreadState* IPCThreadState::self() {
    if (tSelf != nullptr) return tSelf;
    pthread_once(&gTlsOnce, [] { pthread_key_create(&gTlsKey, threadDestructor); });
    tSelf = new IPCThreadState();
    pthread_setspecific(gTlsKey, tSelf);
    return tSelf;
}

IPCThreadState* IPCThreadState::selfOrNull() { return tSelf; }

// Opens no connection. The caller identity starts as the process's own, which is what
// getCallingPid() and getCallingUid() report outside an incoming call.
IPCThreadState::IPCThreadState()
    : mProcess(ProcessState::self()), mFd(-1), mLooper(false), mStrictModePolicy(0),
      mCallingPid(getpid()), mCallingUid(getuid()), mLastError(NO_ERROR), mInLen(0), mInPos(0),
      mInConsumed(0) {}

IPCThreadState::~IPCThreadState() { disconnect(); }

sp<ProcessState> IPCThreadState::process() { return mProcess; }

status_t IPCThreadState::clearLastError() {
    const status_t err = mLastError;
    mLastError = NO_ERROR;
    return err;
}

pid_t IPCThreadState::getCallingPid() const { return mCallingPid; }
uid_t IPCThreadState::getCallingUid() const { return mCallingUid; }

// Parcel::enforceInterface() sets this from an incoming token and Parcel::writeInterfaceToken()
// puts it into outgoing ones, so the policy follows a chain of calls.
void IPCThreadState::setStrictModePolicy(int32_t policy) { mStrictModePolicy = policy; }
int32_t IPCThreadState::getStrictModePolicy() const { return mStrictModePolicy; }

void IPCThreadState::flushCommands() {
    // Commands are written to the transport as they are made.
}

// Buffered bytes go with the socket, since the rest of an old stream would be misread as the start
// of a new one. Clearing mLooper makes a pool thread announce itself again after reconnecting.
void IPCThreadState::disconnect() {
    if (mFd >= 0) close(mFd);
    mFd = -1;
    mLooper = false;
    mInLen = 0;
    mInPos = 0;
    mInConsumed = 0;
}

// A looper of 0 means the thread just makes calls; joinThreadPool() passes 1 for the main pool
// thread and 2 for the others. A thread that connected as a plain caller is upgraded in place with
// BC_ENTER_LOOPER.
status_t IPCThreadState::ensureConnected(uint32_t looper) {
    if (mFd >= 0) {
        if (looper != 0 && !mLooper) {
            const status_t err = sendMessage(BC_ENTER_LOOPER, nullptr, 0);
            if (err != NO_ERROR) return err;
            mLooper = true;
        }
        return NO_ERROR;
    }
    // The process has to be registered first, because the thread's hello names it by this id. An
    // id of 0 means that failed.
    const uint32_t procId = mProcess->connectTransport();
    if (procId == 0) return DEAD_OBJECT;
    const char* path = binder_settings::socketPath();
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(addr.sun_path)) return DEAD_OBJECT;
    strcpy(addr.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return NO_MEMORY;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return DEAD_OBJECT;
    }
    // Stored before the hello, as sendMessage() writes to mFd. If the send fails, disconnect() has
    // already closed it.
    mFd = fd;
    HelloThread hello{kProtocolVersion, procId, looper};
    const status_t err = sendMessage(BC_HELLO_THREAD, &hello, sizeof(hello));
    if (err != NO_ERROR) return err;
    mLooper = looper != 0;
    return NO_ERROR;
}

status_t IPCThreadState::sendMessage(uint32_t cmd, const void* a, size_t alen, const void* b,
                                     size_t blen, const void* c, size_t clen) {
    if (mFd < 0) return DEAD_OBJECT;
    // Checked before any byte goes out, so an oversized message is refused with the stream still
    // in step and the connection kept.
    if (alen + blen + clen > kMaxPayload) return NO_MEMORY;
    Header h{static_cast<uint32_t>(alen + blen + clen), cmd};
    struct iovec iov[4] = {{&h, sizeof(h)},
                           {const_cast<void*>(a), alen},
                           {const_cast<void*>(b), blen},
                           {const_cast<void*>(c), clen}};
    struct iovec* v = iov;
    int n = 4;
    while (n > 0) {
        struct msghdr m = {};
        m.msg_iov = v;
        m.msg_iovlen = static_cast<size_t>(n);
        // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that
        // would end the process.
        ssize_t w = sendmsg(mFd, &m, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            disconnect();
            return DEAD_OBJECT;
        }
        // Skips what was sent after a short write. With pieces of 8, 20, 0 and 0 bytes and 10
        // sent, the first piece is dropped, w becomes 2, and the second goes on with 18 bytes
        // left. Empty pieces fall away once w is 0, which is how the loop ends.
        while (n > 0 && static_cast<size_t>(w) >= v->iov_len) {
            w -= static_cast<ssize_t>(v->iov_len);
            ++v;
            --n;
        }
        if (n > 0) {
            v->iov_base = static_cast<uint8_t*>(v->iov_base) + w;
            v->iov_len -= static_cast<size_t>(w);
        }
    }
    return NO_ERROR;
}

// Reads the next message into the thread's buffer; the payload stays valid
// until the next read. mIn holds mInLen bytes of data from mInPos on; its
// size is only ever grown, so reading never clears memory.
status_t IPCThreadState::readMessage(uint32_t* cmd, const uint8_t** payload, size_t* len) {
    if (mFd < 0) return DEAD_OBJECT;
    // Drop the message handed out last time.
    mInPos += mInConsumed;
    // Callers that serve a command have already stepped past it and zeroed this, so the message is
    // not skipped twice.
    mInConsumed = 0;
    if (mInPos == mInLen) {
        mInPos = 0;
        mInLen = 0;
    }
    for (;;) {
        const size_t avail = mInLen - mInPos;
        size_t need = sizeof(Header);
        if (avail >= sizeof(Header)) {
            Header h;
            memcpy(&h, &mIn[mInPos], sizeof(h));
            // Limits how far one header can make the buffer grow. Past a bad size there is no
            // telling where the next message starts, so the connection is given up.
            if (h.size > kMaxPayload + 64) {
                disconnect();
                return DEAD_OBJECT;
            }
            if (avail >= sizeof(Header) + h.size) {
                *cmd = h.cmd;
                *payload = &mIn[mInPos + sizeof(Header)];
                *len = h.size;
                // The message is only noted as used, not skipped, which keeps the payload in place
                // for the caller.
                mInConsumed = sizeof(Header) + h.size;
                return NO_ERROR;
            }
            need = sizeof(Header) + h.size;
        }
        // Moves the partial message to the front so that it ends up in one piece, and so that need
        // can be measured from index 0.
        if (mInPos > 0) {
            memmove(mIn.data(), mIn.data() + mInPos, avail);
            mInPos = 0;
            mInLen = avail;
        }
        // Leaves at least 65536 bytes free past mInLen, so several small messages can arrive in
        // one recv(). The request is also never for 0 bytes, whose result of 0 would look like a
        // closed connection.
        const size_t room = std::max<size_t>(need, mInLen + 65536);
        if (mIn.size() < room) mIn.resize(room);
        ssize_t r;
        do {
            r = recv(mFd, mIn.data() + mInLen, mIn.size() - mInLen, 0);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) {
            disconnect();
            return DEAD_OBJECT;
        }
        mInLen += static_cast<size_t>(r);
    }
}

status_t IPCThreadState::transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    if (flags & IBinder::FLAG_ONEWAY) return INVALID_OPERATION;  // only two-way calls are carried
    status_t err = ensureConnected(0);
    if (err != NO_ERROR) return err;
    const std::vector<uint32_t>& offsets = data.objectOffsets();
    // The offset table travels right after the data, and its header field counts entries, not
    // bytes.
    TxnHeader h{static_cast<uint32_t>(handle), code, flags, static_cast<uint32_t>(data.dataSize()),
                static_cast<uint32_t>(offsets.size())};
    err = sendMessage(BC_TRANSACTION, &h, sizeof(h), data.data(), data.dataSize(), offsets.data(),
                      offsets.size() * sizeof(uint32_t));
    if (err != NO_ERROR) return err;
    return waitForResponse(reply, BR_REPLY, nullptr);
}

status_t IPCThreadState::requestDeathNotification(int32_t handle) {
    status_t err = ensureConnected(0);
    if (err != NO_ERROR) return err;
    const uint32_t h = static_cast<uint32_t>(handle);
    err = sendMessage(BC_REQUEST_DEATH, &h, sizeof(h));
    if (err != NO_ERROR) return err;
    // Keeps two kinds of failure apart: err tells whether the exchange worked, status is the
    // daemon's own answer.
    int32_t status = DEAD_OBJECT;
    err = waitForResponse(nullptr, BR_DEATH_STATUS, &status);
    return err != NO_ERROR ? err : status;
}

status_t IPCThreadState::pingHandle(int32_t handle) {
    Parcel data, reply;
    return transact(handle, IBinder::PING_TRANSACTION, data, &reply, 0);
}

// Waits for the answer to this thread's own request, serving in between the
// calls that reach this thread as part of the same chain.
status_t IPCThreadState::waitForResponse(Parcel* reply, uint32_t expect, int32_t* extra) {
    for (;;) {
        uint32_t cmd;
        const uint8_t* p;
        size_t n;
        const status_t err = readMessage(&cmd, &p, &n);
        if (err != NO_ERROR) return err;
        if (cmd == BR_REPLY && expect == BR_REPLY) {
            ReplyHeader h;
            if (n < sizeof(h)) return UNKNOWN_ERROR;
            memcpy(&h, p, sizeof(h));
            // Added up in 64 bits, since a count of 0x40000000 times 4 would wrap to 0 in 32 bits
            // and pass as an empty table.
            if (static_cast<uint64_t>(h.dataSize) + static_cast<uint64_t>(h.offsetsCount) * 4 !=
                n - sizeof(h))
                return UNKNOWN_ERROR;
            if (reply == nullptr) return h.status;
            if (h.status != 0) {
                reply->freeData();
                return h.status;
            }
            // Copied into a vector because the table follows data of any length and may not be
            // aligned in the buffer.
            std::vector<uint32_t> offs(h.offsetsCount);
            if (h.offsetsCount > 0) memcpy(offs.data(), p + sizeof(h) + h.dataSize, h.offsetsCount * 4);
            return reply->ipcSetData(p + sizeof(h), h.dataSize, offs.data(), offs.size());
        }
        if (cmd == BR_DEATH_STATUS && expect == BR_DEATH_STATUS) {
            if (n != 4) return UNKNOWN_ERROR;
            if (extra != nullptr) memcpy(extra, p, 4);
            return NO_ERROR;
        }
        if (cmd == BR_TRANSACTION || cmd == BR_DEAD_BINDER) {
            // Copy out: serving may read further messages on this thread.
            std::vector<uint8_t> msg(p, p + n);
            // Steps past the message before serving it, so a nested readMessage() starts at the
            // next one.
            mInPos += mInConsumed;
            mInConsumed = 0;
            const status_t e = executeCommand(cmd, msg.data(), msg.size());
            if (e != NO_ERROR) return e;
            continue;
        }
        return UNKNOWN_ERROR;
    }
}

// Serves one command from the daemon and sends the answer it waits for. An error return means a
// malformed message or a failed send; what the called object returns goes into the reply instead.
status_t IPCThreadState::executeCommand(uint32_t cmd, const uint8_t* p, size_t n) {
    if (cmd == BR_DEAD_BINDER) {
        DeathNotice d;
        if (n != sizeof(d)) return UNKNOWN_ERROR;
        memcpy(&d, p, sizeof(d));
        // Done before the callback, so another thread can take calls while this one is busy.
        if (d.spawnLooper) mProcess->spawnPooledThread(false);
        const sp<BpBinder> proxy = mProcess->lookupProxy(static_cast<int32_t>(d.handle));
        // The proxy may be gone by now; BC_DEATH_DONE is sent either way.
        if (proxy != nullptr) proxy->sendObituary();
        return sendMessage(BC_DEATH_DONE, nullptr, 0);
    }
    if (cmd != BR_TRANSACTION) return UNKNOWN_ERROR;
    IncomingTxn in;
    if (n < sizeof(in)) return UNKNOWN_ERROR;
    memcpy(&in, p, sizeof(in));
    if (static_cast<uint64_t>(in.dataSize) + static_cast<uint64_t>(in.offsetsCount) * 4 != n - sizeof(in))
        return UNKNOWN_ERROR;
    if (in.spawnLooper) mProcess->spawnPooledThread(false);

    Parcel buffer;
    std::vector<uint32_t> offs(in.offsetsCount);
    if (in.offsetsCount > 0) memcpy(offs.data(), p + sizeof(in) + in.dataSize, in.offsetsCount * 4);
    buffer.ipcSetData(p + sizeof(in), in.dataSize, offs.data(), offs.size());

    // Calls nest: a thread waiting in transact() can serve another caller. The outer identity and
    // policy must be back before the outer code runs on.
    const pid_t savedPid = mCallingPid;
    const uid_t savedUid = mCallingUid;
    const int32_t savedPolicy = mStrictModePolicy;
    mCallingPid = in.senderPid;
    mCallingUid = in.senderUid;

    Parcel reply;
    status_t err = UNKNOWN_TRANSACTION;
    // The id is one that exportLocal() gave out. An unknown one leaves err at UNKNOWN_TRANSACTION,
    // which is sent back as the status.
    const sp<BBinder> target = mProcess->lookupLocal(in.objectId);
    if (target != nullptr) err = target->transact(in.code, buffer, &reply, in.flags);

    mCallingPid = savedPid;
    mCallingUid = savedUid;
    mStrictModePolicy = savedPolicy;

    ReplyHeader rh{0, 0, 0};
    // Only negative values count as errors; a positive result is sent as success, with the reply's
    // data.
    if (err < NO_ERROR) {
        // An error status travels in place of the reply's data.
        rh.status = err;
        return sendMessage(BC_REPLY, &rh, sizeof(rh));
    }
    const std::vector<uint32_t>& ro = reply.objectOffsets();
    rh.dataSize = static_cast<uint32_t>(reply.dataSize());
    rh.offsetsCount = static_cast<uint32_t>(ro.size());
    return sendMessage(BC_REPLY, &rh, sizeof(rh), reply.data(), reply.dataSize(), ro.data(),
                       ro.size() * sizeof(uint32_t));
}

// Serves until the connection ends or a command fails, then returns without reconnecting.
void IPCThreadState::joinThreadPool(bool isMain) {
    if (ensureConnected(isMain ? 1 : 2) != NO_ERROR) return;
    for (;;) {
        uint32_t cmd;
        const uint8_t* p;
        size_t n;
        if (readMessage(&cmd, &p, &n) != NO_ERROR) return;
        std::vector<uint8_t> msg(p, p + n);
        mInPos += mInConsumed;
        mInConsumed = 0;
        if (executeCommand(cmd, msg.data(), msg.size()) != NO_ERROR) {
            // The daemon sent something this thread cannot take: it is out of
            // step with the transport, so leave it.
            disconnect();
            return;
        }
    }
}

}  // namespace android
