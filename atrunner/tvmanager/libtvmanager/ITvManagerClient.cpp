#include "tvmanager/ITvManagerClient.h"

#include <log/log.h>

namespace android {

IMPLEMENT_META_INTERFACE(TvManagerClient, "zelto.ITvManagerClient")

BpTvManagerClient::BpTvManagerClient(const sp<IBinder>& impl)
    : BpInterface<ITvManagerClient>(impl) {}

status_t BnTvManagerClient::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ITVMANAGERCLIENT_ROWS)
    default:
        __android_log_print(ANDROID_LOG_WARN, "ITvManagerClient", "Receive unknown code(%08x)\n", code);
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
