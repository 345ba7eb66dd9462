/*
 * Supplies the defaults of IBinder, the local object BBinder, and the base classes that tie
 * interfaces to binders. A transaction on a local object enters transact, which answers a ping
 * itself and hands other codes to the virtual onTransact. A subclass overrides onTransact and
 * passes the codes it does not know to the base version, which answers the descriptor query.
 */
#include <binder/Binder.h>

#include <binder/BpBinder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>

namespace android {

// ---- IBinder ----------------------------------------------------------------

IBinder::IBinder() : RefBase() {}
IBinder::~IBinder() {}

// Null is what makes asInterface build a proxy; BnInterface overrides this for stubs.
sp<IInterface> IBinder::queryLocalInterface(const String16& /*descriptor*/) { return nullptr; }

bool IBinder::checkSubclass(const void* /*subclassID*/) const { return false; }

BBinder* IBinder::localBinder() { return nullptr; }
BpBinder* IBinder::remoteBinder() { return nullptr; }

// ---- BBinder ----------------------------------------------------------------

BBinder::BBinder() : mObjectId(0) {}
BBinder::~BBinder() {}

const String16& BBinder::getInterfaceDescriptor() const {
    static const String16 kEmpty;
    return kEmpty;
}

bool BBinder::isBinderAlive() const { return true; }

status_t BBinder::pingBinder() { return NO_ERROR; }

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // Reading starts at the front, wherever the writer left the position.
    data.setDataPosition(0);
    status_t err = NO_ERROR;
    switch (code) {
        case PING_TRANSACTION:
            // The ping's status travels inside the reply, while transact itself still returns
            // NO_ERROR.
            if (reply != nullptr) reply->writeInt32(static_cast<int32_t>(pingBinder()));
            break;
        default:
            err = onTransact(code, data, reply, flags);
            break;
    }
    // The position stands behind the data just written; without the rewind the caller would start
    // reading at the end.
    if (reply != nullptr) reply->setDataPosition(0);
    return err;
}

status_t BBinder::onTransact(uint32_t code, const Parcel& /*data*/, Parcel* reply,
                             uint32_t /*flags*/) {
    switch (code) {
        // Reached only if an overriding onTransact falls back to this one for codes it does not
        // handle.
        case INTERFACE_TRANSACTION:
            if (reply != nullptr) reply->writeString16(getInterfaceDescriptor());
            return NO_ERROR;
        default:
            return UNKNOWN_TRANSACTION;
    }
}

status_t BBinder::linkToDeath(const sp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                              uint32_t /*flags*/) {
    return INVALID_OPERATION;
}

status_t BBinder::unlinkToDeath(const wp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                                uint32_t /*flags*/, wp<DeathRecipient>* /*outRecipient*/) {
    return INVALID_OPERATION;
}

BBinder* BBinder::localBinder() { return this; }

// ---- BpRefBase ----------------------------------------------------------------

BpRefBase::BpRefBase(const sp<IBinder>& o) : mRemoteRef(o), mRemote(o.get()) {}
// Destroying mRemoteRef drops the strong reference that kept the raw mRemote pointer valid.
BpRefBase::~BpRefBase() {}

// ---- IInterface ----------------------------------------------------------------

IInterface::IInterface() : RefBase() {}
IInterface::~IInterface() {}

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    // onAsBinder is not const, hence the cast. Its raw pointer becomes an sp on return, so the
    // caller holds its own reference.
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) { return asBinder(iface.get()); }

sp<IBinder> IInterface::asBinder() { return onAsBinder(); }

sp<const IBinder> IInterface::asBinder() const {
    return const_cast<IInterface*>(this)->onAsBinder();
}

}  // namespace android
