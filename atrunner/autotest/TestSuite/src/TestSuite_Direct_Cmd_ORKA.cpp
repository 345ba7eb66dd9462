// The eight direct commands: switch and read the input source, check the
// signal by zapping through the channel list, run the two scans to their end,
// read and switch the digital route, count channels.
#include "TestSuite_Direct_Cmd_ORKA.h"

#include <stdio.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

#include "AT_ClientListeners.h"
#include "AT_CmdManager.h"
#include "AT_ServiceManager.h"
#include "AT_Types_ORKA.h"

namespace {

// Set before main runs; every operation reaches the services through it.
AT_ServiceManager* xSrvMGR = AT_ServiceManager::GetInstance();

constexpr useconds_t kCommandDelayUs = 1000000;
constexpr useconds_t kProgramPollUs = 2000000;
constexpr int kProgramPollRetries = 5;  // six polls in all
// A channel count above this comes from a confused service, not a channel list.
constexpr int kMaxServiceCount = 65535;
// The sources the middleware numbers (the resource engine's count is 41).
constexpr int kMaxSourceValue = 40;

// Values of the status table.
constexpr uint32_t kSignalStable = 0;
constexpr uint32_t kSignalNotStable = 2;

// Flushed at once: the log channel may be buffered apart from standard output.
void WriteLog(const char* text) {
    AT_CmdManager::GetInstance()->WriteLog(text, false);
    AT_CmdManager::GetInstance()->FlushLog();
}

// The sources the resource engine numbers; nothing is sent for another one.
bool SourceInRange(int source, const char* operation) {
    if (source >= 0 && source <= kMaxSourceValue) return true;
    printf("%s: source %d out of range\n", operation, source);
    return false;
}

// Milliseconds from the start of the whole second in which `origin` lies.
long Stamp(const struct timeval& origin) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<long>(now.tv_sec - origin.tv_sec) * 1000L +
           static_cast<long>(now.tv_usec / 1000);
}

// Waits for the end of a scan. False when its end event can no longer come;
// the scan is then ended on the scan service when that is still reachable,
// so that it does not go on running there.
bool WaitForScanEnd(bool announce, void (AT_ServiceManager::*endScan)()) {
    while (AT_ServiceManager::bIsWaitEvent) {
        if (const char* cause = xSrvMGR->scanEndCannotArrive()) {
            printf("Scan end event can no longer arrive (%s)\n", cause);
            AT_ServiceManager::bIsWaitEvent = false;
            if (xSrvMGR->scanServiceReachable()) (xSrvMGR->*endScan)();
            return false;
        }
        if (announce) puts("DTV Scan Waiting Event...");
        fflush(stdout);
        sleep(1);
    }
    return true;
}

}  // namespace

TestSuite_Direct_Cmd_ORKA::TestSuite_Direct_Cmd_ORKA() : m_eInputType(EN_AT_INPUT_SOURCE_NONE) {}

TestSuite_Direct_Cmd_ORKA::~TestSuite_Direct_Cmd_ORKA() {}

bool TestSuite_Direct_Cmd_ORKA::SetInputSource(EN_AT_INPUT_SOURCE_TYPE eInputSource) {
    usleep(kCommandDelayUs);
    const int source = static_cast<int>(eInputSource);
    if (!SourceInRange(source, "SetInputSource")) return false;
    // Success is judged by reading the source back, not by the switch's
    // answer; a TV service that the switch could not reach is not asked again.
    bool reached = false;
    xSrvMGR->setInputSource(source, &reached);
    m_eInputType = source;
    int current = 0;
    return reached && xSrvMGR->getCurrentInputSource(&current) && current == source;
}

bool TestSuite_Direct_Cmd_ORKA::GetInputSource(EN_AT_INPUT_SOURCE_TYPE* retValue) {
    usleep(kCommandDelayUs);
    if (m_eInputType == EN_AT_INPUT_SOURCE_NONE) {
        int current = 0;
        if (!xSrvMGR->getCurrentInputSource(&current)) return false;
        m_eInputType = current;
    }
    if (!SourceInRange(m_eInputType, "GetInputSource")) return false;
    if (!xSrvMGR->setInputSource(m_eInputType)) return false;
    *retValue = static_cast<EN_AT_INPUT_SOURCE_TYPE>(m_eInputType);
    return true;
}

