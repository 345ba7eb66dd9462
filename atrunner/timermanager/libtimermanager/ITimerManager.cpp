/*
 * Packs the timer records into 32-bit words and carries out calls on both ends of a connection.
 * The Wire and Form functions fix the word order, and the proxy and stub functions further down
 * use them, so a field moved in a write must move in its read too. Three operations are written by
 * hand because their record travels in both directions. In those, the reply holds the record first
 * and, where there is one, the result word after it.
 */
#include "timermanager/ITimerManager.h"

namespace binderclient {

// The unsigned fields widen without a sign, so a u8Second of 200 travels as 200 and not as -56.
void Wire<android::ST_TIME>::write(android::Parcel& p, const android::ST_TIME& v) {
    p.writeInt32(v.u16Year);
    p.writeInt32(v.u8Month);
    p.writeInt32(v.u8Day);
    p.writeInt32(v.u8Hour);
    p.writeInt32(v.u8Minute);
    p.writeInt32(v.u8Second);
}

// The casts keep the low bits of each word. An empty parcel reads as zeros, so after a failed call
// the record is all zero.
void Wire<android::ST_TIME>::read(const android::Parcel& p, android::ST_TIME* out) {
    out->u16Year = static_cast<uint16_t>(p.readInt32());
    out->u8Month = static_cast<uint8_t>(p.readInt32());
    out->u8Day = static_cast<uint8_t>(p.readInt32());
    out->u8Hour = static_cast<uint8_t>(p.readInt32());
    out->u8Minute = static_cast<uint8_t>(p.readInt32());
    out->u8Second = static_cast<uint8_t>(p.readInt32());
}

namespace {

// Writes both forms of the record. The two optional words sit before the final flag, so a reader
// with the other setting of full would take the major number for the flag.
void writeTimer(android::Parcel& p, const android::EPG_EVENT_TIMER_INFO& v, bool full) {
    p.writeInt32(v.u16CheckSum);
    p.writeInt32(v.enTimerType);
    p.writeInt32(v.enRepeatMode);
    // The cast keeps the bit pattern: 0x90000000 goes out as a negative word, and the opposite
    // cast in readTimer restores it.
    p.writeInt32(static_cast<int32_t>(v.u32StartTime));
    p.writeInt32(static_cast<int32_t>(v.u32DurationTime));
    p.writeInt32(v.u8ServiceType);
    p.writeInt32(v.u16ServiceNumber);
    p.writeInt32(v.u16EventID);
    if (full) {
        p.writeInt32(v.u16MajorNumber);
        p.writeInt32(v.u16MinorNumber);
    }
    p.writeInt32(v.bIsEndTimeBeforeStart ? 1 : 0);
}

// Must read in the order of writeTimer, with the same value of full.
void readTimer(const android::Parcel& p, android::EPG_EVENT_TIMER_INFO* out, bool full) {
    out->u16CheckSum = static_cast<uint16_t>(p.readInt32());
    out->enTimerType = static_cast<uint8_t>(p.readInt32());
    out->enRepeatMode = static_cast<uint8_t>(p.readInt32());
    out->u32StartTime = static_cast<uint32_t>(p.readInt32());
    out->u32DurationTime = static_cast<uint32_t>(p.readInt32());
    out->u8ServiceType = static_cast<uint8_t>(p.readInt32());
    out->u16ServiceNumber = static_cast<uint16_t>(p.readInt32());
    out->u16EventID = static_cast<uint16_t>(p.readInt32());
    // In the short form these two fields are left untouched, so the record passed in decides what
    // they hold afterwards.
    if (full) {
        out->u16MajorNumber = static_cast<uint16_t>(p.readInt32());
        out->u16MinorNumber = static_cast<uint16_t>(p.readInt32());
    }
    // Any word other than zero counts as true.
    out->bIsEndTimeBeforeStart = p.readInt32() != 0;
}

}  // namespace

void Wire<android::EPG_EVENT_TIMER_INFO>::write(android::Parcel& p,
                                                const android::EPG_EVENT_TIMER_INFO& v) {
    writeTimer(p, v, true);
}
void Wire<android::EPG_EVENT_TIMER_INFO>::read(const android::Parcel& p,
                                               android::EPG_EVENT_TIMER_INFO* out) {
    readTimer(p, out, true);
}
void detail::Form<wire::ShortTimer, android::EPG_EVENT_TIMER_INFO>::write(
    android::Parcel& p, const android::EPG_EVENT_TIMER_INFO& v) {
    writeTimer(p, v, false);
}
void detail::Form<wire::ShortTimer, android::EPG_EVENT_TIMER_INFO>::read(
    const android::Parcel& p, android::EPG_EVENT_TIMER_INFO* out) {
    readTimer(p, out, false);
}

void Wire<android::TimerOnTimeTvDes>::write(android::Parcel& p, const android::TimerOnTimeTvDes& v) {
    p.writeInt32(v.enTVSrc);
    p.writeInt32(v.u16ChNo);
    p.writeInt32(v.u8Vol);
}
void Wire<android::TimerOnTimeTvDes>::read(const android::Parcel& p, android::TimerOnTimeTvDes* out) {
    out->enTVSrc = p.readInt32();
    out->u16ChNo = static_cast<uint16_t>(p.readInt32());
    out->u8Vol = static_cast<uint8_t>(p.readInt32());
}

void Wire<struct tm>::write(android::Parcel& p, const struct tm& v) {
    // The order of this list is the wire order and has to match the pointer list in the read
    // below.
    for (int f : {v.tm_sec, v.tm_min, v.tm_hour, v.tm_mday, v.tm_mon, v.tm_year, v.tm_wday})
        p.writeInt32(f);
}
void Wire<struct tm>::read(const android::Parcel& p, struct tm* out) {
    for (int* f : {&out->tm_sec, &out->tm_min, &out->tm_hour, &out->tm_mday, &out->tm_mon,
                   &out->tm_year, &out->tm_wday})
        *f = p.readInt32();
}

}  // namespace binderclient

