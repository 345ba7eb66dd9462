// The player connection interface ("zelto.IPlayerImpl"): one connection per
// client, carrying every operation of the player service.
#ifndef PLAYERIMPL_IPLAYERIMPL_H
#define PLAYERIMPL_IPLAYERIMPL_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>
#include <utils/String8.h>

#include "playerimpl/PlayerImplType.h"

// The operations in slot order: enumerator, code, result, name, parameters,
// argument names, wire forms, result without a connection. Codes do not
// follow the slot order everywhere; 27, 42 to 45, 47 and 48 are gaps.
#define IPLAYERIMPL_OPS(X, H)                                                                    \
    X(TVPLAYER_AUTO_TUNE, 2, bool, startPcModeAtuoTune, (), (), BC_AUTO, false)                   \
    X(TVPLAYER_CLOSE_TTX, 3, bool, closeTeletext, (), (), BC_AUTO, false)                         \
    X(TVPLAYER_FINISH_CC, 4, bool, stopCc, (), (), BC_AUTO, false)                                \
    X(TVPLAYER_GET_ASPECT_RATIO, 5, void, getAspectRatio, (VideoArcInfo * info), (info),          \
      BC_AUTO, )                                                                                  \
    X(TVPLAYER_GET_PHASE_RANGE, 6, int32_t, getPhaseRange, (), (), BC_AUTO, -1)                   \
    X(TVPLAYER_GET_VIDEO_INFO, 7, void, getVideoInfo, (VideoInfo * infoOut), (infoOut), BC_AUTO, ) \
    X(TVPLAYER_GET_VIDEO_STANDARD, 8, int32_t, getVideoStandard, (), (), BC_AUTO, -1)             \
    X(TVPLAYER_GET_VIDEO_STANDARD_DETECTSTATE, 9, int32_t, getVideoStandardDetectionState, (),    \
      (), BC_AUTO, -1)                                                                            \
    X(TVPLAYER_IS_CC_EXIST, 10, bool, doesCcExist, (), (), BC_AUTO, false)                        \
    X(TVPLAYER_IS_HDMI_MODE, 11, bool, isHdmiMode, (), (), BC_AUTO, false)                        \
    X(TVPLAYER_IS_SIGNAL_STABLE, 12, bool, isSignalStable, (), (), BC_AUTO, false)                \
    X(TVPLAYER_IS_TTX_CHANNEL, 13, bool, hasTeletextSignal, (), (), BC_AUTO, false)               \
    X(TVPLAYER_IS_TTX_CLOCK_ENABLE, 14, bool, hasTeletextClockSignal, (), (), BC_AUTO, false)     \
    X(TVPLAYER_IS_TTX_DISPLAYED, 15, bool, isTeletextDisplayed, (), (), BC_AUTO, false)           \
    X(TVPLAYER_IS_TTX_SUBTITLE_CHANNEL, 16, bool, isTeletextSubtitleChannel, (), (), BC_AUTO,     \
      false)                                                                                      \
    X(TVPLAYER_OPEN_TTX, 17, bool, openTeletext, (int32_t eMode), (eMode), BC_AUTO, false)        \
    X(TVPLAYER_SEND_TTX_COMMAND, 18, bool, sendTeletextCommand, (int32_t eCmd), (eCmd), BC_AUTO,  \
      false)                                                                                      \
    X(TVPLAYER_OPEN_PAT, 96, bool, openPAT, (int32_t eCmd), (eCmd), BC_AUTO, false)               \
    X(TVPLAYER_SET_H_POSITION, 19, bool, setHPosition, (int32_t hPosition), (hPosition), BC_AUTO, \
      false)                                                                                      \
    X(TVPLAYER_SET_PHASE, 20, bool, setPhase, (int32_t adcPhase), (adcPhase), BC_AUTO, false)     \
    X(TVPLAYER_SET_SIZE, 21, bool, setSize, (int32_t hTotalSize), (hTotalSize), BC_AUTO, false)   \
    X(TVPLAYER_SET_V_POSITION, 22, bool, setVPosition, (int32_t vPosition), (vPosition), BC_AUTO, \
      false)                                                                                      \
    X(TVPLAYER_START_NORMAL_CC, 23, bool, startCc, (), (), BC_AUTO, false)                        \
    X(TVPLAYER_SETMIRROR, 24, bool, setMirror, (bool enable), (enable), BC_AUTO, false)           \
    X(TVPLAYER_DISABLEAUTOSCARTOUT, 25, bool, disableAutoScartOut, (), (), BC_AUTO, false)        \
    X(TVPLAYER_ENABLEAUTOSCARTOUT, 26, bool, enableAutoScartOut, (), (), BC_AUTO, false)          \
    X(TVPLAYER_SEND_MHEG5_CMD, 28, bool, sendMheg5Command, (int16_t cmd), (cmd), BC_AUTO, false)  \
    X(TVPLAYER_SEND_MHEG5_ICS_CMD, 29, bool, sendMheg5IcsCommand, (int32_t cmd, int16_t type),    \
      (cmd, type), BC_AUTO, false)                                                                \
    X(TVPLAYER_INITOFFINEDRIVER, 30, void, initOfflineDetection, (), (), BC_AUTO, )               \
    X(TVPLAYER_DETECTINPUTSOURCE, 31, bool, detectInputSource, (int32_t enInputSource),           \
      (enInputSource), BC_AUTO, false)                                                            \
    H(TVPLAYER_SETHDMIGPIO, 32, bool, setHDMIGPIO, (int32_t * u16GPIO), (u16GPIO), BC_AUTO,       \
      false)                                                                                      \
    X(TVPLAYER_SET_CC_MODE, 92, void, setCcMode, (uint8_t u8mode), (u8mode), BC_AUTO, )           \
    X(TVPLAYER_GET_CC_MODE, 93, uint8_t, getCcMode, (), (), BC_AUTO, 0)                           \
    X(ATV_DISABLE_AFT, 33, bool, disableAft, (), (), BC_AUTO, false)                              \
    X(ATV_ENABLE_AFT, 34, bool, enableAft, (), (), BC_AUTO, false)                                \
    X(ATV_INIT_ATV_VIF, 35, void, initAtvVif, (), (), BC_AUTO, )                                  \
    X(ATV_IS_AFT_ENABLE, 36, bool, isAftEnabled, (), (), BC_AUTO, false)                          \
    X(ATV_SAVE_PROG, 37, bool, saveAtvProgram, (int32_t currentProgramNo), (currentProgramNo),    \
      BC_AUTO, false)                                                                             \
    X(ATV_SET_CHANNEL_CHANGE_FREEZE_IMAGE, 38, void, setChannelChangeFreezeMode,                  \
      (bool isFreezeImage), (isFreezeImage), BC_AUTO, )                                           \
    X(ATV_START_AUTO_STANDARD_DETECTION, 39, void, StartAutoStandardDetection, (), (), BC_AUTO, ) \
    X(ATV_FORCE_VIDEO_STANDARD, 40, void, ForceVideoStandard, (int32_t eVideoStandardType),       \
      (eVideoStandardType), BC_AUTO, )                                                            \
    H(DTV_GET_AUDIO_INFO, 41, void, getAudioInfo, (DtvAudioInfo * audioInfoOut), (audioInfoOut),  \
      BC_AUTO, )                                                                                  \
    X(DTV_GET_RF_INFO, 46, void, getRfInfo,                                                       \
      (int32_t rfSignalInfoType, int32_t rfChNo, RfInfo * rfInfoOut),                             \
      (rfSignalInfoType, rfChNo, rfInfoOut), BC_AUTO, )                                           \
    X(DTV_PLAY_CURRENT_PROGRAM, 49, bool, playCurrentProgram, (), (), BC_AUTO, false)             \
    X(DTV_SET_MANUALTUNE_BY_FREQ, 50, bool, setManualTuneByFreq, (int32_t frequencyKHz),          \
      (frequencyKHz), BC_AUTO, false)                                                             \
    X(DTV_SET_MANUALTUNE_BY_RF, 51, bool, setManualTuneByRf, (int16_t rfNo), (rfNo), BC_AUTO,     \
      false)                                                                                      \
    X(DTV_SWITCH_AUDIO_TRACK, 52, void, switchAudioTrack, (int32_t track), (track), BC_AUTO, )    \
    X(DTV_SET_AUDIO_MODE, 53, bool, setAudioMode, (int32_t mode), (mode), BC_AUTO, false)         \
    X(DVB_GET_CURRENT_MUXINFO, 54, void, getCurrentMuxInfo, (DvbMuxInfo * DMuxInfo), (DMuxInfo),  \
      BC_AUTO, )                                                                                  \
    X(DVB_GET_DTV_ROUNTCOUNT, 55, int32_t, getDtvRouteCount, (), (), BC_AUTO, -1)                 \
    X(DVB_MUXINFO_BY_PROGRAMNUMBER, 56, void, getMuxInfoByProgramNumber,                          \
      (int32_t no, int16_t serviceType, DvbMuxInfo * DMuxInfo), (no, serviceType, DMuxInfo),      \
      BC_AUTO, )                                                                                  \
    X(DVB_SET_DTV_ROUNTE, 57, void, setDtvRoute, (int16_t dtvRoute), (dtvRoute), BC_AUTO, )       \
    X(DVB_SET_FAVORITE_REGION, 58, void, setFavoriteRegion, (int32_t regionIndex), (regionIndex), \
      BC_AUTO, )                                                                                  \
    X(DVB_SWITCH_DTV_ROUNTE, 59, bool, switchDtvRoute, (int16_t dtvRoute), (dtvRoute), BC_AUTO,   \
      false)                                                                                      \
    X(DVB_UNLOCK_CHANNEL, 60, bool, unlockChannel, (), (), BC_AUTO, false)                        \
    X(DVB_GET_COUNTRYCODE, 61, void, getCountryCode, (String8 & codeOut), (codeOut), BC_AUTO, )   \
    X(DVB_SET_COUNTRY, 62, bool, setCountry, (int32_t enCountry), (enCountry), BC_AUTO, false)    \
    X(DVB_SET_PARENTAL, 63, void, setParental, (int8_t u8ParentalRating), (u8ParentalRating),     \
      BC_AUTO, )                                                                                  \
    X(DVB_GET_LANGUAGECODE, 64, void, getLanguageCode, (String8 & codeOut), (codeOut), BC_AUTO, ) \
    X(DVB_ENABLE_AUTOCLOCK, 65, void, enableAutoClock, (), (), BC_AUTO, )                         \
    X(DVB_DISABLE_AUTOCLOCK, 66, void, disableAutoClock, (), (), BC_AUTO, )                       \
    X(TVPLAYER_GETMHEG5PFGCONTENT, 68, void, getMheg5PfgContent, (String8 & pstUIContentOut),     \
      (pstUIContentOut), BC_AUTO, )                                                               \
    X(DVB_SET_TIMEZONE, 67, void, setTimeZone, (int32_t timezone), (timezone), BC_AUTO, )         \
    X(PLATER_SET_DEBUGMODE, 69, void, setDebugMode, (bool mode), (mode), BC_AUTO, )               \
    X(DVB_GET_CURRENT_SIGNAL_INFORMATION, 70, void, getCurrentSignalInformation,                  \
      (ProgramSignalInfo * info), (info), BC_AUTO, )                                              \
    X(DVB_GET_NIT_FREQ_BY_DTV_REGION, 71, bool, getNitFrequencyByDtvRegion,                       \
      (int32_t eRegion, uint32_t * u32NITFreq, uint32_t * u32NITFreq2),                           \
      (eRegion, u32NITFreq, u32NITFreq2), BC_AUTO, false)                                         \
    X(DVB_GET_CHINA_DVBC_REGION, 72, int32_t, getChinaDvbcRegion, (), (), BC_AUTO, -1)            \
    X(DVB_SET_CHINA_DVBC_REGION, 73, void, setChinaDvbcRegion, (int32_t eRegion), (eRegion),      \
      BC_AUTO, )                                                                                  \
    X(ISDB_GET_ANTENNA_TYPE, 91, uint16_t, getAntennaType, (), (), BC_AUTO, 0xFFFF)               \
    X(ISDB_AUTO_START_APPLICATION, 74, bool, autostartApplication, (), (), BC_AUTO, false)        \
    X(ISDB_START_APPLICATION, 75, bool, startApplication, (int64_t aid, int64_t oid), (aid, oid), \
      BC_AUTO, false)                                                                             \
    X(ISDB_STOP_APPLICATION, 76, bool, stopApplication, (), (), BC_AUTO, false)                   \
    X(ISDB_ENABLE_GINGA, 77, bool, enableGinga, (), (), BC_AUTO, false)                           \
    X(ISDB_DISABLE_GINGA, 78, bool, disableGigna, (), (), BC_AUTO, false)                         \
    X(ISDB_IS_GINGA_ENABLED, 79, bool, isGingaEnabled, (), (), BC_AUTO, false)                    \
    X(ISDB_IS_GINGA_RUNNING, 80, bool, isGingaRunning, (), (), BC_AUTO, false)                    \
    X(ISDB_PROCESS_KEY, 81, bool, processKey, (uint32_t keycode, bool bPressed),                  \
      (keycode, bPressed), BC_FORMS(BC_I64), false)                                               \
    X(ATSC_SET_VCHIP_GUIDELINE, 82, bool, setVChipGuideline,                                      \
      (int16_t RatingType, int16_t Para1, int16_t Para2, int16_t Para3),                          \
      (RatingType, Para1, Para2, Para3), BC_AUTO, false)                                          \
    X(ATSC_GET_VCHIP_BLOCK_STATUS, 83, bool, getCurrentVChipBlockStatus, (bool* IsLock),          \
      (IsLock), BC_AUTO, false)                                                                   \
    X(ATSC_ENTER_PASS_TO_UNLOCK_UNRATED_BY_USER, 84, bool, enterPassToUnlockUnratedByUser,        \
      (bool bEn), (bEn), BC_AUTO, false)                                                          \
    X(ATSC_ENTER_PASS_TO_UNLOCK_BY_USER, 87, bool, enterPassToUnlockByUser, (bool bEn), (bEn),    \
      BC_AUTO, false)                                                                             \
    X(ATSC_GET_CURRNET_RATING_INFORMATION, 85, String8, getCurrentRatingInformation, (), (),      \
      BC_AUTO, String8())                                                                         \
    X(ATSC_SET_AUDIO_MUTE, 86, bool, setAudioMute, (uint8_t eAudioMuteType, uint32_t eKapiSrcType), \
      (eAudioMuteType, eKapiSrcType), BC_FORMS(BC_ANY, BC_I64), false)                            \
    H(ATSC_GET_RRT_INFORMATION, 88, status_t, getRrtInformation,                                  \
      (const Parcel& data, Parcel* reply), (data, reply), BC_AUTO, 0)                             \
    X(ATSC_SET_ANTENNATYPE, 89, void, setAntennaType, (uint16_t eAntennaType), (eAntennaType),    \
      BC_AUTO, )                                                                                  \
    X(DTV_GET_DEMOD_VERSION, 90, bool, getDTVDemodVersion,                                        \
      (Dtv_Demod_Type eDemodType, Dtv_Demod_Version * tDemodVersion), (eDemodType, tDemodVersion), \
      BC_FORMS(BC_ANY, BC_RAW), false)                                                            \
    X(DTV_GET_DEMOD_DVBT_INFO, 94, bool, GetDemodDVBTInfo,                                        \
      (Dtv_Demod_DVBT_info * pstDtvDemodDvbtInfo), (pstDtvDemodDvbtInfo), BC_FORMS(BC_RAW), false) \
    X(DTV_GET_DEMOD_DVBC_INFO, 95, bool, GetDemodDVBCInfo,                                        \
      (Dtv_Demod_DVBC_info * pstDtvDemodDvbcInfo), (pstDtvDemodDvbcInfo), BC_FORMS(BC_RAW), false)

