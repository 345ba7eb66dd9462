// The transport: connections, the relay of calls and replies between
// threads with the driver's rules, object translation, deaths, and the
// bounds on what a peer can make the daemon hold.
#include "daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace binderd {

void Daemon::send(Conn* c, uint32_t cmd, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame;
    frame.reserve(8 + payload.size());
    put32(frame, static_cast<uint32_t>(payload.size()));
    put32(frame, cmd);
    frame.insert(frame.end(), payload.begin(), payload.end());
    sendFrame(c, frame);
}

void Daemon::sendFrame(Conn* c, const std::vector<uint8_t>& frame) {
    if (c->closing) return;
    size_t done = 0;
    if (c->out.size() == c->outPos) {
        c->out.clear();
        c->outPos = 0;
        while (done < frame.size()) {
            const ssize_t w = ::send(c->fd, frame.data() + done, frame.size() - done,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                done += static_cast<size_t>(w);
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                drop(c, nullptr);
                return;
            }
        }
        if (done == frame.size()) return;
    }
    const size_t rest = frame.size() - done;
    if (!queueRoom(c, rest)) return;
    const bool wasEmpty = c->out.size() == c->outPos;
    c->out.insert(c->out.end(), frame.begin() + static_cast<std::ptrdiff_t>(done), frame.end());
    if (Proc* p = proc(c->proc)) p->queued += rest;
    mQueued += rest;
    if (wasEmpty) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.fd = c->fd;
        epoll_ctl(mEpoll, EPOLL_CTL_MOD, c->fd, &ev);
    }
}

void Daemon::onWritable(Conn* c) {
    while (c->outPos < c->out.size()) {
        const ssize_t w = ::send(c->fd, c->out.data() + c->outPos, c->out.size() - c->outPos,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            c->outPos += static_cast<size_t>(w);
            if (Proc* p = proc(c->proc)) p->queued -= static_cast<size_t>(w);
            mQueued -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            drop(c, nullptr);
            return;
        }
    }
    std::vector<uint8_t>().swap(c->out);
    c->outPos = 0;
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = c->fd;
    epoll_ctl(mEpoll, EPOLL_CTL_MOD, c->fd, &ev);
}

void Daemon::drop(Conn* c, const char* why) {
    if (c->closing) return;
    if (why != nullptr) fprintf(stderr, "binderd: dropping peer pid %d: %s\n", c->pid, why);
    c->closing = true;
    mDropped.push_back(c);
    unqueue(c);
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, c->fd, nullptr);
    shutdown(c->fd, SHUT_RDWR);
    if (c->kind == Conn::kThread) {
        if (Thread* t = thread(c->thread)) threadGone(t);
    } else if (c->kind == Conn::kProcess) {
        if (Proc* p = proc(c->proc)) procGone(p);
    }
}

void Node::dropHolder(uint32_t proc) {
    auto it = std::find(holders.begin(), holders.end(), proc);
    if (it != holders.end()) {
        *it = holders.back();
        holders.pop_back();
    }
}

void Daemon::reap() {
    for (Conn* c : mDropped) {
        const int fd = c->fd;
        close(fd);
        mConns.erase(fd);
    }
    if (!mDropped.empty() && mListenPaused) pauseListener(false);
    mDropped.clear();
}

// Output a connection will never send is no longer held.
void Daemon::unqueue(Conn* c) {
    const size_t pending = c->out.size() - c->outPos;
    if (Proc* p = proc(c->proc)) p->queued -= pending;
    mQueued -= pending;
    c->out.clear();
    c->out.shrink_to_fit();
    c->outPos = 0;
}

// Whether `bytes` more may be held for c's process. A process past its share
// loses the connection; past the total, the connection holding the most
// unsent output goes first.
bool Daemon::queueRoom(Conn* c, size_t bytes) {
    Proc* p = proc(c->proc);
    if (p != nullptr && p->queued + bytes > kMaxQueuedPerProc) {
        drop(c, "peer does not read");
        return false;
    }
    while (!c->closing && mQueued + bytes > kMaxQueuedTotal) {
        Conn* big = biggestHolder();
        drop(big != nullptr ? big : c, "peer does not read");
    }
    return !c->closing;
}

