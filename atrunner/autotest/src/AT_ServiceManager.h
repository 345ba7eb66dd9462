// The agent's single entry to the TV middleware: connects the five service
// clients at start-up, keeps them for the whole run and offers the test suite
// one operation per client call it needs.
//
// A client that did not connect stays null; an operation that needs it prints
// one line naming the client and fails (false, 0, nothing filled). The TV
// operations connect again on demand once the TV client was connected.
//
// A failed call answers zeros. The forms with a `bool` result tell such a
// call from an answer: false, after one line naming the service, when the
// call could not reach its service.
#ifndef AT_SERVICEMANAGER_H
#define AT_SERVICEMANAGER_H

#include <stdint.h>
#include <time.h>

#include <atomic>

#include <utils/StrongPointer.h>

#include "AT_Types.h"
#include "channelmanager/ChannelManagerTypeDefine.h"

namespace android {
class ITvManager;
class TvManager;
class PlayerImpl;
class ScanManagerImpl;
class ChannelManager;
class DatabaseManager;
class TimerManager;
}  // namespace android

class AT_ServiceManager {
public:
    static AT_ServiceManager* GetInstance();
    static void ReleaseInstance();

    // Connects scan, TV, player, channel and timer in that order, installs
    // the three listeners and starts the binder thread pool once all five
    // are connected. 0 on success, -1 at the first failure.
    int initService();

    bool setInputSource(int eInputSrc);
    // *reached is false when the TV service could not be reached.
    bool setInputSource(int eInputSrc, bool* reached);
    int getCurrentInputSource();
    bool getCurrentInputSource(int* source);
    bool setCountry(int enCountry);
    void setATVAutoTuningStart();
    void setATVAutoTuningEnd();
    void setDTVAutoTuningStart();
    bool setDVBCAutoTuningStart();
    void setDTVAutoTuningEnd();
    bool switchDtvRoute(int16_t dtvRoute);
    bool setScanParam(int16_t symbolRate, int enConstellation, int nitFrequency, int endFrequncy,
                      int16_t networkID, bool bEnPersistNitCableInfo);
    bool changeToFirstService(int enInputType, int enServiceType);
    int getProgramCount(int programType);
    bool getProgramCount(int programType, int* count);
    void getProgramInfo(android::ProgramInfoQueryCriteria ProgInfoQuery, int programInfoType,
                        android::ProgramInfo* pResult);
    void programUp(int progLoopType);
    void programDown(int progLoopType);
    bool isSignalStable();
    int32_t getCurrentDtvRoute();
    bool getCurrentDtvRoute(int32_t* route);
    void getClkTime(struct tm& sTime);

    // Why a scan-progress event can no longer reach the player listener
    // (no binder thread pool, or the player or scan connection gone), or
    // null while it can. A scan wait stops when this is not null.
    const char* scanEndCannotArrive() const;
    // Whether the scan connection is there and alive, so a scan can be ended.
    bool scanServiceReachable() const;

    // Raised by a scan command, lowered by the player listener on a binder
    // thread when the scan-progress event reports the end.
    static std::atomic<bool> bIsWaitEvent;

private:
    AT_ServiceManager();
    ~AT_ServiceManager();
    AT_ServiceManager(const AT_ServiceManager&) = delete;
    AT_ServiceManager& operator=(const AT_ServiceManager&) = delete;

    // The TV connection, made again on demand; null, after one line naming
    // the client or the service, when there is none.
    android::sp<android::ITvManager> tvConnection(const char* operation);

    static AT_ServiceManager* m_instance;

    android::sp<android::PlayerImpl> pPlayerImpl;
    // Keeps the connected wrapper; the TV operations themselves are static.
    android::sp<android::TvManager> pTvManager;
    android::sp<android::ScanManagerImpl> pScanManagerImpl;
    android::sp<android::ChannelManager> pChannelManager;
    android::sp<android::DatabaseManager> pDatabaseManager;  // never set
    android::sp<android::TimerManager> pTimerManager;
};

#endif
