#include "AT_ServiceManager.h"

#include <stdio.h>

#include <binder/ProcessState.h>

#include "tvmanager/TvManager.h"

using android::ProcessState;
using android::TvManager;

std::atomic<bool> AT_ServiceManager::bIsWaitEvent{false};
AT_ServiceManager* AT_ServiceManager::m_instance = nullptr;

namespace {

// Names of the clients, for the lines that report a missing one.
struct ClientName {
    unsigned mask;
    const char* name;
};
const ClientName kClients[] = {
    {AT_ServiceManager::E_CLIENT_SCAN, "ScanManagerImpl"},
    {AT_ServiceManager::E_CLIENT_TV, "TvManager"},
    {AT_ServiceManager::E_CLIENT_PLAYER, "PlayerImpl"},
    {AT_ServiceManager::E_CLIENT_CHANNEL, "ChannelManager"},
    {AT_ServiceManager::E_CLIENT_TIMER, "TimerManager"},
};

// The clients this build contains.
constexpr unsigned kPresentClients = AT_ServiceManager::E_CLIENT_TV;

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
    // Start-up order: scan, TV, player, channel, timer; only the TV client
    // is part of this build.
    pTvManager = TvManager::connect();
    if (pTvManager == nullptr) {
        printf("Fail to connect to TvManager service.");
        return -1;
    }
    ProcessState::self()->startThreadPool();
    return 0;
}

bool AT_ServiceManager::hasClients(unsigned clients, const char* command) const {
    bool all = true;
    for (const ClientName& c : kClients) {
        if ((clients & c.mask) != 0 && (kPresentClients & c.mask) == 0) {
            printf("%s: %s client missing\n", command, c.name);
            all = false;
        }
    }
    return all;
}

bool AT_ServiceManager::setInputSource(EN_AT_INPUT_SOURCE_TYPE eInputSrc) {
    return TvManager::setInputSource(static_cast<int32_t>(eInputSrc));
}

int AT_ServiceManager::getCurrentInputSource() { return TvManager::getCurrentInputSource(); }

int32_t AT_ServiceManager::getCurrentDtvRoute() { return TvManager::getCurrentDtvRoute(); }

bool AT_ServiceManager::setCountry(int /*enCountry*/) {
    hasClients(E_CLIENT_PLAYER, "setCountry");
    return false;
}

void AT_ServiceManager::setATVAutoTuningStart() { hasClients(E_CLIENT_SCAN, "setATVAutoTuningStart"); }

void AT_ServiceManager::setATVAutoTuningEnd() { hasClients(E_CLIENT_SCAN, "setATVAutoTuningEnd"); }

void AT_ServiceManager::setDTVAutoTuningStart() { hasClients(E_CLIENT_SCAN, "setDTVAutoTuningStart"); }

bool AT_ServiceManager::setDVBCAutoTuningStart() {
    hasClients(E_CLIENT_SCAN, "setDVBCAutoTuningStart");
    return false;
}

void AT_ServiceManager::setDTVAutoTuningEnd() { hasClients(E_CLIENT_SCAN, "setDTVAutoTuningEnd"); }

bool AT_ServiceManager::switchDtvRoute(int16_t /*dtvRoute*/) {
    hasClients(E_CLIENT_PLAYER, "switchDtvRoute");
    return false;
}

bool AT_ServiceManager::setScanParam(int16_t /*symbolRate*/, int /*enConstellation*/,
                                     int /*nitFrequency*/, int /*endFrequncy*/,
                                     int16_t /*networkID*/, bool /*bEnPersistNitCableInfo*/) {
    hasClients(E_CLIENT_SCAN, "setScanParam");
    return false;
}

bool AT_ServiceManager::changeToFirstService(int /*enInputType*/, int /*enServiceType*/) {
    hasClients(E_CLIENT_CHANNEL, "changeToFirstService");
    return false;
}

int AT_ServiceManager::getProgramCount(int /*programType*/) {
    hasClients(E_CLIENT_CHANNEL, "getProgramCount");
    return 0;
}

void AT_ServiceManager::programUp(int /*progLoopType*/) { hasClients(E_CLIENT_CHANNEL, "programUp"); }

void AT_ServiceManager::programDown(int /*progLoopType*/) {
    hasClients(E_CLIENT_CHANNEL, "programDown");
}

bool AT_ServiceManager::isSignalStable() {
    hasClients(E_CLIENT_PLAYER, "isSignalStable");
    return false;
}

void AT_ServiceManager::getClkTime(struct tm& /*sTime*/) { hasClients(E_CLIENT_TIMER, "getClkTime"); }