// The connection with the most unsent output, if any has some.
Conn* Daemon::biggestHolder() {
    Conn* big = nullptr;
    size_t most = 0;
    for (auto& [fd, c] : mConns) {
        (void)fd;
        const size_t pending = c->out.size() - c->outPos;
        if (!c->closing && pending > most) {
            big = c.get();
            most = pending;
        }
    }
    return big;
}

// Out of descriptors the listener would stay readable and spin the loop;
// it is left out of the poll until a connection closes.
void Daemon::pauseListener(bool paused) {
    if (paused == mListenPaused) return;
    mListenPaused = paused;
    if (paused) {
        epoll_ctl(mEpoll, EPOLL_CTL_DEL, mListen, nullptr);
    } else {
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = mListen;
        epoll_ctl(mEpoll, EPOLL_CTL_ADD, mListen, &ev);
    }
}

void Daemon::expireHellos() {
    const int64_t now = nowMs();
    while (!mHellos.empty() && mHellos.front().first <= now) {
        const int fd = mHellos.front().second.first;
        const uint64_t serial = mHellos.front().second.second;
        mHellos.pop_front();
        auto it = mConns.find(fd);
        if (it != mConns.end() && it->second->serial == serial && it->second->kind == Conn::kNew)
            drop(it->second.get(), "no hello");
    }
}

void Daemon::acceptAll() {
    for (;;) {
        const int fd = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == EMFILE || errno == ENFILE) {
                // Free the spare descriptor to take the peer and close it, so
                // it hears at once; without one, stop listening for a while.
                if (mSpareFd >= 0) {
                    close(mSpareFd);
                    const int taken = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
                    if (taken >= 0) close(taken);
                    mSpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                    if (taken >= 0) continue;
                }
                pauseListener(true);
            }
            return;
        }
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->serial = mNextSerial++;
        mHellos.emplace_back(nowMs() + kHelloTimeoutMs, std::make_pair(fd, c->serial));
        struct ucred cred = {};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
            c->pid = cred.pid;
            c->uid = cred.uid;
        }
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            continue;
        }
        mConns[fd] = std::move(c);
    }
}

