/*
 * Dispatches connect requests to the service's implementation and defines the descriptor both ends
 * must share; codes outside the row table fall through to BBinder's standard handling.
 */
#include "tvmanager/ITvManagerService.h"

namespace android {

IMPLEMENT_META_INTERFACE(TvManagerService, "zelto.ITvManagerService")

BpTvManagerService::BpTvManagerService(const sp<IBinder>& impl)
    : BpInterface<ITvManagerService>(impl) {}

status_t BnTvManagerService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                        uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ITVMANAGERSERVICE_ROWS)
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
