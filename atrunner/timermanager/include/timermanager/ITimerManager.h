// The timer manager connection interface ("zelto.ITimerManager"): one
// connection per client, carrying every timer operation of the service.
#ifndef TIMERMANAGER_ITIMERMANAGER_H
#define TIMERMANAGER_ITIMERMANAGER_H

#include <stdint.h>
#include <time.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>

#include "timermanager/TimerManagerType.h"

// Used by the isEpgTimerSettingValid row alone. addEpgEvent takes the same EPG_EVENT_TIMER_INFO
// but has BC_AUTO, so the wire form cannot be told from the C++ type and both columns have to be
// kept as they are. The leading :: makes the name resolve the same way in whatever namespace the
// rows are expanded.
#define TMR_SHORT_TIMER ::binderclient::wire::ShortTimer

// Rows in slot order: enumerator, code, result, name, parameters, argument
// names, wire forms, result without a connection. The operations whose
// records travel both ways are written by hand.
#define ITIMERMANAGER_DISCONNECT_ROW(X, H) X(DISCONNECT, 1, void, disconnect, (), (), BC_AUTO, )

// Codes run from 2 to 36 without a gap, following 1 for disconnect. A code is what a transaction
// carries, so client and service must agree on it: renumbering a row would make one side call a
// different operation on the other. Parentheses keep a parameter list with commas together as one
// macro argument, and a const behind them belongs to the same argument, as in
// convertSeconds2StTime. The last column is empty for void and otherwise differs by row: without a
// connection getTimeZone gives -1, getSleepModeTime 0 and isTimeFormat12Hrs true.
#define ITIMERMANAGER_OPS(X, H)                                                                    \
    X(TIMER_ADD_EPG_EVENT, 2, int32_t, addEpgEvent, (EPG_EVENT_TIMER_INFO stEPGEvent),            \
      (stEPGEvent), BC_AUTO, -1)                                                                   \
    X(TIMER_CANCEL_EPG_TIMER_EVENT, 3, void, cancelEpgTimerEvent,                                 \
      (int timeActing, bool checkEndTime), (timeActing, checkEndTime), BC_AUTO, )                 \
    H(TIMER_CONVERT_SECONDS_2_ST_TIME, 4, void, convertSeconds2StTime,                             \
      (uint32_t u32Second, ST_TIME * stTime) const, (u32Second, stTime), BC_AUTO, )               \
    X(TIMER_CONVERT_ST_TIME_2_SECONDS, 5, uint32_t, convertStTime2Seconds,                         \
      (const ST_TIME* stTime), (stTime), BC_AUTO, 0)                                               \
    X(TIMER_DEL_ALL_EPG_EVENT, 6, bool, delAllEpgEvent, (), (), BC_AUTO, false)                    \
    X(TIMER_DEL_EPG_EVENT, 7, bool, delEpgEvent, (int32_t epgEvent), (epgEvent), BC_AUTO, false)   \
    X(TIMER_GET_CLK_TIME, 8, void, getClkTime, (struct tm & sTime), (sTime), BC_AUTO, )            \
    H(TIMER_GET_EPG_TIMER_EVENT_BY_INDEX, 9, bool, getEpgTimerEventByIndex,                        \
      (EPG_EVENT_TIMER_INFO & stTimerInfo, uint32_t u32Index), (stTimerInfo, u32Index), BC_AUTO,   \
      false)                                                                                       \
    X(TIMER_GET_EPG_TIMER_EVENT_COUNT, 10, uint32_t, getEpgTimerEventCount, (), (), BC_AUTO, 0)    \
    H(TIMER_GET_EPG_TIMER_RECORDING_PROGRAM, 11, bool, getEpgTimerRecordingProgram,                \
      (EPG_EVENT_TIMER_INFO & stTimerInfo) const, (stTimerInfo), BC_AUTO, false)                  \
    X(TIMER_GET_NEXT_N_DAY_CLK_TIME_IN_SEC, 12, uint32_t, getNextNDayClkTimeInSeconds,             \
      (uint16_t u16Nday), (u16Nday), BC_AUTO, 0)                                                   \
    X(TIMER_GET_SLEEPER_STATE, 13, int32_t, getSleeperState, (), (), BC_AUTO, -1)                  \
    X(TIMER_GET_ST_CLK_TIME, 14, void, getStClkTime, (ST_TIME & time), (time), BC_AUTO, )          \
    X(TIMER_GET_ST_ON_TIME, 15, void, getStOnTime, (ST_TIME & time), (time), BC_AUTO, )            \
    X(TIMER_GET_TIME_ZONE, 16, int32_t, getTimeZone, (), (), BC_AUTO, -1)                          \
    X(TIMER_IS_EPG_SCHEDULE_RECORD_REMIDER_EXIST, 17, bool, isEpgScheduleRecordRemiderExist,       \
      (int32_t secFromNow), (secFromNow), BC_AUTO, false)                                          \
    X(TIMER_IS_EPG_TIMER_SETTING_VALID, 18, int32_t, isEpgTimerSettingValid,                       \
      (EPG_EVENT_TIMER_INFO stEPGEvent), (stEPGEvent), BC_FORMS(TMR_SHORT_TIMER), -1)              \
    X(TIMER_IS_TIME_FORMAT_12HRS, 19, bool, isTimeFormat12Hrs, (), (), BC_AUTO, true)              \
    X(TIMER_SET_CLK_TIME, 20, void, setClkTime, (ST_TIME time, bool bSave), (time, bSave),         \
      BC_AUTO, )                                                                                   \
    X(TIMER_SET_TIME_FORMAT_12HRS, 21, void, setTimeFormat12Hrs, (), (), BC_AUTO, )                \
    X(TIMER_SET_TIME_FORMAT_24HRS, 22, void, setTimeFormat24Hrs, (), (), BC_AUTO, )                \
    X(TIMER_SET_TIME_ZONE, 23, void, setTimeZone, (int32_t timezone, bool bSave),                  \
      (timezone, bSave), BC_AUTO, )                                                                \
    X(TIMER_GET_OFF_MODE_STATUS, 24, void, getOffModeStatus,                                       \
      (ST_TIME & stTime, int32_t & enTimerPeriod), (stTime, enTimerPeriod), BC_AUTO, )            \
    X(TIMER_SET_OFF_MODE_STATUS, 25, void, setOffModeStatus,                                       \
      (const ST_TIME& stTime, int32_t enTimerPeriod, bool bSave), (stTime, enTimerPeriod, bSave), \
      BC_AUTO, )                                                                                   \
    X(TIMER_GET_ON_TIME, 26, void, getOnTime,                                                      \
      (ST_TIME & stTime, int32_t & enTimerPeriod, TimerOnTimeTvDes & stOnTimeTvDesc,              \
       int32_t & enBootMode),                                                                      \
      (stTime, enTimerPeriod, stOnTimeTvDesc, enBootMode), BC_AUTO, )                              \
    X(TIMER_SET_ON_TIME, 27, void, setOnTime,                                                      \
      (const ST_TIME& stTime, int32_t enTimerPeriod, const TimerOnTimeTvDes& stOnTimeTvDesc,       \
       bool bSave, bool boot_setup, int32_t enEpgTimerActionMode),                                 \
      (stTime, enTimerPeriod, stOnTimeTvDesc, bSave, boot_setup, enEpgTimerActionMode), BC_AUTO, ) \
    X(TIMER_SET_SLEEP_MODE_TIME, 28, void, setSleepModeTime, (int32_t enSleepTimeState),           \
      (enSleepTimeState), BC_AUTO, )                                                               \
    X(TIMER_SET_SLEEP_TIME, 29, void, setSleepTime, (int32_t minutesTime), (minutesTime),          \
      BC_AUTO, )                                                                                   \
    X(TIMER_GET_SLEEP_MODE_TIME, 30, uint8_t, getSleepModeTime, (), (), BC_AUTO, 0)                \
    X(TIMER_DELETE_PAST_EPG_TIMER, 31, bool, deletePastEpgTimer, (), (), BC_AUTO, false)           \
    X(TIMER_EXEC_EPG_TIMER_ACTION, 32, bool, execEpgTimerAction, (), (), BC_AUTO, false)           \
    X(TIMER_DISABLE_POWER_OFF_MODE, 33, void, disablePowerOffMode, (int32_t offTimerMode),         \
      (offTimerMode), BC_AUTO, )                                                                   \
    X(TIMER_GET_RTC_CLOCK, 34, int32_t, getRtcClock, (), (), BC_AUTO, -1)                          \
    X(TIMER_GET_CLOCK_OFFSET, 35, int32_t, getClockOffset, (), (), BC_AUTO, -1)                    \
    X(TIMER_SETDEBUGMODE, 36, void, setDebugMode, (bool mode), (mode), BC_AUTO, )

