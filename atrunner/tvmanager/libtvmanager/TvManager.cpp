#include "tvmanager/TvManager.h"

#include <string.h>
#include <unistd.h>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <log/log.h>
#include <utils/String16.h>

#include "resourcemanager/TvResEngine.h"

namespace android {

namespace {

const char kTag[] = "TvManager";
const char kServiceName[] = "zelto.TvManager";
constexpr int kLookupRetries = 2;       // asks after the first one
constexpr useconds_t kLookupSleepUs = 500000;

// Serialises the two setInputSource operations; held across the
// reservation and the service call. Never destroyed (see TvManager.h).
Mutex& mSwitchSourceLock = *new Mutex();
// The wrapper made by the last connect.
sp<TvManager>& sample = *new sp<TvManager>();
// What setOrkaCommonCommand hands out; the agent calls it on one thread.
int16_t* const sCommonCommandBlock = new int16_t[TVMANAGER_DATA_BLOCK_SIZE]();

}  // namespace

Mutex& TvManager::mLock = *new Mutex();
sp<ITvManagerService>& TvManager::mTvManagerService = *new sp<ITvManagerService>();
sp<ITvManager>& TvManager::mTvManager = *new sp<ITvManager>();
sp<TvManager>& TvManager::mCurrentTvManager = *new sp<TvManager>();
sp<TvManager::DeathNotifier>& TvManager::mDeathNotifier = *new sp<TvManager::DeathNotifier>();

TvManager::TvManager() {}

TvManager::~TvManager() {
    IPCThreadState::self()->flushCommands();
}

sp<ITvManagerService> TvManager::getTvManagerService() {
    Mutex::Autolock _l(mLock);
    if (mTvManagerService != nullptr) return mTvManagerService;

    const sp<IServiceManager> sm = defaultServiceManager();
    sp<IBinder> binder;
    for (int misses = 0;; ++misses) {
        if (sm != nullptr) binder = sm->getService(String16(kServiceName));
        if (binder != nullptr || misses >= kLookupRetries) break;
        __android_log_print(ANDROID_LOG_WARN, kTag, "TvManagerService not published, waiting...\n");
        usleep(kLookupSleepUs);
    }
    if (binder != nullptr) {
        if (mDeathNotifier == nullptr) mDeathNotifier = new DeathNotifier();
        // A service that died since the lookup is not cached: the next call
        // asks the service manager again.
        if (binder->linkToDeath(mDeathNotifier, nullptr, 0) == NO_ERROR)
            mTvManagerService = interface_cast<ITvManagerService>(binder);
    }
    if (mTvManagerService == nullptr)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Can't get zelto.TvManager service!\n");
    return mTvManagerService;
}

sp<TvManager> TvManager::connect() {
    const sp<TvManager> fresh = new TvManager();
    {
        Mutex::Autolock _l(mLock);
        sample = fresh;
    }
    const sp<ITvManagerService> service = getTvManagerService();
    if (service != nullptr) {
        const sp<ITvManager> conn = service->connect(fresh);
        Mutex::Autolock _l(mLock);
        mTvManager = conn;
    }
    // Without a service an earlier connection stays in use.
    sp<ITvManager> conn;
    {
        Mutex::Autolock _l(mLock);
        conn = mTvManager;
    }
    if (conn != nullptr && IInterface::asBinder(conn)->linkToDeath(fresh, nullptr, 0) == NO_ERROR)
        return fresh;
    // No connection, or one that died before it could be watched: dropped,
    // so the next operation connects again.
    Mutex::Autolock _l(mLock);
    if (conn != nullptr && mTvManager == conn) mTvManager.clear();
    if (sample == fresh) sample.clear();
    return nullptr;
}

void TvManager::disconnect() {
    sp<ITvManager> conn;
    sp<TvManager> linked;
    {
        Mutex::Autolock _l(mLock);
        conn = mTvManager;
        linked = sample;
    }
    if (conn == nullptr) return;
    conn->disconnect();
    if (linked != nullptr) IInterface::asBinder(conn)->unlinkToDeath(linked, nullptr, 0);
    Mutex::Autolock _l(mLock);
    if (mTvManager == conn) mTvManager.clear();
}

sp<ITvManager> TvManager::getITvManager() {
    {
        Mutex::Autolock _l(mLock);
        if (mTvManager != nullptr) return mTvManager;
    }
    // Not under the lock: the lookup and the connect make transactions.
    const sp<TvManager> fresh = connect();
    Mutex::Autolock _l(mLock);
    mCurrentTvManager = fresh;
    return mTvManager;
}

sp<TvManager> TvManager::getTvManager() {
    Mutex::Autolock _l(mLock);
    return mCurrentTvManager;
}

status_t TvManager::setListener(const sp<TvManagerListener>& listener) {
    Mutex::Autolock _l(mLock);
    mListener = listener;
    return NO_ERROR;
}

sp<TvManagerListener> TvManager::listener() {
    Mutex::Autolock _l(mLock);
    return mListener;
}

bool TvManager::setInputSource(int32_t eInputSrc) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TvManager setInputSource1111\n");
    Mutex::Autolock _l(mSwitchSourceLock);
    // The service is asked only once the source's resources are held.
    if (!TvResEngine::instance()->setInputSource(eInputSrc, -1)) return false;
    const sp<ITvManager> conn = getITvManager();
    if (conn == nullptr) return false;
    return conn->setInputSource(eInputSrc);
}

