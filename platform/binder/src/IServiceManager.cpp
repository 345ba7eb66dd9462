/*
 * Client side of the service registry: turns each lookup, registration or listing into a
 * transaction on the daemon's handle 0. defaultServiceManager() builds one shared proxy on first
 * use and hands it to later callers. Each request starts with the interface token, followed by its
 * arguments in a fixed order that the receiver must read back the same way.
 */
#include <binder/IServiceManager.h>

#include <binder/BinderSettings.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/Mutex.h>

namespace android {

namespace {

class BpServiceManager : public BpInterface<IServiceManager> {
public:
    explicit BpServiceManager(const sp<IBinder>& impl) : BpInterface<IServiceManager>(impl) {}

    // The daemon holds the request until the name is published or the wait
    // is over; nothing polls.
    sp<IBinder> getService(const String16& name) const override {
        Parcel data, reply;
        data.writeInterfaceToken(IServiceManager::getInterfaceDescriptor());
        data.writeString16(name);
        data.writeInt32(binder_settings::serviceWaitMs());
        // A failed call and a reply without a binder both come back as null, so callers cannot
        // tell them apart.
        if (remote()->transact(GET_SERVICE_TRANSACTION, data, &reply) != NO_ERROR) return nullptr;
        return reply.readStrongBinder();
    }

    sp<IBinder> checkService(const String16& name) const override {
        Parcel data, reply;
        data.writeInterfaceToken(IServiceManager::getInterfaceDescriptor());
        data.writeString16(name);
        if (remote()->transact(CHECK_SERVICE_TRANSACTION, data, &reply) != NO_ERROR) return nullptr;
        return reply.readStrongBinder();
    }

    status_t addService(const String16& name, const sp<IBinder>& service,
                        bool allowIsolated) override {
        Parcel data, reply;
        data.writeInterfaceToken(IServiceManager::getInterfaceDescriptor());
        data.writeString16(name);
        // Writing a local object exports it through ProcessState, which gives it the id that
        // incoming calls will name.
        data.writeStrongBinder(service);
        data.writeInt32(allowIsolated ? 1 : 0);
        const status_t err = remote()->transact(ADD_SERVICE_TRANSACTION, data, &reply);
        // err covers the transport; the daemon's own verdict on the name is the integer in the
        // reply.
        return err == NO_ERROR ? reply.readInt32() : err;
    }

    Vector<String16> listServices() override {
        Vector<String16> res;
        // Asks for index 0, 1, 2 and so on until a call fails, which marks the end. A transport
        // error ends the list the same way, with the names gathered so far.
        for (int32_t n = 0;; ++n) {
            Parcel data, reply;
            data.writeInterfaceToken(IServiceManager::getInterfaceDescriptor());
            data.writeInt32(n);
            if (remote()->transact(LIST_SERVICES_TRANSACTION, data, &reply) != NO_ERROR) break;
            res.add(reply.readString16());
        }
        return res;
    }
};

// Never destroyed, like the process state.
Mutex& gDefaultLock = *new Mutex();
sp<IServiceManager>* gDefault = nullptr;

}  // namespace

IMPLEMENT_META_INTERFACE(ServiceManager, "android.os.IServiceManager")

sp<IServiceManager> defaultServiceManager() {
    // Held while the proxy is built, so threads racing on the first call share one instance.
    Mutex::Autolock _l(gDefaultLock);
    if (gDefault == nullptr) {
        // Kept for the life of the process, like the process state.
        gDefault = new sp<IServiceManager>(
            interface_cast<IServiceManager>(ProcessState::self()->getContextObject(nullptr)));
    }
    return *gDefault;
}

status_t BnServiceManager::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
    // The context manager is the daemon; a local service manager object
    // answers only the standard codes.
    return BBinder::onTransact(code, data, reply, flags);
}

}  // namespace android
