// The player's callback interface ("zelto.IPlayerImplClient"): the 51 events
// the service sends to a client. The client's PlayerImpl object is its stub.
//
// Kinds of events:
//   plain    ext1 and ext2 travel and arrive as they are
//   value    the sender's ext1 is the address of an int32; that integer
//            travels and arrives as ext1
//   record   the sender's ext1 is the address of a record; its fields travel
//            and the receiver's ext1 is the address of the stub's own copy,
//            valid only during the call
// ext1 of value and record events is an intptr_t so an address fits on
// every host.
#ifndef PLAYERIMPL_IPLAYERIMPLCLIENT_H
#define PLAYERIMPL_IPLAYERIMPLCLIENT_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>

#include "playerimpl/PlayerImplType.h"

// The events in code order: T(template), P(plain), V(value), R(record with
// its record type). Columns: enumerator, code, operation.
#define IPLAYERIMPLCLIENT_EVENTS(T, P, V, R)                                                    \
    T(EVENT_NOTIFY_TEMPLATE, 1, PostEvent_Template)                                              \
    P(EVENT_DTV_CHANNELNAME_READY, 2, PostEvent_ChannelNameReady)                                \
    R(EVENT_ATV_AUTO_TUNING_SCAN_INFO, 3, PostEvent_AtvAutoTuning, stAtvEventScan)               \
    R(EVENT_ATV_MANUAL_TUNING_SCAN_INFO, 4, PostEvent_ManualTuning, stAtvEventScan)              \
    R(EVENT_DTV_AUTO_TUNING_SCAN_INFO, 5, PostEvent_DtvAutoTuning, stDtvEventScan)               \
    P(EVENT_DTV_PROGRAM_INFO_READY, 6, PostEvent_ProgramInfoReady)                               \
    P(EVENT_SIGNAL_LOCK, 7, PostEvent_SignalLock)                                                \
    P(EVENT_SIGNAL_UNLOCK, 8, PostEvent_SignalUnlock)                                            \
    P(EVENT_POPUP_DIALOG, 9, PostEvent_PopupDialog)                                              \
    P(EVENT_SCREEN_SAVER_MODE, 10, PostEvent_ScreenSaverMode)                                    \
    P(EVENT_CI_LOAD_CREDENTIAL_FAIL, 11, PostEvent_CiLoadCredentialFail)                         \
    P(EVENT_EPGTIMER_SIMULCAST, 12, PostEvent_EpgTimerSimulcast)                                 \
    P(EVENT_HBBTV_STATUS_MODE, 13, PostEvent_HbbtvStatusMode)                                    \
    P(EVENT_MHEG5_STATUS_MODE, 14, PostEvent_Mheg5StatusMode)                                    \
    P(EVENT_MHEG5_RETURN_KEY, 15, PostEvent_Mheg5ReturnKey)                                      \
    P(EVENT_OAD_HANDLER, 16, PostEvent_OadHandler)                                               \
    P(EVENT_OAD_DOWNLOAD, 17, PostEvent_OadDownload)                                             \
    V(EVENT_PVR_NOTIFY_PLAYBACK_TIME, 18, PostEvent_PvrPlaybackTime)                             \
    P(EVENT_PVR_NOTIFY_PLAYBACK_SPEED_CHANGE, 19, PostEvent_PvrPlaybackSpeedChange)              \
    V(EVENT_PVR_NOTIFY_RECORD_TIME, 20, PostEvent_PvrRecordTime)                                 \
    V(EVENT_PVR_NOTIFY_RECORD_SIZE, 21, PostEvent_PvrRecordSize)                                 \
    P(EVENT_PVR_NOTIFY_RECORD_STOP, 22, PostEvent_PvrRecordStop)                                 \
    P(EVENT_PVR_NOTIFY_PLAYBACK_STOP, 23, PostEvent_PvrPlaybackStop)                             \
    P(EVENT_PVR_NOTIFY_PLAYBACK_BEGIN, 24, PostEvent_PvrPlaybackBegin)                           \
    V(EVENT_PVR_NOTIFY_TIMESHIFT_OVERWRITES_BEFORE, 25, PostEvent_PvrTimeshiftBefore)            \
    V(EVENT_PVR_NOTIFY_TIMESHIFT_OVERWRITES_AFTER, 26, PostEvent_PvrTimeshiftAfter)              \
    P(EVENT_PVR_NOTIFY_OVER_RUN, 27, PostEvent_OverRun)                                          \
    P(EVENT_PVR_NOTIFY_USB_REMOVED, 28, PostEvent_UsbRemoved)                                    \
    P(EVENT_PVR_NOTIFY_CI_PLUS_PROTECTION, 29, PostEvent_CiPlusProtection)                       \
    P(EVENT_PVR_NOTIFY_PARENTAL_CONTROL, 30, PostEvent_ParentalControl)                          \
    P(EVENT_PVR_NOTIFY_ALWAYS_TIMESHIFT_PROGRAM_READY, 31, PostEvent_AlwaysTimeshiftProgramReady) \
    P(EVENT_PVR_NOTIFY_ALWAYS_TIMESHIFT_PROGRAM_NOTREADY, 32,                                    \
      PostEvent_AlwaysTimeShiftProgramNotReady)                                                  \
    V(EVENT_PVR_NOTIFY_CI_PLUS_RETENTION_LIMIT_UPDATE, 33, PostEvent_PvrCiPlusRetentionLimit)    \
    P(EVENT_DTV_AUTO_UPDATE_SCAN, 34, PostEvent_AutoUpdateScan)                                  \
    P(EVENT_TS_CHANGE, 35, PostEvent_TsChange)                                                   \
    P(EVENT_POPUP_SCAN_DIALOGE_LOSS_SIGNAL, 36, PostEvent_PopupScanDialogLossSignal)             \
    P(EVENT_POPUP_SCAN_DIALOGE_NEW_MULTIPLEX, 37, PostEvent_PopupScanDialogNewMultiplex)         \
    P(EVENT_POPUP_SCAN_DIALOGE_FREQUENCY_CHANGE, 38, PostEvent_PopupScanDialogFreqChange)        \
    P(EVENT_RCT_PRESENCE, 39, PostEvent_RctPresence)                                             \
    P(EVENT_CHANGE_TTX_STATUS, 40, PostEvent_ChangeTtxStatus)                                    \
    P(EVENT_DTV_PRI_COMPONENT_MISSING, 41, PostEvent_PriComponentMissing)                        \
    P(EVENT_AUDIO_MODE_CHANGE, 42, PostEvent_AudioModeChange)                                    \
    P(EVENT_MHEG5_EVENT_HANDLER, 43, PostEvent_Mheg5EventHandler)                                \
    P(EVENT_OAD_TIMEOUT, 44, PostEvent_OadTimeOut)                                               \
    P(EVENT_GINGA_STATUS_MODE, 45, PostEvent_GingaStatusMode)                                    \
    R(EVENT_HBBTV_UI_EVENT, 46, PostEvent_HbbtvEvent, stHbbtvEventInfo)                          \
    P(EVENT_EPG_UPDATE_LIST, 47, PostEvent_EpgUpdateList)                                        \
    P(EVENT_4K2K_HDMI_DISABLE_PIP, 48, PostEvent_4k2kHDMIDisablePip)                             \
    P(EVENT_4K2K_HDMI_DISABLE_POP, 49, PostEvent_4k2kHDMIDisablePop)                             \
    P(EVENT_4K2K_HDMI_DISABLE_DUALVIEW, 50, PostEvent_4k2kHDMIDisableDualView)                   \
    P(EVENT_4K2K_HDMI_DISABLE_TRAVELINGMODE, 51, PostEvent_4k2kHDMIDisableTravelingMode)

