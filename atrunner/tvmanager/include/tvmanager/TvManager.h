// Client wrapper of the TV manager service ("zelto.TvManager"). One
// connection serves the whole process; every operation is a static function
// that forwards to it, connecting again on demand when it is gone. The
// wrapper object is also the callback object the service sends events to
// and the death recipient of the connection.
#ifndef TVMANAGER_TVMANAGER_H
#define TVMANAGER_TVMANAGER_H

#include <stdint.h>

#include <binder/IBinder.h>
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

class TvManager : public BnTvManagerClient, public IBinder::DeathRecipient {
public:
    // Death of the published service object: clears the cached service.
    class DeathNotifier : public IBinder::DeathRecipient {
    public:
        DeathNotifier();
        ~DeathNotifier() override;
        void binderDied(const wp<IBinder>& who) override;
    };

    // Connects the process to the service; null on failure.
    static sp<TvManager> connect();
    // Ends the process-wide connection.
    static void disconnect();
    // The connection, connecting again first when there is none; may be null.
    static sp<ITvManager> getITvManager();
    // The wrapper made by the last reconnection on demand, or null.
    static sp<TvManager> getTvManager();
    // The published service, looked up (at most three asks) unless cached.
    static sp<ITvManagerService> getTvManagerService();

    status_t setListener(const sp<TvManagerListener>& listener);

    // Reserves the source's resources, then asks the service to switch.
    static bool setInputSource(int32_t eInputSrc);
    static bool setInputSource(int32_t eInputSrc, bool bWriteDB, bool bUpdateLock, bool bLock);

    ITVMANAGER_ROWS(TVM_ROW_FORWARD_, TVM_ROW_FORWARD_)

    // Forwards to the connection and returns a copy of its block that lives
    // as long as the process, so the pointer stays valid when the connection
    // dies; null without a connection.
    static int16_t* setOrkaCommonCommand(String8 interfaceCommand, int32_t& datalength);

    // Events of the connection, passed to the listener.
    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_DtvReadyPopupDialog(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_ScartMuteOsdMode(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_SignalUnlock(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_SignalLock(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_UnityEvent(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_ScreenSaverMode(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_PopupDialog(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_4k2kHDMIDisablePip(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_4k2kHDMIDisablePop(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_4k2kHDMIDisableDualView(int32_t nEvt, int32_t ext1, int32_t ext2) override;
    void PostEvent_4k2kHDMIDisableTravelingMode(int32_t nEvt, int32_t ext1, int32_t ext2) override;

    virtual void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2);

    // The connection died.
    void binderDied(const wp<IBinder>& who) override;

protected:
    TvManager();
    ~TvManager() override;

private:
    sp<TvManagerListener> listener();

    sp<TvManagerListener> mListener;

    // Process-wide state. Never destroyed: binder threads may still use it
    // while the process exits.
    static Mutex& mLock;
    static sp<ITvManagerService>& mTvManagerService;
    static sp<ITvManager>& mTvManager;
    static sp<TvManager>& mCurrentTvManager;
    static sp<DeathNotifier>& mDeathNotifier;
};

}  // namespace android

#endif
