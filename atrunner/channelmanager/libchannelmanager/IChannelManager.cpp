/*
 * Defines how channel data is laid out in parcels and holds the proxy and stub code that the row
 * lists do not generate. A hand-written proxy method writes the interface token and its arguments,
 * sends them, and reads the reply; the stub's onTransact picks the matching serve_ function, which
 * calls the service's operation and writes that reply. Both ends share writeProgramInfo and
 * readProgramInfo and must name the same form. Values travel by position alone, so a change to a
 * writer needs the same change in its reader.
 */
#include "channelmanager/IChannelManager.h"

namespace binderclient {

void Wire<android::ProgramInfoQueryCriteria>::write(android::Parcel& p,
                                                    const android::ProgramInfoQueryCriteria& v) {
    p.writeInt32(v.number);
    p.writeInt32(v.queryIndex);
    p.writeInt32(v.serviceType);
}

void Wire<android::ProgramInfoQueryCriteria>::read(const android::Parcel& p,
                                                   android::ProgramInfoQueryCriteria* out) {
    out->number = p.readInt32();
    out->queryIndex = p.readInt32();
    // Sent as a full 32-bit word and narrowed here; -1 goes out as a 32-bit -1 and comes back as
    // -1.
    out->serviceType = static_cast<int16_t>(p.readInt32());
}

void Wire<android::ChannelInfo>::write(android::Parcel& p, const android::ChannelInfo& v) {
    p.writeInt32(v.major_num);
    p.writeInt32(v.minor_num);
    p.writeInt32(v.m_u8RFCh);
    p.writeInt32(v.m_u32ProgID);
    p.writeInt32(v.m_u32ID);
}

void Wire<android::ChannelInfo>::read(const android::Parcel& p, android::ChannelInfo* out) {
    out->major_num = p.readInt32();
    out->minor_num = p.readInt32();
    out->m_u8RFCh = static_cast<int16_t>(p.readInt32());
    out->m_u32ProgID = p.readInt32();
    out->m_u32ID = p.readInt32();
}

}  // namespace binderclient

