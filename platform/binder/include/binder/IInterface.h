// Binder interfaces: a proxy (BpInterface) on a remote binder, a stub
// (BnInterface) that is a local binder, and the meta-interface macros.
#ifndef BINDER_IINTERFACE_H
#define BINDER_IINTERFACE_H

#include <binder/Binder.h>

namespace android {

// Turns a binder into a typed interface and back. asInterface asks the binder for a local
// implementation and otherwise wraps it in a new proxy object; asBinder goes the other way through
// onAsBinder, which a stub answers with itself and a proxy with the remote binder it holds. An
// interface class derives from IInterface, takes the declare macro in its body and the implement
// macro in one source file, after its Bp class is defined. Interface and binder inherit RefBase
// virtually, so a stub has a single reference count whichever side holds it.
class IInterface : public virtual RefBase {
public:
    IInterface();
    static sp<IBinder> asBinder(const IInterface* iface);
    static sp<IBinder> asBinder(const sp<IInterface>& iface);
    sp<IBinder> asBinder();
    sp<const IBinder> asBinder() const;

protected:
    ~IInterface() override;
    virtual IBinder* onAsBinder() = 0;
};

// A null binder gives a null interface. A stub of this process that implements INTERFACE comes
// back as itself, so calls on it are plain virtual calls without a Parcel.
template <typename INTERFACE>
inline sp<INTERFACE> interface_cast(const sp<IBinder>& obj) {
    return INTERFACE::asInterface(obj);
}

// Overriding getInterfaceDescriptor here also changes what BBinder replies to
// INTERFACE_TRANSACTION, which would otherwise be the empty string.
template <typename INTERFACE>
class BnInterface : public INTERFACE, public BBinder {
public:
    sp<IInterface> queryLocalInterface(const String16& _descriptor) override;
    const String16& getInterfaceDescriptor() const override;

protected:
    IBinder* onAsBinder() override;
};

template <typename INTERFACE>
class BpInterface : public INTERFACE, public BpRefBase {
public:
    explicit BpInterface(const sp<IBinder>& remote);

protected:
    IBinder* onAsBinder() override;
};

// Takes the name without its leading I: ServiceManager declares the members of IServiceManager. It
// sets no access level, so it belongs in a public section.
#define DECLARE_META_INTERFACE(INTERFACE)                                          \
    static const ::android::String16 descriptor;                                  \
    static ::android::sp<I##INTERFACE> asInterface(                               \
        const ::android::sp<::android::IBinder>& obj);                            \
    virtual const ::android::String16& getInterfaceDescriptor() const;            \
    I##INTERFACE();                                                               \
    virtual ~I##INTERFACE();

// The static_cast relies on queryLocalInterface returning an object only when the descriptor
// matches, so two interfaces must not share a NAME. The temporary sp lasts until intr has taken
// its own reference.
#define IMPLEMENT_META_INTERFACE(INTERFACE, NAME)                                  \
    const ::android::String16 I##INTERFACE::descriptor(NAME);                     \
    const ::android::String16& I##INTERFACE::getInterfaceDescriptor() const {     \
        return I##INTERFACE::descriptor;                                          \
    }                                                                             \
    ::android::sp<I##INTERFACE> I##INTERFACE::asInterface(                        \
        const ::android::sp<::android::IBinder>& obj) {                           \
        ::android::sp<I##INTERFACE> intr;                                         \
        if (obj != nullptr) {                                                     \
            intr = static_cast<I##INTERFACE*>(                                    \
                obj->queryLocalInterface(I##INTERFACE::descriptor).get());        \
            if (intr == nullptr) {                                                \
                intr = new Bp##INTERFACE(obj);                                    \
            }                                                                     \
        }                                                                         \
        return intr;                                                              \
    }                                                                             \
    I##INTERFACE::I##INTERFACE() {}                                               \
    I##INTERFACE::~I##INTERFACE() {}

// Returns from the enclosing function on a mismatch, so use it in onTransact before any argument
// is read, since the token comes first in the parcel.
#define CHECK_INTERFACE(interface, data, reply)                                    \
    do {                                                                          \
        if (!(data).checkInterface(this)) {                                       \
            return ::android::PERMISSION_DENIED;                                  \
        }                                                                         \
    } while (0)

template <typename INTERFACE>
inline sp<IInterface> BnInterface<INTERFACE>::queryLocalInterface(const String16& _descriptor) {
    if (_descriptor == INTERFACE::descriptor) return sp<IInterface>(this);
    return nullptr;
}

template <typename INTERFACE>
inline const String16& BnInterface<INTERFACE>::getInterfaceDescriptor() const {
    return INTERFACE::getInterfaceDescriptor();
}

template <typename INTERFACE>
IBinder* BnInterface<INTERFACE>::onAsBinder() {
    return this;
}

template <typename INTERFACE>
inline BpInterface<INTERFACE>::BpInterface(const sp<IBinder>& remote) : BpRefBase(remote) {}

template <typename INTERFACE>
inline IBinder* BpInterface<INTERFACE>::onAsBinder() {
    return remote();
}

}  // namespace android

#endif
