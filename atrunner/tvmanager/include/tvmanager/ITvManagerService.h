// The object the TV manager service publishes as "zelto.TvManager"
// ("zelto.ITvManagerService"); its one operation hands out connections.
#ifndef TVMANAGER_ITVMANAGERSERVICE_H
#define TVMANAGER_ITVMANAGERSERVICE_H

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>

#include "tvmanager/ITvManager.h"
#include "tvmanager/ITvManagerClient.h"

// The client's callback object travels as a binder, so the service can call back into the process
// that connects. The default result is null, and TvManager::connect treats a null connection as a
// failure.
#define ITVMANAGERSERVICE_ROWS(X, H)                                                              \
    X(CONNECT, 1, sp<ITvManager>, connect, (const sp<ITvManagerClient>& client), (client),       \
      BC_AUTO, nullptr)

namespace android {

class ITvManagerService : public IInterface {
public:
    DECLARE_META_INTERFACE(TvManagerService)
    BC_CODES(ITVMANAGERSERVICE_ROWS)
    BC_INTERFACE_OPS(ITVMANAGERSERVICE_ROWS)
};

// TvManager::connect calls through this interface after looking the service up.
class BpTvManagerService : public BpInterface<ITvManagerService> {
public:
    explicit BpTvManagerService(const sp<IBinder>& impl);
    // Proxy and stub expand the same row, which keeps argument order and code in step.
    BC_PROXY_OPS(ITVMANAGERSERVICE_ROWS)
};

// Service side: implement connect.
class BnTvManagerService : public BnInterface<ITvManagerService> {
public:
    // Codes without a row go to BBinder.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android

#endif
