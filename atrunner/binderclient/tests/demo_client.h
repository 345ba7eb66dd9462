// The client wrapper of the demo service, built on the shared machinery.
#ifndef BINDERCLIENT_DEMO_CLIENT_H
#define BINDERCLIENT_DEMO_CLIENT_H

#include <binderclient/ClientWrapper.h>

#include "demo_interface.h"

namespace demo {

class DemoListener : public virtual android::RefBase {
public:
    virtual void onTemplate(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void onSignalLock(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void onServiceDeath(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
};

class Demo : public binderclient::ClientWrapper<Demo, IDemoService, IDemo, BnDemoClient, DemoListener> {
public:
    static const binderclient::ServiceInfo kServiceInfo;

    static sp<IDemoService> getDemoService() { return lookupService(); }
    // The cached service as it stands (for tests).
    static sp<IDemoService> cachedService() {
        android::Mutex::Autolock _l(mLock);
        return sService;
    }

    // Gives the wrapper a connection directly (for tests).
    void attach(const sp<IDemo>& conn) { setConnection(conn); }

    BC_EVENT_TO_LISTENER(PostEvent_Template, onTemplate)
    BC_EVENT_TO_LISTENER(PostEvent_SignalLock, onSignalLock)
    virtual void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) {
        deliver([&](const sp<DemoListener>& l) { l->onServiceDeath(nEvt, ext1, ext2); });
    }

    BC_FORWARD_OPS(IDEMO_OPS)
};

}  // namespace demo

#endif
