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
using android::IInterface;
using android::ITvManager;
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

void Unreachable(const char* operation, const char* name) {
    printf("%s: %s service not reachable\n", operation, name);
    fflush(stdout);
}

// A connection whose peer is alive, as far as the transport knows: a call
// that found the peer dead marks it.
template <typename C>
bool Alive(const sp<C>& conn) {
    return conn != nullptr && IInterface::asBinder(conn.get())->isBinderAlive();
}

// True when the call just made on `conn` reached its service. A call that
// failed in the transport answers zeros that look like a result, so the
// connection is asked afterwards; otherwise one line naming the service.
template <typename C>
bool Reached(const sp<C>& conn, const char* operation, const char* name) {
    if (Alive(conn)) return true;
    Unreachable(operation, name);
    return false;
}

// One value read through a static TV operation, which uses `conn`: 0 and
// false when there is no connection or the call did not reach the service.
template <typename T, typename U>
bool ReadFromTv(const sp<ITvManager>& conn, const char* operation, T (*read)(), U* value) {
    *value = 0;
    if (conn == nullptr) return false;
    *value = read();
    return Reached(conn, operation, "TvManager");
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

const char* AT_ServiceManager::scanEndCannotArrive() const {
    // The pool is started exactly when the timer client, the last one, is connected.
    if (pTimerManager == nullptr)
        return "events are not served: not every service connected at start-up";
    if (pPlayerImpl->connection() == nullptr) return "player service gone";
    if (pScanManagerImpl->connection() == nullptr) return "scan service gone";
    return nullptr;
}

bool AT_ServiceManager::scanServiceReachable() const {
    return pScanManagerImpl != nullptr && Alive(pScanManagerImpl->connection());
}

sp<ITvManager> AT_ServiceManager::tvConnection(const char* operation) {
    if (!Present(pTvManager, operation, "TvManager")) return nullptr;
    // Connects again when the connection is gone, as every TV operation does;
    // the operation then finds this connection and looks nothing up again.
    const sp<ITvManager> conn = TvManager::getITvManager();
    if (conn == nullptr) Unreachable(operation, "TvManager");
    return conn;
}

bool AT_ServiceManager::setInputSource(int eInputSrc) {
    bool reached = false;
    return setInputSource(eInputSrc, &reached);
}

bool AT_ServiceManager::setInputSource(int eInputSrc, bool* reached) {
    const sp<ITvManager> conn = tvConnection("setInputSource");
    *reached = conn != nullptr;
    if (conn == nullptr) return false;
    const bool switched = TvManager::setInputSource(static_cast<int32_t>(eInputSrc));
    // A refused reservation sends nothing: the connection stays alive then.
    *reached = Reached(conn, "setInputSource", "TvManager");
    return switched && *reached;
}

int AT_ServiceManager::getCurrentInputSource() {
    int source = 0;
    getCurrentInputSource(&source);
    return source;
}

bool AT_ServiceManager::getCurrentInputSource(int* source) {
    return ReadFromTv(tvConnection("getCurrentInputSource"), "getCurrentInputSource",
                      TvManager::getCurrentInputSource, source);
}

int32_t AT_ServiceManager::getCurrentDtvRoute() {
    int32_t route = 0;
    getCurrentDtvRoute(&route);
    return route;
}

bool AT_ServiceManager::getCurrentDtvRoute(int32_t* route) {
    return ReadFromTv(tvConnection("getCurrentDtvRoute"), "getCurrentDtvRoute",
                      TvManager::getCurrentDtvRoute, route);
}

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
    int count = 0;
    getProgramCount(programType, &count);
    return count;
}

bool AT_ServiceManager::getProgramCount(int programType, int* count) {
    *count = 0;
    if (!Present(pChannelManager, "getProgramCount", "ChannelManager")) return false;
    const sp<android::IChannelManager> conn = pChannelManager->connection();
    *count = pChannelManager->getProgramCount(programType);
    return Reached(conn, "getProgramCount", "ChannelManager");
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