bool TestSuite_Direct_Cmd_ORKA::HaveSignal(EN_AT_INPUT_SOURCE_TYPE eInputSource) {
    if (eInputSource != EN_AT_INPUT_SOURCE_ATV && eInputSource != EN_AT_INPUT_SOURCE_DTV)
        return xSrvMGR->isSignalStable();
    const bool dtv = eInputSource == EN_AT_INPUT_SOURCE_DTV;

    int32_t iPreServiceType = 0;
    int32_t iPreServiceNum = 0;
    int32_t iCheckedServiceNum = 0;
    int iCountNum = 0;
    android::ProgramInfoQueryCriteria stInfo;
    android::ProgramInfo xProgramInfo;

    const int32_t iServiceCount = xSrvMGR->getProgramCount(dtv ? E_COUNT_DTV : E_COUNT_ATV);
    printf("serviceNum=%d\n", iServiceCount);
    // The count sizes the status table: one that no channel list has ends here.
    if (iServiceCount <= 0 || iServiceCount > kMaxServiceCount) {
        puts("No service available!!");
        return false;
    }
    if (!xSrvMGR->setInputSource(eInputSource)) {
        puts("SetInputSource Fail");
        return false;
    }

    xSrvMGR->getProgramInfo(stInfo, E_INFO_CURRENT, &xProgramInfo);
    iPreServiceType = xProgramInfo.serviceType;
    iPreServiceNum = xProgramInfo.number;

    struct timeval tv_ori;
    gettimeofday(&tv_ori, nullptr);
    std::vector<uint32_t> u32CheckDigitalTV(static_cast<size_t>(iServiceCount), kSignalStable);
    printf(dtv ? "DTV serviceNum=%d\n" : "ATV serviceNum=%d\n", iServiceCount);

    for (int32_t i = 0; i < iServiceCount; ++i) {
        if (dtv)
            printf("\033[0;35m[DTV channel change][%ld] Zapping  start   \033[0m\n", Stamp(tv_ori));
        else
            printf("\033[0;35m[AUTO_TEST][ATV channel change][%ld] : Start Change\033[0m\n",
                   Stamp(tv_ori));
        xSrvMGR->programUp(E_PROG_LOOP_ALL);
        printf("iPreServiceType=%d\n", iPreServiceType);
        printf("iPreServiceNumr=%d\n", iPreServiceNum);
        fflush(stdout);

        iCountNum = 0;
        do {
            usleep(kProgramPollUs);
            xSrvMGR->getProgramInfo(stInfo, E_INFO_CURRENT, &xProgramInfo);
            ++iCountNum;
        } while (xProgramInfo.serviceType == iPreServiceType &&
                 xProgramInfo.number == iPreServiceNum && iCountNum <= kProgramPollRetries);
        if (iCountNum > kProgramPollRetries) {
            printf("GetCurrProgramInfo is over Retry times, u8iCountNum %d\n", iCountNum);
            return false;
        }

        const int32_t j = (i + 1) % iServiceCount;
        if (xSrvMGR->isSignalStable()) {
            if (dtv) {
                printf("\033[0;31m[DTV channel change][%ld] : Unmute\033[0;39m\n", Stamp(tv_ori));
                u32CheckDigitalTV[static_cast<size_t>(j)] = kSignalStable;
            } else {
                printf("\033[0;31m[AUTO_TEST][ATV channel change][%ld] : Unmute\033[0;39m\n",
                       Stamp(tv_ori));
            }
            ++iCheckedServiceNum;
        } else {
            printf("u32Number: %d SignalStable() fail *****\n", xProgramInfo.number);
            u32CheckDigitalTV[static_cast<size_t>(j)] = kSignalNotStable;
        }
        printf("<CI><Current Program Info><Name>[%d] :%s\n", j, xProgramInfo.serviceName.c_str());
        printf("<CI><Current Program Info><Frequency>[%d] :%d\n", j, xProgramInfo.frequency);
        fflush(stdout);
        iPreServiceType = xProgramInfo.serviceType;
        iPreServiceNum = xProgramInfo.number;
    }

    if (dtv) {
        if (iCheckedServiceNum != iServiceCount) {
            printf("Incorrect service number: %d(%d)*****\n", iServiceCount - iCheckedServiceNum,
                   iServiceCount);
            return false;
        }
        puts("HaveSignal() OK\n");
        for (size_t k = 0; k < u32CheckDigitalTV.size(); ++k)
            printf("<CI><CheckDigitalTV>[%d] :%lu\n", static_cast<int>(k),
                   static_cast<unsigned long>(u32CheckDigitalTV[k]));
    }
    printf("Total Service number: %d\n", iServiceCount);
    printf("Incorrect Service number: %d\n", iServiceCount - iCheckedServiceNum);
    return true;
}

bool TestSuite_Direct_Cmd_ORKA::StartATVAutoTuning(EN_AT_MEMBER_COUNTRY /*eCountry*/) {
    usleep(kCommandDelayUs);
    xSrvMGR->setInputSource(EN_AT_INPUT_SOURCE_ATV);
    // Raised before the scan starts so that a quick end event is not lost.
    AT_ServiceManager::bIsWaitEvent = true;
    xSrvMGR->setATVAutoTuningStart();
    puts("###before lock");
    if (!WaitForScanEnd(false, &AT_ServiceManager::setATVAutoTuningEnd)) return false;
    xSrvMGR->setATVAutoTuningEnd();
    puts("###after lock");
    return true;
}

bool TestSuite_Direct_Cmd_ORKA::StartDTVAutoTuning(EN_AT_MEMBER_COUNTRY eCountry) {
    usleep(kCommandDelayUs);
    xSrvMGR->setInputSource(EN_AT_INPUT_SOURCE_DTV);
    if (!xSrvMGR->setCountry(eCountry)) puts("Set Country Failed");

    // A route that could not be read is no route: no scan starts.
    int32_t route = 0;
    if (!xSrvMGR->getCurrentDtvRoute(&route)) return false;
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
    if (!WaitForScanEnd(true, &AT_ServiceManager::setDTVAutoTuningEnd)) return false;
    xSrvMGR->setDTVAutoTuningEnd();
    xSrvMGR->changeToFirstService(E_KVRV_FIRST_SERVICE_DTV, 4);
    puts("###after lock");
    return true;
}

bool TestSuite_Direct_Cmd_ORKA::GetDTVRoute(EN_AT_TV_ROUTE_TYPE* retDtvRoute) {
    usleep(kCommandDelayUs);
    // The value is the TV service's route number, not a framework route bit.
    int32_t route = 0;
    if (!xSrvMGR->getCurrentDtvRoute(&route)) return false;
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
    int count = 0;
    const bool reached = xSrvMGR->getProgramCount(programType, &count);
    printf("serviceNum=%d\n", count);
    if (!reached) return false;
    if (count < 0) {
        printf("GetTVChannelCount: count %d is not a channel count\n", count);
        return false;
    }
    *retValue = static_cast<unsigned int>(count);
    return true;
}
