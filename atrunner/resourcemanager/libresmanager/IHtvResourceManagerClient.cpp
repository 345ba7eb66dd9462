/*
 * Carries the resource manager's callback to a client over binder: the proxy packs an action and a
 * device handle into a parcel, and the stub unpacks them and calls the local
 * ResourceAllocationUpdate. Both sides must keep one layout, the interface token, then four bytes
 * of action, then the raw bytes of the handle. The client's result goes back as a single int32.
 */
#include "resourcemanager/IHtvResourceManagerClient.h"

namespace android {

namespace {

class BpHtvResourceManagerClient : public BpInterface<IHtvResourceManagerClient> {
public:
    explicit BpHtvResourceManagerClient(const sp<IBinder>& impl)
        : BpInterface<IHtvResourceManagerClient>(impl) {}

    virtual RMResult ResourceAllocationUpdate(HtvResourceAction action, HtvDeviceHandle handle) {
        Parcel data, reply;
        data.writeInterfaceToken(IHtvResourceManagerClient::getInterfaceDescriptor());
        int32_t word = action;  // the action's four bytes, then the handle's
        data.write(&word, sizeof(word));
        data.write(&handle, sizeof(handle));
        remote()->transact(BnHtvResourceManagerClient::RESOURCE_UPDATE_CALLBACK, data, &reply, 0);
        return static_cast<RMResult>(reply.readInt32());
    }
};

}  // namespace

IMPLEMENT_META_INTERFACE(HtvResourceManagerClient, "android.hardware.IHtvResourceManagerClient");

status_t BnHtvResourceManagerClient::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                                uint32_t flags) {
    switch (code) {
    case RESOURCE_UPDATE_CALLBACK: {
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        int32_t action = 0;
        HtvDeviceHandle handle = {0, 0, 0, 0};
        // A parcel that ends early, say after the action alone, fails one of these reads.
        // ResourceAllocationUpdate is then not called and the reply stays empty.
        if (data.read(&action, sizeof(action)) != NO_ERROR ||
            data.read(&handle, sizeof(handle)) != NO_ERROR)
            return NO_MEMORY;
        RMResult result = ResourceAllocationUpdate(static_cast<HtvResourceAction>(action), handle);
        reply->writeInt32(result);
        return NO_ERROR;
    }
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
