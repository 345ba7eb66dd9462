// The timer manager's callback interface ("zelto.ITimerManagerClient"): the
// fourteen events the service sends to a client. The client's TimerManager
// object is its stub.
#ifndef TIMERMANAGER_ITIMERMANAGERCLIENT_H
#define TIMERMANAGER_ITIMERMANAGERCLIENT_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>

// Fills in the columns that the events share, leaving enumerator, code and method name to vary.
// TMR_EVENT_ROW(X, EVENT_SIGNAL_LOCK, 7, PostEvent_SignalLock) becomes an X row with code 7, a
// void result and three int32_t arguments.
#define TMR_EVENT_ROW(X, E, C, N) \
    X(E, C, void, N, (int32_t nEvt, int32_t ext1, int32_t ext2), (nEvt, ext1, ext2), BC_AUTO, )

// Codes run from 1 to 14 and must match between the service that sends and the client that
// receives. notify is written out because its first argument is called msgType. No row uses H, but
// the parameter lets the list fit the same generator macros as ITIMERMANAGER_ROWS.
#define ITIMERMANAGERCLIENT_ROWS(X, H)                                                          \
    X(NOTIFY_CALLBACK, 1, void, notify, (int32_t msgType, int32_t ext1, int32_t ext2),          \
      (msgType, ext1, ext2), BC_AUTO, )                                                         \
    TMR_EVENT_ROW(X, EVENT_NOTIFY_TEMPLATE, 2, PostEvent_Template)                              \
    TMR_EVENT_ROW(X, EVENT_DESTROY_COUNT_DOWN, 3, PostEvent_DestroyCountDown)                   \
    TMR_EVENT_ROW(X, EVENT_ONE_SECOND_BEAT, 4, PostEvent_OneSecondBeat)                         \
    TMR_EVENT_ROW(X, EVENT_LAST_MINUTE_WARN, 5, PostEvent_LastMinuteWarn)                       \
    TMR_EVENT_ROW(X, EVENT_UPDATE_LAST_MINUTE, 6, PostEvent_UpdateLastMinute)                   \
    TMR_EVENT_ROW(X, EVENT_SIGNAL_LOCK, 7, PostEvent_SignalLock)                                \
    TMR_EVENT_ROW(X, EVENT_EPG_TIME_UP, 8, PostEvent_EpgTimeUp)                                 \
    TMR_EVENT_ROW(X, EVENT_EPG_TIMER_COUNT_DOWN, 9, PostEvent_EpgTimerCountDown)                \
    TMR_EVENT_ROW(X, EVENT_EPG_TIMER_RECORD_START, 10, PostEvent_EpgTimerRecordStart)           \
    TMR_EVENT_ROW(X, EVENT_PVR_NOTIFY_RECORD_STOP, 11, PostEvent_PvrNotifyRecordStop)           \
    TMR_EVENT_ROW(X, EVENT_OAD_TIME_SCAN, 12, PostEvent_OadTimeScan)                            \
    TMR_EVENT_ROW(X, EVENT_POWER_OFF, 13, PostEvent_Power)                                      \
    TMR_EVENT_ROW(X, EVENT_TIMER_SYSTEM_CLK_CHG, 14, PostEvent_SystemClkChg)

namespace android {

// Here the roles are reversed: the client hosts the stub and the service calls through the proxy.
class ITimerManagerClient : public IInterface {
public:
    DECLARE_META_INTERFACE(TimerManagerClient)
    BC_CODES(ITIMERMANAGERCLIENT_ROWS)
    BC_INTERFACE_OPS(ITIMERMANAGERCLIENT_ROWS)
};

// Used by the service side to send events.
class BpTimerManagerClient : public BpInterface<ITimerManagerClient> {
public:
    // impl is the binder of the client that is to receive the events.
    explicit BpTimerManagerClient(const sp<IBinder>& impl);
    BC_PROXY_OPS(ITIMERMANAGERCLIENT_ROWS)
};

// Adds only the dispatch; a derived class supplies the event methods. Events can arrive on a
// binder thread, so their handlers have to guard state shared with other threads.
class BnTimerManagerClient : public BnInterface<ITimerManagerClient> {
public:
    // Other codes are logged as unknown before the base handling.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android

#endif
