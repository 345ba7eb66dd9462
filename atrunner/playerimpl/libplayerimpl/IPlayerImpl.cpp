/*
 * Turns the player connection's records and some of its calls into parcels and back. Each record
 * has a write and a read that must visit the fields in the same order, since a parcel is read by
 * position and a mismatch shifts every later value. Three operations are packed by hand, each as a
 * proxy method and a serve_ function that mirrors it, and onTransact dispatches incoming codes
 * through the operation table. Both processes must agree on these layouts.
 */
#include "playerimpl/IPlayerImpl.h"

#include <string.h>

namespace binderclient {

using android::Parcel;

namespace {
// Names the wire type at each call. It has to match the type of the field that write passed,
// because that type selects how the value is read.
template <typename T>
T readAs(const Parcel& p) {
    return readValue<T>(p);
}
}  // namespace

// Scan type before the mode index.
void Wire<android::VideoInfo>::write(Parcel& p, const android::VideoInfo& v) {
    writeValue(p, v.u16HResolution);
    writeValue(p, v.u16VResolution);
    writeValue(p, v.u32FrameRate);
    writeValue(p, v.enScanType);
    writeValue(p, v.u8ModeIndex);
}
// Takes the scan type fourth, as write sends it. Following the struct's order instead would put
// the scan type into the mode index and the mode index into the scan type.
void Wire<android::VideoInfo>::read(const Parcel& p, android::VideoInfo* out) {
    out->u16HResolution = readAs<int16_t>(p);
    out->u16VResolution = readAs<int16_t>(p);
    out->u32FrameRate = readAs<int32_t>(p);
    out->enScanType = readAs<int32_t>(p);
    out->u8ModeIndex = readAs<int8_t>(p);
}

void Wire<android::VideoArcInfo>::write(Parcel& p, const android::VideoArcInfo& v) {
    writeValue(p, v.enARCType);
    writeValue(p, v.en3DARCType);
    writeValue(p, v.s16Adj_ARC_Left);
    writeValue(p, v.s16Adj_ARC_Right);
    writeValue(p, v.s16Adj_ARC_Up);
    writeValue(p, v.s16Adj_ARC_Down);
    writeValue(p, v.bSetCusWin);
}
void Wire<android::VideoArcInfo>::read(const Parcel& p, android::VideoArcInfo* out) {
    out->enARCType = readAs<int32_t>(p);
    out->en3DARCType = readAs<int32_t>(p);
    out->s16Adj_ARC_Left = readAs<int16_t>(p);
    out->s16Adj_ARC_Right = readAs<int16_t>(p);
    out->s16Adj_ARC_Up = readAs<int16_t>(p);
    out->s16Adj_ARC_Down = readAs<int16_t>(p);
    out->bSetCusWin = readAs<bool>(p);
}

// One track: pid, type, mix flag, AAC type and profile, the three language
// characters, then the language entry's mode, type and valid flag.
void Wire<android::AudioInfo>::write(Parcel& p, const android::AudioInfo& v) {
    writeValue(p, v.audPid);
    writeValue(p, v.audType);
    writeValue(p, v.broadcastMixAd);
    writeValue(p, v.aacType);
    writeValue(p, v.aacProfileAndLevel);
    // No length goes ahead of the characters: both sides rely on the array's fixed size of three.
    // They precede the mode and type, although the struct declares them after those.
    for (int8_t c : v.isoLangInfo.isoLangInfo) writeValue(p, c);
    writeValue(p, v.isoLangInfo.audMode);
    writeValue(p, v.isoLangInfo.audType);
    writeValue(p, v.isoLangInfo.u8IsValid);
}
void Wire<android::AudioInfo>::read(const Parcel& p, android::AudioInfo* out) {
    out->audPid = readAs<int32_t>(p);
    out->audType = readAs<int16_t>(p);
    out->broadcastMixAd = readAs<bool>(p);
    out->aacType = readAs<int16_t>(p);
    out->aacProfileAndLevel = readAs<int16_t>(p);
    for (int8_t& c : out->isoLangInfo.isoLangInfo) c = readAs<int8_t>(p);
    out->isoLangInfo.audMode = readAs<int16_t>(p);
    out->isoLangInfo.audType = readAs<int16_t>(p);
    out->isoLangInfo.u8IsValid = readAs<bool>(p);
}

void Wire<android::RfInfo>::write(Parcel& p, const android::RfInfo& v) {
    writeValue(p, v.rfPhyNum);
    writeValue(p, v.frequency);
    writeValue(p, v.isVHF);
    writeValue(p, v.rfName);
}
void Wire<android::RfInfo>::read(const Parcel& p, android::RfInfo* out) {
    out->rfPhyNum = readAs<int16_t>(p);
    out->frequency = readAs<int32_t>(p);
    out->isVHF = readAs<bool>(p);
    out->rfName = readAs<android::String8>(p);
}

// One list drives both write and read, so the two cannot differ in fields or order. Adding,
// removing or moving an entry changes the wire format for service and clients alike.
#define PLAYERIMPL_MUX_FIELDS(F)                                                                \
    F(m_u16SatTableID) F(m_u16NetworkTableID) F(m_u16RefCnt) F(u16TransportStream_ID)          \
    F(u16OriginalNetwork_ID) F(u16Network_ID) F(u16CellID) F(u8RfNumber) F(u32Frequency)       \
    F(u32LossSignal_Frequency) F(u32LossSignal_StartTime) F(u32SymbRate) F(u8ModulationMode)   \
    F(u16PlpID) F(bLPCoding) F(u8SatID) F(u8Bandwidth) F(bPolarity) F(bPilots) F(bReserved)

void Wire<android::DvbMuxInfo>::write(Parcel& p, const android::DvbMuxInfo& v) {
#define PLAYERIMPL_W(f) writeValue(p, v.f);
    PLAYERIMPL_MUX_FIELDS(PLAYERIMPL_W)
#undef PLAYERIMPL_W
}
void Wire<android::DvbMuxInfo>::read(const Parcel& p, android::DvbMuxInfo* out) {
// decltype yields the declared type of the field, so u8RfNumber is read as uint8_t and
// u32Frequency as uint32_t without repeating the types here.
#define PLAYERIMPL_R(f) out->f = readAs<decltype(out->f)>(p);
    PLAYERIMPL_MUX_FIELDS(PLAYERIMPL_R)
#undef PLAYERIMPL_R
}

void Wire<android::ProgramSignalInfo>::write(Parcel& p, const android::ProgramSignalInfo& v) {
    writeValue(p, v.rfNumber);
    writeValue(p, v.modulationMode);
    writeValue(p, v.amMode);
    writeValue(p, v.quality);
    writeValue(p, v.strength);
    writeValue(p, v.symbolRate);
    writeValue(p, v.networkName);
}
void Wire<android::ProgramSignalInfo>::read(const Parcel& p, android::ProgramSignalInfo* out) {
    out->rfNumber = readAs<int16_t>(p);
    out->modulationMode = readAs<int32_t>(p);
    out->amMode = readAs<int16_t>(p);
    out->quality = readAs<int32_t>(p);
    out->strength = readAs<int32_t>(p);
    out->symbolRate = readAs<int32_t>(p);
    out->networkName = readAs<android::String8>(p);
}

}  // namespace binderclient

