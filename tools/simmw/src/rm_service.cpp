// The resource manager "media.resourcemanager". Its grant mode comes from the
// scenario key "rm.grant":
//   inside      grant every request inside the reserve call (default)
//   after       answer 0 and grant after rm.delay_ms
//   refuse      answer 1 (allocation failed), no grant
//   progress    answer 2 (in progress) and grant after rm.delay_ms
//   steal       grant inside the call, then withdraw it (action 2) after rm.delay_ms
//   truncated   answer 0 and send a callback that ends after the action
//   plane_only  grant video planes inside the call, nothing else
//   plane_after answer 0 and grant video planes after rm.delay_ms, nothing else
//   none        answer 0, never grant
// rm.remove_delay_ms delays the answer to RemoveClient.
// A grant's device handle is {type, rm.grant_id (default id), rm.index
// (default id), rm.internal (default type)}. Callbacks it sends are recorded as "> cb <action> <type> <id> status=<s>".
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "resourcemanager/IResManager.h"
#include "service.h"

namespace simmw {

using namespace android;

namespace {

class SimResManager : public BnResManager {
public:
    explicit SimResManager(ServiceContext& context) : ctx_(context) {}

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        ctx_.recorder->Transaction(code, data, IResManager::descriptor);
        return BnResManager::onTransact(code, data, reply, flags);
    }

    RMResult RegisterClient(ResourceContextHandle /*context*/,
                            const sp<IHtvResourceManagerClient>& client,
                            ResourceClientHandle* handle_out) override {
        std::lock_guard<std::mutex> lock(mu_);
        ResourceClientHandle handle = next_handle_++;
        clients_[handle] = client;
        *handle_out = handle;
        return eRMSuccess;
    }

    RMResult ReserveResource(HtvResourceType type, ResourceClientHandle client_handle,
                             HtvResourceId id) override {
        std::string mode = ctx_.scenario->Get("rm.grant", "inside");
        int delay_ms = ctx_.scenario->GetInt("rm.delay_ms", 200);
        sp<IHtvResourceManagerClient> client = Client(client_handle);
        HtvDeviceHandle dev = {type,
                               static_cast<HtvResourceId>(ctx_.scenario->GetInt("rm.grant_id", id)),
                               static_cast<HtvResourceIndex>(ctx_.scenario->GetInt("rm.index", id)),
                               static_cast<HtvResourceType>(ctx_.scenario->GetInt("rm.internal", type))};
        if (client == nullptr) return eRMUnknownClient;
        if (mode == "refuse") return eRMAllocationFailed;
        if (mode == "none") return eRMSuccess;
        if (mode == "truncated") {
            SendTruncated(client);
            return eRMSuccess;
        }
        if (mode == "after" || mode == "progress") {
            Later(client, eHtvResourceAllocated, dev, delay_ms);
            return mode == "after" ? eRMSuccess : eRMActionInProgress;
        }
        if ((mode == "plane_only" || mode == "plane_after") && type != eResourceVideoPlane)
            return eRMSuccess;
        if (mode == "plane_after") {
            Later(client, eHtvResourceAllocated, dev, delay_ms);
            return eRMSuccess;
        }
        Send(client, eHtvResourceAllocated, dev);
        if (mode == "steal") Later(client, eHtvResourceStolen, dev, delay_ms);
        return eRMSuccess;
    }

    RMResult TryReserveResource(HtvResourceType type, ResourceClientHandle client_handle,
                                HtvResourceId id) override {
        return ReserveResource(type, client_handle, id);
    }

    RMResult ReleaseResource(ResourceClientHandle, HtvDeviceHandle) override { return eRMSuccess; }

    RMResult RemoveClient(ResourceClientHandle client_handle) override {
        const int delay_ms = ctx_.scenario->GetInt("rm.remove_delay_ms", 0);
        if (delay_ms > 0) usleep(static_cast<useconds_t>(delay_ms) * 1000);
        std::lock_guard<std::mutex> lock(mu_);
        return clients_.erase(client_handle) ? eRMSuccess : eRMUnknownClient;
    }

    size_t NumAvailableResourcesOfType(HtvResourceType) override { return 2; }

    int SetInputSource(int) override { return 0; }

private:
    sp<IHtvResourceManagerClient> Client(ResourceClientHandle handle) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = clients_.find(handle);
        return it == clients_.end() ? nullptr : it->second;
    }

    void Send(const sp<IHtvResourceManagerClient>& client, HtvResourceAction action,
              HtvDeviceHandle dev) {
        Parcel data, reply;
        data.writeInterfaceToken(IHtvResourceManagerClient::descriptor);
        int32_t word = action;
        data.write(&word, sizeof(word));
        data.write(&dev, sizeof(dev));
        status_t st = IInterface::asBinder(client)->transact(
            BnHtvResourceManagerClient::RESOURCE_UPDATE_CALLBACK, data, &reply, 0);
        ctx_.recorder->Line("> cb " + std::to_string(action) + " " + std::to_string(dev.type) +
                            " " + std::to_string(dev.id) + " status=" + std::to_string(st));
    }

    void SendTruncated(const sp<IHtvResourceManagerClient>& client) {
        Parcel data, reply;
        data.writeInterfaceToken(IHtvResourceManagerClient::descriptor);
        int32_t word = eHtvResourceAllocated;
        data.write(&word, sizeof(word));
        status_t st = IInterface::asBinder(client)->transact(
            BnHtvResourceManagerClient::RESOURCE_UPDATE_CALLBACK, data, &reply, 0);
        ctx_.recorder->Line("> cb truncated status=" + std::to_string(st));
    }

    void Later(sp<IHtvResourceManagerClient> client, HtvResourceAction action,
               HtvDeviceHandle dev, int delay_ms) {
        sp<SimResManager> self = this;
        std::thread([self, client, action, dev, delay_ms] {
            usleep(static_cast<useconds_t>(delay_ms) * 1000);
            self->Send(client, action, dev);
        }).detach();
    }

    ServiceContext& ctx_;
    std::mutex mu_;
    std::map<ResourceClientHandle, sp<IHtvResourceManagerClient>> clients_;
    ResourceClientHandle next_handle_ = 0x100;
};

}  // namespace

sp<IBinder> MakeResourceManager(ServiceContext& context) { return new SimResManager(context); }

}  // namespace simmw
