/*
 * Forwards calls on a remote object to the calling thread's IPCThreadState by handle, and tracks
 * whether that object has died. Death is learned from a DEAD_OBJECT status or from sendObituary;
 * mAlive then goes false and never returns to true. Only sendObituary calls the recipients. mLock
 * guards the state but is released around transport calls and recipient callbacks.
 */
#include <binder/BpBinder.h>

#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

namespace android {

BpBinder::BpBinder(int32_t handle)
    : mHandle(handle), mAlive(true), mObitsSent(false), mDeathRequested(false),
      mDescriptorCached(false) {}

BpBinder::~BpBinder() {
    ProcessState::self()->expungeHandle(mHandle, this);
}

const String16& BpBinder::getInterfaceDescriptor() const {
    {
        // Released before the transaction below, because transact takes the same lock.
        Mutex::Autolock _l(mLock);
        if (mDescriptorCached) return mDescriptorCache;
    }
    Parcel data, reply;
    const status_t err = const_cast<BpBinder*>(this)->transact(INTERFACE_TRANSACTION, data, &reply);
    Mutex::Autolock _l(mLock);
    // Two threads may both have asked; only the first answer is stored, so a reference already
    // handed out keeps its value. A failure is not cached, and the next call asks again.
    if (err == NO_ERROR && !mDescriptorCached) {
        mDescriptorCache = reply.readString16();
        mDescriptorCached = true;
    }
    if (mDescriptorCached) return mDescriptorCache;
    static const String16 kEmpty;
    return kEmpty;
}

bool BpBinder::isBinderAlive() const {
    Mutex::Autolock _l(mLock);
    return mAlive;
}

status_t BpBinder::pingBinder() {
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply);
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    {
        Mutex::Autolock _l(mLock);
        // Once dead, calls fail here without reaching the transport.
        if (!mAlive) return DEAD_OBJECT;
    }
    // Gives the transport a reply parcel even when the caller wants none.
    Parcel scratch;
    const status_t err = IPCThreadState::self()->transact(mHandle, code, data,
                                                          reply != nullptr ? reply : &scratch, flags);
    if (err == DEAD_OBJECT) markDead();
    return err;
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t flags) {
    if (recipient == nullptr) return BAD_VALUE;
    bool request = false;
    {
        Mutex::Autolock _l(mLock);
        if (!mAlive || mObitsSent) return DEAD_OBJECT;
        // Listed before the request goes out, so an obituary that arrives straight after it finds
        // the recipient. The entry is weak: the caller must keep the recipient alive.
        mObituaries.push_back(Obituary{recipient, cookie, flags});
        request = !mDeathRequested;
    }
    if (!request) return NO_ERROR;
    // Ask the transport first; a binder found dead here is reported by the
    // status only, never by calling the recipient.
    const status_t err = IPCThreadState::self()->requestDeathNotification(mHandle);
    Mutex::Autolock _l(mLock);
    if (err == NO_ERROR) {
        // Set only on success, so a later link tries again after a failure. Once set, further
        // links just join the list.
        mDeathRequested = true;
        return NO_ERROR;
    }
    for (auto it = mObituaries.begin(); it != mObituaries.end(); ++it) {
        if (it->recipient == recipient && it->cookie == cookie) {
            mObituaries.erase(it);
            break;
        }
    }
    // Set directly, since markDead would take mLock again.
    if (err == DEAD_OBJECT) mAlive = false;
    return err;
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t flags,
                                 wp<DeathRecipient>* outRecipient) {
    Mutex::Autolock _l(mLock);
    if (mObitsSent) return DEAD_OBJECT;
    for (auto it = mObituaries.begin(); it != mObituaries.end(); ++it) {
        // A null recipient matches by cookie and flags alone. One entry goes per call, so a
        // recipient linked twice needs two unlinks. The transport's death request stays in place.
        if ((it->recipient == recipient || (recipient == nullptr && it->cookie == cookie)) &&
            it->cookie == cookie && it->flags == flags) {
            if (outRecipient != nullptr) *outRecipient = it->recipient;
            mObituaries.erase(it);
            return NO_ERROR;
        }
    }
    return NAME_NOT_FOUND;
}

// Leaves the recipients listed, so a later sendObituary still reaches them.
void BpBinder::markDead() {
    Mutex::Autolock _l(mLock);
    mAlive = false;
}

void BpBinder::sendObituary() {
    std::vector<Obituary> obits;
    {
        Mutex::Autolock _l(mLock);
        mAlive = false;
        if (mObitsSent) return;
        mObitsSent = true;
        // Taking the list out under the lock lets the callbacks run without it, so a recipient may
        // call back into this proxy. mObitsSent makes a second obituary return early.
        obits.swap(mObituaries);
    }
    const wp<IBinder> who(this);
    for (const Obituary& ob : obits) {
        // Held strongly for the call.
        const sp<DeathRecipient> r = ob.recipient.promote();
        // A recipient that is already gone fails to promote and is skipped.
        if (r != nullptr) r->binderDied(who);
    }
}

BpBinder* BpBinder::remoteBinder() { return this; }

}  // namespace android
