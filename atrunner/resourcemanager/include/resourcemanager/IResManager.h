// The middleware resource manager's binder interface ("media.resourcemanager")
// and the process-wide cached lookup of it.
#ifndef RESOURCEMANAGER_IRESMANAGER_H
#define RESOURCEMANAGER_IRESMANAGER_H

#include <stddef.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include "resourcemanager/IHtvResourceManagerClient.h"

namespace android {

class IResManager : public IInterface {
public:
    DECLARE_META_INTERFACE(ResManager);

    // The published name, also the interface token.
    static const String16 kServiceName;

    virtual RMResult RegisterClient(ResourceContextHandle context,
                                    const sp<IHtvResourceManagerClient>& client,
                                    ResourceClientHandle* handle_out) = 0;
    virtual RMResult ReserveResource(HtvResourceType type, ResourceClientHandle client_handle,
                                     HtvResourceId id) = 0;
    virtual RMResult TryReserveResource(HtvResourceType type, ResourceClientHandle client_handle,
                                        HtvResourceId id) = 0;
    virtual RMResult ReleaseResource(ResourceClientHandle client_handle,
                                     HtvDeviceHandle dev_handle) = 0;
    virtual RMResult RemoveClient(ResourceClientHandle client_handle) = 0;
    virtual size_t NumAvailableResourcesOfType(HtvResourceType type) = 0;
    virtual int SetInputSource(int src) = 0;
};

class BnResManager : public BnInterface<IResManager> {
public:
    enum {
        REGISTER_CLIENT = IBinder::FIRST_CALL_TRANSACTION,
        RESERVE_RESOURCE,
        RELEASE_RESOURCE,
        REMOVE_CONTEXT,
        REMOVE_CLIENT,
        NUM_AVAIL_TYPE,
        RELEASE_DEVICE,
        TRY_RESERVE_RESOURCE,
        SET_INPUTSOURCE,
    };

    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);
};

// The resource manager service, looked up once and cached until it dies;
// null when it cannot be found.
sp<IResManager> getResourceManager();

}  // namespace android

#endif
