// The object the timer manager service publishes as "zelto.TimerManager"
// ("zelto.ITimerManagerService"); its one operation hands out connections.
#ifndef TIMERMANAGER_ITIMERMANAGERSERVICE_H
#define TIMERMANAGER_ITIMERMANAGERSERVICE_H

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>

#include "timermanager/ITimerManager.h"
#include "timermanager/ITimerManagerClient.h"

// One row describes one operation, and the macros used below expand the same row into the code,
// the interface method and the proxy method, as onTransact does for its case. Changing the number
// or the argument list here therefore changes both ends together. H, the second row macro, is
// accepted but not applied by this list.
#define ITIMERMANAGERSERVICE_ROWS(X, H)                                                            \
    X(CONNECT, 1, sp<ITimerManager>, connect, (const sp<ITimerManagerClient>& client), (client),  \
      BC_AUTO, nullptr)

namespace android {

class ITimerManagerService : public IInterface {
public:
    DECLARE_META_INTERFACE(TimerManagerService)
    BC_CODES(ITIMERMANAGERSERVICE_ROWS)
    BC_INTERFACE_OPS(ITIMERMANAGERSERVICE_ROWS)
};

// The caller's end, which turns connect into a transaction on the binder it was built with.
class BpTimerManagerService : public BpInterface<ITimerManagerService> {
public:
    explicit BpTimerManagerService(const sp<IBinder>& impl);
    BC_PROXY_OPS(ITIMERMANAGERSERVICE_ROWS)
};

// Service side: implement connect.
class BnTimerManagerService : public BnInterface<ITimerManagerService> {
public:
    // Picks the operation by code, and reads its arguments from data.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android

#endif
