// The service facade: start-up connection of the five clients in order, and
// one forwarding operation per client call the suite needs.
#include "AT_ServiceManager.h"

#include <stdio.h>

#include <binder/ProcessState.h>
#include <utils/RefBase.h>

#include "AT_ClientListeners.h"
#include "channelmanager/ChannelManager.h"
#include "playerimpl/PlayerImpl.h"
#include "scanmanagerimpl/ScanManagerImpl.h"
#include "timermanager/TimerManager.h"
#include "tvmanager/TvManager.h"

namespace android {
// Held by the facade but never set: nothing of it is used.
class DatabaseManager : public virtual RefBase {};
}  // namespace android

using android::ChannelManager;
using android::PlayerImpl;
using android::ProcessState;
using android::ScanManagerImpl;
using android::sp;
using android::TimerManager;
using android::TvManager;

std::atomic<bool> AT_ServiceManager::bIsWaitEvent{false};
AT_ServiceManager* AT_ServiceManager::m_instance = nullptr;

namespace {

// True when the client is there; otherwise one line naming it.
template <typename T>
bool Present(const sp<T>& client, const char* operation, const char* name) {
    if (client != nullptr) return true;
    printf("%s: %s client missing\n", operation, name);
    fflush(stdout);
    return false;
}

}  // namespace

AT_ServiceManager::AT_ServiceManager() {}

AT_ServiceManager::~AT_ServiceManager() {}

// First called during static initialisation (the suite's file pointer), so
// no lock is needed.
AT_ServiceManager* AT_ServiceManager::GetInstance() {
    if (m_instance == nullptr) m_instance = new AT_ServiceManager();
    return m_instance;
}

void AT_ServiceManager::ReleaseInstance() {
    delete m_instance;
    m_instance = nullptr;
}

int AT_ServiceManager::initService() {
    pScanManagerImpl = ScanManagerImpl::connect();
    if (pScanManagerImpl == nullptr) {
        printf("Fail to connect to ScanManagerImpl service.");
        return -1;
    }
    pTvManager = TvManager::connect();
    if (pTvManager == nullptr) {
        printf("Fail to connect to TvManager service.");
        return -1;
    }
    pPlayerImpl = PlayerImpl::connect();
    if (pPlayerImpl == nullptr) {
        printf("Fail to connect to pPlayerImpl service.");
        return -1;
    }
    pPlayerImpl->setListener(new PlayerImplClientListener(pPlayerImpl));
    pChannelManager = ChannelManager::connect();
    if (pChannelManager == nullptr) {
        printf("Fail to connect to atvplayer service.");
        return -1;
    }
    pChannelManager->setListener(new ChannelManagerClientListener(pChannelManager));
    pTimerManager = TimerManager::connect();
    if (pTimerManager == nullptr) {
        printf("Fail to connect to TimerManager service.");
        return -1;
    }
    pTimerManager->setListener(new TimerManagerClientListener(pTimerManager));
    ProcessState::self()->startThreadPool();
    return 0;
}

bool AT_ServiceManager::scanEventsCanArrive() const {
    // The pool is started exactly when the timer client, the last one, is connected.
    return pTimerManager != nullptr && pPlayerImpl != nullptr &&
           pPlayerImpl->connection() != nullptr && pScanManagerImpl != nullptr &&
           pScanManagerImpl->connection() != nullptr;
}

bool AT_ServiceManager::setInputSource(int eInputSrc) {
    return TvManager::setInputSource(static_cast<int32_t>(eInputSrc));
}

int AT_ServiceManager::getCurrentInputSource() { return TvManager::getCurrentInputSource(); }

int32_t AT_ServiceManager::getCurrentDtvRoute() { return TvManager::getCurrentDtvRoute(); }

bool AT_ServiceManager::setCountry(int enCountry) {
    if (!Present(pPlayerImpl, "setCountry", "PlayerImpl")) return false;
    return pPlayerImpl->setCountry(enCountry);
}

bool AT_ServiceManager::switchDtvRoute(int16_t dtvRoute) {
    if (!Present(pPlayerImpl, "switchDtvRoute", "PlayerImpl")) return false;
    return pPlayerImpl->switchDtvRoute(dtvRoute);
}

bool AT_ServiceManager::isSignalStable() {
    if (!Present(pPlayerImpl, "isSignalStable", "PlayerImpl")) return false;
    return pPlayerImpl->isSignalStable();
}

void AT_ServiceManager::setATVAutoTuningStart() {
    if (!Present(pScanManagerImpl, "setATVAutoTuningStart", "ScanManagerImpl")) return;
    pScanManagerImpl->setAutoTuningStart(500000, 45200, kAtvScanEndFrequencyKHz, 0);
}

void AT_ServiceManager::setATVAutoTuningEnd() {
    if (!Present(pScanManagerImpl, "setATVAutoTuningEnd", "ScanManagerImpl")) return;
    pScanManagerImpl->setAutoTuningEnd();
}

void AT_ServiceManager::setDTVAutoTuningStart() {
    if (!Present(pScanManagerImpl, "setDTVAutoTuningStart", "ScanManagerImpl")) return;
    pScanManagerImpl->startAutoScan();
}

bool AT_ServiceManager::setDVBCAutoTuningStart() {
    if (!Present(pScanManagerImpl, "setDVBCAutoTuningStart", "ScanManagerImpl")) return false;
    return pScanManagerImpl->startFullScan();
}

void AT_ServiceManager::setDTVAutoTuningEnd() {
    if (!Present(pScanManagerImpl, "setDTVAutoTuningEnd", "ScanManagerImpl")) return;
    pScanManagerImpl->stopScan();
}

bool AT_ServiceManager::setScanParam(int16_t symbolRate, int enConstellation, int nitFrequency,
                                     int endFrequncy, int16_t networkID,
                                     bool bEnPersistNitCableInfo) {
    if (!Present(pScanManagerImpl, "setScanParam", "ScanManagerImpl")) return false;
    return pScanManagerImpl->setScanParam(symbolRate, enConstellation, nitFrequency, endFrequncy,
                                          networkID, bEnPersistNitCableInfo);
}

bool AT_ServiceManager::changeToFirstService(int enInputType, int enServiceType) {
    if (!Present(pChannelManager, "changeToFirstService", "ChannelManager")) return false;
    return pChannelManager->changeToFirstService(enInputType, enServiceType);
}

int AT_ServiceManager::getProgramCount(int programType) {
    if (!Present(pChannelManager, "getProgramCount", "ChannelManager")) return 0;
    return pChannelManager->getProgramCount(programType);
}

void AT_ServiceManager::getProgramInfo(android::ProgramInfoQueryCriteria ProgInfoQuery,
                                       int programInfoType, android::ProgramInfo* pResult) {
    if (!Present(pChannelManager, "getProgramInfo", "ChannelManager")) return;
    pChannelManager->getProgramInfo(ProgInfoQuery, programInfoType, pResult);
}

void AT_ServiceManager::programUp(int progLoopType) {
    if (!Present(pChannelManager, "programUp", "ChannelManager")) return;
    pChannelManager->programUp(progLoopType);
}

void AT_ServiceManager::programDown(int progLoopType) {
    if (!Present(pChannelManager, "programDown", "ChannelManager")) return;
    pChannelManager->programDown(progLoopType);
}

void AT_ServiceManager::getClkTime(struct tm& sTime) {
    if (!Present(pTimerManager, "getClkTime", "TimerManager")) return;
    pTimerManager->getClkTime(sTime);
}
