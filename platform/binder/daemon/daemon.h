// The daemon's state and its one class, shared by its parts: the transport
// (daemon.cpp), the service manager on handle 0 (service_manager.cpp) and
// the program (binderd.cpp).
#ifndef BINDERD_DAEMON_H
#define BINDERD_DAEMON_H

#include "binder_wire.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace binderd {

using namespace binderwire;

// Bytes the daemon holds for a process (replies and calls it has not read
// yet, calls waiting for a pool thread), and for all processes together.
// Sixteen of the largest messages per process; a process past its share, or
// the biggest holder when all together pass theirs, is dropped (replies) or
// refused (new calls).
constexpr size_t kMaxQueuedPerProc = 16u << 20;
constexpr size_t kMaxQueuedTotal = 64u << 20;
// Longest service name, in UTF-16 units (the service manager's own limit).
constexpr size_t kMaxServiceName = 127;
// A connection that has not said hello by then is closed.
constexpr int64_t kHelloTimeoutMs = 3000;
// The system uid, privileged like root for publishing names.
constexpr uid_t kSystemUid = 1000;
constexpr int32_t kDeadObject = -EPIPE;
constexpr int32_t kFailedTransaction = INT32_MIN + 2;
constexpr int32_t kNameNotFound = -ENOENT;
constexpr int32_t kBadValue = -EINVAL;
constexpr int32_t kUnknownTransaction = -EBADMSG;
constexpr int32_t kInvalidOperation = -ENOSYS;
constexpr int32_t kPermissionDenied = -EPERM;

inline int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    const size_t at = b.size();
    b.resize(at + 4);
    memcpy(&b[at], &v, 4);
}

inline uint32_t get32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

struct Txn;
using TxnRef = std::shared_ptr<Txn>;

struct Txn {
    uint64_t fromThread = 0;  // 0 once the sender is gone
    uint32_t fromProc = 0;
    TxnRef fromParent;  // the sender's stack when it sent this
    uint64_t toThread = 0;
    uint32_t toProc = 0;
    TxnRef toParent;  // the receiver's stack when it got this
    bool dead = false;  // the receiver is gone; the sender gets DEAD_OBJECT
    std::vector<uint8_t> frame;  // BR_TRANSACTION message, translated
};

struct Work {
    enum Kind { kTxn, kDeath } kind;
    TxnRef txn;
    uint32_t handle = 0;
};

struct Node {
    uint32_t owner;
    uint32_t localId;
    std::vector<uint32_t> holders;  // processes with a handle to it

    void dropHolder(uint32_t proc);
};

// A handle in a process's table. Node 0: the object died (calls give
// DEAD_OBJECT). The number stays taken until the process has dropped its
// proxy for every time the handle was sent to it.
struct Ref {
    uint32_t node;
    bool deathRequested = false;
    uint32_t sent = 0;
};

struct Conn;

struct Thread {
    uint64_t id;
    uint32_t proc;
    Conn* conn;
    bool looper = false;
    bool spawned = false;  // started at the daemon's request
    bool busy = false;     // a looper holding top-level work
    TxnRef stack;
    bool waiting = false;  // in a getService wait for waitName
    std::u16string waitName;
    int64_t waitDeadline = 0;
};

struct Proc {
    uint32_t id;
    pid_t pid;
    uid_t uid;
    Conn* conn;
    uint32_t maxThreads;
    std::map<uint32_t, Ref> refs;             // handle -> ref
    std::map<uint32_t, uint32_t> handleOf;    // node -> handle
    std::map<uint32_t, uint32_t> nodeOfLocal; // local object id -> node
    uint32_t nextHandle = 1;
    std::set<uint32_t> freeHandles;  // released numbers, the lowest given first
    std::deque<Work> todo;
    std::deque<uint64_t> idle;  // idle loopers
    std::set<uint64_t> threads;
    uint32_t spawned = 0;  // loopers started at the daemon's request
    uint32_t pendingSpawns = 0;
    size_t queued = 0;  // bytes held for it: unsent output, calls in todo
};

struct Conn {
    int fd;
    uint64_t serial;
    pid_t pid = 0;
    uid_t uid = 0;
    enum Kind { kNew, kProcess, kThread } kind = kNew;
    uint32_t proc = 0;
    uint64_t thread = 0;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t outPos = 0;
    bool closing = false;
};

struct Service {
    uint32_t node;
    uid_t uid;  // of the process that published it
};

