/*
 * Defines the descriptor of IPlayerImplService and a stub whose cases expand from
 * IPLAYERIMPLSERVICE_ROWS; a code outside those rows goes to BBinder::onTransact.
 */
#include "playerimpl/IPlayerImplService.h"

namespace android {

IMPLEMENT_META_INTERFACE(PlayerImplService, "zelto.IPlayerImplService")

BpPlayerImplService::BpPlayerImplService(const sp<IBinder>& impl)
    : BpInterface<IPlayerImplService>(impl) {}

status_t BnPlayerImplService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                         uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(IPLAYERIMPLSERVICE_ROWS)
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
