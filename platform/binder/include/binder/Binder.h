// A binder object implemented in this process, and the base of a proxy
// interface that holds a remote binder.
#ifndef BINDER_BINDER_H
#define BINDER_BINDER_H

#include <atomic>

#include <binder/IBinder.h>

namespace android {

class BBinder : public IBinder {
public:
    BBinder();

    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;

    // Answers PING_TRANSACTION and INTERFACE_TRANSACTION itself; every
    // other code goes to onTransact.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) final;

    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;

    BBinder* localBinder() override;

    // Transport use: the object's id in this process, given when it is
    // first sent out (0 until then).
    uint32_t objectId() const { return mObjectId.load(std::memory_order_acquire); }
    void setObjectId(uint32_t id) { mObjectId.store(id, std::memory_order_release); }

protected:
    ~BBinder() override;

    // Base handling: the standard codes, UNKNOWN_TRANSACTION for the rest.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);

private:
    BBinder(const BBinder&) = delete;
    BBinder& operator=(const BBinder&) = delete;
    std::atomic<uint32_t> mObjectId;
};

class BpRefBase : public virtual RefBase {
protected:
    explicit BpRefBase(const sp<IBinder>& o);
    ~BpRefBase() override;

    inline IBinder* remote() { return mRemote; }
    inline IBinder* remote() const { return mRemote; }

private:
    BpRefBase(const BpRefBase&) = delete;
    BpRefBase& operator=(const BpRefBase&) = delete;

    sp<IBinder> mRemoteRef;
    IBinder* const mRemote;
};

}  // namespace android

#endif
