// Records and enumerations that travel between the player service and its
// clients: replies of the connection and the records of the scan-progress
// and HbbTV events.
#ifndef PLAYERIMPL_PLAYERIMPLTYPE_H
#define PLAYERIMPL_PLAYERIMPLTYPE_H

#include <stdint.h>

#include <utils/String8.h>

namespace android {

// Caption options.
enum {
    OPTION_CAPTION_OFF = 0,
    OPTION_CAPTION_ON = 1,
    OPTION_CAPTION_ATV_CC1 = 2,
    OPTION_CAPTION_ATV_CC2 = 3,
    OPTION_CAPTION_ATV_CC3 = 4,
    OPTION_CAPTION_ATV_CC4 = 5,
    OPTION_CAPTION_ATV_TEXT1 = 6,
    OPTION_CAPTION_ATV_TEXT2 = 7,
    OPTION_CAPTION_ATV_TEXT3 = 8,
    OPTION_CAPTION_ATV_TEXT4 = 9,
    OPTION_CAPTION_COUNT = 10,
};

// Reply of getVideoInfo. On the wire the scan type comes before the mode
// index.
struct VideoInfo {
    int16_t u16HResolution;
    int16_t u16VResolution;
    int32_t u32FrameRate;
    int8_t u8ModeIndex;
    int32_t enScanType;
};

// Reply of getAspectRatio.
struct VideoArcInfo {
    int32_t enARCType;
    int32_t en3DARCType;
    int16_t s16Adj_ARC_Left;
    int16_t s16Adj_ARC_Right;
    int16_t s16Adj_ARC_Up;
    int16_t s16Adj_ARC_Down;
    bool bSetCusWin;
};

struct LangIso639 {
    int16_t audMode;
    int16_t audType;
    int8_t isoLangInfo[3];  // language code, no terminating zero
    bool u8IsValid;
};

// One audio track.
struct AudioInfo {
    int16_t aacProfileAndLevel;
    int16_t aacType;
    int32_t audPid;
    int16_t audType;
    bool broadcastMixAd;
    LangIso639 isoLangInfo;
};

// Most audio tracks a DtvAudioInfo holds.
#define PLAYERIMPL_MAX_AUDIO_TRACKS 16

// Reply of getAudioInfo: audLangNum valid tracks in audInfo.
struct DtvAudioInfo {
    int16_t audLangNum;
    AudioInfo audInfo[PLAYERIMPL_MAX_AUDIO_TRACKS];
    int16_t currentAudioIndex;
};

// Reply of getRfInfo.
struct RfInfo {
    RfInfo() : rfPhyNum(0), frequency(0), isVHF(false) {}
    int16_t rfPhyNum;
    int32_t frequency;
    bool isVHF;
    String8 rfName;
};

// Reply of getCurrentMuxInfo and getMuxInfoByProgramNumber.
struct DvbMuxInfo {
    uint16_t m_u16SatTableID;
    uint16_t m_u16NetworkTableID;
    uint16_t m_u16RefCnt;
    uint16_t u16TransportStream_ID;
    uint16_t u16OriginalNetwork_ID;
    uint16_t u16Network_ID;
    uint16_t u16CellID;
    uint8_t u8RfNumber;
    uint32_t u32Frequency;
    uint32_t u32LossSignal_Frequency;
    uint32_t u32LossSignal_StartTime;
    uint32_t u32SymbRate;
    uint8_t u8ModulationMode;
    uint16_t u16PlpID;
    bool bLPCoding;
    uint8_t u8SatID;
    uint8_t u8Bandwidth;
    uint8_t bPolarity;
    uint8_t bPilots;
    uint8_t bReserved;
};

// Reply of getCurrentSignalInformation.
struct ProgramSignalInfo {
    ProgramSignalInfo()
        : rfNumber(0), modulationMode(0), amMode(0), quality(0), strength(0), symbolRate(0) {}
    int16_t rfNumber;
    int32_t modulationMode;
    int16_t amMode;
    int32_t quality;
    int32_t strength;
    int32_t symbolRate;
    String8 networkName;
};

// Demodulator records: they travel as their memory images (little-endian).
struct Dtv_Demod_Version {
    uint8_t name[4];
    uint8_t version[2];
    uint8_t build[2];
    uint8_t changelist[8];
};

struct Dtv_Demod_DVBT_info {
    uint16_t u16Version;
    uint8_t u16DemodState;
    float SfoValue;
    float TotalCfo;
    uint16_t u16ChannelLength;
    uint8_t u8Fft;
    uint8_t u8Constel;
    uint8_t u8Gi;
    uint8_t u8HpCr;
    uint8_t u8LpCr;
    uint8_t u8Hiearchy;
    uint8_t u8Fd;
    uint8_t u8ChLen;
    uint8_t u8SnrSel;
    uint8_t u8PertoneNum;
    uint8_t u8DigAci;
    uint8_t u8FlagCi;
    uint8_t u8TdCoef;
};

struct Dtv_Demod_DVBC_info {
    uint16_t u16Version;
    uint16_t u16SymbolRate;
    uint8_t eQamMode;
    uint32_t u32IFFreq;
    bool bSpecInv;
    bool bSerialTS;
    uint8_t u8SarValue;
    uint32_t u32ChkScanTimeStart;
    uint8_t eLockStatus;
    uint16_t u16Strength;
    uint16_t u16Quality;
    uint32_t u32Intp;
    uint32_t u32FcFs;
    uint8_t u8Qam;
    uint16_t u16SymbolRateHal;
};

static_assert(sizeof(Dtv_Demod_Version) == 16, "demod version image is 16 bytes");
static_assert(sizeof(Dtv_Demod_DVBT_info) == 28, "DVB-T image is 28 bytes");
static_assert(sizeof(Dtv_Demod_DVBC_info) == 40, "DVB-C image is 40 bytes");

enum Dtv_Demod_Type {
    E_DEMOD_DVB_T = 0,
    E_DEMOD_DVB_C = 1,
    E_DEMOD_DVB_S = 2,
    E_DEMOD_DTMB = 3,
    E_DEMOD_DVB_T2 = 4,
    E_DEMOD_MAX = 5,
    E_DEMOD_NULL = E_DEMOD_MAX,
};

// Analogue scan progress (events 3 and 4).
struct stAtvEventScan {
    int8_t u8Percent;
    int32_t u32FrequencyKHz;
    int16_t u16ScannedChannelNum;
    int16_t u16CurScannedChannel;
    bool bIsScaningEnable;
};

// Digital scan progress (event 5).
struct stDtvEventScan {
    uint32_t enScanStatus;  // 8 marks the end of a scan
    uint8_t u8CurrRFCh;
    uint8_t u8ScanPercentageNum;
    uint16_t u16DTVSrvCount;
    uint16_t u16RadioSrvCount;
    uint16_t u16DataSrvCount;
    uint16_t u16SignalQuality;
    uint16_t u16SignalStrength;
    uint32_t u32CurrFrequency;
    uint32_t u32UsrData;
};

// HbbTV interface event (event 46).
struct stHbbtvEventInfo {
    uint32_t eEvent;
    uint32_t aU32Param[10];
};

}  // namespace android

#endif
