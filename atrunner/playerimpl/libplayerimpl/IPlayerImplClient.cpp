/*
 * Carries player events over binder: the proxy packs an event into a Parcel and sends it, and the
 * stub unpacks it and calls the method of the same name. Apart from PostEvent_Template, senders
 * and cases expand from IPLAYERIMPLCLIENT_EVENTS, whose rows are plain (two integers), value (ext1
 * points at an integer) or record (ext1 points at a struct). The words carry no field marks, so
 * each writeRecord and its readRecord must keep the same order. An address does not cross the
 * boundary: the sender reads through ext1, and for records the stub passes the address of its own
 * copy.
 */
#include "playerimpl/IPlayerImplClient.h"

#include <string.h>

#include <binderclient/Rows.h>

namespace android {

// This string is the token that the proxy writes first and the stub compares, so both ends must be
// built with the same one.
IMPLEMENT_META_INTERFACE(PlayerImplClient, "zelto.IPlayerImplClient")

namespace {

// Log tag for the default branch of onTransact, which reports codes that have no case.
const char kClientTag[] = "IPlayerImplClient";

// Record fields as they travel, in order.
void writeRecord(Parcel& p, const stAtvEventScan& r) {
    // A field takes one 32-bit word whatever its declared width, so the number and order of these
    // calls are the wire format.
    p.writeInt32(r.u8Percent);
    p.writeInt32(r.u32FrequencyKHz);
    p.writeInt32(r.u16ScannedChannelNum);
    p.writeInt32(r.u16CurScannedChannel);
    p.writeInt32(r.bIsScaningEnable ? 1 : 0);
}
void readRecord(const Parcel& p, stAtvEventScan* r) {
    // The cast keeps the low bits only: a word of 200 becomes -56 here, and 0x18000 becomes -32768
    // in the 16-bit fields below.
    r->u8Percent = static_cast<int8_t>(p.readInt32());
    r->u32FrequencyKHz = p.readInt32();
    r->u16ScannedChannelNum = static_cast<int16_t>(p.readInt32());
    r->u16CurScannedChannel = static_cast<int16_t>(p.readInt32());
    r->bIsScaningEnable = p.readInt32() != 0;
}

void writeRecord(Parcel& p, const stDtvEventScan& r) {
    p.writeInt32(static_cast<int32_t>(r.enScanStatus));
    p.writeInt32(r.u8CurrRFCh);
    p.writeInt32(r.u8ScanPercentageNum);
    p.writeInt32(r.u16DTVSrvCount);
    p.writeInt32(r.u16RadioSrvCount);
    p.writeInt32(r.u16DataSrvCount);
    p.writeInt32(r.u16SignalQuality);
    p.writeInt32(r.u16SignalStrength);
    // An unsigned value keeps its bit pattern in the signed word: 4294967295 travels as -1 and
    // readRecord casts it back.
    p.writeInt32(static_cast<int32_t>(r.u32CurrFrequency));
    p.writeInt32(static_cast<int32_t>(r.u32UsrData));
}
void readRecord(const Parcel& p, stDtvEventScan* r) {
    r->enScanStatus = static_cast<uint32_t>(p.readInt32());
    r->u8CurrRFCh = static_cast<uint8_t>(p.readInt32());
    r->u8ScanPercentageNum = static_cast<uint8_t>(p.readInt32());
    r->u16DTVSrvCount = static_cast<uint16_t>(p.readInt32());
    r->u16RadioSrvCount = static_cast<uint16_t>(p.readInt32());
    r->u16DataSrvCount = static_cast<uint16_t>(p.readInt32());
    r->u16SignalQuality = static_cast<uint16_t>(p.readInt32());
    r->u16SignalStrength = static_cast<uint16_t>(p.readInt32());
    r->u32CurrFrequency = static_cast<uint32_t>(p.readInt32());
    r->u32UsrData = static_cast<uint32_t>(p.readInt32());
}

void writeRecord(Parcel& p, const stHbbtvEventInfo& r) {
    p.writeInt32(static_cast<int32_t>(r.eEvent));
    // No element count is sent. Both sides loop over the struct's fixed array, so its length is
    // part of the wire format.
    for (uint32_t v : r.aU32Param) p.writeInt32(static_cast<int32_t>(v));
}
void readRecord(const Parcel& p, stHbbtvEventInfo* r) {
    r->eEvent = static_cast<uint32_t>(p.readInt32());
    for (uint32_t& v : r->aU32Param) v = static_cast<uint32_t>(p.readInt32());
}

// Sends one event and waits for the client to have handled it.
void send(const sp<IBinder>& remote, uint32_t code, const Parcel& data) {
    Parcel reply;
    // Flags of 0 make this a two-way call, which is what makes the sender wait. The status and the
    // reply are dropped, and with a null remote the event is skipped silently.
    if (remote != nullptr) remote->transact(code, data, &reply, 0);
}

}  // namespace

BpPlayerImplClient::BpPlayerImplClient(const sp<IBinder>& impl)
    : BpInterface<IPlayerImplClient>(impl) {}

// Written out by hand because its three integers do not fit the two-argument shape that the row
// macros generate.
void BpPlayerImplClient::PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) {
    Parcel data;
    data.writeInterfaceToken(IPlayerImplClient::getInterfaceDescriptor());
    data.writeInt32(nEvt);
    data.writeInt32(ext1);
    data.writeInt32(ext2);
    send(remote(), EVENT_NOTIFY_TEMPLATE, data);
}