namespace android {

// Defines the descriptor that the hand-packed requests below write as their interface token.
IMPLEMENT_META_INTERFACE(PlayerImpl, "zelto.IPlayerImpl")

BpPlayerImpl::BpPlayerImpl(const sp<IBinder>& impl) : BpInterface<IPlayerImpl>(impl) {}

namespace {
// Shared by proxy and stub, so the number of words written equals the number read.
constexpr int kHdmiGpioWords = 4;
}  // namespace

// The four entries of the caller's array travel; nothing comes back but the
// result.
bool BpPlayerImpl::setHDMIGPIO(int32_t* u16GPIO) {
    Parcel data, reply;
    data.writeInterfaceToken(IPlayerImpl::getInterfaceDescriptor());
    // A null array still sends four zeros, which keeps the request the same length for the stub's
    // four reads.
    for (int i = 0; i < kHdmiGpioWords; ++i) data.writeInt32(u16GPIO != nullptr ? u16GPIO[i] : 0);
    if (remote() != nullptr) remote()->transact(TVPLAYER_SETHDMIGPIO, data, &reply, 0);
    // Without a remote the reply stays empty and readInt32 gives 0, so the caller gets false.
    return reply.readInt32() != 0;
}

// Reading starts at the first array entry, so the interface token must already have been consumed
// from data.
status_t BnPlayerImpl::serve_setHDMIGPIO(const Parcel& data, Parcel* reply) {
    int32_t gpio[kHdmiGpioWords];
    for (int32_t& v : gpio) v = data.readInt32();
    reply->writeInt32(setHDMIGPIO(gpio) ? 1 : 0);
    return NO_ERROR;
}

// The count, then the current index, then that many tracks. At most 16
// tracks are stored: a larger count is cut to 16 and the rest of the reply
// is left unread; entries from the count on keep what the caller had.
void BpPlayerImpl::getAudioInfo(DtvAudioInfo* audioInfoOut) {
    Parcel data, reply;
    data.writeInterfaceToken(IPlayerImpl::getInterfaceDescriptor());
    if (remote() != nullptr) remote()->transact(DTV_GET_AUDIO_INFO, data, &reply, 0);
    int16_t count = binderclient::readValue<int16_t>(reply);
    const int16_t current = binderclient::readValue<int16_t>(reply);
    // The cut comes before the count is stored and used as the loop bound, so audLangNum matches
    // the tracks filled in: a count of 20 gives 16 and audInfo[15] is the last one written.
    if (count > PLAYERIMPL_MAX_AUDIO_TRACKS) count = PLAYERIMPL_MAX_AUDIO_TRACKS;
    if (audioInfoOut == nullptr) return;
    audioInfoOut->audLangNum = count;
    audioInfoOut->currentAudioIndex = current;
    for (int i = 0; i < count; ++i)
        binderclient::Wire<AudioInfo>::read(reply, &audioInfoOut->audInfo[i]);
}

status_t BnPlayerImpl::serve_getAudioInfo(const Parcel& /*data*/, Parcel* reply) {
    DtvAudioInfo info;
    // An implementation that fills in nothing then reports zero tracks instead of stack contents.
    // Clearing by memset works because the record holds only plain values, with no String8 member.
    memset(&info, 0, sizeof(info));
    getAudioInfo(&info);
    int16_t count = info.audLangNum;
    // Bounds the count on both sides before it is sent, so the loop stays inside audInfo and the
    // announced number equals the tracks that follow: 20 becomes 16, and -1 becomes 0.
    if (count > PLAYERIMPL_MAX_AUDIO_TRACKS) count = PLAYERIMPL_MAX_AUDIO_TRACKS;
    if (count < 0) count = 0;
    reply->writeInt32(count);
    reply->writeInt32(info.currentAudioIndex);
    for (int i = 0; i < count; ++i) binderclient::Wire<AudioInfo>::write(*reply, info.audInfo[i]);
    return NO_ERROR;
}

// The caller's own parcels, unchanged; the transport status is the result.
status_t BpPlayerImpl::getRrtInformation(const Parcel& data, Parcel* reply) {
    if (remote() == nullptr) return NO_INIT;
    // Nothing is added to the request, so the caller must already have written whatever the
    // service expects in data, including any interface token.
    return remote()->transact(ATSC_GET_RRT_INFORMATION, data, reply, 0);
}

// The implementation gets both raw parcels and writes its answer straight into reply; no result
// value is appended here.
status_t BnPlayerImpl::serve_getRrtInformation(const Parcel& data, Parcel* reply) {
    getRrtInformation(data, reply);
    return NO_ERROR;
}

status_t BnPlayerImpl::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(IPLAYERIMPL_ROWS)
    default:
        // Codes without a row go to the base class, which answers binder's own requests such as
        // the interface descriptor query and returns UNKNOWN_TRANSACTION for codes it does not
        // know.
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
