// The agent's listeners on the player, channel and timer clients. Only the
// two scan-progress events do something: they print the progress and lower
// AT_ServiceManager::bIsWaitEvent when it reports the end of the scan.
// Handlers run on binder threads and touch only standard output and the flag.
#ifndef AT_CLIENTLISTENERS_H
#define AT_CLIENTLISTENERS_H

#include <stdint.h>

#include "channelmanager/ChannelManager.h"
#include "playerimpl/PlayerImpl.h"
#include "timermanager/TimerManager.h"

// Ending conditions of the two scans. The analogue one ends above its last
// frequency, the end the facade asks the scan to go to.
constexpr int kAtvScanEndPercent = 99;               // end when above
constexpr int32_t kAtvScanEndFrequencyKHz = 876250;  // end when above
constexpr uint32_t kDtvScanEndStatus = 8;            // STATUS_SCAN_END

// Prints an analogue progress record; true when it reports the end.
bool ReportAtvScanProgress(const android::stAtvEventScan& scan);
// Prints a digital progress record; true when it reports the end.
bool ReportDtvScanProgress(const android::stDtvEventScan& scan);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

class PlayerImplClientListener : public android::PlayerImplListener {
public:
    explicit PlayerImplClientListener(const android::sp<android::PlayerImpl>& player)
        : mPlayerImpl(player) {}

    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override {}
    // ext1 is the address of an stAtvEventScan, valid during the call.
    void PostEvent_AtvAutoTuning(intptr_t ext1, int32_t ext2) override;
    void PostEvent_ManualTuning(intptr_t ext1, int32_t ext2) override {}
    // ext1 is the address of an stDtvEventScan, valid during the call.
    void PostEvent_DtvAutoTuning(intptr_t ext1, int32_t ext2) override;
    void PostEvent_HbbtvEvent(intptr_t ext1, int32_t ext2) override {}
    void PostEvent_RyServiceDeadth(int32_t ext1, int32_t ext2) override {}

    // The plain and value events of the callback table: nothing to do.
#define AT_PLAYER_IGNORE(E, C, N) \
    void N(int32_t ext1, int32_t ext2) override {}
#define AT_PLAYER_HANDWRITTEN(E, C, N, ...)
    IPLAYERIMPLCLIENT_EVENTS(AT_PLAYER_HANDWRITTEN, AT_PLAYER_IGNORE, AT_PLAYER_IGNORE,
                             AT_PLAYER_HANDWRITTEN)
#undef AT_PLAYER_IGNORE
#undef AT_PLAYER_HANDWRITTEN

private:
    android::sp<android::PlayerImpl> mPlayerImpl;
};

class ChannelManagerClientListener : public android::ChannelManagerListener {
public:
    explicit ChannelManagerClientListener(const android::sp<android::ChannelManager>& channel)
        : mChannelManager(channel) {}

    void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) override {}
    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override;

private:
    android::sp<android::ChannelManager> mChannelManager;
};

class TimerManagerClientListener : public android::TimerManagerListener {
public:
    explicit TimerManagerClientListener(const android::sp<android::TimerManager>& timer)
        : mTimerManager(timer) {}

    // Every event of the timer's callback table, and its death: nothing to do.
#define AT_TIMER_IGNORE(E, C, R, N, P, A, W, D) \
    R N P override {}
    ITIMERMANAGERCLIENT_ROWS(AT_TIMER_IGNORE, AT_TIMER_IGNORE)
#undef AT_TIMER_IGNORE
    void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) override {}

private:
    android::sp<android::TimerManager> mTimerManager;
};

#pragma GCC diagnostic pop

#endif
