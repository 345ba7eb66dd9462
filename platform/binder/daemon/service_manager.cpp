// The service manager the daemon answers on handle 0: lookups that wait
// for a name, publishing with its rules, listing.
#include "daemon.h"

namespace binderd {

namespace {

// A cursor over the request bytes. Every read is bounds-checked, and the first failure clears ok
// for good, so a caller can do several reads and test ok once at the end. It holds a reference to
// the data, which must outlive it.
struct Reader {
    const std::vector<uint8_t>& d;
    size_t pos = 0;
    bool ok = true;
    int32_t i32() {
        if (pos + 4 > d.size()) {
            ok = false;
            return 0;
        }
        int32_t v;
        memcpy(&v, &d[pos], 4);
        pos += 4;
        return v;
    }
    // Reads a 32-bit count of UTF-16 units, the units, a terminator and padding to a multiple of
    // four. A count of 4 takes (4 + 1) * 2 = 10 bytes, padded to 12, so pos moves 16 in all. A
    // negative count or one that runs past the data fails and gives an empty string.
    std::u16string str16() {
        const int32_t len = i32();
        if (!ok || len < 0) {
            ok = false;
            return {};
        }
        const size_t bytes = (static_cast<size_t>(len) + 1) * 2;
        const size_t padded = (bytes + 3) & ~static_cast<size_t>(3);
        if (static_cast<size_t>(len) > kMaxPayload || pos + padded > d.size()) {
            ok = false;
            return {};
        }
        std::u16string s(static_cast<size_t>(len), u'\0');
        memcpy(&s[0], &d[pos], static_cast<size_t>(len) * 2);
        pos += padded;
        return s;
    }
};

// The layout Reader::str16 reads. The zero fill from resize supplies both the terminator and the
// padding, so only the units are copied.
void writeStr16(std::vector<uint8_t>& b, const std::u16string& s) {
    put32(b, static_cast<uint32_t>(s.size()));
    const size_t bytes = (s.size() + 1) * 2;
    const size_t padded = (bytes + 3) & ~static_cast<size_t>(3);
    const size_t at = b.size();
    b.resize(at + padded, 0);
    memcpy(&b[at], s.data(), s.size() * 2);
}

// Widens byte by byte, which is right for ASCII text only.
std::u16string u16(const char* s) {
    std::u16string r;
    while (*s) r.push_back(static_cast<char16_t>(*s++));
    return r;
}

}  // namespace

bool Daemon::mayPublish(uid_t uid) const {
    return uid == 0 || uid == kSystemUid || mAllowed.count(uid) != 0;
}

// The node a name stands for, retiring first the names of a process that has
// died without the daemon having read its end yet (never the asker's own:
// it is still talking).
bool Daemon::liveService(const std::u16string& name, const Proc* asker, uint32_t* nodeId) {
    auto it = mServices.find(name);
    if (it == mServices.end()) return false;
    const Node* n = node(it->second.node);
    Proc* owner = n != nullptr ? proc(n->owner) : nullptr;
    if (owner != nullptr && owner != asker && procHungUp(owner)) {
        drop(owner->conn, nullptr);
        // Dropping the owner can remove entries from mServices, so the old iterator can't be
        // trusted and the name is looked up again.
        it = mServices.find(name);
        if (it == mServices.end()) return false;
    }
    *nodeId = it->second.node;
    return true;
}

// Answers a lookup with the object (nodeId 0: none) in the asker's view.
void Daemon::serviceReply(Thread* t, uint32_t nodeId) {
    Proc* p = proc(t->proc);
    // A name can outlast its node; an id that no longer resolves is answered like a name that was
    // not found.
    if (p == nullptr || node(nodeId) == nullptr) nodeId = 0;
    std::vector<uint8_t> out(kFlatObjectSize, 0);
    std::vector<uint32_t> objs;
    writeObject(p, nodeId, true, out.data());
    // The object sits at offset 0 of the reply. A null result is plain data, so it gets no entry
    // in the offsets list.
    if (nodeId != 0) objs.push_back(0);
    replyData(t, 0, out, objs);
}

void Daemon::serviceManager(Thread* t, uint32_t code, const std::vector<uint8_t>& data,
                            const std::vector<uint32_t>& offsets) {
    Proc* from = proc(t->proc);
    if (from == nullptr) return;
    // Ping and the descriptor query are answered before any parsing, so they need no interface
    // header in their data.
    if (code == 0x5f504e47) {  // ping
        replyStatus(t, 0);
        return;
    }
    if (code == 0x5f4e5446) {  // interface descriptor
        std::vector<uint8_t> out;
        writeStr16(out, u16(kSmDescriptor));
        replyData(t, 0, out, {});
        return;
    }
    Reader r{data};
    // The value is ignored, but it must be consumed for the interface name to be read from the
    // right place.
    r.i32();  // strict-mode policy
    const std::u16string iface = r.str16();
    if (!r.ok || iface != u16(kSmDescriptor)) {
        replyStatus(t, kPermissionDenied);
        return;
    }
    switch (code) {
        case kSmGetService:
        case kSmCheckService: {
            const std::u16string name = r.str16();
            if (!r.ok || name.size() > kMaxServiceName) {
                replyStatus(t, kBadValue);
                return;
            }
            int32_t waitMs = 0;
            if (code == kSmGetService) {
                waitMs = r.i32();
                // A missing or negative wait counts as no wait, so the lookup is answered at once;
                // longer waits are capped.
                if (!r.ok || waitMs < 0) waitMs = 0;
                if (waitMs > kMaxServiceWaitMs) waitMs = kMaxServiceWaitMs;
            }
            uint32_t nodeId = 0;
            if (!liveService(name, from, &nodeId) && waitMs > 0) {
                // No reply goes out here: the caller stays blocked until answerWaiters or
                // expireWaiters sends it.
                addWait(t, name, nowMs() + waitMs);
                return;
            }
            serviceReply(t, nodeId);
            return;
        }
        case kSmAddService: {
            const std::u16string name = r.str16();
            const size_t objAt = r.pos;
            // Exactly one object is accepted, and it must start right where the name ends, since
            // the code below reads its fields from objAt.
            if (!r.ok || name.empty() || name.size() > kMaxServiceName || offsets.size() != 1 ||
                offsets[0] != objAt) {
                replyStatus(t, kBadValue);
                return;
            }
            // Only privileged callers publish, and a live name stays with the
            // uid that published it.
            const uid_t uid = from->uid;
            uint32_t heldBy = 0;
            // liveService runs first so that a name left by a dead process is freed for another
            // uid. It also guarantees that the entry exists, so mServices[name] doesn't create one
            // here.
            if (!mayPublish(uid) ||
                (liveService(name, from, &heldBy) && mServices[name].uid != uid)) {
                replyStatus(t, kPermissionDenied);
                return;
            }
            // translate rewrites objects in place and the request is const, so it works on a copy.
            std::vector<uint8_t> obj(data);
            // To the sender's own view; nothing goes back to it.
            const int32_t terr = translate(from, from, obj, offsets, false);
            if (terr != 0) {
                replyStatus(t, terr);
                return;
            }
            uint32_t nodeId;
            const uint32_t type = get32(&obj[objAt]);
            const uint32_t id = get32(&obj[objAt + 8]);
            // In the sender's own view, its own object carries a local id and anyone else's
            // carries a handle, so each is resolved through a different table.
            if (type == kTypeBinder) {
                nodeId = from->nodeOfLocal[id];
            } else {
                nodeId = from->refs[id].node;
            }
            // A handle whose object has died maps to node 0, which is never assigned because
            // numbering starts at 1.
            if (node(nodeId) == nullptr) {
                replyStatus(t, kDeadObject);
                return;
            }
            // Replaces an earlier entry from the same uid. It must be stored before answerWaiters,
            // which looks the name up again.
            mServices[name] = Service{nodeId, uid};
            std::vector<uint8_t> out;
            put32(out, 0);
            replyData(t, 0, out, {});
            answerWaiters(name);
            return;
        }
        case kSmListServices: {
            const int32_t n = r.i32();
            // Callers list by index in name order: with three names, 0 to 2 give a name and 3
            // gives kNameNotFound. The negative test comes before the cast, which would turn -1
            // into a huge index.
            if (!r.ok || n < 0 || static_cast<size_t>(n) >= mServices.size()) {
                replyStatus(t, kNameNotFound);
                return;
            }
            auto it = mServices.begin();
            std::advance(it, n);
            std::vector<uint8_t> out;
            writeStr16(out, it->first);
            replyData(t, 0, out, {});
            return;
        }
        default:
            replyStatus(t, kUnknownTransaction);
    }
}

// A thread waits for one name at a time (it is blocked in the call).
void Daemon::addWait(Thread* t, const std::u16string& name, int64_t deadline) {
    // The name and deadline are kept on the thread because removeWait needs them as keys to find
    // its entries in both indexes.
    t->waiting = true;
    t->waitName = name;
    t->waitDeadline = deadline;
    mWaitsByName[name].insert(t->id);
    mWaitDeadlines.emplace(deadline, t->id);
}

void Daemon::removeWait(Thread* t) {
    // Harmless for a thread that isn't waiting. Both indexes are cleared before the name, which is
    // the key to one of them.
    if (!t->waiting) return;
    auto it = mWaitsByName.find(t->waitName);
    if (it != mWaitsByName.end()) {
        it->second.erase(t->id);
        if (it->second.empty()) mWaitsByName.erase(it);
    }
    mWaitDeadlines.erase({t->waitDeadline, t->id});
    t->waiting = false;
    t->waitName.clear();
    t->waitName.shrink_to_fit();
}

void Daemon::answerWaiters(const std::u16string& name) {
    auto it = mWaitsByName.find(name);
    if (it == mWaitsByName.end()) return;
    // A copy, because removeWait erases from the original set and deletes it once empty.
    const std::set<uint64_t> ready = it->second;
    uint32_t nodeId = 0;
    // With no asker to exempt, even the publisher is checked for having hung up. If the name is
    // gone again, the threads keep waiting until their deadlines.
    if (!liveService(name, nullptr, &nodeId)) return;
    for (uint64_t tid : ready) {
        Thread* t = thread(tid);
        if (t == nullptr) continue;
        removeWait(t);
        serviceReply(t, nodeId);
    }
}

void Daemon::expireWaiters() {
    const int64_t now = nowMs();
    // The set is ordered by deadline, so the loop stops at the first one still ahead. Each pass
    // must erase the front entry, either directly or through removeWait, or it would never end.
    while (!mWaitDeadlines.empty() && mWaitDeadlines.begin()->first <= now) {
        Thread* t = thread(mWaitDeadlines.begin()->second);
        if (t == nullptr) {
            mWaitDeadlines.erase(mWaitDeadlines.begin());
            continue;
        }
        removeWait(t);
        serviceReply(t, 0);
    }
}

}  // namespace binderd
