// The player listener's two scan-progress handlers, called as the player
// client calls them: the lines they print and whether they lower the flag
// the scan commands wait on.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "AT_ClientListeners.h"
#include "AT_ServiceManager.h"

namespace {

using android::stAtvEventScan;
using android::stDtvEventScan;

// One scan event with the exact text it must print; ends is true when the handler must lower the
// wait flag.
struct AtvCase {
    const char* name;
    stAtvEventScan scan;
    bool ends;
    const char* printed;
};

void PrintTo(const AtvCase& c, std::ostream* os) { *os << c.name; }

class AtvProgress : public ::testing::TestWithParam<AtvCase> {};

TEST_P(AtvProgress, PrintsAndEnds) {
    const AtvCase& c = GetParam();
    android::sp<PlayerImplClientListener> listener = new PlayerImplClientListener(nullptr);
    // The flag is static and shared by all tests, and a case that ends the scan leaves it lowered,
    // so it is raised again before each call.
    AT_ServiceManager::bIsWaitEvent = true;
    // The handler takes the event's address as an integer. This local copy stays alive until the
    // call has returned.
    stAtvEventScan scan = c.scan;
    testing::internal::CaptureStdout();
    listener->PostEvent_AtvAutoTuning(reinterpret_cast<intptr_t>(&scan), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(AT_ServiceManager::bIsWaitEvent.load(), !c.ends);
}

// Either condition alone ends the scan: 100 percent at 450000 kHz, or 876251 kHz at 50 percent. 99
// percent with exactly 876250 does not. In the signed rows 200 - 256 = -56, 40000 - 65536 =
// -25536, and -5 printed as unsigned 32 bits is 4294967296 - 5 = 4294967291.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, AtvProgress,
    ::testing::Values(
        AtvCase{"Percent99", {99, 876250, 5, 4, true}, false,
                "u8Percent = 99\nu32FrequencyKHz = 876250\nu16ScannedChannelNum = 5\n"
                "u16CurScannedChannel = 4\nbIsScaningEnable = 1\n"},
        AtvCase{"Percent100", {100, 450000, 12, 12, false}, true,
                "u8Percent = 100\nu32FrequencyKHz = 450000\nu16ScannedChannelNum = 12\n"
                "u16CurScannedChannel = 12\nbIsScaningEnable = 0\n"},
        AtvCase{"Frequency876251", {50, 876251, 3, 3, true}, true,
                "u8Percent = 50\nu32FrequencyKHz = 876251\nu16ScannedChannelNum = 3\n"
                "u16CurScannedChannel = 3\nbIsScaningEnable = 1\n"},
        // The byte 200 reads as -56: no end.
        AtvCase{"PercentByte200", {static_cast<int8_t>(200), 450000, 1, 1, true}, false,
                "u8Percent = -56\nu32FrequencyKHz = 450000\nu16ScannedChannelNum = 1\n"
                "u16CurScannedChannel = 1\nbIsScaningEnable = 1\n"},
        // Read signed, a frequency above 2^31 is negative: no end; printed unsigned.
        AtvCase{"FrequencyNegative", {10, -5, -1, static_cast<int16_t>(40000), true}, false,
                "u8Percent = 10\nu32FrequencyKHz = 4294967291\nu16ScannedChannelNum = -1\n"
                "u16CurScannedChannel = -25536\nbIsScaningEnable = 1\n"}),
    [](const ::testing::TestParamInfo<AtvCase>& info) { return std::string(info.param.name); });

struct DtvCase {
    const char* name;
    uint32_t status;
    bool ends;
};

void PrintTo(const DtvCase& c, std::ostream* os) { *os << c.name; }

class DtvProgress : public ::testing::TestWithParam<DtvCase> {};

// Only the status varies. The percentage is 100 in every case, yet just status 8 lowers the flag,
// so unlike the ATV handler this one does not end on the percentage.
TEST_P(DtvProgress, PrintsAndEnds) {
    const DtvCase& c = GetParam();
    android::sp<PlayerImplClientListener> listener = new PlayerImplClientListener(nullptr);
    AT_ServiceManager::bIsWaitEvent = true;
    // The last value is above the signed 32-bit maximum: printed as signed it would read
    // -294967296, so the expected 4000000000 shows that it is treated as unsigned.
    stDtvEventScan scan = {c.status, 34, 100, 5, 2, 1, 80, 90, 578000, 4000000000u};
    testing::internal::CaptureStdout();
    listener->PostEvent_DtvAutoTuning(reinterpret_cast<intptr_t>(&scan), 0);
    // The status is expected as a signed int, so 0x80000008 must print as -2147483640.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "enScanStatus = " + std::to_string(static_cast<int>(c.status)) +
                  "\nu8CurrRFCh = 34\nu8ScanPercentageNum = 100\nu16DTVSrvCount = 5\n"
                  "u16RadioSrvCount = 2\nu16DataSrvCount = 1\nu16SignalQuality = 80\n"
                  "u16SignalStrength = 90\nu32CurrFrequency = 578000\nu32UsrData = 4000000000\n");
    EXPECT_EQ(AT_ServiceManager::bIsWaitEvent.load(), !c.ends);
}

// 7 and 9 are the neighbours of the one ending value. 0x80000008 has 8 in its low byte, so a
// comparison narrowed to fewer bits would end the scan wrongly.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, DtvProgress,
    ::testing::Values(DtvCase{"Status8", 8, true}, DtvCase{"Status9", 9, false},
                      DtvCase{"Status7", 7, false},
                      // A status far outside the enumeration is only compared.
                      DtvCase{"StatusHuge", 0x80000008u, false}),
    [](const ::testing::TestParamInfo<DtvCase>& info) { return std::string(info.param.name); });

// A command waiting on the flag is not released by a signal lock, a template event, a service
// death or a timer beat. The player's template event prints nothing, unlike the channel listener's
// in the next test.
TEST(Listeners, OtherEventsLeaveTheFlagAlone) {
    android::sp<PlayerImplClientListener> player = new PlayerImplClientListener(nullptr);
    android::sp<TimerManagerClientListener> timer = new TimerManagerClientListener(nullptr);
    AT_ServiceManager::bIsWaitEvent = true;
    testing::internal::CaptureStdout();
    player->PostEvent_SignalLock(1, 2);
    player->PostEvent_Template(8, 8, 8);
    player->PostEvent_RyServiceDeadth(0, 0);
    timer->PostEvent_OneSecondBeat(1, 2, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(AT_ServiceManager::bIsWaitEvent.load());
}

// The output is compared as a whole, so it also shows that the service death event prints nothing.
// The listener is built with a null argument, so both handlers have to work without it.
TEST(Listeners, ChannelTemplateEventIsPrinted) {
    android::sp<ChannelManagerClientListener> channel = new ChannelManagerClientListener(nullptr);
    testing::internal::CaptureStdout();
    channel->PostEvent_Template(3, -4, 5);
    channel->PostEvent_RyServiceDeadth(0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "notify(3, -4, 5)\n");
}

}  // namespace
