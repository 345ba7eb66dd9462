// The scan-progress handlers of the player listener and the channel
// listener's template event; every other handler is empty (see the header).
#include "AT_ClientListeners.h"

#include <stdio.h>

#include "AT_ServiceManager.h"

using android::stAtvEventScan;
using android::stDtvEventScan;

// Either condition alone ends the scan, and both are strict: 99 percent at 876250 kHz goes on,
// while 100 percent or 876251 kHz ends it.
bool ReportAtvScanProgress(const stAtvEventScan& scan) {
    printf("u8Percent = %d\n", static_cast<int>(scan.u8Percent));
    // Printed unsigned but compared signed below, so a value of 2147483648 or more shows as a
    // large number here and still does not end the scan.
    printf("u32FrequencyKHz = %u\n", static_cast<unsigned>(scan.u32FrequencyKHz));
    printf("u16ScannedChannelNum = %d\n", static_cast<int>(scan.u16ScannedChannelNum));
    printf("u16CurScannedChannel = %d\n", static_cast<int>(scan.u16CurScannedChannel));
    printf("bIsScaningEnable = %d\n", scan.bIsScaningEnable ? 1 : 0);
    fflush(stdout);
    // Both read signed: a percentage byte of 200 is -56 and ends nothing.
    return static_cast<int>(scan.u8Percent) > kAtvScanEndPercent ||
           static_cast<int32_t>(scan.u32FrequencyKHz) > kAtvScanEndFrequencyKHz;
}

// Only the status decides the end; percentage, service counts and signal values are printed for
// the log, so 100 percent with another status keeps the wait going.
bool ReportDtvScanProgress(const stDtvEventScan& scan) {
    printf("enScanStatus = %d\n", static_cast<int>(scan.enScanStatus));
    printf("u8CurrRFCh = %d\n", static_cast<int>(scan.u8CurrRFCh));
    printf("u8ScanPercentageNum = %d\n", static_cast<int>(scan.u8ScanPercentageNum));
    printf("u16DTVSrvCount = %d\n", static_cast<int>(scan.u16DTVSrvCount));
    printf("u16RadioSrvCount = %d\n", static_cast<int>(scan.u16RadioSrvCount));
    printf("u16DataSrvCount = %d\n", static_cast<int>(scan.u16DataSrvCount));
    printf("u16SignalQuality = %d\n", static_cast<int>(scan.u16SignalQuality));
    printf("u16SignalStrength = %d\n", static_cast<int>(scan.u16SignalStrength));
    printf("u32CurrFrequency = %d\n", static_cast<int>(scan.u32CurrFrequency));
    printf("u32UsrData = %u\n", static_cast<unsigned>(scan.u32UsrData));
    fflush(stdout);
    // Compared as the integer it came as, never cast into the status enumeration.
    return scan.enScanStatus == kDtvScanEndStatus;
}

// Lowering the flag releases the suite's WaitForScanEnd loop, which looks at it about once a
// second and then stops the scan through the facade.
void PlayerImplClientListener::PostEvent_AtvAutoTuning(intptr_t ext1, int32_t /*ext2*/) {
    const auto* scan = reinterpret_cast<const stAtvEventScan*>(ext1);
    // Without a record there is nothing to judge, so the flag stays as it is and the wait
    // continues.
    if (scan == nullptr) return;
    if (ReportAtvScanProgress(*scan)) AT_ServiceManager::bIsWaitEvent = false;
}

// Lowers the same flag as the analogue handler; it does not tell which kind of scan ended, so only
// one scan may be waited for at a time.
void PlayerImplClientListener::PostEvent_DtvAutoTuning(intptr_t ext1, int32_t /*ext2*/) {
    const auto* scan = reinterpret_cast<const stDtvEventScan*>(ext1);
    if (scan == nullptr) return;
    if (ReportDtvScanProgress(*scan)) AT_ServiceManager::bIsWaitEvent = false;
}

// Leaves the wait flag alone, so no channel event can end a scan wait.
void ChannelManagerClientListener::PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) {
    printf("notify(%d, %d, %d)\n", nEvt, ext1, ext2);
    fflush(stdout);
}
