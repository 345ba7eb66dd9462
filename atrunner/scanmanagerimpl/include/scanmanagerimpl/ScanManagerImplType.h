// Records that cross the scan manager connection, and how each travels.
#ifndef SCANMANAGERIMPL_SCANMANAGERIMPLTYPE_H
#define SCANMANAGERIMPL_SCANMANAGERIMPLTYPE_H

#include <stdint.h>

#include <binder/Parcel.h>
#include <binderclient/Wire.h>
#include <utils/String8.h>

namespace android {

// Flags of one analogue programme.
struct AtvMisc {
    bool bIsAutoColorSystem = false;
    int8_t eAudioMode = 0;
    int8_t eAudioStandard = 0;
    bool eMedium = false;
    int8_t eVideoStandard = 0;
    int8_t eVolumeCompensation = 0;
    bool isAutoFrequencyTuning = false;
    bool isDirectTuned = false;
    int8_t isDualAudioSelected = 0;
    bool isHide = false;
    bool isLock = false;
    bool isRealtimeAudioDetectionEnabled = false;
    bool isSkip = false;
    int16_t u8AutoFrequencyTuningOffset = 0;  // 16 bits wide despite the name
    int16_t u8ChannelNumber = 0;              // 16 bits wide despite the name
    int8_t u8Favorite = 0;
    int8_t unused = 0;
};

// One analogue programme.
struct AtvProgramData {
    int8_t finetune = 0;
    int16_t listPage[5] = {};
    AtvMisc misc;
    String8 name;
    int32_t pll = 0;
    int16_t sort = 0;
};

// Room for networks in one region record.
constexpr int kDtvNetworkRegionMax = 254;

// One network of a region.
struct DtvNetworkRegion {
    String8 NetworkName;
    int16_t NetworkID = 0;
};

// The networks of the current region; networkRegionsCount entries are valid.
struct DtvNetworkRegionInfo {
    int16_t networkRegionsCount = 0;
    DtvNetworkRegion dtvNetworkRegion[kDtvNetworkRegionMax];
};

}  // namespace android

namespace binderclient {

// finetune, the five listPage values, name, pll, sort, then the flags of
// misc in their declared order: 25 integers and one text.
template <>
struct Wire<android::AtvProgramData> {
    static void write(android::Parcel& p, const android::AtvProgramData& v);
    static void read(const android::Parcel& p, android::AtvProgramData* out);
};

// The count, then each entry's name and identifier. At most
// kDtvNetworkRegionMax entries travel or are stored: a larger count is cut
// to the room of the record and the rest of the reply is left unread.
template <>
struct Wire<android::DtvNetworkRegionInfo> {
    static void write(android::Parcel& p, const android::DtvNetworkRegionInfo& v);
    static void read(const android::Parcel& p, android::DtvNetworkRegionInfo* out);
};

}  // namespace binderclient

#endif
