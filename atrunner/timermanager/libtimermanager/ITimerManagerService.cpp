/*
 * Builds both ends of the interface that hands out timer manager connections; codes outside the
 * row list go on to BBinder, which also handles binder's built-in transactions.
 */
#include "timermanager/ITimerManagerService.h"

namespace android {

IMPLEMENT_META_INTERFACE(TimerManagerService, "zelto.ITimerManagerService")

BpTimerManagerService::BpTimerManagerService(const sp<IBinder>& impl)
    : BpInterface<ITimerManagerService>(impl) {}

status_t BnTimerManagerService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                           uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ITIMERMANAGERSERVICE_ROWS)
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