class Daemon {
public:
    Daemon(int listenFd, std::set<uid_t> allowed) : mListen(listenFd), mAllowed(std::move(allowed)) {}
    int run(pid_t child);

private:
    // connections
    void acceptAll();
    void onReadable(Conn* c);
    void serveInput(Conn* c);
    void onWritable(Conn* c);
    void send(Conn* c, uint32_t cmd, const std::vector<uint8_t>& payload);
    void sendFrame(Conn* c, const std::vector<uint8_t>& frame);
    void drop(Conn* c, const char* why);
    void reap();
    void pauseListener(bool paused);
    void expireHellos();
    bool queueRoom(Conn* c, size_t bytes);
    void unqueue(Conn* c);
    Conn* biggestHolder();
    bool procHungUp(Proc* p);
    bool handle(Conn* c, uint32_t cmd, const uint8_t* p, uint32_t n);

    // commands
    bool helloProcess(Conn* c, const uint8_t* p, uint32_t n);
    bool helloThread(Conn* c, const uint8_t* p, uint32_t n);
    bool transaction(Thread* t, const uint8_t* p, uint32_t n);
    bool reply(Thread* t, const uint8_t* p, uint32_t n);
    bool enterLooper(Thread* t);
    bool deathDone(Thread* t);
    bool requestDeath(Thread* t, const uint8_t* p, uint32_t n);
    bool releaseHandle(Proc* pr, const uint8_t* p, uint32_t n);

    // binder rules
    int32_t translate(Proc* from, Proc* to, std::vector<uint8_t>& data,
                      const std::vector<uint32_t>& offsets, bool delivered = true);
    uint32_t handleFor(Proc* p, uint32_t node, bool delivered);
    void writeObject(Proc* to, uint32_t nodeId, bool delivered, uint8_t* at);
    void replyStatus(Thread* to, int32_t status);
    void replyData(Thread* to, int32_t status, const std::vector<uint8_t>& data,
                   const std::vector<uint32_t>& offsets);
    void deliver(Thread* t, const Work& w);
    void dispatch(Proc* p);
    void makeIdle(Thread* t);
    void deadReply(const TxnRef& txn);
    bool popDeadCalls(Thread* t);
    void threadGone(Thread* t);
    void procGone(Proc* p);
    void retireServices(Proc* p);
    Node* node(uint32_t id) {
        auto it = mNodes.find(id);
        return it == mNodes.end() ? nullptr : &it->second;
    }

    // service manager
    void serviceManager(Thread* t, uint32_t code, const std::vector<uint8_t>& data,
                        const std::vector<uint32_t>& offsets);
    bool mayPublish(uid_t uid) const;
    bool liveService(const std::u16string& name, const Proc* asker, uint32_t* nodeId);
    void serviceReply(Thread* t, uint32_t nodeId);
    void addWait(Thread* t, const std::u16string& name, int64_t deadline);
    void removeWait(Thread* t);
    void answerWaiters(const std::u16string& name);
    void expireWaiters();

    Thread* thread(uint64_t id) {
        auto it = mThreads.find(id);
        return it == mThreads.end() ? nullptr : &it->second;
    }
    Proc* proc(uint32_t id) {
        auto it = mProcs.find(id);
        return it == mProcs.end() ? nullptr : &it->second;
    }

    int mListen;
    int mEpoll = -1;
    int mSpareFd = -1;  // given up to accept and close a peer when out of descriptors
    bool mListenPaused = false;
    const std::set<uid_t> mAllowed;  // may publish names besides root and system
    std::map<int, std::unique_ptr<Conn>> mConns;
    std::vector<Conn*> mDropped;
    std::deque<std::pair<int64_t, std::pair<int, uint64_t>>> mHellos;  // deadline, fd, serial
    uint64_t mNextSerial = 1;
    size_t mQueued = 0;  // bytes held for all processes
    std::map<uint32_t, Proc> mProcs;
    std::map<uint64_t, Thread> mThreads;
    std::map<uint32_t, Node> mNodes;
    std::map<std::u16string, Service> mServices;
    std::map<std::u16string, std::set<uint64_t>> mWaitsByName;  // name -> waiting threads
    std::set<std::pair<int64_t, uint64_t>> mWaitDeadlines;       // deadline, thread
    uint32_t mNextProc = 1;
    uint64_t mNextThread = 1;
    uint32_t mNextNode = 1;
};

// Set by SIGTERM and SIGINT: the loop ends.
extern volatile sig_atomic_t gStop;

}  // namespace binderd

#endif
