/*
 * Turns two scan records into parcel words and back, and holds both ends of the scan manager's
 * binder interface. The proxy sends a call as a transaction code with its arguments; the stub's
 * onTransact picks the case for that code from the row table and runs the local implementation.
 * The records carry no field tags, so write and read must take the fields in the same order. The
 * region info call bypasses this marshalling and hands over whole parcels.
 */
#include "scanmanagerimpl/IScanManagerImpl.h"

#include <algorithm>

namespace binderclient {

// Numbers and bools take one 32-bit word apiece, whatever their width in the record; the name goes
// as a string.
void Wire<android::AtvProgramData>::write(android::Parcel& p, const android::AtvProgramData& v) {
    p.writeInt32(v.finetune);
    for (int16_t page : v.listPage) p.writeInt32(page);
    p.writeString8(v.name);
    p.writeInt32(v.pll);
    p.writeInt32(v.sort);
    const android::AtvMisc& m = v.misc;
    p.writeInt32(m.bIsAutoColorSystem ? 1 : 0);
    p.writeInt32(m.eAudioMode);
    p.writeInt32(m.eAudioStandard);
    p.writeInt32(m.eMedium ? 1 : 0);
    p.writeInt32(m.eVideoStandard);
    p.writeInt32(m.eVolumeCompensation);
    p.writeInt32(m.isAutoFrequencyTuning ? 1 : 0);
    p.writeInt32(m.isDirectTuned ? 1 : 0);
    p.writeInt32(m.isDualAudioSelected);
    p.writeInt32(m.isHide ? 1 : 0);
    p.writeInt32(m.isLock ? 1 : 0);
    p.writeInt32(m.isRealtimeAudioDetectionEnabled ? 1 : 0);
    p.writeInt32(m.isSkip ? 1 : 0);
    p.writeInt32(m.u8AutoFrequencyTuningOffset);
    p.writeInt32(m.u8ChannelNumber);
    p.writeInt32(m.u8Favorite);
    p.writeInt32(m.unused);
}

namespace {
// Keeps the low 8 bits with their sign, so a word of 255 reads as -1 and 0x180 as -128.
int8_t i8(const android::Parcel& p) { return static_cast<int8_t>(p.readInt32()); }
int16_t i16(const android::Parcel& p) { return static_cast<int16_t>(p.readInt32()); }
bool b(const android::Parcel& p) { return p.readInt32() != 0; }
}  // namespace

void Wire<android::AtvProgramData>::read(const android::Parcel& p, android::AtvProgramData* out) {
    out->finetune = i8(p);
    for (int16_t& page : out->listPage) page = i16(p);
    out->name = p.readString8();
    out->pll = p.readInt32();
    out->sort = i16(p);
    android::AtvMisc& m = out->misc;
    m.bIsAutoColorSystem = b(p);
    m.eAudioMode = i8(p);
    m.eAudioStandard = i8(p);
    m.eMedium = b(p);
    m.eVideoStandard = i8(p);
    m.eVolumeCompensation = i8(p);
    m.isAutoFrequencyTuning = b(p);
    m.isDirectTuned = b(p);
    m.isDualAudioSelected = i8(p);
    m.isHide = b(p);
    m.isLock = b(p);
    m.isRealtimeAudioDetectionEnabled = b(p);
    m.isSkip = b(p);
    m.u8AutoFrequencyTuningOffset = i16(p);
    m.u8ChannelNumber = i16(p);
    m.u8Favorite = i8(p);
    m.unused = i8(p);
}

void Wire<android::DtvNetworkRegionInfo>::write(android::Parcel& p,
                                                const android::DtvNetworkRegionInfo& v) {
    // A count above the array size is cut to keep the loop inside the array: 1000 goes out as 254.
    // A negative count is sent as it is, with no entries after it.
    const int count = std::min<int>(v.networkRegionsCount, android::kDtvNetworkRegionMax);
    p.writeInt32(count);
    for (int i = 0; i < count; ++i) {
        p.writeString8(v.dtvNetworkRegion[i].NetworkName);
        p.writeInt32(v.dtvNetworkRegion[i].NetworkID);
    }
}

void Wire<android::DtvNetworkRegionInfo>::read(const android::Parcel& p,
                                               android::DtvNetworkRegionInfo* out) {
    const int16_t count = i16(p);
    // The count comes from the other process, so it is cut here too, after the narrowing: 0x10002
    // becomes 2, 300 becomes 254, and -4 stays -4 and skips the loop, leaving the old entries in
    // place.
    out->networkRegionsCount = std::min<int16_t>(count, android::kDtvNetworkRegionMax);
    for (int i = 0; i < out->networkRegionsCount; ++i) {
        out->dtvNetworkRegion[i].NetworkName = p.readString8();
        out->dtvNetworkRegion[i].NetworkID = i16(p);
    }
}

}  // namespace binderclient

namespace android {

IMPLEMENT_META_INTERFACE(ScanManagerImpl, "zelto.IScanManagerImpl")

BpScanManagerImpl::BpScanManagerImpl(const sp<IBinder>& impl)
    : BpInterface<IScanManagerImpl>(impl) {}

// Pass-through: the caller's own parcels, token included, go out unchanged.
status_t BpScanManagerImpl::_getRegionInfo(const Parcel& request, Parcel* reply) {
    puts("Send DTVSCANMANAGER_GET_REGION_INFO");
    return remote()->transact(DTVSCANMANAGER_GET_REGION_INFO, request, reply, 0);
}

// The implementation's status is dropped, so the transaction succeeds whatever it returns; a
// failure has to be told in the reply itself.
status_t BnScanManagerImpl::serve__getRegionInfo(const Parcel& data, Parcel* reply) {
    _getRegionInfo(data, reply);
    return NO_ERROR;
}

status_t BnScanManagerImpl::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
    switch (code) {
        ISCANMANAGERIMPL_ROWS(SMI_ROW_STUB_CASE, SMI_ROW_STUB_CASE_H)
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
