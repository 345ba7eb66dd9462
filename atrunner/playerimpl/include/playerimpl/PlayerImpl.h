// Client wrapper of the player service ("zelto.PlayerImpl"). One object
// stands for one connection: it forwards the player operations to it, is the
// callback object the service sends events to, relays every event to one
// listener, and tells the listener when the connection dies. It never
// connects again by itself.
#ifndef PLAYERIMPL_PLAYERIMPL_H
#define PLAYERIMPL_PLAYERIMPL_H

#include <stdint.h>

#include <binder/IBinder.h>
#include <binderclient/ClientWrapper.h>
#include <utils/RefBase.h>
#include <utils/String8.h>

#include "playerimpl/IPlayerImpl.h"
#include "playerimpl/IPlayerImplClient.h"
#include "playerimpl/IPlayerImplService.h"
#include "playerimpl/PlayerImplType.h"

namespace android {

// The application's listener for player events. For PostEvent_AtvAutoTuning
// and PostEvent_ManualTuning ext1 is the address of a stAtvEventScan, for
// PostEvent_DtvAutoTuning of a stDtvEventScan and for PostEvent_HbbtvEvent of
// a stHbbtvEventInfo; the record lives only during the call.
class PlayerImplListener : virtual public RefBase {
public:
    virtual void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_ChannelNameReady(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_AtvAutoTuning(intptr_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_ManualTuning(intptr_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_DtvAutoTuning(intptr_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_ProgramInfoReady(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_SignalLock(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_SignalUnlock(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PopupDialog(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_ScreenSaverMode(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_CiLoadCredentialFail(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_EpgTimerSimulcast(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_HbbtvStatusMode(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_Mheg5StatusMode(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_Mheg5ReturnKey(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_OadHandler(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_OadDownload(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrPlaybackTime(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrPlaybackSpeedChange(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrRecordTime(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrRecordSize(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrRecordStop(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrPlaybackStop(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrPlaybackBegin(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrTimeshiftBefore(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrTimeshiftAfter(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_OverRun(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_UsbRemoved(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_CiPlusProtection(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_ParentalControl(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_AlwaysTimeshiftProgramReady(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_AlwaysTimeShiftProgramNotReady(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrCiPlusRetentionLimit(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_AutoUpdateScan(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_TsChange(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PopupScanDialogLossSignal(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PopupScanDialogNewMultiplex(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PopupScanDialogFreqChange(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_RctPresence(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_ChangeTtxStatus(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PriComponentMissing(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_AudioModeChange(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_Mheg5EventHandler(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_OadTimeOut(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_GingaStatusMode(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_HbbtvEvent(intptr_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_EpgUpdateList(int32_t ext1, int32_t ext2) = 0;
    // The connection died (0, 0); raised by the wrapper itself.
    virtual void PostEvent_RyServiceDeadth(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_4k2kHDMIDisablePip(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_4k2kHDMIDisablePop(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_4k2kHDMIDisableDualView(int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_4k2kHDMIDisableTravelingMode(int32_t ext1, int32_t ext2) = 0;
    virtual ~PlayerImplListener() {}
};

// Forwards one operation to the connection (copied under the lock), or
// returns the default without one.
#define PLAYERIMPL_FORWARD_(E, C, R, N, P, A, W, D) \
    virtual R N P {                                 \
        const auto pi_conn = this->connection();    \
        if (pi_conn == nullptr) return D;           \
        return pi_conn->N(BC_UNPAREN A);            \
    }

class PlayerImpl
    : public binderclient::ClientWrapper<PlayerImpl, IPlayerImplService, IPlayerImpl,
                                         BnPlayerImplClient, PlayerImplListener> {
public:
    static const binderclient::ServiceInfo kServiceInfo;

    // The cached service object, looked up when there is none (null when
    // the service was not found).
    static sp<IPlayerImplService> getPlayerImplService() { return lookupService(); }

    // Events, relayed to the listener of the same name.
    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override;
#define PLAYERIMPL_EV_P(E, C, N) void N(int32_t ext1, int32_t ext2) override;
#define PLAYERIMPL_EV_A(E, C, N, ...) void N(intptr_t ext1, int32_t ext2) override;
#define PLAYERIMPL_EV_NONE(E, C, N)
    IPLAYERIMPLCLIENT_EVENTS(PLAYERIMPL_EV_NONE, PLAYERIMPL_EV_P, PLAYERIMPL_EV_A, PLAYERIMPL_EV_A)
#undef PLAYERIMPL_EV_P
#undef PLAYERIMPL_EV_A
#undef PLAYERIMPL_EV_NONE

    // Tells the listener that the connection died.
    virtual void PostEvent_RyServiceDeadth(int32_t ext1, int32_t ext2);

    IPLAYERIMPL_OPS(PLAYERIMPL_FORWARD_, PLAYERIMPL_FORWARD_)

    // Made only by connect.
    PlayerImpl() {}

protected:
    ~PlayerImpl() override {}
};

}  // namespace android

#endif
