/*
 * Keeps the client's side of resource reservations: which requests are listed, which of them were
 * granted, and whether the client is registered. A caller registers, reserves and then waits,
 * while the service answers through ResourceAllocationUpdate, which marks the listed request and
 * wakes the waiter. holdVector_lock guards the list, resource_ready_lock_ pairs the success flag
 * with its condition, and mStateLock joins changes of registration and sources into one step. A
 * withdrawal or the death of the service empties the list and ends the registration, so the client
 * must register again before its next reservation.
 */
#include "resourcemanager/RMTvClient.h"

#include <android/log.h>

#include "resourcemanager/IResManager.h"

namespace android {

#define RM_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, nullptr, __VA_ARGS__)
#define RM_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

namespace {

// Process-wide state, never destroyed (no static destructor at exit).
Mutex& ResourceLock() {
    static Mutex* lock = new Mutex();
    return *lock;
}

// The death notifier pointer is set on the main thread and emptied on a
// binder thread, so it has a small lock of its own.
Mutex& NotifierLock() {
    static Mutex* lock = new Mutex();
    return *lock;
}

sp<RMCleintDeathNotifier>& DeathNotifier() {
    static sp<RMCleintDeathNotifier>* n = new sp<RMCleintDeathNotifier>();
    return *n;
}

// In nanoseconds, so one second: the longest that WaitForResourceReady blocks a switch.
const nsecs_t kGrantWaitNs = 1000000000LL;

}  // namespace

RMTvClient* RMTvClient::_client = nullptr;

// A source of -1 means that none is recorded, and the engine releases nothing for it.
RMTvClient::RMTvClient()
    : u32MainSrc(-1),
      u32SubSrc(-1),
      video_plane_id_(-1),
      m_bIsRMCRegistered(false),
      video_plane_{255, 0, 0, 0},
      video_decoder_device_{255, 0, 0, 0},
      m_client_handle(0),
      bAllocatedSuccess(0) {}

// Forgets the plane, the decoder and every listed request.
void RMTvClient::ClearHeld() {
    bAllocatedSuccess = 0;
    video_plane_id_ = -1;
    video_plane_.type = 255;
    video_decoder_device_.type = 255;
    {
        Mutex::Autolock _l(holdVector_lock);
        FreeListLocked();
    }
}

RMTvClient::~RMTvClient() {
    ClearHeld();
    if (m_bIsRMCRegistered) {
        sp<IResManager> rm = getResourceManager();
        if (rm != nullptr) rm->RemoveClient(m_client_handle);
        m_bIsRMCRegistered = false;
    }
}

RMTvClient* RMTvClient::instance() {
    if (_client == nullptr) {
        _client = new RMTvClient();
        _client->incStrong(&_client);  // lives for the process
    }
    return _client;
}

// The list owns its entries through raw pointers, so they are deleted before it is cleared. The
// caller holds holdVector_lock, and a pointer taken from the list earlier must not be used
// afterwards.
void RMTvClient::FreeListLocked() {
    for (KvTvResource* r : holdVector_) delete r;
    holdVector_.clear();
}

bool RMTvClient::IsRMCRegistered() { return m_bIsRMCRegistered; }

// Returns 1 once registered, or 0 without a service, in which case client_handle keeps its old
// value. The new handle is stored here and also given to the caller, who passes it to later
// reservations.
int RMTvClient::RegisterClient(ResourceClientHandle& client_handle) {
    sp<IResManager> rm = getResourceManager();
    if (rm == nullptr) {
        // Without a resource manager nothing can be reserved: stay
        // unregistered, so the reservation counts as failed.
        RM_LOGE("resource manager not found, not registered");
        return 0;
    }
    ResourceClientHandle handle = 0;
    rm->RegisterClient(0, this, &handle);  // its result is not consulted
    {
        Mutex::Autolock _l(mStateLock);
        m_client_handle = handle;
        m_bIsRMCRegistered = true;
        // Lets a withdrawal callback see whether its registration is still the current one: if it
        // noted 4 and this line has since made it 5, the callback leaves the new registration
        // alone.
        ++mRegistrations;
    }
    client_handle = handle;
    Mutex::Autolock _l(NotifierLock());
    sp<RMCleintDeathNotifier>& notifier = DeathNotifier();
    if (notifier == nullptr) {
        notifier = new RMCleintDeathNotifier(this);
        // Not watched (the service died meanwhile): the next registration
        // tries again.
        if (IInterface::asBinder(rm)->linkToDeath(notifier, nullptr, 0) != NO_ERROR) notifier.clear();
    }
    return 1;
}

// Uses the stored m_client_handle, not the argument. Returns 0 if not registered, otherwise the
// service's result, or eRMUnexpectedError without a service. The registration and the sources are
// reset whatever that result is.
int RMTvClient::RemoveClient(ResourceClientHandle /*client_handle*/) {
    if (!m_bIsRMCRegistered) return 0;
    Mutex::Autolock _l(ResourceLock());
    int result = 0;
    // Tested again under ResourceLock: of two callers that both passed the first test, the later
    // one finds the client unregistered and does not remove it twice.
    if (m_bIsRMCRegistered) {
        {
            Mutex::Autolock l2(holdVector_lock);
            FreeListLocked();
        }
        sp<IResManager> rm = getResourceManager();
        result = rm != nullptr ? rm->RemoveClient(m_client_handle) : eRMUnexpectedError;
        Mutex::Autolock l3(mStateLock);
        UnregisterLocked();
    }
    return result;
}

// The caller holds mStateLock. The sources go back to -1 with the flag, so that the next
// setInputSource for the same source sees a difference and reserves again.
void RMTvClient::UnregisterLocked() {
    m_bIsRMCRegistered = false;
    u32MainSrc = -1;
    u32SubSrc = -1;
}

// The test and the write are one step under mStateLock. If a withdrawal came between the grant and
// this call, the source stays -1 and false is returned; recording it would turn the next identical
// switch into a no-op with nothing held.
bool RMTvClient::RecordSourceIfRegistered(bool isMain, int32_t src) {
    Mutex::Autolock _l(mStateLock);
    if (!m_bIsRMCRegistered) return false;
    (isMain ? u32MainSrc : u32SubSrc) = src;
    return true;
}

// A request already listed is not sent again, even if it was never granted. The caller gets
// eRMSuccess for it and learns from WaitForResourceReady whether the grant has come.
RMResult RMTvClient::ReserveResource(HtvResourceType type, ResourceClientHandle client_handle,
                                     HtvResourceId id) {
    if (FindReservedResource(type, id)) {
        RM_LOGD("Resource Already Got\n");
        return eRMSuccess;
    }
    {
        // Listed before the request is sent, because the grant can arrive while the call is still
        // running and is matched against listed entries only. The lock is dropped before the call,
        // since the callback takes it too.
        Mutex::Autolock _l(holdVector_lock);
        KvTvResource* r = new KvTvResource();
        r->type = type;
        r->id = id;
        r->bGot = 0;
        r->handle = HtvDeviceHandle{0, 0, 0, 0};
        holdVector_.push_back(r);
    }
    RM_LOGD("Resource Request!!!!\n");
    sp<IResManager> rm = getResourceManager();
    if (rm == nullptr) return eRMUnexpectedError;
    return rm->ReserveResource(type, client_handle, id);
}

// Takes the entry off the list under the lock and then calls the service without it; once off the
// list, the entry belongs to this call, which deletes it. The result is eRMSuccess also when
// nothing was listed or no service is found.
RMResult RMTvClient::ReleaseResource(HtvResourceType type, ResourceClientHandle client_handle,
                                     HtvResourceId id) {
    KvTvResource* found = nullptr;
    {
        Mutex::Autolock _l(holdVector_lock);
        for (auto it = holdVector_.begin(); it != holdVector_.end(); ++it) {
            if ((*it)->type == type && (*it)->id == id) {
                found = *it;
                found->bGot = 0;
                holdVector_.erase(it);
                break;
            }
        }
    }
    if (found == nullptr) return eRMSuccess;
    sp<IResManager> rm = getResourceManager();
    if (rm != nullptr) rm->ReleaseResource(client_handle, found->handle);
    delete found;
    return eRMSuccess;
}

bool RMTvClient::FindReservedResource(HtvResourceType type, HtvResourceId id) {
    Mutex::Autolock _l(holdVector_lock);
    for (KvTvResource* r : holdVector_) {
        if (r->type == type && r->id == id) {
            RM_LOGD("Resource Already in Need");
            return true;
        }
    }
    RM_LOGD("No Resource with specified");
    return false;
}

// The caller holds holdVector_lock. One pending entry is enough to fail: with the plane granted
// and the decoder still open, the flag becomes 0. An empty list counts as complete.
bool RMTvClient::CheckResourceLocked() {
    for (KvTvResource* r : holdVector_) {
        if (r->bGot != 1) {
            bAllocatedSuccess = 0;
            return false;
        }
    }
    bAllocatedSuccess = 1;
    return true;
}

int RMTvClient::WaitForResourceReady() {
    Mutex::Autolock _l(resource_ready_lock_);
    // One wait: any callback ends it, a partial grant too.
    if (bAllocatedSuccess != 1) resource_ready_cond_.waitRelative(resource_ready_lock_, kGrantWaitNs);
    return bAllocatedSuccess;
}

RMResult RMTvClient::ResourceAllocationUpdate(HtvResourceAction action, HtvDeviceHandle handle) {
    RM_LOGD("I got resource !~!~~~~ !!!\n");
    // Held from before the flag changes until after the signal, so that a waiter cannot read the
    // old flag and then miss the wake-up. holdVector_lock is taken inside it, an order to keep.
    resource_ready_lock_.lock();
    if (action == eHtvResourceAllocated) {
        RM_LOGD("%s:%d Got  resource type %d, id =%d\n", "ResourceAllocationUpdate", 149,
                handle.type, handle.id);
        {
            Mutex::Autolock _l(holdVector_lock);
            for (KvTvResource* r : holdVector_) {
                // Type and id must both match. A grant of type 0, id 5 while type 0, id 0 is
                // listed marks nothing, and the check below leaves the flag at 0.
                if (r->type == handle.type && r->id == handle.id) {
                    RM_LOGD("%s:%d Found Needed  resource type %d, id =%d\n",
                            "ResourceAllocationUpdate", 156, handle.type, handle.id);
                    r->bGot = 1;
                    // Kept whole because ReleaseResource hands it back to the service to name what
                    // is released.
                    r->handle = handle;
                    break;
                }
            }
            CheckResourceLocked();
        }
        resource_ready_cond_.signal();
        resource_ready_lock_.unlock();
        return eRMSuccess;
    }
    if (action == eHtvResourceAllocationFailed || action == eHtvResourceStolen) {
        RM_LOGD("%s:%d resource stolen", "ResourceAllocationUpdate", 187);
        // The registration this withdrawal is about.
        ResourceClientHandle withdrawn;
        uint32_t registration;
        {
            Mutex::Autolock _l(mStateLock);
            withdrawn = m_client_handle;
            registration = mRegistrations;
        }
        bAllocatedSuccess = 0;
        {
            Mutex::Autolock _l(holdVector_lock);
            FreeListLocked();
        }
        resource_ready_cond_.signal();
        resource_ready_lock_.unlock();
        // Unregistered before the service is told, in one step with the
        // sources: the main thread either recorded its source before (it is
        // cleared here) or finds the client unregistered and registers anew.
        // A registration made since this callback began is left alone.
        {
            Mutex::Autolock _l(mStateLock);
            if (mRegistrations == registration) UnregisterLocked();
        }
        // No lock held across the call into the service.
        sp<IResManager> rm = getResourceManager();
        if (rm != nullptr) rm->RemoveClient(withdrawn);
        return eRMSuccess;
    }
    // Other actions change neither the list nor the flag, yet they still end a wait.
    resource_ready_cond_.signal();
    resource_ready_lock_.unlock();
    return eRMSuccess;
}

// Sends no RemoveClient, since the service that knew the handle is gone.
int RMTvClient::HandleServiceDied() {
    ClearHeld();
    Mutex::Autolock _l(mStateLock);
    if (m_bIsRMCRegistered) {
        m_client_handle = 0;
        m_bIsRMCRegistered = false;
    }
    return 0;
}

int RMTvClient::reserveInputSourceResources(int32_t eInputSrc) {
    return reserveSourceResources(eInputSrc, 0);
}

int RMTvClient::reserveSubInputSourceResources(int32_t eInputSrc) {
    return reserveSourceResources(eInputSrc, 1);
}

// The plane of the given id, and for source 28 a decoder as well.
int RMTvClient::reserveSourceResources(int32_t eInputSrc, HtvResourceId plane_id) {
    bAllocatedSuccess = 0;
    sp<IResManager> rm = getResourceManager();
    if (rm == nullptr) return 0;
    rm->ReserveResource(eResourceVideoPlane, m_client_handle, plane_id);
    if (eInputSrc == 28) rm->ReserveResource(eResourceDecoder, m_client_handle, 255);
    return 0;
}

RMCleintDeathNotifier::~RMCleintDeathNotifier() {
    RM_LOGE("RMCleintDeathNotifier::~RMCleintDeathNotifier");
}

// Emptying the slot lets the next RegisterClient watch the new service, because it links a
// notifier only when the slot is empty.
void RMCleintDeathNotifier::binderDied(const wp<IBinder>& /*who*/) {
    RM_LOGE("Bp<RMCleintDeathNotifier>> binder died");
    if (m_pCallee != nullptr) m_pCallee->HandleServiceDied();
    sp<RMCleintDeathNotifier> self;  // let go after the lock is released
    {
        Mutex::Autolock _l(NotifierLock());
        self = DeathNotifier();
        DeathNotifier().clear();
    }
    RM_LOGE("Bp<RMCleintDeathNotifier>> binder died handled");
}

}  // namespace android
