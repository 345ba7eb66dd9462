// The agent's single entry to the TV middleware: connects the service clients
// at start-up, keeps them for the whole run and offers the test suite one
// operation per client call it needs.
//
// The clients of the player, scan, channel and timer services are not part
// of this build yet: the operations that need them print which client is
// missing and fail (false, 0, nothing filled).
#ifndef AT_SERVICEMANAGER_H
#define AT_SERVICEMANAGER_H

#include <time.h>

#include <atomic>

#include <utils/StrongPointer.h>

#include "AT_Types.h"

namespace android {
class TvManager;
}

class AT_ServiceManager {
public:
    // The clients a command may need.
    enum EN_CLIENT {
        E_CLIENT_SCAN = 1 << 0,
        E_CLIENT_TV = 1 << 1,
        E_CLIENT_PLAYER = 1 << 2,
        E_CLIENT_CHANNEL = 1 << 3,
        E_CLIENT_TIMER = 1 << 4,
    };

    static AT_ServiceManager* GetInstance();
    static void ReleaseInstance();

    // Connects the clients present in this build, in start-up order, and
    // starts the binder thread pool once all of them are connected.
    // 0 on success, -1 at the first failure.
    int initService();

    // True when every client in the mask is part of this build; otherwise
    // prints one line per missing client, naming the command.
    bool hasClients(unsigned clients, const char* command) const;

    bool setInputSource(EN_AT_INPUT_SOURCE_TYPE eInputSrc);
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
    void programUp(int progLoopType);
    void programDown(int progLoopType);
    bool isSignalStable();
    int32_t getCurrentDtvRoute();
    void getClkTime(struct tm& sTime);

    // Raised by a scan command, lowered by the player listener on a binder
    // thread when the scan-progress event reports the end.
    static std::atomic<bool> bIsWaitEvent;

private:
    AT_ServiceManager();
    ~AT_ServiceManager();
    AT_ServiceManager(const AT_ServiceManager&) = delete;
    AT_ServiceManager& operator=(const AT_ServiceManager&) = delete;

    static AT_ServiceManager* m_instance;

    // Keeps the connected wrapper; the TV operations themselves are static.
    android::sp<android::TvManager> pTvManager;
};

#endif
