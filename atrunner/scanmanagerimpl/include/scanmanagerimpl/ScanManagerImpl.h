// Client wrapper of the scan manager service ("zelto.ScanManagerImpl").
// Each connect makes a new wrapper object with its own connection; the
// object is also the callback object the service sends events to and the
// death recipient of its connection. It never connects again by itself.
#ifndef SCANMANAGERIMPL_SCANMANAGERIMPL_H
#define SCANMANAGERIMPL_SCANMANAGERIMPL_H

#include <stdint.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <binderclient/ClientWrapper.h>
#include <utils/RefBase.h>
#include <utils/String8.h>

#include "scanmanagerimpl/IScanManagerImpl.h"
#include "scanmanagerimpl/IScanManagerImplClient.h"
#include "scanmanagerimpl/IScanManagerImplService.h"
#include "scanmanagerimpl/ScanManagerImplType.h"

namespace android {

// The application's listener for scan manager events.
class ScanManagerImplListener : virtual public RefBase {
public:
    virtual void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    // The connection died (all zeros).
    virtual void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual ~ScanManagerImplListener() {}
};

// A forwarding operation: the call goes to this object's connection, or
// the row's default comes back at once without one.
#define SMI_ROW_FORWARD_VIRTUAL(E, C, R, N, P, A, W, D) virtual BC_ROW_FORWARD(E, C, R, N, P, A, W, D)

class ScanManagerImpl
    : public binderclient::ClientWrapper<ScanManagerImpl, IScanManagerImplService, IScanManagerImpl,
                                         BnScanManagerImplClient, ScanManagerImplListener> {
public:
    static const binderclient::ServiceInfo kServiceInfo;

    // The published service, looked up (at most three asks) unless cached;
    // a strong copy of the cache, null when not found.
    static sp<IScanManagerImplService> getScanManagerImplService() { return lookupService(); }

    // The template event of the service, passed to the listener.
    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    // The connection's death, passed to the listener.
    virtual void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2);

    ISCANMANAGERIMPL_OPS(SMI_ROW_FORWARD_VIRTUAL, SMI_ROW_FORWARD_VIRTUAL)
    ISCANMANAGERIMPL_DEBUG_ROW(BC_ROW_FORWARD, BC_ROW_FORWARD)
};

}  // namespace android

#endif
