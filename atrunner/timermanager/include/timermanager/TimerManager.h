// Client wrapper of the timer manager service ("zelto.TimerManager"). Each
// connect makes a new wrapper object with its own connection; the object is
// also the callback object the service sends events to and the death
// recipient of its connection. It never connects again by itself.
#ifndef TIMERMANAGER_TIMERMANAGER_H
#define TIMERMANAGER_TIMERMANAGER_H

#include <stdint.h>
#include <time.h>

#include <binder/IBinder.h>
#include <binderclient/ClientWrapper.h>
#include <utils/RefBase.h>

#include "timermanager/ITimerManager.h"
#include "timermanager/ITimerManagerClient.h"
#include "timermanager/ITimerManagerService.h"
#include "timermanager/TimerManagerType.h"

namespace android {

// The application's listener for timer events; operation k of the first
// fourteen hears callback code k.
class TimerManagerListener : virtual public RefBase {
public:
    virtual void notify(int32_t msgType, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_DestroyCountDown(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_OneSecondBeat(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_LastMinuteWarn(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_UpdateLastMinute(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_SignalLock(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_EpgTimeUp(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_EpgTimerCountDown(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_EpgTimerRecordStart(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PvrNotifyRecordStop(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_OadTimeScan(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_Power(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_SystemClkChg(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    // The connection died (all zeros).
    virtual void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual ~TimerManagerListener() {}
};

// Each event of the callback interface goes to the listener operation of
// the same name.
#define TMR_ROW_RELAY(E, C, R, N, P, A, W, D)                                        \
    R N P override {                                                                 \
        this->deliver([&](const sp<TimerManagerListener>& l) { l->N(BC_UNPAREN A); }); \
    }

class TimerManager
    : public binderclient::ClientWrapper<TimerManager, ITimerManagerService, ITimerManager,
                                         BnTimerManagerClient, TimerManagerListener> {
public:
    static const binderclient::ServiceInfo kServiceInfo;

    // The published service, looked up (at most three asks) unless cached;
    // a strong copy of the cache, null when not found.
    static sp<ITimerManagerService> getTimerManagerService() { return lookupService(); }

    ITIMERMANAGERCLIENT_ROWS(TMR_ROW_RELAY, TMR_ROW_RELAY)
    // The connection's death, passed to the listener.
    virtual void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2);

    BC_FORWARD_OPS(ITIMERMANAGER_OPS)
};

}  // namespace android

#endif
