/*
 * Builds both ends of the event callback interface from one row list; a code outside it is logged
 * as a warning and answered with UNKNOWN_TRANSACTION.
 */
#include "timermanager/ITimerManagerClient.h"

namespace android {

IMPLEMENT_META_INTERFACE(TimerManagerClient, "zelto.ITimerManagerClient")

BpTimerManagerClient::BpTimerManagerClient(const sp<IBinder>& impl)
    : BpInterface<ITimerManagerClient>(impl) {}

status_t BnTimerManagerClient::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                          uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ITIMERMANAGERCLIENT_ROWS)
        BC_CALLBACK_DEFAULT("ITimerManagerClient");
    }
}

}  // namespace android
