/*
 * Turns incoming transactions into calls of the client's event methods, using the row table that
 * also builds the proxy, and defines the interface's descriptor and proxy constructor.
 */
#include "tvmanager/ITvManagerClient.h"

namespace android {

IMPLEMENT_META_INTERFACE(TvManagerClient, "zelto.ITvManagerClient")

BpTvManagerClient::BpTvManagerClient(const sp<IBinder>& impl)
    : BpInterface<ITvManagerClient>(impl) {}

status_t BnTvManagerClient::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ITVMANAGERCLIENT_ROWS)
        BC_CALLBACK_DEFAULT("ITvManagerClient");
    }
}

}  // namespace android
