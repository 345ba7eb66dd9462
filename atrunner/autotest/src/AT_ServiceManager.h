// The agent's single entry to the TV middleware: connects the five service
// clients at start-up, keeps them for the whole run and offers the test suite
// one operation per client call it needs.
//
// A client that did not connect stays null; an operation that needs it prints
// one line naming the client and fails (false, 0, nothing filled).
#ifndef AT_SERVICEMANAGER_H
#define AT_SERVICEMANAGER_H

#include <stdint.h>
#include <time.h>

#include <atomic>

#include <utils/StrongPointer.h>

#include "AT_Types.h"
#include "channelmanager/ChannelManagerTypeDefine.h"

namespace android {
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
    int getCurrentInputSource();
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
    void getProgramInfo(android::ProgramInfoQueryCriteria ProgInfoQuery, int programInfoType,
                        android::ProgramInfo* pResult);
    void programUp(int progLoopType);
    void programDown(int progLoopType);
    bool isSignalStable();
    int32_t getCurrentDtvRoute();
    void getClkTime(struct tm& sTime);

    // Whether a scan-progress event can still reach the player listener:
    // the binder thread pool runs and the player and scan connections are
    // alive. A scan wait stops when this turns false.
    bool scanEventsCanArrive() const;

    // Raised by a scan command, lowered by the player listener on a binder
    // thread when the scan-progress event reports the end.
    static std::atomic<bool> bIsWaitEvent;

private:
    AT_ServiceManager();
    ~AT_ServiceManager();
    AT_ServiceManager(const AT_ServiceManager&) = delete;
    AT_ServiceManager& operator=(const AT_ServiceManager&) = delete;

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
