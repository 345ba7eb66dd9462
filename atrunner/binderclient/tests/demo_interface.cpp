/*
 * Implements the receiving side of the three demo interfaces, plus the one operation written by
 * hand. Each onTransact switches over cases generated from a row table; codes without a row go to
 * BBinder, except in the callback stub, which logs and refuses them.
 */
#include "demo_interface.h"

namespace demo {

using android::BBinder;

IMPLEMENT_META_INTERFACE(DemoClient, "demo.IDemoClient")
IMPLEMENT_META_INTERFACE(Demo, "demo.IDemo")
IMPLEMENT_META_INTERFACE(DemoService, "demo.IDemoService")

// Pass-through: the caller's parcels as they are, the transport status back.
status_t BpDemo::passThrough(const Parcel& request, Parcel* reply) {
    return remote()->transact(PASS_THROUGH, request, reply, 0);
}

status_t BnDemoClient::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(IDEMOCLIENT_ROWS)
        BC_CALLBACK_DEFAULT(kClientTag);
    }
}

status_t BnDemo::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(IDEMO_ROWS)
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}

status_t BnDemo::serve_passThrough(const Parcel& data, Parcel* reply) {
    // The result of passThrough is dropped, so the remote caller sees only whether the transaction
    // went through; anything more has to be written into reply.
    passThrough(data, reply);
    return android::NO_ERROR;
}

status_t BnDemoService::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(IDEMOSERVICE_ROWS)
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace demo