#define PLAYERIMPL_BP_NONE(E, C, N)
// In these macros E is the transaction code and N the method name; C is accepted but not used.
#define PLAYERIMPL_BP_P(E, C, N)                                                 \
    void BpPlayerImplClient::N(int32_t ext1, int32_t ext2) {                     \
        Parcel data;                                                             \
        data.writeInterfaceToken(IPlayerImplClient::getInterfaceDescriptor());   \
        data.writeInt32(ext1);                                                   \
        data.writeInt32(ext2);                                                   \
        send(remote(), E, data);                                                 \
    }
// ext1 points at the int32 that travels (0 for a null address).
#define PLAYERIMPL_BP_V(E, C, N)                                                 \
    void BpPlayerImplClient::N(intptr_t ext1, int32_t ext2) {                    \
        const int32_t* value = reinterpret_cast<const int32_t*>(ext1);           \
        Parcel data;                                                             \
        data.writeInterfaceToken(IPlayerImplClient::getInterfaceDescriptor());   \
        data.writeInt32(value != nullptr ? *value : 0);                          \
        data.writeInt32(ext2);                                                   \
        send(remote(), E, data);                                                 \
    }
// ext1 points at the record whose fields travel (zeros for a null address).
#define PLAYERIMPL_BP_R(E, C, N, REC)                                            \
    void BpPlayerImplClient::N(intptr_t ext1, int32_t ext2) {                    \
        const REC* record = reinterpret_cast<const REC*>(ext1);                  \
        REC empty;                                                               \
        memset(&empty, 0, sizeof(empty));                                        \
        Parcel data;                                                             \
        data.writeInterfaceToken(IPlayerImplClient::getInterfaceDescriptor());   \
        writeRecord(data, record != nullptr ? *record : empty);                  \
        data.writeInt32(ext2);                                                   \
        send(remote(), E, data);                                                 \
    }
IPLAYERIMPLCLIENT_EVENTS(PLAYERIMPL_BP_NONE, PLAYERIMPL_BP_P, PLAYERIMPL_BP_V, PLAYERIMPL_BP_R)
#undef PLAYERIMPL_BP_NONE
#undef PLAYERIMPL_BP_P
#undef PLAYERIMPL_BP_V
#undef PLAYERIMPL_BP_R

status_t BnPlayerImplClient::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                        uint32_t flags) {
    switch (code) {
    case EVENT_NOTIFY_TEMPLATE: {
        // The check must come before the reads: it also moves the read position past the token, to
        // the first argument.
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        const int32_t nEvt = data.readInt32();
        const int32_t ext1 = data.readInt32();
        // Separate statements fix the order of the reads; as arguments of one call they could be
        // evaluated in another order.
        const int32_t ext2 = data.readInt32();
        PostEvent_Template(nEvt, ext1, ext2);
        return NO_ERROR;
    }
#define PLAYERIMPL_BN_NONE(E, C, N)
// Serves value rows too, because both kinds arrive as two integers. A sender's pointer to 3600
// thus reaches N as the number 3600 in ext1, not as an address.
#define PLAYERIMPL_BN_P(E, C, N)                              \
    case E: {                                                 \
        if (!data.checkInterface(this)) return PERMISSION_DENIED; \
        const int32_t ext1 = data.readInt32();                \
        const int32_t ext2 = data.readInt32();                \
        N(ext1, ext2);                                        \
        return NO_ERROR;                                      \
    }
// The record lives in this stack frame, so N must copy whatever it wants to keep before it
// returns. ext2 is read after the record because the proxy writes it last.
#define PLAYERIMPL_BN_R(E, C, N, REC)                         \
    case E: {                                                 \
        if (!data.checkInterface(this)) return PERMISSION_DENIED; \
        REC record;                                           \
        memset(&record, 0, sizeof(record));                   \
        readRecord(data, &record);                            \
        const int32_t ext2 = data.readInt32();                \
        N(reinterpret_cast<intptr_t>(&record), ext2);         \
        return NO_ERROR;                                      \
    }
        IPLAYERIMPLCLIENT_EVENTS(PLAYERIMPL_BN_NONE, PLAYERIMPL_BN_P, PLAYERIMPL_BN_P, PLAYERIMPL_BN_R)
#undef PLAYERIMPL_BN_NONE
#undef PLAYERIMPL_BN_P
#undef PLAYERIMPL_BN_R
        BC_CALLBACK_DEFAULT(kClientTag);
    }
    (void)reply;
}

}  // namespace android