void Daemon::onReadable(Conn* c) {
    uint8_t buf[65536];
    for (;;) {
        const ssize_t r = recv(c->fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (r > 0) {
            c->in.insert(c->in.end(), buf, buf + r);
            if (static_cast<size_t>(r) < sizeof(buf)) break;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // End of stream or error: the peer is gone. Serve what it sent first.
        serveInput(c);
        // A process dies with all its connections at once: when its process
        // connection has ended too, retire the process before answering the
        // calls this thread was serving, so nobody learns of the death while
        // its names still stand.
        if (!c->closing && c->kind == Conn::kThread) {
            Proc* p = proc(c->proc);
            if (p != nullptr && procHungUp(p)) drop(p->conn, nullptr);
        }
        drop(c, nullptr);
        return;
    }
    serveInput(c);
    // A large message read, its room goes back: idle peers hold no buffers.
    if (!c->closing && c->in.empty() && c->in.capacity() > sizeof(buf))
        std::vector<uint8_t>().swap(c->in);
}

// Handles the whole messages read so far and keeps the rest; a malformed or
// oversized message drops the connection.
void Daemon::serveInput(Conn* c) {
    size_t pos = 0;
    while (!c->closing && c->in.size() - pos >= sizeof(Header)) {
        const uint32_t size = get32(&c->in[pos]);
        const uint32_t cmd = get32(&c->in[pos + 4]);
        if (size > kMaxPayload) {
            drop(c, "message too large");
            return;
        }
        if (c->in.size() - pos - 8 < size) break;
        if (!handle(c, cmd, c->in.data() + pos + 8, size)) {
            drop(c, "malformed message");
            return;
        }
        pos += 8 + size;
    }
    if (c->closing) return;
    c->in.erase(c->in.begin(), c->in.begin() + static_cast<std::ptrdiff_t>(pos));
}

bool Daemon::handle(Conn* c, uint32_t cmd, const uint8_t* p, uint32_t n) {
    if (c->kind == Conn::kNew) {
        if (cmd == BC_HELLO_PROCESS) return helloProcess(c, p, n);
        if (cmd == BC_HELLO_THREAD) return helloThread(c, p, n);
        return false;
    }
    if (c->kind == Conn::kProcess) {  // only handle releases are said there
        Proc* pr = proc(c->proc);
        return cmd == BC_RELEASE_HANDLE && pr != nullptr && releaseHandle(pr, p, n);
    }
    Thread* t = thread(c->thread);
    if (t == nullptr) return false;
    switch (cmd) {
        case BC_TRANSACTION: return transaction(t, p, n);
        case BC_REPLY: return reply(t, p, n);
        case BC_ENTER_LOOPER: return n == 0 && enterLooper(t);
        case BC_DEATH_DONE: return n == 0 && deathDone(t);
        case BC_REQUEST_DEATH: return requestDeath(t, p, n);
        default: return false;
    }
}

bool Daemon::helloProcess(Conn* c, const uint8_t* p, uint32_t n) {
    if (n != sizeof(HelloProcess)) return false;
    HelloProcess h;
    memcpy(&h, p, sizeof(h));
    if (h.version != kProtocolVersion) return false;
    Proc pr;
    pr.id = mNextProc++;
    pr.pid = c->pid;
    pr.uid = c->uid;
    pr.conn = c;
    pr.maxThreads = h.maxThreads > 64 ? 64 : h.maxThreads;
    c->kind = Conn::kProcess;
    c->proc = pr.id;
    mProcs[pr.id] = std::move(pr);
    std::vector<uint8_t> payload;
    put32(payload, c->proc);
    send(c, BR_WELCOME, payload);
    return true;
}

bool Daemon::helloThread(Conn* c, const uint8_t* p, uint32_t n) {
    if (n != sizeof(HelloThread)) return false;
    HelloThread h;
    memcpy(&h, p, sizeof(h));
    Proc* pr = proc(h.procId);
    // A thread belongs to a live process of the same peer.
    if (h.version != kProtocolVersion || pr == nullptr || pr->pid != c->pid) return false;
    Thread t;
    t.id = mNextThread++;
    t.proc = pr->id;
    t.conn = c;
    c->kind = Conn::kThread;
    c->proc = pr->id;
    c->thread = t.id;
    pr->threads.insert(t.id);
    Thread& stored = mThreads[t.id] = t;
    if (h.looper) {
        // 2: a thread started because the pool asked for one.
        if (h.looper == 2) {
            if (pr->pendingSpawns > 0) pr->pendingSpawns--;
            pr->spawned++;
            stored.spawned = true;
        }
        return enterLooper(&stored);
    }
    return true;
}

bool Daemon::enterLooper(Thread* t) {
    if (t->looper) return true;
    if (proc(t->proc) == nullptr) return false;
    t->looper = true;
    if (!t->stack) makeIdle(t);
    return true;
}

void Daemon::makeIdle(Thread* t) {
    Proc* p = proc(t->proc);
    if (p == nullptr) return;
    t->busy = false;
    p->idle.push_back(t->id);
    dispatch(p);
}

void Daemon::dispatch(Proc* p) {
    while (!p->todo.empty() && !p->idle.empty()) {
        // The looper idle the shortest time takes the work (warm caches).
        const uint64_t tid = p->idle.back();
        p->idle.pop_back();
        Thread* t = thread(tid);
        if (t == nullptr) continue;
        Work w = std::move(p->todo.front());
        p->todo.pop_front();
        if (w.kind == Work::kTxn) {
            p->queued -= w.txn->frame.size();
            mQueued -= w.txn->frame.size();
        }
        t->busy = true;
        deliver(t, w);
    }
}

// The spawn flag rides on work handed to the last idle looper, so the pool
// keeps one spare thread while it is below its limit. As with the driver,
// the limit counts the threads started on request, not those that joined
// the pool by themselves.
void Daemon::deliver(Thread* t, const Work& w) {
    Proc* p = proc(t->proc);
    uint32_t spawn = 0;
    if (p != nullptr && t->looper && t->busy && p->idle.empty() &&
        p->spawned + p->pendingSpawns < p->maxThreads) {
        spawn = 1;
        p->pendingSpawns++;
    }
    if (w.kind == Work::kDeath) {
        std::vector<uint8_t> payload;
        put32(payload, w.handle);
        put32(payload, spawn);
        send(t->conn, BR_DEAD_BINDER, payload);
        return;
    }
    const TxnRef& txn = w.txn;
    txn->toThread = t->id;
    txn->toParent = t->stack;
    t->stack = txn;
    // spawnLooper is the last word of IncomingTxn, right after the header.
    memcpy(&txn->frame[8 + offsetof(IncomingTxn, spawnLooper)], &spawn, 4);
    sendFrame(t->conn, txn->frame);
    txn->frame.clear();
    txn->frame.shrink_to_fit();
}

// The process's handle for a node, made when it has none (numbered as the
// driver does: the lowest free number). `delivered`: the handle goes out to
// the process in a message, to be released by it.
uint32_t Daemon::handleFor(Proc* p, uint32_t node, bool delivered) {
    auto it = p->handleOf.find(node);
    if (it != p->handleOf.end()) {
        if (delivered) p->refs[it->second].sent++;
        return it->second;
    }
    uint32_t h;
    if (!p->freeHandles.empty()) {
        h = *p->freeHandles.begin();
        p->freeHandles.erase(p->freeHandles.begin());
    } else {
        h = p->nextHandle++;
    }
    p->handleOf[node] = h;
    p->refs[h] = Ref{node, false, delivered ? 1u : 0u};
    if (Node* n = this->node(node)) n->holders.push_back(p->id);
    return h;
}

bool Daemon::releaseHandle(Proc* pr, const uint8_t* p, uint32_t n) {
    if (n != 8) return false;
    const uint32_t h = get32(p);
    const uint32_t count = get32(p + 4);
    auto it = pr->refs.find(h);
    // A count above what was sent is out of step; keep the handle then.
    if (it == pr->refs.end() || count == 0 || count > it->second.sent) return true;
    it->second.sent -= count;
    if (it->second.sent != 0) return true;  // sent again since: still in use
    if (Node* nd = node(it->second.node)) {
        pr->handleOf.erase(it->second.node);
        nd->dropHolder(pr->id);
    }
    pr->refs.erase(it);
    pr->freeHandles.insert(h);
    return true;
}

// Rewrites the binder objects of a parcel from the sender's view to the
// receiver's: a local object becomes a handle, a handle to the receiver's
// own object becomes that object again.
int32_t Daemon::translate(Proc* from, Proc* to, std::vector<uint8_t>& data,
                          const std::vector<uint32_t>& offsets, bool delivered) {
    for (uint32_t off : offsets) {
        uint8_t* o = &data[off];
        const uint32_t type = get32(o);
        uint32_t nodeId;
        if (type == kTypeBinder) {
            const uint32_t local = get32(o + 8);
            if (local == 0) return kBadValue;
            auto it = from->nodeOfLocal.find(local);
            if (it == from->nodeOfLocal.end()) {
                nodeId = mNextNode++;
                mNodes[nodeId] = Node{from->id, local, {}};
                from->nodeOfLocal[local] = nodeId;
            } else {
                nodeId = it->second;
            }
        } else if (type == kTypeHandle) {
            const uint32_t h = get32(o + 8);
            auto it = from->refs.find(h);
            if (it == from->refs.end()) return kFailedTransaction;
            nodeId = it->second.node;
            if (nodeId == 0) return kDeadObject;  // its object died
        } else {
            return kFailedTransaction;
        }
        writeObject(to, nodeId, delivered, o);
    }
    return 0;
}

// The object for a node as `to` sees it: its own object, or its handle. No
// node (0, `to` may then be null): a null binder.
void Daemon::writeObject(Proc* to, uint32_t nodeId, bool delivered, uint8_t* at) {
    uint32_t v[4] = {kTypeBinder, 0x7f | 0x100, 0, 0};
    if (const Node* n = node(nodeId)) {
        if (n->owner == to->id) {
            v[2] = v[3] = n->localId;
        } else {
            v[0] = kTypeHandle;
            v[2] = handleFor(to, nodeId, delivered);
        }
    }
    memcpy(at, v, sizeof(v));
}

namespace {
bool parseBody(const uint8_t* body, uint32_t n, uint32_t dataSize, uint32_t count,
               std::vector<uint8_t>* data, std::vector<uint32_t>* offsets) {
    if (count > kMaxObjects || dataSize > kMaxPayload) return false;
    if (static_cast<uint64_t>(dataSize) + static_cast<uint64_t>(count) * 4 != n) return false;
    data->assign(body, body + dataSize);
    offsets->resize(count);
    uint64_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = get32(body + dataSize + i * 4);
        // Objects lie word-aligned, inside the data, in order, not overlapping.
        if ((off & 3) != 0 || off < next || static_cast<uint64_t>(off) + kFlatObjectSize > dataSize)
            return false;
        next = static_cast<uint64_t>(off) + kFlatObjectSize;
        (*offsets)[i] = off;
    }
    return true;
}
}  // namespace

void Daemon::replyStatus(Thread* to, int32_t status) {
    replyData(to, status, {}, {});
}

void Daemon::replyData(Thread* to, int32_t status, const std::vector<uint8_t>& data,
                       const std::vector<uint32_t>& offsets) {
    std::vector<uint8_t> payload;
    payload.reserve(sizeof(ReplyHeader) + data.size() + offsets.size() * 4);
    put32(payload, static_cast<uint32_t>(status));
    put32(payload, static_cast<uint32_t>(data.size()));
    put32(payload, static_cast<uint32_t>(offsets.size()));
    payload.insert(payload.end(), data.begin(), data.end());
    for (uint32_t o : offsets) put32(payload, o);
    send(to->conn, BR_REPLY, payload);
}

bool Daemon::transaction(Thread* t, const uint8_t* p, uint32_t n) {
    if (n < sizeof(TxnHeader)) return false;
    TxnHeader h;
    memcpy(&h, p, sizeof(h));
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;
    if (!parseBody(p + sizeof(h), n - sizeof(h), h.dataSize, h.offsetsCount, &data, &offsets))
        return false;
    Proc* from = proc(t->proc);
    if (from == nullptr) return false;
    // As with the driver, a thread makes one call at a time: a new call may
    // only sit on top of one it serves.
    if (t->waiting || (t->stack && t->stack->fromThread == t->id)) return false;
    if (h.flags & 1) {  // one-way calls are not carried by this transport
        replyStatus(t, kInvalidOperation);
        return true;
    }
    if (h.handle == 0) {
        serviceManager(t, h.code, data, offsets);
        return true;
    }
    auto rit = from->refs.find(h.handle);
    if (rit == from->refs.end()) {
        replyStatus(t, kFailedTransaction);
        return true;
    }
    const Node* target = node(rit->second.node);
    Proc* to = target != nullptr ? proc(target->owner) : nullptr;
    if (to == nullptr) {
        replyStatus(t, kDeadObject);
        return true;
    }
    const uint32_t objectId = target->localId;
    const int32_t terr = translate(from, to, data, offsets);
    if (terr != 0) {
        replyStatus(t, terr);
        return true;
    }
    auto txn = std::make_shared<Txn>();
    txn->fromThread = t->id;
    txn->fromProc = from->id;
    txn->fromParent = t->stack;
    txn->toProc = to->id;
    IncomingTxn in = {};
    in.objectId = objectId;
    in.code = h.code;
    in.flags = h.flags;
    in.senderPid = from->pid;
    in.senderUid = from->uid;
    in.dataSize = h.dataSize;
    in.offsetsCount = h.offsetsCount;
    auto& f = txn->frame;
    f.reserve(8 + sizeof(in) + data.size() + offsets.size() * 4);
    put32(f, static_cast<uint32_t>(sizeof(in) + data.size() + offsets.size() * 4));
    put32(f, BR_TRANSACTION);
    f.insert(f.end(), reinterpret_cast<const uint8_t*>(&in), reinterpret_cast<const uint8_t*>(&in) + sizeof(in));
    f.insert(f.end(), data.begin(), data.end());
    for (uint32_t o : offsets) put32(f, o);

    // A thread of the target that waits in this chain takes the call.
    Thread* waiter = nullptr;
    for (Txn* s = t->stack.get(); s != nullptr; s = s->fromParent.get()) {
        if (s->fromProc == to->id && s->fromThread != 0) {
            if (Thread* cand = thread(s->fromThread)) waiter = cand;
        }
    }
    if (waiter == nullptr) {
        // Queued for the pool: held against the target's share, refused
        // when there is no room (as the driver refuses a full buffer).
        const size_t bytes = txn->frame.size();
        if (to->queued + bytes > kMaxQueuedPerProc || mQueued + bytes > kMaxQueuedTotal) {
            replyStatus(t, kFailedTransaction);
            return true;
        }
        to->queued += bytes;
        mQueued += bytes;
    }
    t->stack = txn;
    if (waiter != nullptr) {
        deliver(waiter, Work{Work::kTxn, txn, 0});
    } else {
        to->todo.push_back(Work{Work::kTxn, txn, 0});
        dispatch(to);
    }
    return true;
}

bool Daemon::reply(Thread* t, const uint8_t* p, uint32_t n) {
    if (n < sizeof(ReplyHeader)) return false;
    ReplyHeader h;
    memcpy(&h, p, sizeof(h));
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;
    if (!parseBody(p + sizeof(h), n - sizeof(h), h.dataSize, h.offsetsCount, &data, &offsets))
        return false;
    TxnRef txn = t->stack;
    if (!txn || txn->toThread != t->id) return false;  // nothing to answer
    t->stack = txn->toParent;
    const uint32_t fromProc = t->proc;
    if (popDeadCalls(t) && t->looper && !t->stack) makeIdle(t);
    Thread* to = txn->fromThread != 0 ? thread(txn->fromThread) : nullptr;
    if (to == nullptr) return true;  // the caller is gone
    to->stack = txn->fromParent;
    Proc* from = proc(fromProc);
    Proc* dest = proc(to->proc);
    if (from == nullptr || dest == nullptr) return true;
    if (h.status != 0) {
        replyStatus(to, h.status);
        return true;
    }
    const int32_t terr = translate(from, dest, data, offsets);
    if (terr != 0) {
        replyStatus(to, terr);
        return true;
    }
    replyData(to, 0, data, offsets);
    return true;
}

bool Daemon::deathDone(Thread* t) {
    if (!t->looper || !t->busy || t->stack) return false;
    makeIdle(t);
    return true;
}

bool Daemon::requestDeath(Thread* t, const uint8_t* p, uint32_t n) {
    if (n != 4) return false;
    Proc* pr = proc(t->proc);
    if (pr == nullptr) return false;
    const uint32_t h = get32(p);
    int32_t status = 0;
    auto it = pr->refs.find(h);
    if (it == pr->refs.end()) {
        status = kBadValue;
    } else if (it->second.node == 0) {
        status = kDeadObject;
    } else {
        it->second.deathRequested = true;
    }
    std::vector<uint8_t> payload;
    put32(payload, static_cast<uint32_t>(status));
    send(t->conn, BR_DEATH_STATUS, payload);
    return true;
}

// A call whose receiver is gone. Its caller hears DEAD_OBJECT when the call
// is the one it waits for now; a dead call deeper in the caller's stack (the
// caller is serving a nested call above it) is answered once the calls above
// it are done, so every reply reaches the call it belongs to.
void Daemon::deadReply(const TxnRef& txn) {
    txn->dead = true;
    Thread* from = txn->fromThread != 0 ? thread(txn->fromThread) : nullptr;
    if (from != nullptr) popDeadCalls(from);
}

// Returns false when the thread went away meanwhile (its peer stopped
// reading).
bool Daemon::popDeadCalls(Thread* t) {
    const uint64_t id = t->id;
    while (t->stack && t->stack->dead && t->stack->fromThread == id) {
        TxnRef d = t->stack;
        t->stack = d->fromParent;
        d->fromThread = 0;
        replyStatus(t, kDeadObject);
        t = thread(id);
        if (t == nullptr) return false;
    }
    return true;
}

// A thread went away: calls it was serving get a dead reply, calls it made
// lose their caller.
void Daemon::threadGone(Thread* t) {
    TxnRef s = t->stack;
    t->stack.reset();
    while (s) {
        TxnRef next;
        if (s->toThread == t->id) {
            next = s->toParent;
            s->toThread = 0;
            deadReply(s);
        } else {
            next = s->fromParent;
            s->fromThread = 0;
        }
        s = next;
    }
    removeWait(t);
    if (Proc* p = proc(t->proc)) {
        p->threads.erase(t->id);
        if (t->spawned && p->spawned > 0) p->spawned--;
        for (auto it = p->idle.begin(); it != p->idle.end();) {
            if (*it == t->id) it = p->idle.erase(it);
            else ++it;
        }
    }
    Conn* c = t->conn;
    mThreads.erase(t->id);
    if (c != nullptr && !c->closing) {
        c->kind = Conn::kNew;  // its thread is gone; let drop() do nothing more
        drop(c, nullptr);
    }
}

// A process went away: its objects die, and every process that asked hears
// of it once on its pool.
void Daemon::procGone(Proc* p) {
    const uint32_t pid = p->id;
    // Names first: from here on no lookup may hand out its objects.
    retireServices(p);
    std::vector<uint64_t> threads(p->threads.begin(), p->threads.end());
    for (uint64_t tid : threads) {
        if (Thread* t = thread(tid)) threadGone(t);
    }
    p = proc(pid);
    if (p == nullptr) return;
    std::deque<Work> todo;
    todo.swap(p->todo);
    for (Work& w : todo) {
        if (w.kind != Work::kTxn) continue;
        mQueued -= w.txn->frame.size();
        deadReply(w.txn);
    }
    p->queued = 0;
    // Its objects die: every handle to them turns dead (the number stays
    // with its holder), holders that asked hear of it, and the nodes go.
    std::set<uint32_t> notify;
    for (auto& [local, nodeId] : p->nodeOfLocal) {
        (void)local;
        auto nit = mNodes.find(nodeId);
        if (nit == mNodes.end()) continue;
        for (uint32_t holderId : nit->second.holders) {
            Proc* holder = proc(holderId);
            if (holder == nullptr) continue;
            auto hit = holder->handleOf.find(nodeId);
            if (hit == holder->handleOf.end()) continue;
            Ref& ref = holder->refs[hit->second];
            ref.node = 0;
            if (ref.deathRequested) {
                ref.deathRequested = false;
                holder->todo.push_back(Work{Work::kDeath, nullptr, hit->second});
                notify.insert(holderId);
            }
            holder->handleOf.erase(hit);
        }
        mNodes.erase(nit);
    }
    // Its own handles go with it.
    for (auto& [h, ref] : p->refs) {
        (void)h;
        if (Node* n = node(ref.node)) n->dropHolder(pid);
    }
    mProcs.erase(pid);
    for (uint32_t id : notify) {
        if (Proc* other = proc(id)) dispatch(other);
    }
}

void Daemon::retireServices(Proc* p) {
    for (auto it = mServices.begin(); it != mServices.end();) {
        const Node* n = node(it->second.node);
        if (n == nullptr || n->owner == p->id) it = mServices.erase(it);
        else ++it;
    }
}

// Whether the process has closed its process connection (it died) although
// the daemon has not read that yet.
bool Daemon::procHungUp(Proc* p) {
    if (p->conn == nullptr || p->conn->closing) return false;
    struct pollfd pfd = {p->conn->fd, POLLRDHUP, 0};
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int Daemon::run(pid_t child) {
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (mEpoll < 0) return 1;
    mSpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = mListen;
    epoll_ctl(mEpoll, EPOLL_CTL_ADD, mListen, &ev);
    int status = 0;
    while (!gStop) {
        int timeout = -1;
        int64_t next = INT64_MAX;
        if (!mWaitDeadlines.empty()) next = mWaitDeadlines.begin()->first;
        if (!mHellos.empty() && mHellos.front().first < next) next = mHellos.front().first;
        if (next != INT64_MAX) {
            const int64_t d = next - nowMs();
            timeout = d < 0 ? 0 : static_cast<int>(d > 1000000 ? 1000000 : d);
        }
        if (child > 0 && (timeout < 0 || timeout > 200)) timeout = 200;
        struct epoll_event evs[64];
        const int n = epoll_wait(mEpoll, evs, 64, timeout);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            const int fd = evs[i].data.fd;
            if (fd == mListen) {
                acceptAll();
                continue;
            }
            auto it = mConns.find(fd);
            if (it == mConns.end()) continue;
            Conn* c = it->second.get();
            if (c->closing) continue;
            if (evs[i].events & EPOLLOUT) onWritable(c);
            if (!c->closing && (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) onReadable(c);
        }
        expireWaiters();
        expireHellos();
        reap();
        if (child > 0) {
            const pid_t r = waitpid(child, &status, WNOHANG);
            if (r == child) break;
        }
    }
    if (child > 0) {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return 0;
}

}  // namespace binderd
