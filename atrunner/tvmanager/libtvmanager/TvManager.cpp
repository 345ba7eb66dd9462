#include "tvmanager/TvManager.h"

#include <string.h>

#include <log/log.h>

#include "resourcemanager/TvResEngine.h"

namespace android {

const binderclient::ServiceInfo TvManager::kServiceInfo = {
    "zelto.TvManager",
    "TvManagerService not published, waiting...\n",
    "Can't get zelto.TvManager service!\n",
    "TvManager",
};

namespace {

// Serialises the two setInputSource operations; held across the
// reservation and the service call. Never destroyed (see TvManager.h).
Mutex& mSwitchSourceLock = *new Mutex();
// The wrapper made by the last connect.
sp<TvManager>& sample = *new sp<TvManager>();
// What setOrkaCommonCommand hands out; the agent calls it on one thread.
int16_t* const sCommonCommandBlock = new int16_t[TVMANAGER_DATA_BLOCK_SIZE]();

}  // namespace

sp<TvManager> TvManager::connect() {
    const sp<TvManager> fresh = new TvManager();
    {
        Mutex::Autolock _l(mLock);
        sample = fresh;
    }
    const sp<ITvManagerService> service = lookupService();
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

bool TvManager::setInputSource(int32_t eInputSrc) {
    __android_log_print(ANDROID_LOG_ERROR, kServiceInfo.tag, "TvManager setInputSource1111\n");
    Mutex::Autolock _l(mSwitchSourceLock);
    // The service is asked only once the source's resources are held.
    if (!TvResEngine::instance()->setInputSource(eInputSrc, -1)) return false;
    const sp<ITvManager> conn = getITvManager();
    if (conn == nullptr) return false;
    return conn->setInputSource(eInputSrc);
}

bool TvManager::setInputSource(int32_t eInputSrc, bool bWriteDB, bool bUpdateLock, bool bLock) {
    __android_log_print(ANDROID_LOG_ERROR, kServiceInfo.tag, "TvManager setInputSource1111\n");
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

void TvManager::PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) {
    deliver([&](const sp<TvManagerListener>& l) { l->PostEvent_RyServiceDeadth(nEvt, ext1, ext2); });
}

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

}  // namespace android
