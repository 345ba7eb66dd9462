/*
 * Passes incoming events to the registered listener: both handlers wrap the matching listener call
 * in a lambda for deliver, which drops it when no listener is set. kServiceInfo gives the service
 * lookup its name and messages.
 */
#include "scanmanagerimpl/ScanManagerImpl.h"

namespace android {

const binderclient::ServiceInfo ScanManagerImpl::kServiceInfo = {
    "zelto.ScanManagerImpl",
    "ScanManagerImplService not published, waiting...\n",
    "Can't get zelto.ScanManagerImpl service!\n",
    "ScanManagerImpl",
};

void ScanManagerImpl::PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) {
    deliver([&](const sp<ScanManagerImplListener>& l) { l->PostEvent_Template(nEvt, ext1, ext2); });
}

void ScanManagerImpl::PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) {
    deliver([&](const sp<ScanManagerImplListener>& l) {
        l->PostEvent_RyServiceDeadth(nEvt, ext1, ext2);
    });
}

}  // namespace android
