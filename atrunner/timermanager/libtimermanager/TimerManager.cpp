/*
 * Supplies the wrapper's service name and log texts, and relays the connection's death to the
 * listener through the same deliver path as the events.
 */
#include "timermanager/TimerManager.h"

namespace android {

const binderclient::ServiceInfo TimerManager::kServiceInfo = {
    "zelto.TimerManager",
    "TimerManagerService not published, waiting...\n",
    "Can't get zelto.TimerManager service!\n",
    "TimerManager",
};

void TimerManager::PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) {
    deliver([&](const sp<TimerManagerListener>& l) { l->PostEvent_RyServiceDeadth(nEvt, ext1, ext2); });
}

}  // namespace android
