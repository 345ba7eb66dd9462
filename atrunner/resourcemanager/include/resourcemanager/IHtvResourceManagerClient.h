// Callback interface through which the resource manager reports grants and
// withdrawals to a client, and the records it carries.
#ifndef RESOURCEMANAGER_IHTVRESOURCEMANAGERCLIENT_H
#define RESOURCEMANAGER_IHTVRESOURCEMANAGERCLIENT_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>

namespace android {

typedef uint32_t ResourceClientHandle;
typedef int64_t ResourceContextHandle;
typedef uint8_t HtvResourceType;
typedef uint8_t HtvResourceId;
typedef uint8_t HtvResourceIndex;

// One granted device; travels as these four bytes in this order.
struct HtvDeviceHandle {
    HtvResourceType type;
    HtvResourceId id;
    HtvResourceIndex index;
    HtvResourceType internal_type;
};

enum E_ResourceTypes {
    eResourceVideoPlane = 0,
    eResourceDecoder = 1,
    eResourceEncoder = 2,
    eResourceAudioDecoder = 3,
    eNumResourceTypes = 4,
};

// Values from the wire: fixed 32-bit, so any word a peer sends is a value of
// the type and is only compared, never assumed to be one of these.
enum RMResult : int32_t {
    eRMSuccess = 0,
    eRMAllocationFailed = 1,
    eRMActionInProgress = 2,
    eRMUnknownClient = 3,
    eRMUnexpectedError = 4,
    eRMUnsupportedOperation = 5,
    eRMInvalidArgument = 6,
    eRMClientAlreadyRegistered = 7,
    eRMOutOfMemory = 8,
};

enum HtvResourceAction : int32_t {
    eHtvResourceAllocated = 0,
    eHtvResourceAllocationFailed = 1,
    eHtvResourceStolen = 2,
    eHtvNumResourceActions = 3,
};

class IHtvResourceManagerClient : public IInterface {
public:
    DECLARE_META_INTERFACE(HtvResourceManagerClient);

    virtual RMResult ResourceAllocationUpdate(HtvResourceAction action, HtvDeviceHandle handle) = 0;
};

class BnHtvResourceManagerClient : public BnInterface<IHtvResourceManagerClient> {
public:
    enum {
        RESOURCE_UPDATE_CALLBACK = IBinder::FIRST_CALL_TRANSACTION,
    };

    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);
};

}  // namespace android

#endif
