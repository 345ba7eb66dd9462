// The proxy of a binder object that lives in another process. There is one
// proxy per remote object per process.
#ifndef BINDER_BPBINDER_H
#define BINDER_BPBINDER_H

#include <binder/IBinder.h>
#include <utils/Mutex.h>
#include <utils/String16.h>

#include <vector>

namespace android {

class BpBinder : public IBinder {
public:
    explicit BpBinder(int32_t handle);

    inline int32_t handle() const { return mHandle; }

    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;

    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;

    BpBinder* remoteBinder() override;

    // Transport use: the remote object died; tell every recipient once.
    void sendObituary();
    void markDead();

protected:
    ~BpBinder() override;

private:
    struct Obituary {
        wp<DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };

    const int32_t mHandle;
    mutable Mutex mLock;
    bool mAlive;
    bool mObitsSent;
    bool mDeathRequested;
    std::vector<Obituary> mObituaries;
    mutable bool mDescriptorCached;
    mutable String16 mDescriptorCache;
};

}  // namespace android

#endif
