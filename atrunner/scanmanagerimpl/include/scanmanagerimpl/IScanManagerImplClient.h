// The scan manager's callback interface ("zelto.IScanManagerImplClient"):
// the one template event the service sends to a client. The client's
// ScanManagerImpl object is its stub.
#ifndef SCANMANAGERIMPL_ISCANMANAGERIMPLCLIENT_H
#define SCANMANAGERIMPL_ISCANMANAGERIMPLCLIENT_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>

#define ISCANMANAGERIMPLCLIENT_ROWS(X, H)                                                 \
    X(EVENT_NOTIFY_TEMPLATE, 1, void, PostEvent_Template,                                 \
      (int32_t nEvt, int32_t ext1, int32_t ext2), (nEvt, ext1, ext2), BC_AUTO, )

namespace android {

class IScanManagerImplClient : public IInterface {
public:
    DECLARE_META_INTERFACE(ScanManagerImplClient)
    BC_CODES(ISCANMANAGERIMPLCLIENT_ROWS)
    BC_INTERFACE_OPS(ISCANMANAGERIMPLCLIENT_ROWS)
};

// Used by the service side to send the event.
class BpScanManagerImplClient : public BpInterface<IScanManagerImplClient> {
public:
    explicit BpScanManagerImplClient(const sp<IBinder>& impl);
    BC_PROXY_OPS(ISCANMANAGERIMPLCLIENT_ROWS)
};

class BnScanManagerImplClient : public BnInterface<IScanManagerImplClient> {
public:
    // Other codes are logged as unknown before the base handling.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android

#endif