namespace android {

// Twelve words are common to the three forms, followed at the end by the name. kByQueryIndex sends
// just those 12; kCurrent adds screenMuteStatus, making 13; kFull also adds queryIndex in front
// and four tuning words behind, making 18. A reader using another form would take the name from
// the wrong position.
void writeProgramInfo(Parcel& p, const ProgramInfo& v, ProgramInfoForm form) {
    if (form == ProgramInfoForm::kFull) p.writeInt32(v.queryIndex);
    p.writeInt32(v.number);
    p.writeInt32(v.majorNum);
    p.writeInt32(v.minorNum);
    p.writeInt32(v.progId);
    p.writeInt32(v.favorite);
    p.writeInt32(v.isLock ? 1 : 0);
    p.writeInt32(v.isSkip ? 1 : 0);
    p.writeInt32(v.isScramble ? 1 : 0);
    p.writeInt32(v.isDelete ? 1 : 0);
    p.writeInt32(v.isVisible ? 1 : 0);
    p.writeInt32(v.isHide ? 1 : 0);
    p.writeInt32(v.serviceType);
    if (form != ProgramInfoForm::kByQueryIndex) p.writeInt32(v.screenMuteStatus);
    if (form == ProgramInfoForm::kFull) {
        p.writeInt32(v.frequency);
        p.writeInt32(v.transportStreamId);
        p.writeInt32(v.serviceId);
        p.writeInt32(v.antennaType);
    }
    p.writeString8(v.serviceName);
}

void readProgramInfo(const Parcel& p, ProgramInfo* out, ProgramInfoForm form) {
    // With a null `out` the record is still read, into a throwaway, so the parcel position ends up
    // behind it. Fields that the form leaves out are not assigned and keep their earlier values.
    // Parcel reads past the end give 0 and an empty string.
    ProgramInfo scratch;
    ProgramInfo* r = out != nullptr ? out : &scratch;
    if (form == ProgramInfoForm::kFull) r->queryIndex = p.readInt32();
    r->number = p.readInt32();
    r->majorNum = static_cast<int16_t>(p.readInt32());
    r->minorNum = static_cast<int16_t>(p.readInt32());
    r->progId = p.readInt32();
    r->favorite = static_cast<int16_t>(p.readInt32());
    r->isLock = p.readInt32() != 0;
    r->isSkip = p.readInt32() != 0;
    r->isScramble = p.readInt32() != 0;
    r->isDelete = p.readInt32() != 0;
    r->isVisible = p.readInt32() != 0;
    r->isHide = p.readInt32() != 0;
    r->serviceType = static_cast<int16_t>(p.readInt32());
    if (form != ProgramInfoForm::kByQueryIndex) r->screenMuteStatus = p.readInt32();
    if (form == ProgramInfoForm::kFull) {
        r->frequency = p.readInt32();
        r->transportStreamId = p.readInt32();
        r->serviceId = p.readInt32();
        r->antennaType = p.readInt32();
    }
    r->serviceName = p.readString8();
}

IMPLEMENT_META_INTERFACE(ChannelManager, "zelto.IChannelManager")

BpChannelManager::BpChannelManager(const sp<IBinder>& impl) : BpInterface<IChannelManager>(impl) {}

// The operation has no code, so there is nothing a proxy could send.
void BpChannelManager::getNvodReferenceServicesInfo(int32_t /*maxProgNum*/,
                                                    GetServiceInfos& /*info*/) {}

namespace {

// One call whose reply is a ProgramInfo in the given form.
void callForProgramInfo(IBinder* remote, uint32_t code, const int32_t* queryIndex,
                        ProgramInfo* pResult, ProgramInfoForm form) {
    // A null queryIndex means the request is the token alone. Flags of 0 make the call wait for
    // the reply. Without a remote the reply stays empty, and the fields of the form are read as
    // zeros.
    Parcel data, reply;
    data.writeInterfaceToken(IChannelManager::descriptor);
    if (queryIndex != nullptr) data.writeInt32(*queryIndex);
    if (remote != nullptr) remote->transact(code, data, &reply, 0);
    readProgramInfo(reply, pResult, form);
}

}  // namespace

void BpChannelManager::getProgramInfo(int32_t queryIndex, ProgramInfo* pResult) {
    callForProgramInfo(remote(), CHANNELMANAGER_ATSC_getProgramInfo, &queryIndex, pResult,
                       ProgramInfoForm::kByQueryIndex);
}

void BpChannelManager::getCurrentProgramInfo(ProgramInfo* pResult) {
    callForProgramInfo(remote(), CHANNELMANAGER_ATSC_getCurrentProgramInfo, nullptr, pResult,
                       ProgramInfoForm::kCurrent);
}

// Pass-through: the caller's parcels go out as they are.
status_t BpChannelManager::getProgramInfoById(const Parcel& request, Parcel* reply) {
    // The caller must have written the interface token into `request`, as nothing is added here. A
    // missing remote gives DEAD_OBJECT, whereas the wrapper without a connection returns -1.
    if (remote() == nullptr) return DEAD_OBJECT;
    return remote()->transact(CHANNELMANAGER_ATSC_getProgramInfoById, request, reply, 0);
}

status_t BnChannelManager::serve_getProgramInfo(const Parcel& data, Parcel* reply) {
    const int32_t queryIndex = data.readInt32();
    // A fresh record per call, so fields the operation leaves alone do not carry over from an
    // earlier request.
    ProgramInfo info;
    getProgramInfo(queryIndex, &info);
    writeProgramInfo(*reply, info, ProgramInfoForm::kByQueryIndex);
    return NO_ERROR;
}

status_t BnChannelManager::serve_getCurrentProgramInfo(const Parcel& /*data*/, Parcel* reply) {
    ProgramInfo info;
    getCurrentProgramInfo(&info);
    writeProgramInfo(*reply, info, ProgramInfoForm::kCurrent);
    return NO_ERROR;
}

// The operation reads the request from just behind the token; its own
// result is not passed on.
status_t BnChannelManager::serve_getProgramInfoById(const Parcel& data, Parcel* reply) {
    // Whatever the operation writes into `reply` goes back unchanged; a failure has to be
    // expressed there.
    getProgramInfoById(data, reply);
    return NO_ERROR;
}

status_t BnChannelManager::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ICHANNELMANAGER_ROWS)
    default:
        // Takes codes without a row, such as the gap at 19, as well as binder's own standard
        // requests.
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
