/*
 * Turns a change of main or sub input source into releases and reservations through one
 * process-wide RMTvClient. setInputSource compares the wanted pair with the recorded sources,
 * releases what the old source used, reserves for the new one and records it once the grant is in.
 * The main source uses resource id 0 and the sub source id 1. A DTV source needs a decoder besides
 * the video plane, and storage needs neither.
 */
#include "resourcemanager/TvResEngine.h"

#include <android/log.h>

#include "resourcemanager/IResManager.h"
#include "resourcemanager/RMTvClient.h"

namespace android {

#define ENG_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, nullptr, __VA_ARGS__)

namespace {

// The singleton and its resource client live for the whole process and are
// never destroyed, so no static destructor talks to the service at exit.
sp<TvResEngine>& gspInstance() {
    static sp<TvResEngine>* p = new sp<TvResEngine>();
    return *p;
}

sp<RMTvClient>& gspRMCleint() {
    static sp<RMTvClient>* p = new sp<RMTvClient>();
    return *p;
}

// The client handle given at registration; used on the main thread only.
ResourceClientHandle m_rm_clientHandle_ = 0;

// Tells the resource manager which source is being shown; the answer is not
// looked at. Without a service there is no one to tell.
void AnnounceSource(int src) {
    sp<IResManager> rm = getResourceManager();
    if (rm != nullptr) rm->SetInputSource(src);
}

}  // namespace

TvResEngine::TvResEngine() : m_pPipCallback(nullptr), m_pTvCallback(nullptr) {
    if (gspRMCleint() == nullptr) gspRMCleint() = new RMTvClient();
}

TvResEngine::~TvResEngine() {}

TvResEngine* TvResEngine::instance() {
    sp<TvResEngine>& inst = gspInstance();
    if (inst == nullptr) inst = new TvResEngine();
    return inst.get();
}

// A null pointer leaves the earlier callback in place, and the answer is true either way;
// setTvCallback does the same.
bool TvResEngine::setPipCallback(PipCallback pfunc) {
    if (pfunc != nullptr) m_pPipCallback = pfunc;
    return true;
}

bool TvResEngine::setTvCallback(TvMangerCallback pfunc) {
    if (pfunc != nullptr) m_pTvCallback = pfunc;
    return true;
}

// The value -1 differs by position: as src1 it leaves the main source alone, as src2 it releases
// the sub source. With 23 and -1 recorded, a call with 28 and -1 releases plane 0, reserves plane
// 0 and decoder 0, records 28 and returns, as the sub source is unchanged.
bool TvResEngine::setInputSource(int src1, int src2) {
    RMTvClient* rm = gspRMCleint().get();
    if (rm->u32MainSrc == src1 && rm->u32SubSrc == src2) return true;

    bool result = true;
    if (rm->u32MainSrc != src1 && src1 != -1) {
        // Must come before the reservation. Both sources use plane 0, and while the old request is
        // still listed, the client would take the new one for a duplicate and not send it.
        ReleaseResource(rm->u32MainSrc, true);
        result = reserveResource(src1, true);
        // Refused if the client was unregistered meanwhile; the source then stays -1 and the same
        // switch asks again.
        if (result) rm->RecordSourceIfRegistered(true, src1);
    }

    if (rm->u32SubSrc == src2) return result;
    if (src2 != -1) {
        if (rm->u32SubSrc != -1) ReleaseResource(rm->u32SubSrc, false);
        bool sub = reserveResource(src2, false);
        result = result && sub;
        if (result) rm->RecordSourceIfRegistered(false, src2);
    } else {
        ReleaseResource(rm->u32SubSrc, false);
        rm->u32SubSrc = -1;
    }
    return result;
}

// Registers on first use, and again after storage, a withdrawal or the service's death has ended
// the registration. True means the source can be used; without a service it fails before anything
// is requested.
bool TvResEngine::reserveResource(int src, bool isMain) {
    RMTvClient* rm = gspRMCleint().get();
    ENG_LOGD("Start to Reserve!! src =%d,isMain =%d\n", src, isMain ? 1 : 0);
    if (!rm->IsRMCRegistered() && rm->RegisterClient(m_rm_clientHandle_) == 0) return false;

    RMResult result = eRMSuccess;
    if (isMain) {
        if (src == E_RES_INPUT_SOURCE_STORAGE) {
            ENG_LOGD("SToRAGE no res!!\n");
            // This unregisters the client and resets both sources, so setInputSource cannot record
            // storage afterwards. A repeated switch to storage therefore registers, removes and
            // announces once more.
            rm->RemoveClient(m_rm_clientHandle_);
            AnnounceSource(src);
            return true;
        }
        if (src == E_RES_INPUT_SOURCE_DTV) {
            AnnounceSource(src);
            rm->ReserveResource(eResourceVideoPlane, m_rm_clientHandle_, 0);
            result = rm->ReserveResource(eResourceDecoder, m_rm_clientHandle_, 0);
        } else {
            ENG_LOGD("Other inputsource give me res!!\n");
            AnnounceSource(src);
            result = rm->ReserveResource(eResourceVideoPlane, m_rm_clientHandle_, 0);
        }
    } else {
        if (src == E_RES_INPUT_SOURCE_STORAGE) {
            ENG_LOGD("SToRAGE no res!!\n");
            return true;
        }
        ENG_LOGD("Other inputsource give me res!!\n");
        if (src == E_RES_INPUT_SOURCE_DTV) {
            rm->ReserveResource(eResourceVideoPlane, m_rm_clientHandle_, 1);
            result = rm->ReserveResource(eResourceDecoder, m_rm_clientHandle_, 1);
        } else {
            result = rm->ReserveResource(eResourceVideoPlane, m_rm_clientHandle_, 1);
        }
    }

    ENG_LOGD("inputsource give me res result=%d!!\n", result);
    // eRMActionInProgress means that the grant is still to come, so it goes on to the wait. Other
    // failures return at once, and the request stays listed in the client.
    if (result != eRMSuccess && result != eRMActionInProgress) return false;
    // A good result alone does not prove a grant, since the client also answers eRMSuccess for a
    // request that is merely listed. The flag behind this wait decides.
    if (rm->WaitForResourceReady() != 1) {
        ENG_LOGD("inputsource res result=NG!!\n");
        return false;
    }
    ENG_LOGD("inputsource res result=OK!!\n");
    return true;
}

// Registers even when there is nothing to release, so the first main switch, whose old source is
// -1, registers here and not in reserveResource. Storage and -1 hold nothing and return true.
bool TvResEngine::ReleaseResource(int src, bool isMain) {
    RMTvClient* rm = gspRMCleint().get();
    ENG_LOGD("Start to ReserveRelease!! src =%d,isMain =%d\n", src, isMain ? 1 : 0);
    if (!rm->IsRMCRegistered() && rm->RegisterClient(m_rm_clientHandle_) == 0) return false;

    const HtvResourceId id = isMain ? 0 : 1;
    if (src == E_RES_INPUT_SOURCE_STORAGE) {
        ENG_LOGD(isMain ? "Release SToRAGE  res!!\n" : "Release SToRAGE no res!!\n");
        return true;
    }
    if (src == -1) return true;
    ENG_LOGD(isMain ? "Release Other inputsource give res!!\n"
                    : "Release Other inputsource give sub inputsource res !!\n");
    RMResult result;
    // The decoder goes back before the plane, the reverse of the order in which they were
    // reserved.
    if (src == E_RES_INPUT_SOURCE_DTV) rm->ReleaseResource(eResourceDecoder, m_rm_clientHandle_, id);
    result = rm->ReleaseResource(eResourceVideoPlane, m_rm_clientHandle_, id);

    ENG_LOGD("inputsource give me res result=%d!!\n", result);
    if (result != eRMSuccess && result != eRMActionInProgress) return false;
    return true;
}

}  // namespace android
