// The channel manager's callback interface ("zelto.IChannelManagerClient"):
// the template event the service sends to a client. The client's
// ChannelManager object is its stub.
#ifndef CHANNELMANAGER_ICHANNELMANAGERCLIENT_H
#define CHANNELMANAGER_ICHANNELMANAGERCLIENT_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>

// Both ends trace the event on standard output, so the proxy and the stub
// are written by hand.
#define ICHANNELMANAGERCLIENT_ROWS(X, H)                                                          \
    H(EVENT_NOTIFY_TEMPLATE, 1, void, PostEvent_Template, (int32_t nEvt, int32_t ext1, int32_t ext2), \
      (nEvt, ext1, ext2), BC_AUTO, )

namespace android {

class IChannelManagerClient : public IInterface {
public:
    DECLARE_META_INTERFACE(ChannelManagerClient)
    BC_CODES(ICHANNELMANAGERCLIENT_ROWS)
    BC_INTERFACE_OPS(ICHANNELMANAGERCLIENT_ROWS)
};

// Used by the service side to send the event.
class BpChannelManagerClient : public BpInterface<IChannelManagerClient> {
public:
    explicit BpChannelManagerClient(const sp<IBinder>& impl);
    BC_PROXY_OPS(ICHANNELMANAGERCLIENT_ROWS)
};

class BnChannelManagerClient : public BnInterface<IChannelManagerClient> {
public:
    // Codes without an event are logged as unknown before the base handling.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android

#endif