namespace android {

class IPlayerImplClient : public IInterface {
public:
    DECLARE_META_INTERFACE(PlayerImplClient)

#define PLAYERIMPL_EV_ENUM(E, C, N, ...) E = C,
    enum { IPLAYERIMPLCLIENT_EVENTS(PLAYERIMPL_EV_ENUM, PLAYERIMPL_EV_ENUM, PLAYERIMPL_EV_ENUM,
                                    PLAYERIMPL_EV_ENUM) };
#undef PLAYERIMPL_EV_ENUM

#define PLAYERIMPL_EV_T(E, C, N) virtual void N(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
#define PLAYERIMPL_EV_P(E, C, N) virtual void N(int32_t ext1, int32_t ext2) = 0;
#define PLAYERIMPL_EV_A(E, C, N, ...) virtual void N(intptr_t ext1, int32_t ext2) = 0;
    IPLAYERIMPLCLIENT_EVENTS(PLAYERIMPL_EV_T, PLAYERIMPL_EV_P, PLAYERIMPL_EV_A, PLAYERIMPL_EV_A)
#undef PLAYERIMPL_EV_T
#undef PLAYERIMPL_EV_P
#undef PLAYERIMPL_EV_A
};

// Used by the service side to send events; value and record events read
// what their ext1 points at.
class BpPlayerImplClient : public BpInterface<IPlayerImplClient> {
public:
    explicit BpPlayerImplClient(const sp<IBinder>& impl);

#define PLAYERIMPL_EV_T(E, C, N) void N(int32_t nEvt, int32_t ext1, int32_t ext2) override;
#define PLAYERIMPL_EV_P(E, C, N) void N(int32_t ext1, int32_t ext2) override;
#define PLAYERIMPL_EV_A(E, C, N, ...) void N(intptr_t ext1, int32_t ext2) override;
    IPLAYERIMPLCLIENT_EVENTS(PLAYERIMPL_EV_T, PLAYERIMPL_EV_P, PLAYERIMPL_EV_A, PLAYERIMPL_EV_A)
#undef PLAYERIMPL_EV_T
#undef PLAYERIMPL_EV_P
#undef PLAYERIMPL_EV_A
};

class BnPlayerImplClient : public BnInterface<IPlayerImplClient> {
public:
    // Codes outside 1 to 51 are logged as unknown before the base handling.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android

#endif
