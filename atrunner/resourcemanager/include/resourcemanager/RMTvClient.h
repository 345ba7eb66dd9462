// The program's client of the resource manager: registers, keeps the list of
// requested resources and which of them were granted, and receives the
// service's grant and withdrawal callbacks on binder threads.
#ifndef RESOURCEMANAGER_RMTVCLIENT_H
#define RESOURCEMANAGER_RMTVCLIENT_H

#include <stdint.h>

#include <atomic>
#include <vector>

#include <binder/IBinder.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>

#include "resourcemanager/IHtvResourceManagerClient.h"

namespace android {

// One requested resource.
struct KvTvResource {
    uint8_t type;  // E_ResourceTypes
    uint8_t id;    // 0 main source, 1 sub source
    uint8_t bGot;  // 1 once granted
    HtvDeviceHandle handle;
};

typedef std::vector<KvTvResource*> ResHoldVector;

class RMTvClient : public BnHtvResourceManagerClient {
public:
    RMTvClient();
    virtual ~RMTvClient();

    static RMTvClient* instance();

    bool IsRMCRegistered();
    int RegisterClient(ResourceClientHandle& client_handle);
    int RemoveClient(ResourceClientHandle client_handle);
    RMResult ReserveResource(HtvResourceType type, ResourceClientHandle client_handle,
                             HtvResourceId id);
    RMResult ReleaseResource(HtvResourceType type, ResourceClientHandle client_handle,
                             HtvResourceId id);
    bool FindReservedResource(HtvResourceType type, HtvResourceId id);
    // The caller holds holdVector_lock.
    bool CheckResourceLocked();
    // Waits at most 1 s for the grant; 1 success, 0 failure.
    int WaitForResourceReady();
    virtual RMResult ResourceAllocationUpdate(HtvResourceAction action, HtvDeviceHandle handle);
    int HandleServiceDied();

    int reserveInputSourceResources(int32_t eInputSrc);
    int reserveSubInputSourceResources(int32_t eInputSrc);

    // Records `src` as the main (or sub) source, in one step with the check
    // that the client is still registered; false when it is not. A
    // withdrawal on a binder thread can then never leave a source recorded
    // for an unregistered client.
    bool RecordSourceIfRegistered(bool isMain, int32_t src);

    // Written on binder threads when resources are withdrawn, read on the
    // main thread; changed under mStateLock.
    std::atomic<int32_t> u32MainSrc;
    std::atomic<int32_t> u32SubSrc;

private:
    void FreeListLocked();
    // Unregisters and forgets both sources, under mStateLock.
    void UnregisterLocked();
    void ClearHeld();
    int reserveSourceResources(int32_t eInputSrc, HtvResourceId plane_id);

    Mutex resource_ready_lock_;
    Condition resource_ready_cond_;
    Mutex holdVector_lock;
    int32_t video_plane_id_;
    std::atomic<bool> m_bIsRMCRegistered;
    HtvDeviceHandle video_plane_;
    HtvDeviceHandle video_decoder_device_;
    std::atomic<ResourceClientHandle> m_client_handle;
    std::atomic<int32_t> bAllocatedSuccess;
    ResHoldVector holdVector_;
    // Guards registration, its count and the two sources together.
    Mutex mStateLock;
    uint32_t mRegistrations = 0;

    static RMTvClient* _client;
};

// Reports the death of the resource manager to the client it serves.
class RMCleintDeathNotifier : public IBinder::DeathRecipient {
public:
    explicit RMCleintDeathNotifier(RMTvClient* callee) : m_pCallee(callee) {}
    virtual ~RMCleintDeathNotifier();
    virtual void binderDied(const wp<IBinder>& who);

private:
    RMTvClient* m_pCallee;
};

}  // namespace android

#endif
