// Client wrapper of the TV manager service ("zelto.TvManager"). It shares
// the lookup, the service's death notifier, the lock and the listener with
// the other clients (binderclient::ClientCore), and differs from them in its
// connection: one connection serves the whole process; every operation is a
// static function that forwards to it, connecting again on demand when it
// is gone. The wrapper object is also the callback object the service sends
// events to and the death recipient of the connection.
#ifndef TVMANAGER_TVMANAGER_H
#define TVMANAGER_TVMANAGER_H

#include <stdint.h>

#include <binder/IBinder.h>
#include <binderclient/ClientWrapper.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>
#include <utils/String8.h>

#include "tvmanager/ITvManager.h"
#include "tvmanager/ITvManagerClient.h"
#include "tvmanager/ITvManagerService.h"

namespace android {

// The application's listener for TV events.
class TvManagerListener : virtual public RefBase {
public:
    virtual void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_DtvReadyPopupDialog(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_ScartMuteOsdMode(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_SignalUnlock(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_SignalLock(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_UnityEvent(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_ScreenSaverMode(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_PopupDialog(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    // The connection died (all zeros).
    virtual void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_4k2kHDMIDisablePip(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_4k2kHDMIDisablePop(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_4k2kHDMIDisableDualView(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
    virtual void PostEvent_4k2kHDMIDisableTravelingMode(int32_t nEvt, int32_t ext1, int32_t ext2) = 0;
};

// Forwarding operations: every row but disconnect, the two setInputSource
// (which reserve the source's resources first) and setOrkaCommonCommand
// (whose block outlives the connection).
#define TVM_SKIP_DISCONNECT BC_SKIP
#define TVM_SKIP_TVMANAGER_SET_INPUT_SOURCE BC_SKIP
#define TVM_SKIP_TVMANAGER_SET_INPUT_SOURCE_WRITEDB BC_SKIP
#define TVM_SKIP_TVMANAGER_SETORKACOMMONCOMMAND BC_SKIP
#define TVM_FORWARD_(R, N, P, A, D)                          \
    static R N P {                                           \
        const sp<ITvManager> tvm_conn = getITvManager();     \
        if (tvm_conn == nullptr) return D;                   \
        return tvm_conn->N(BC_UNPAREN A);                    \
    }
#define TVM_ROW_FORWARD_(E, C, R, N, P, A, W, D) \
    BC_UNLESS_SKIPPED(TVM_SKIP_, E, TVM_FORWARD_, (R, N, P, A, D))

class TvManager : public binderclient::ClientCore<TvManager, ITvManagerService, BnTvManagerClient,
                                                   TvManagerListener> {
public:
    static const binderclient::ServiceInfo kServiceInfo;

    // Connects the process to the service; null on failure.
    static sp<TvManager> connect();
    // Ends the process-wide connection.
    static void disconnect();
    // The connection, connecting again first when there is none; may be null.
    static sp<ITvManager> getITvManager();
    // The wrapper made by the last reconnection on demand, or null.
    static sp<TvManager> getTvManager();
    // The published service, looked up (at most three asks) unless cached;
    // a strong copy, null when the service was not found.
    static sp<ITvManagerService> getTvManagerService() { return lookupService(); }

    // Reserves the source's resources, then asks the service to switch.
    static bool setInputSource(int32_t eInputSrc);
    static bool setInputSource(int32_t eInputSrc, bool bWriteDB, bool bUpdateLock, bool bLock);

    ITVMANAGER_ROWS(TVM_ROW_FORWARD_, TVM_ROW_FORWARD_)

    // Forwards to the connection and returns a copy of its block that lives
    // as long as the process, so the pointer stays valid when the connection
    // dies; null without a connection.
    static int16_t* setOrkaCommonCommand(String8 interfaceCommand, int32_t& datalength);

    // Events of the connection, passed to the listener.
    BC_EVENT_TO_LISTENER(PostEvent_Template, PostEvent_Template)
    BC_EVENT_TO_LISTENER(PostEvent_DtvReadyPopupDialog, PostEvent_DtvReadyPopupDialog)
    BC_EVENT_TO_LISTENER(PostEvent_ScartMuteOsdMode, PostEvent_ScartMuteOsdMode)
    BC_EVENT_TO_LISTENER(PostEvent_SignalUnlock, PostEvent_SignalUnlock)
    BC_EVENT_TO_LISTENER(PostEvent_SignalLock, PostEvent_SignalLock)
    BC_EVENT_TO_LISTENER(PostEvent_UnityEvent, PostEvent_UnityEvent)
    BC_EVENT_TO_LISTENER(PostEvent_ScreenSaverMode, PostEvent_ScreenSaverMode)
    BC_EVENT_TO_LISTENER(PostEvent_PopupDialog, PostEvent_PopupDialog)
    BC_EVENT_TO_LISTENER(PostEvent_4k2kHDMIDisablePip, PostEvent_4k2kHDMIDisablePip)
    BC_EVENT_TO_LISTENER(PostEvent_4k2kHDMIDisablePop, PostEvent_4k2kHDMIDisablePop)
    BC_EVENT_TO_LISTENER(PostEvent_4k2kHDMIDisableDualView, PostEvent_4k2kHDMIDisableDualView)
    BC_EVENT_TO_LISTENER(PostEvent_4k2kHDMIDisableTravelingMode,
                         PostEvent_4k2kHDMIDisableTravelingMode)

    // The connection's death, passed to the listener.
    virtual void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2);

    // The connection died: it is forgotten, and the next operation connects
    // again.
    void binderDied(const wp<IBinder>& who) override;

protected:
    TvManager() {}
    ~TvManager() override { flushPending(); }

private:
    // The process-wide connection and the wrapper of the last reconnection
    // on demand, under mLock. Never destroyed: binder threads may still use
    // them while the process exits.
    static inline sp<ITvManager>& mTvManager = *new sp<ITvManager>();
    static inline sp<TvManager>& mCurrentTvManager = *new sp<TvManager>();
};

}  // namespace android

#endif
