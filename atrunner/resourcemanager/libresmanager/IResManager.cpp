/*
 * Gives the process one shared connection to the resource manager service and translates its calls
 * to and from binder parcels. getResourceManager looks the service up, links a death notifier to
 * it and caches the proxy; when the service dies, the notifier empties the cache and the next call
 * looks it up afresh. Proxy and stub must write and read their fields in the same order, since
 * nothing in a parcel names them. The cached proxy and the notifier slot are shared between
 * threads and are touched under LookupLock.
 */
#include "resourcemanager/IResManager.h"

#include <android/log.h>
#include <binder/IServiceManager.h>
#include <utils/Mutex.h>

namespace android {

namespace {

// Process-wide lookup state. Allocated once and never destroyed, so no
// static destructor can race a binder thread at exit.
Mutex& LookupLock() {
    static Mutex* lock = new Mutex();
    return *lock;
}

sp<IResManager>& CachedResMgr() {
    static sp<IResManager>* rm = new sp<IResManager>();
    return *rm;
}

// Binder keeps only a weak reference to a death recipient, so the strong one in
// CachedDeathNotifier is what keeps this object alive until the service dies.
class ResDeathNotifier : public IBinder::DeathRecipient {
public:
    ResDeathNotifier() {}
    virtual ~ResDeathNotifier();
    virtual void binderDied(const wp<IBinder>& who);
};

sp<ResDeathNotifier>& CachedDeathNotifier() {
    static sp<ResDeathNotifier>* n = new sp<ResDeathNotifier>();
    return *n;
}

ResDeathNotifier::~ResDeathNotifier() {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "ResDeathNotifier::~ResDeathNotifier");
    // The last reference goes outside binderDied's locked section (see
    // there), so the lock can be taken here.
    Mutex::Autolock _l(LookupLock());
    sp<IResManager>& rm = CachedResMgr();
    // binderDied empties the cache before it lets this object go, so on that path there is
    // normally no proxy left to unlink from.
    if (rm != nullptr) IInterface::asBinder(rm)->unlinkToDeath(this, nullptr, 0);
}

void ResDeathNotifier::binderDied(const wp<IBinder>& /*who*/) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "Bp<IResMgr>> binder died");
    sp<ResDeathNotifier> self;  // let go after the lock is released
    {
        Mutex::Autolock _l(LookupLock());
        // Both slots have to be emptied here. With only the proxy dropped, the next lookup would
        // find the old notifier still in place, skip linkToDeath and cache a new service that
        // nobody watches.
        CachedResMgr().clear();
        // Copied before the slot is cleared, so that the clear cannot drop the last reference: the
        // destructor takes the same lock, and a Mutex is not recursive.
        self = CachedDeathNotifier();
        CachedDeathNotifier().clear();
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "Bp<IResMgr>> binder died handled");
    }
}

class BpResManager : public BpInterface<IResManager> {
public:
    explicit BpResManager(const sp<IBinder>& impl) : BpInterface<IResManager>(impl) {}

    virtual RMResult RegisterClient(ResourceContextHandle context,
                                    const sp<IHtvResourceManagerClient>& client,
                                    ResourceClientHandle* handle_out) {
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "start register");
        Parcel data, reply;
        data.writeInterfaceToken(IResManager::getInterfaceDescriptor());
        data.writeInt32(static_cast<int32_t>(context));
        // A null client goes out as a null binder, which the stub's interface_cast turns back into
        // a null client.
        data.writeStrongBinder(client != nullptr ? IInterface::asBinder(client) : nullptr);
        remote()->transact(BnResManager::REGISTER_CLIENT, data, &reply, 0);
        // The stub writes the handle first and the result second. The handle is read even when
        // handle_out is null, because that read moves the parcel on to the result; without it the
        // caller would get the handle as its result code.
        ResourceClientHandle handle = static_cast<ResourceClientHandle>(reply.readInt32());
        if (handle_out) *handle_out = handle;
        return static_cast<RMResult>(reply.readInt32());
    }

    virtual RMResult ReserveResource(HtvResourceType type, ResourceClientHandle client_handle,
                                     HtvResourceId id) {
        return Reserve(BnResManager::RESERVE_RESOURCE, type, client_handle, id);
    }

    virtual RMResult TryReserveResource(HtvResourceType type, ResourceClientHandle client_handle,
                                        HtvResourceId id) {
        return Reserve(BnResManager::TRY_RESERVE_RESOURCE, type, client_handle, id);
    }

    virtual RMResult ReleaseResource(ResourceClientHandle client_handle,
                                     HtvDeviceHandle dev_handle) {
        Parcel data, reply;
        data.writeInterfaceToken(IResManager::getInterfaceDescriptor());
        data.writeInt32(static_cast<int32_t>(client_handle));
        data.write(&dev_handle, sizeof(dev_handle));
        remote()->transact(BnResManager::RELEASE_RESOURCE, data, &reply, 0);
        return static_cast<RMResult>(reply.readInt32());
    }

    virtual RMResult RemoveClient(ResourceClientHandle client_handle) {
        Parcel data, reply;
        data.writeInterfaceToken(IResManager::getInterfaceDescriptor());
        data.writeInt32(static_cast<int32_t>(client_handle));
        remote()->transact(BnResManager::REMOVE_CLIENT, data, &reply, 0);
        return static_cast<RMResult>(reply.readInt32());
    }

    virtual size_t NumAvailableResourcesOfType(HtvResourceType type) {
        Parcel data, reply;
        data.writeInterfaceToken(IResManager::getInterfaceDescriptor());
        data.writeInt32(type);
        remote()->transact(BnResManager::NUM_AVAIL_TYPE, data, &reply, 0);
        // The step through uint32_t stops sign extension where size_t is wider: 0x80000000 in the
        // reply becomes 2147483648 and not a huge 64-bit number.
        return static_cast<uint32_t>(reply.readInt32());
    }

    virtual int SetInputSource(int src) {
        Parcel data, reply;
        data.writeInterfaceToken(IResManager::getInterfaceDescriptor());
        data.writeInt32(src);
        remote()->transact(BnResManager::SET_INPUTSOURCE, data, &reply, 0);
        return reply.readInt32();
    }