namespace android {

using ShortTimer = binderclient::detail::Form<binderclient::wire::ShortTimer, EPG_EVENT_TIMER_INFO>;

// This name is the token that the proxies write at the head of each request and that the stub
// expects there.
IMPLEMENT_META_INTERFACE(TimerManager, "zelto.ITimerManager")

BpTimerManager::BpTimerManager(const sp<IBinder>& impl) : BpInterface<ITimerManager>(impl) {}

// The caller's record goes out as it stands and comes back converted.
void BpTimerManager::convertSeconds2StTime(uint32_t u32Second, ST_TIME* stTime) const {
    Parcel data, reply;
    data.writeInterfaceToken(descriptor);
    data.writeInt32(static_cast<int32_t>(u32Second));
    // A null stTime still sends an empty record, so the stub finds its seven words: the seconds
    // and six fields.
    binderclient::writeValue(data, stTime != nullptr ? *stTime : ST_TIME());
    remote()->transact(TIMER_CONVERT_SECONDS_2_ST_TIME, data, &reply, 0);
    // The reply goes into a local first, which lets a null stTime simply drop it.
    ST_TIME result;
    binderclient::Wire<ST_TIME>::read(reply, &result);
    if (stTime != nullptr) *stTime = result;
}

bool BpTimerManager::getEpgTimerEventByIndex(EPG_EVENT_TIMER_INFO& stTimerInfo, uint32_t u32Index) {
    Parcel data, reply;
    data.writeInterfaceToken(descriptor);
    ShortTimer::write(data, stTimerInfo);
    data.writeInt32(static_cast<int32_t>(u32Index));
    remote()->transact(TIMER_GET_EPG_TIMER_EVENT_BY_INDEX, data, &reply, 0);
    // Reads into the caller's own record, so its major and minor numbers survive. The result word
    // comes last because the stub writes it last.
    ShortTimer::read(reply, &stTimerInfo);
    return reply.readInt32() != 0;
}

bool BpTimerManager::getEpgTimerRecordingProgram(EPG_EVENT_TIMER_INFO& stTimerInfo) const {
    Parcel data, reply;
    data.writeInterfaceToken(descriptor);
    ShortTimer::write(data, stTimerInfo);
    remote()->transact(TIMER_GET_EPG_TIMER_RECORDING_PROGRAM, data, &reply, 0);
    ShortTimer::read(reply, &stTimerInfo);
    return reply.readInt32() != 0;
}

status_t BnTimerManager::serve_convertSeconds2StTime(const Parcel& data, Parcel* reply) {
    const uint32_t seconds = static_cast<uint32_t>(data.readInt32());
    // The implementation receives the caller's record here and may overwrite it; whatever st holds
    // afterwards is the reply.
    ST_TIME st;
    binderclient::Wire<ST_TIME>::read(data, &st);
    convertSeconds2StTime(seconds, &st);
    binderclient::writeValue(*reply, st);
    return NO_ERROR;
}

status_t BnTimerManager::serve_getEpgTimerEventByIndex(const Parcel& data, Parcel* reply) {
    // Starts from defaults, so the implementation sees major and minor numbers of 0 whatever the
    // caller had in them.
    EPG_EVENT_TIMER_INFO info;
    ShortTimer::read(data, &info);
    const uint32_t index = static_cast<uint32_t>(data.readInt32());
    const bool result = getEpgTimerEventByIndex(info, index);
    // Major and minor numbers set by the implementation stay behind here, as the short form has no
    // words for them.
    ShortTimer::write(*reply, info);
    reply->writeInt32(result ? 1 : 0);
    return NO_ERROR;
}

status_t BnTimerManager::serve_getEpgTimerRecordingProgram(const Parcel& data, Parcel* reply) {
    EPG_EVENT_TIMER_INFO info;
    ShortTimer::read(data, &info);
    const bool result = getEpgTimerRecordingProgram(info);
    ShortTimer::write(*reply, info);
    reply->writeInt32(result ? 1 : 0);
    return NO_ERROR;
}

status_t BnTimerManager::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                    uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ITIMERMANAGER_ROWS)
    default:
        // Codes without a row go to the base class, which handles binder's built-in transactions
        // and answers UNKNOWN_TRANSACTION to the rest.
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