bool TvManager::setInputSource(int32_t eInputSrc, bool bWriteDB, bool bUpdateLock, bool bLock) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TvManager setInputSource1111\n");
    Mutex::Autolock _l(mSwitchSourceLock);
    if (!TvResEngine::instance()->setInputSource(eInputSrc, -1)) return false;
    const sp<ITvManager> conn = getITvManager();
    if (conn == nullptr) return false;
    return conn->setInputSource(eInputSrc, bWriteDB, bUpdateLock, bLock);
}

int16_t* TvManager::setOrkaCommonCommand(String8 interfaceCommand, int32_t& datalength) {
    const sp<ITvManager> conn = getITvManager();
    if (conn == nullptr) return nullptr;
    // The proxy's block dies with the proxy; copied while the call holds it.
    const int16_t* block = conn->setOrkaCommonCommand(interfaceCommand, datalength);
    if (block == nullptr) return nullptr;
    memcpy(sCommonCommandBlock, block, TVMANAGER_DATA_BLOCK_SIZE * sizeof(int16_t));
    return sCommonCommandBlock;
}

#define TVM_EVENT_TO_LISTENER(NAME)                                        \
    void TvManager::NAME(int32_t nEvt, int32_t ext1, int32_t ext2) {       \
        const sp<TvManagerListener> l = listener();                        \
        if (l != nullptr) l->NAME(nEvt, ext1, ext2);                       \
    }

TVM_EVENT_TO_LISTENER(PostEvent_Template)
TVM_EVENT_TO_LISTENER(PostEvent_DtvReadyPopupDialog)
TVM_EVENT_TO_LISTENER(PostEvent_ScartMuteOsdMode)
TVM_EVENT_TO_LISTENER(PostEvent_SignalUnlock)
TVM_EVENT_TO_LISTENER(PostEvent_SignalLock)
TVM_EVENT_TO_LISTENER(PostEvent_UnityEvent)
TVM_EVENT_TO_LISTENER(PostEvent_ScreenSaverMode)
TVM_EVENT_TO_LISTENER(PostEvent_PopupDialog)
TVM_EVENT_TO_LISTENER(PostEvent_4k2kHDMIDisablePip)
TVM_EVENT_TO_LISTENER(PostEvent_4k2kHDMIDisablePop)
TVM_EVENT_TO_LISTENER(PostEvent_4k2kHDMIDisableDualView)
TVM_EVENT_TO_LISTENER(PostEvent_4k2kHDMIDisableTravelingMode)
TVM_EVENT_TO_LISTENER(PostEvent_RyServiceDeadth)

#undef TVM_EVENT_TO_LISTENER

void TvManager::binderDied(const wp<IBinder>& /*who*/) {
    // Kept until the end of the call: clearing the static may drop the last
    // other reference to this object.
    sp<TvManager> current;
    {
        Mutex::Autolock _l(mLock);
        mTvManager.clear();
        current = mCurrentTvManager;
        mCurrentTvManager.clear();
    }
    PostEvent_RyServiceDeadth(0, 0, 0);
}

TvManager::DeathNotifier::DeathNotifier() {}

TvManager::DeathNotifier::~DeathNotifier() {
    Mutex::Autolock _l(mLock);
    if (mTvManagerService != nullptr)
        IInterface::asBinder(mTvManagerService)->unlinkToDeath(this, nullptr, 0);
}

void TvManager::DeathNotifier::binderDied(const wp<IBinder>& /*who*/) {
    Mutex::Autolock _l(mLock);
    mTvManagerService.clear();
}

}  // namespace android
