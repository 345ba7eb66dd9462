// Client wrapper of the channel manager service ("zelto.channelManager").
// Each connect makes a new object with a connection of its own, which it
// keeps until the connection dies or is ended; it never connects again. The
// object is also the callback object the service sends events to and the
// death recipient of its connection.
#ifndef CHANNELMANAGER_CHANNELMANAGER_H
#define CHANNELMANAGER_CHANNELMANAGER_H

#include <stdint.h>

#include <binder/IBinder.h>
#include <binderclient/ClientWrapper.h>
#include <utils/RefBase.h>
#include <utils/String8.h>

#include "channelmanager/ChannelManagerTypeDefine.h"
#include "channelmanager/IChannelManager.h"
#include "channelmanager/IChannelManagerClient.h"
#include "channelmanager/IChannelManagerService.h"

namespace android {

// The application's listener for channel manager events.
class ChannelManagerListener : virtual public RefBase {
public:
    // The connection died (all zeros).
    virtual void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    ~ChannelManagerListener() override {}
};

// Declarations of the forwarding operations: every row but disconnect.
#define CHM_SKIP_DISCONNECT BC_SKIP
#define CHM_DECLARE_(R, N, P) R N P;
#define CHM_ROW_DECLARE_(E, C, R, N, P, A, W, D) BC_UNLESS_SKIPPED(CHM_SKIP_, E, CHM_DECLARE_, (R, N, P))

class ChannelManager
    : public binderclient::ClientWrapper<ChannelManager, IChannelManagerService, IChannelManager,
                                         BnChannelManagerClient, ChannelManagerListener> {
public:
    static const binderclient::ServiceInfo kServiceInfo;

    // The published service, looked up (at most three asks) unless cached;
    // a strong copy, null when the service was not found.
    static sp<IChannelManagerService> getChannelManagerService() { return lookupService(); }

    // The forwarding operations, in declaration order. Without a connection
    // each returns its no-connection result (some print a line first).
    ICHANNELMANAGER_ROWS_A(CHM_ROW_DECLARE_, CHM_ROW_DECLARE_)
    // Prints "Not Implement" and sends nothing.
    void getNvodReferenceServicesInfo(int32_t maxProgNum, GetServiceInfos& info);
    ICHANNELMANAGER_ROWS_B(CHM_ROW_DECLARE_, CHM_ROW_DECLARE_)

    // The service's template event, passed to the listener.
    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    // The connection's death, passed to the listener.
    virtual void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2);

protected:
    friend class binderclient::ClientWrapper<ChannelManager, IChannelManagerService,
                                             IChannelManager, BnChannelManagerClient,
                                             ChannelManagerListener>;
    ChannelManager() {}
};

}  // namespace android

#endif
