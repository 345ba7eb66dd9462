// The object the player service publishes as "zelto.PlayerImpl"
// ("zelto.IPlayerImplService"); its one operation hands out connections.
#ifndef PLAYERIMPL_IPLAYERIMPLSERVICE_H
#define PLAYERIMPL_IPLAYERIMPLSERVICE_H

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>

#include "playerimpl/IPlayerImpl.h"
#include "playerimpl/IPlayerImplClient.h"

// Describes the service's whole contract in one row: a client hands in its callback object and
// gets back an IPlayerImpl for its connection. The interface and the proxy below both expand this
// row, so the code, name and signature of connect are changed here and nowhere else. Parentheses
// around the parameter and argument lists keep each one a single macro argument, even if commas
// are added.
#define IPLAYERIMPLSERVICE_ROWS(X, H)                                                          \
    X(CONNECT, 1, sp<IPlayerImpl>, connect, (const sp<IPlayerImplClient>& client), (client),   \
      BC_AUTO, nullptr)

namespace android {

class IPlayerImplService : public IInterface {
public:
    DECLARE_META_INTERFACE(PlayerImplService)
    BC_CODES(IPLAYERIMPLSERVICE_ROWS)
    BC_INTERFACE_OPS(IPLAYERIMPLSERVICE_ROWS)
};

class BpPlayerImplService : public BpInterface<IPlayerImplService> {
public:
    explicit BpPlayerImplService(const sp<IBinder>& impl);
    BC_PROXY_OPS(IPLAYERIMPLSERVICE_ROWS)
};

// Service side: implement connect.
class BnPlayerImplService : public BnInterface<IPlayerImplService> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android

#endif
