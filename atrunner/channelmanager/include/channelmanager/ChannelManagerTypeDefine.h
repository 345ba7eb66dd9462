// Records exchanged with the channel manager service, and how each travels.
#ifndef CHANNELMANAGER_CHANNELMANAGERTYPEDEFINE_H
#define CHANNELMANAGER_CHANNELMANAGERTYPEDEFINE_H

#include <stdint.h>

#include <binder/Parcel.h>
#include <binderclient/Wire.h>
#include <utils/String8.h>

namespace android {

// Which programme to describe.
struct ProgramInfoQueryCriteria {
    int32_t number = 0;
    int32_t queryIndex = 0;
    int16_t serviceType = 0;
};

// One programme's description.
struct ProgramInfo {
    int32_t antennaType = 0;
    int16_t favorite = 0;
    int32_t frequency = 0;
    bool isDelete = false;
    bool isHide = false;
    bool isLock = false;
    bool isScramble = false;
    bool isSkip = false;
    bool isVisible = false;
    int32_t number = 0;
    int16_t majorNum = 0;
    int16_t minorNum = 0;
    int32_t progId = 0;
    int32_t queryIndex = 0;
    int32_t serviceId = 0;
    int16_t serviceType = 0;
    int32_t screenMuteStatus = 0;
    String8 serviceName;
    int32_t transportStreamId = 0;
};

// The current channel of the ATSC operations.
struct ChannelInfo {
    int32_t major_num = 0;
    int32_t minor_num = 0;
    int16_t m_u8RFCh = 0;  // RF channel (16 bits)
    int32_t m_u32ProgID = 0;
    int32_t m_u32ID = 0;
};

// One NVOD reference service (never sent).
struct GetServiceInfo {
    int16_t favorite = 0;
    bool isDelete = false;
    bool isHide = false;
    bool isLock = false;
    bool isScramble = false;
    bool isSkip = false;
    bool isVisible = false;
    int16_t majorNum = 0;
    int16_t minorNum = 0;
    int32_t number = 0;
    int16_t nvodTimeShiftServiceNum = 0;
    int32_t progId = 0;
    int32_t queryIndex = 0;
    int32_t screenMuteStatus = 0;
    String8 serviceName;
    int16_t serviceType = 0;
};

struct GetServiceInfos {
    GetServiceInfo info[8];
};

// The three reply forms of ProgramInfo. Fields a form does not carry are
// left as they were in the caller's record.
enum class ProgramInfoForm {
    kFull,          // GetProgramInfo (criteria): 18 integers and the name
    kByQueryIndex,  // ATSC getProgramInfo: 12 integers and the name
    kCurrent,       // ATSC getCurrentProgramInfo: 13 integers and the name
};
void writeProgramInfo(Parcel& p, const ProgramInfo& v, ProgramInfoForm form);
void readProgramInfo(const Parcel& p, ProgramInfo* out, ProgramInfoForm form);

}  // namespace android

namespace binderclient {

template <>
struct Wire<android::ProgramInfoQueryCriteria> {
    static void write(android::Parcel& p, const android::ProgramInfoQueryCriteria& v);
    static void read(const android::Parcel& p, android::ProgramInfoQueryCriteria* out);
};

// The full form.
template <>
struct Wire<android::ProgramInfo> {
    static void write(android::Parcel& p, const android::ProgramInfo& v) {
        android::writeProgramInfo(p, v, android::ProgramInfoForm::kFull);
    }
    static void read(const android::Parcel& p, android::ProgramInfo* out) {
        android::readProgramInfo(p, out, android::ProgramInfoForm::kFull);
    }
};

template <>
struct Wire<android::ChannelInfo> {
    static void write(android::Parcel& p, const android::ChannelInfo& v);
    static void read(const android::Parcel& p, android::ChannelInfo* out);
};

}  // namespace binderclient

#endif
