/*
 * Binds the interface through which a client hands over its callback object and gets a connection
 * back; onTransact serves the codes in the row table and leaves others to BBinder.
 */
#include "scanmanagerimpl/IScanManagerImplService.h"

namespace android {

IMPLEMENT_META_INTERFACE(ScanManagerImplService, "zelto.IScanManagerImplService")

BpScanManagerImplService::BpScanManagerImplService(const sp<IBinder>& impl)
    : BpInterface<IScanManagerImplService>(impl) {}

status_t BnScanManagerImplService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                              uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ISCANMANAGERIMPLSERVICE_ROWS)
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
