// The object the channel manager service publishes as "zelto.channelManager"
// ("zelto.IChannelManagerService"); its one operation hands out connections.
#ifndef CHANNELMANAGER_ICHANNELMANAGERSERVICE_H
#define CHANNELMANAGER_ICHANNELMANAGERSERVICE_H

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>

#include "channelmanager/IChannelManager.h"
#include "channelmanager/IChannelManagerClient.h"

// The client hands over its own callback stub and gets its connection back in the same call, so
// the service can send events to that client from then on. A null result stands for no connection,
// and callers have to test for it before use.
#define ICHANNELMANAGERSERVICE_ROWS(X, H)                                                         \
    X(CONNECT, 1, sp<IChannelManager>, connect,                                                   \
      (const sp<IChannelManagerClient>& channelManagerClient), (channelManagerClient), BC_AUTO,   \
      nullptr)

namespace android {

class IChannelManagerService : public IInterface {
public:
    DECLARE_META_INTERFACE(ChannelManagerService)
    BC_CODES(ICHANNELMANAGERSERVICE_ROWS)
    BC_INTERFACE_OPS(ICHANNELMANAGERSERVICE_ROWS)
};

class BpChannelManagerService : public BpInterface<IChannelManagerService> {
public:
    explicit BpChannelManagerService(const sp<IBinder>& impl);
    BC_PROXY_OPS(ICHANNELMANAGERSERVICE_ROWS)
};

// Service side: implement connect.
class BnChannelManagerService : public BnInterface<IChannelManagerService> {
public:
    // Dispatches code 1 to connect and leaves other codes to BBinder.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android

#endif