// The whole protocol: the operations with disconnect, code 1, put in front. A consumer passes two
// macros; setHDMIGPIO, getAudioInfo and getRrtInformation go through H and the other rows through
// X, so those three can expand differently. A row has eight arguments: commas inside parentheses
// do not split them, and a void row keeps its last comma with nothing after it. The code is what
// travels, so an existing operation must keep its number. Rows and reserved codes together fill 1
// to 96, which makes 97 the first free code above them.
#define IPLAYERIMPL_ROWS(X, H) X(DISCONNECT, 1, void, disconnect, (), (), BC_AUTO, ) IPLAYERIMPL_OPS(X, H)

namespace binderclient {

// Records that travel field by field, one int32 per field unless a string.
#define PLAYERIMPL_WIRE_RECORD(T)                                  \
    template <>                                                    \
    struct Wire<android::T> {                                      \
        static void write(android::Parcel& p, const android::T& v); \
        static void read(const android::Parcel& p, android::T* out); \
    };
// Each use declares a full specialization: VideoInfo gives Wire<android::VideoInfo>. It must be
// seen before any code that would instantiate the template for the same type, hence the place
// ahead of the interface. Only declarations are made here, so each record needs one definition of
// write and one of read. A parcel carries no field names, so the two must go through the fields in
// the same order and with the same types, or the fields after the first difference are misread.
// Changing a record's fields therefore changes the protocol for both sides.
PLAYERIMPL_WIRE_RECORD(VideoInfo)
PLAYERIMPL_WIRE_RECORD(VideoArcInfo)
PLAYERIMPL_WIRE_RECORD(AudioInfo)
PLAYERIMPL_WIRE_RECORD(RfInfo)
PLAYERIMPL_WIRE_RECORD(DvbMuxInfo)
PLAYERIMPL_WIRE_RECORD(ProgramSignalInfo)
#undef PLAYERIMPL_WIRE_RECORD

}  // namespace binderclient

