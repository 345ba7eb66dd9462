// The object the scan manager service publishes as "zelto.ScanManagerImpl"
// ("zelto.IScanManagerImplService"); its one operation hands out connections.
#ifndef SCANMANAGERIMPL_ISCANMANAGERIMPLSERVICE_H
#define SCANMANAGERIMPL_ISCANMANAGERIMPLSERVICE_H

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>

#include "scanmanagerimpl/IScanManagerImpl.h"
#include "scanmanagerimpl/IScanManagerImplClient.h"

// The client hands over its callback object and gets its own connection back in the same call, so
// events can flow the other way. A caller must be ready for a null result, the row's default.
#define ISCANMANAGERIMPLSERVICE_ROWS(X, H)                                                  \
    X(CONNECT, 1, sp<IScanManagerImpl>, connect, (const sp<IScanManagerImplClient>& sampleClient), \
      (sampleClient), BC_AUTO, nullptr)

namespace android {

class IScanManagerImplService : public IInterface {
public:
    // asInterface from this macro turns the published binder into a BpScanManagerImplService.
    DECLARE_META_INTERFACE(ScanManagerImplService)
    BC_CODES(ISCANMANAGERIMPLSERVICE_ROWS)
    BC_INTERFACE_OPS(ISCANMANAGERIMPLSERVICE_ROWS)
};

class BpScanManagerImplService : public BpInterface<IScanManagerImplService> {
public:
    explicit BpScanManagerImplService(const sp<IBinder>& impl);
    // The shared proxy form is enough here, as connect prints no trace line.
    BC_PROXY_OPS(ISCANMANAGERIMPLSERVICE_ROWS)
};

// Service side: implement connect.
class BnScanManagerImplService : public BnInterface<IScanManagerImplService> {
public:
    // Handles the connect request; the returned connection then receives the scan operations
    // directly.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android

#endif
