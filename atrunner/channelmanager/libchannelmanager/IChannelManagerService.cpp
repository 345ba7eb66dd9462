/*
 * Gives the service interface its descriptor and dispatches incoming transactions: connect comes
 * from the row list, and codes without a row go to BBinder.
 */
#include "channelmanager/IChannelManagerService.h"

namespace android {

IMPLEMENT_META_INTERFACE(ChannelManagerService, "zelto.IChannelManagerService")

BpChannelManagerService::BpChannelManagerService(const sp<IBinder>& impl)
    : BpInterface<IChannelManagerService>(impl) {}

status_t BnChannelManagerService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                             uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ICHANNELMANAGERSERVICE_ROWS)
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