// The complete list, codes 1 to 36, from which the codes, the interface, the proxy and the stub
// are all generated, so they cannot drift apart. Disconnect has a row macro of its own, so
// ITIMERMANAGER_OPS can be expanded without it. X and H are themselves macros, applied to the
// plain and the hand-written rows.
#define ITIMERMANAGER_ROWS(X, H)      \
    ITIMERMANAGER_DISCONNECT_ROW(X, H) \
    ITIMERMANAGER_OPS(X, H)

namespace android {

// The class body comes entirely from the row list, so an operation is added or changed there and
// not here. Client code works against this type and need not know whether it holds a proxy or an
// object in its own process.
class ITimerManager : public IInterface {
public:
    // Declares the descriptor, asInterface and getInterfaceDescriptor. The matching
    // IMPLEMENT_META_INTERFACE supplies the descriptor string, which has to be the same on both
    // ends. asInterface returns the local object when the binder lives in this process and
    // otherwise wraps it in a BpTimerManager.
    DECLARE_META_INTERFACE(TimerManager)
    BC_CODES(ITIMERMANAGER_ROWS)
    BC_INTERFACE_OPS(ITIMERMANAGER_ROWS)
};

// Client side: a call on this object becomes a transaction to the service, identified by the code
// in the operation's row.
class BpTimerManager : public BpInterface<ITimerManager> {
public:
    // impl is the binder of the remote service; the base class keeps a strong reference to it, and
    // calls go out through remote().
    explicit BpTimerManager(const sp<IBinder>& impl);
    // Expanded from the same list as the interface, so the two sets of signatures match, const
    // qualifiers included.
    BC_PROXY_OPS(ITIMERMANAGER_ROWS)
};

// Service side: implement the operations.
class BnTimerManager : public BnInterface<ITimerManager> {
public:
    // Entry point for incoming transactions, with the row's code in code and the arguments in
    // data. Binder may call it from several pool threads at once, so an implementation has to
    // guard the state its operations share. Calls on a local object obtained through asInterface
    // do not pass through here.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
    // Takes the full list, disconnect included, so a new row reaches the service side as well.
    BC_STUB_DECLS(ITIMERMANAGER_ROWS)
};

}  // namespace android

#endif