namespace android {

// The contract between the two sides: BpPlayerImpl turns a call into a transaction, and
// BnPlayerImpl turns the transaction back into a call on the service. Codes, methods, proxy and
// stub all take the one row list, so a new operation starts as one new row. A record parameter
// also needs a Wire specialization or, as in the Dtv_Demod rows, a form named for it. Client and
// service have to be built with the same codes, parameter types and forms.
class IPlayerImpl : public IInterface {
public:
    DECLARE_META_INTERFACE(PlayerImpl)
    BC_CODES(IPLAYERIMPL_ROWS)
    // Codes that no operation sends.
    enum {
        // With the rows, these seven values leave no hole between 1 and 96, and they show that the
        // numbers are not free for a new operation. Two enumerators may share a value without a
        // compile error, only a repeated name is refused, so compare a new code with this list as
        // well as with the rows.
        TVPLAYER_GENERATEMVOPTIMING = 27,
        DTV_GET_CHANNEL_MANAGER = 42,
        DTV_GET_CI_MANAGER = 43,
        DTV_GET_EPG_MANAGER = 44,
        DTV_GET_OSD_MANAGER = 45,
        // 46 is skipped because getRfInfo uses it, so the reserved run 42 to 45 goes on at 47.
        DTV_GET_SCAN_MANAGER = 47,
        DTV_GET_SUBTITLE_MANAGER = 48,
    };
    // The list macro is handed over by name, without parentheses, so it is not expanded until the
    // receiving macro calls it with an X and an H of its own. Row order matters apart from the
    // codes: openPAT has code 96 but stands between sendTeletextCommand (18) and setHPosition
    // (19). Virtual functions take their slots in declaration order, so moving or inserting a row
    // shifts the slots after it, and a binary built against the old layout would call the wrong
    // method. Appending a row leaves the existing slots of this interface alone.
    BC_INTERFACE_OPS(IPLAYERIMPL_ROWS)
};

// Client side. BpInterface joins the interface with BpRefBase, which holds a strong reference to
// the remote binder, so that binder object lives at least as long as the proxy. A live proxy does
// not mean a live service: once the process behind it dies, transactions fail with a status such
// as DEAD_OBJECT.
class BpPlayerImpl : public BpInterface<IPlayerImpl> {
public:
    // asInterface() builds the proxy from a lone binder, so this signature has to stay. Being
    // explicit, it keeps an sp<IBinder> from turning into a proxy unasked, which would bypass the
    // check for a local object.
    explicit BpPlayerImpl(const sp<IBinder>& impl);
    // Forms in a row go by parameter position. In setAudioMute, BC_FORMS(BC_ANY, BC_I64) uses
    // BC_ANY to hold the place of eAudioMuteType, so that BC_I64 falls on eKapiSrcType. processKey
    // names one form for two parameters: it belongs to keycode, and bPressed has none. A parameter
    // inserted in front of these would move the form to the wrong argument, so change the
    // parameters, the argument names and the forms of a row together.
    BC_PROXY_OPS(IPLAYERIMPL_ROWS)
};

// Service side: implement the operations.
class BnPlayerImpl : public BnInterface<IPlayerImpl> {
public:
    // Entry point for incoming transactions. BBinder::transact() rewinds data before calling it,
    // so reading starts at the interface token and must then follow the order in which the proxy
    // wrote the arguments; results must go into reply in the order the proxy reads them. Calls
    // from other processes arrive on binder threads, and with several such threads two clients can
    // be in here at once, so a service has to guard the state its operations share.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;

protected:
    // Protected, so service classes derived from this one can reach these declarations and
    // unrelated code cannot. The getRrtInformation row differs from the others in taking the
    // parcels themselves, with the same types as data and reply of onTransact. Its argument list
    // therefore says nothing about the words inside, and client and service must keep their order
    // in step on their own. Its result is a status_t, where 0 is NO_ERROR.
    BC_STUB_DECLS(IPLAYERIMPL_ROWS)
};

}  // namespace android

#endif
