/*
 * Receives the scan manager's callbacks in the client: onTransact takes its cases from the row
 * table, and a code outside it is logged and left to the base handling.
 */
#include "scanmanagerimpl/IScanManagerImplClient.h"

namespace android {

IMPLEMENT_META_INTERFACE(ScanManagerImplClient, "zelto.IScanManagerImplClient")

BpScanManagerImplClient::BpScanManagerImplClient(const sp<IBinder>& impl)
    : BpInterface<IScanManagerImplClient>(impl) {}

status_t BnScanManagerImplClient::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                             uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ISCANMANAGERIMPLCLIENT_ROWS)
        BC_CALLBACK_DEFAULT("IScanManagerImplClient");
    }
}

}  // namespace android
