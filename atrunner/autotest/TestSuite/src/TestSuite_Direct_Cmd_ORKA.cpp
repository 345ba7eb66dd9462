#include "TestSuite_Direct_Cmd_ORKA.h"

#include <stdio.h>
#include <unistd.h>

#include "AT_CmdManager.h"
#include "AT_ServiceManager.h"
#include "AT_Types_ORKA.h"

namespace {

// Set before main runs; every operation reaches the services through it.
AT_ServiceManager* xSrvMGR = AT_ServiceManager::GetInstance();

constexpr useconds_t kCommandDelayUs = 1000000;

void WriteLog(const char* text) { AT_CmdManager::GetInstance()->WriteLog(text, false); }

}  // namespace

TestSuite_Direct_Cmd_ORKA::TestSuite_Direct_Cmd_ORKA() : m_eInputType(EN_AT_INPUT_SOURCE_NONE) {}

TestSuite_Direct_Cmd_ORKA::~TestSuite_Direct_Cmd_ORKA() {}

bool TestSuite_Direct_Cmd_ORKA::SetInputSource(EN_AT_INPUT_SOURCE_TYPE eInputSource) {
    usleep(kCommandDelayUs);
    // Success is judged by reading the source back, not by the switch's answer.
    xSrvMGR->setInputSource(eInputSource);
    m_eInputType = eInputSource;
    return xSrvMGR->getCurrentInputSource() == static_cast<int>(eInputSource);
}

bool TestSuite_Direct_Cmd_ORKA::GetInputSource(EN_AT_INPUT_SOURCE_TYPE* retValue) {
    usleep(kCommandDelayUs);
    if (m_eInputType == EN_AT_INPUT_SOURCE_NONE)
        m_eInputType = static_cast<EN_AT_INPUT_SOURCE_TYPE>(xSrvMGR->getCurrentInputSource());
    if (!xSrvMGR->setInputSource(m_eInputType)) return false;
    *retValue = m_eInputType;
    return true;
}

bool TestSuite_Direct_Cmd_ORKA::HaveSignal(EN_AT_INPUT_SOURCE_TYPE eInputSource) {
    if (eInputSource != EN_AT_INPUT_SOURCE_ATV && eInputSource != EN_AT_INPUT_SOURCE_DTV)
        return xSrvMGR->isSignalStable();
    // Zapping through the channel list needs the channel and player clients,
    // which this build does not contain.
    xSrvMGR->hasClients(AT_ServiceManager::E_CLIENT_CHANNEL | AT_ServiceManager::E_CLIENT_PLAYER,
                        "HaveSignal");
    return false;
}

bool TestSuite_Direct_Cmd_ORKA::StartATVAutoTuning(EN_AT_MEMBER_COUNTRY /*eCountry*/) {
    // Without the scan client the scan never starts, and without the player
    // client its end is never reported: fail instead of waiting for ever.
    if (!xSrvMGR->hasClients(AT_ServiceManager::E_CLIENT_SCAN | AT_ServiceManager::E_CLIENT_PLAYER,
                             "StartATVAutoTuning"))
        return false;
    usleep(kCommandDelayUs);
    xSrvMGR->setInputSource(EN_AT_INPUT_SOURCE_ATV);
    // Raised before the scan starts so that a quick end event is not lost.
    AT_ServiceManager::bIsWaitEvent = true;
    xSrvMGR->setATVAutoTuningStart();
    puts("###before lock");
    while (AT_ServiceManager::bIsWaitEvent) sleep(1);
    xSrvMGR->setATVAutoTuningEnd();
    puts("###after lock");
    return true;
}

bool TestSuite_Direct_Cmd_ORKA::StartDTVAutoTuning(EN_AT_MEMBER_COUNTRY eCountry) {
    if (!xSrvMGR->hasClients(AT_ServiceManager::E_CLIENT_SCAN | AT_ServiceManager::E_CLIENT_PLAYER |
                                 AT_ServiceManager::E_CLIENT_CHANNEL,
                             "StartDTVAutoTuning"))
        return false;
    usleep(kCommandDelayUs);
    xSrvMGR->setInputSource(EN_AT_INPUT_SOURCE_DTV);
    if (!xSrvMGR->setCountry(eCountry)) puts("Set Country Failed");

    const int32_t route = xSrvMGR->getCurrentDtvRoute();
    if (route == E_ROUTE_DVBC) {
        if (!xSrvMGR->setScanParam(6875, E_CAB_QAM64, 0, 0, 0, false)) puts("setScanParam Failed");
        AT_ServiceManager::bIsWaitEvent = true;
        xSrvMGR->setDVBCAutoTuningStart();
    } else if (route == E_ROUTE_DVBT || route == E_ROUTE_MAX) {
        AT_ServiceManager::bIsWaitEvent = true;
        xSrvMGR->setDTVAutoTuningStart();
    } else {
        return false;
    }

    puts("###before lock");
    while (AT_ServiceManager::bIsWaitEvent) {
        puts("DTV Scan Waiting Event...");
        sleep(1);
    }
    xSrvMGR->setDTVAutoTuningEnd();
    xSrvMGR->changeToFirstService(E_KVRV_FIRST_SERVICE_DTV, 4);
    puts("###after lock");
    return true;
}

bool TestSuite_Direct_Cmd_ORKA::GetDTVRoute(EN_AT_TV_ROUTE_TYPE* retDtvRoute) {
    usleep(kCommandDelayUs);
    // The value is the TV service's route number, not a framework route bit.
    const int32_t route = xSrvMGR->getCurrentDtvRoute();
    switch (route) {
    case E_ROUTE_DVBT:
        WriteLog("DVBT\n");
        break;
    case E_ROUTE_DVBC:
        WriteLog("DVBC\n");
        break;
    case E_ROUTE_MAX:
        WriteLog("DTMB\n");
        break;
    default:
        return false;
    }
    *retDtvRoute = static_cast<EN_AT_TV_ROUTE_TYPE>(route);
    return true;
}

bool TestSuite_Direct_Cmd_ORKA::SwitchDTVRoute(EN_AT_TV_ROUTE_TYPE eDtvRoute) {
    usleep(kCommandDelayUs);
    const int route = static_cast<int>(eDtvRoute);
    if (route == E_ROUTE_DVBC) {
        WriteLog("E_ROUTE_DVBC\n");
    } else if (route == E_ROUTE_DVBT || route == E_ROUTE_MAX) {
        WriteLog("E_ROUTE_DVBT\n");
    } else {
        WriteLog("Error SYS route type\n");
        return false;
    }
    return xSrvMGR->switchDtvRoute(static_cast<int16_t>(route));
}

bool TestSuite_Direct_Cmd_ORKA::GetTVChannelCount(EN_AT_SERVICE_TYPE eServiceType,
                                                  unsigned int* retValue) {
    usleep(kCommandDelayUs);
    int programType;
    if (eServiceType == EN_AT_COUNT_ATV) {
        programType = E_COUNT_ATV;
    } else if (eServiceType == EN_AT_COUNT_DTV) {
        programType = E_COUNT_DTV;
    } else {
        printf("SourceType %d not support \n", static_cast<int>(eServiceType));
        return false;
    }
    if (!xSrvMGR->hasClients(AT_ServiceManager::E_CLIENT_CHANNEL, "GetTVChannelCount")) return false;
    const int count = xSrvMGR->getProgramCount(programType);
    printf("serviceNum=%d\n", count);
    *retValue = static_cast<unsigned int>(count);
    return true;
}