private:
    // Serves both reservation calls, which differ only in the transaction code. The order type,
    // client, id is what the stub reads for either code.
    RMResult Reserve(uint32_t code, HtvResourceType type, ResourceClientHandle client_handle,
                     HtvResourceId id) {
        Parcel data, reply;
        data.writeInterfaceToken(IResManager::getInterfaceDescriptor());
        data.writeInt32(type);
        data.writeInt32(static_cast<int32_t>(client_handle));
        data.writeInt32(id);
        remote()->transact(code, data, &reply, 0);
        return static_cast<RMResult>(reply.readInt32());
    }
};

}  // namespace

IMPLEMENT_META_INTERFACE(ResManager, "media.resourcemanager");

// This is the name asked of the service manager. The equal string above is the interface
// descriptor, which checkInterface compares on each transaction; changing one does not change the
// other.
const String16 IResManager::kServiceName("media.resourcemanager");

status_t BnResManager::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    switch (code) {
    case REGISTER_CLIENT: {
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        // The 32-bit value is widened with its sign: 0xffffffff in the parcel becomes -1 as an
        // int64_t, not 4294967295.
        ResourceContextHandle context = static_cast<int64_t>(data.readInt32());
        sp<IHtvResourceManagerClient> client =
            interface_cast<IHtvResourceManagerClient>(data.readStrongBinder());
        // Starts at 0 so that the reply carries a defined handle even if the implementation fails
        // without setting one.
        ResourceClientHandle handle = 0;
        RMResult result = RegisterClient(context, client, &handle);
        reply->writeInt32(static_cast<int32_t>(handle));
        reply->writeInt32(result);
        return NO_ERROR;
    }
    case RESERVE_RESOURCE:
    case TRY_RESERVE_RESOURCE: {
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        HtvResourceType type = static_cast<HtvResourceType>(data.readInt32());
        ResourceClientHandle client_handle = static_cast<ResourceClientHandle>(data.readInt32());
        HtvResourceId id = static_cast<HtvResourceId>(data.readInt32());
        RMResult result = code == RESERVE_RESOURCE ? ReserveResource(type, client_handle, id)
                                                   : TryReserveResource(type, client_handle, id);
        reply->writeInt32(result);
        return NO_ERROR;
    }
    case RELEASE_RESOURCE: {
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        ResourceClientHandle client_handle = static_cast<ResourceClientHandle>(data.readInt32());
        HtvDeviceHandle dev_handle = {0, 0, 0, 0};
        data.read(&dev_handle, sizeof(dev_handle));
        reply->writeInt32(ReleaseResource(client_handle, dev_handle));
        return NO_ERROR;
    }
    case REMOVE_CLIENT: {
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        ResourceClientHandle client_handle = static_cast<ResourceClientHandle>(data.readInt32());
        reply->writeInt32(RemoveClient(client_handle));
        return NO_ERROR;
    }
    case NUM_AVAIL_TYPE: {
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        HtvResourceType type = static_cast<HtvResourceType>(data.readInt32());
        reply->writeInt32(static_cast<int32_t>(NumAvailableResourcesOfType(type)));
        return NO_ERROR;
    }
    case SET_INPUTSOURCE: {
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        int src = data.readInt32();
        reply->writeInt32(SetInputSource(src));
        return NO_ERROR;
    }
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

// Returns the cached proxy or looks the service up, and gives null when the service manager or the
// service is not there. Nothing is cached in that case, so a service published later is found by a
// later call. The lock is held through the lookup, so threads that arrive together share one
// lookup, and the later ones wait for it.
sp<IResManager> getResourceManager() {
    // Always under the lock: a death on a binder thread clears the cache.
    Mutex::Autolock _l(LookupLock());
    sp<IResManager>& rm = CachedResMgr();
    if (rm != nullptr) return rm;
    sp<IServiceManager> sm = defaultServiceManager();
    sp<IBinder> binder = sm != nullptr ? sm->getService(IResManager::kServiceName) : nullptr;
    if (binder == nullptr) return nullptr;
    sp<ResDeathNotifier>& notifier = CachedDeathNotifier();
    // binderDied empties the proxy and this slot together, so after a death the slot is empty here
    // and the new binder gets a link of its own.
    if (notifier == nullptr) {
        notifier = new ResDeathNotifier();
        // Dead already: cache nothing, so the next call looks it up again.
        if (binder->linkToDeath(notifier, nullptr, 0) != NO_ERROR) {
            notifier.clear();
            return nullptr;
        }
    }
    rm = interface_cast<IResManager>(binder);
    return rm;
}

}  // namespace android
