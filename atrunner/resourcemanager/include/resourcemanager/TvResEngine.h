// Input-source resource engine: obtains the hardware resources an input
// source needs from the middleware's resource manager before the TV manager
// switches to it.
#ifndef RESOURCEMANAGER_TVRESENGINE_H
#define RESOURCEMANAGER_TVRESENGINE_H

#include <utils/RefBase.h>

namespace android {

// Source numbers; 0 to 36 agree with the framework's input-source numbers.
enum eResInputSource {
    E_RES_INPUT_SOURCE_VGA = 0,
    E_RES_INPUT_SOURCE_ATV = 1,
    E_RES_INPUT_SOURCE_HDMI = 23,
    E_RES_INPUT_SOURCE_DTV = 28,
    E_RES_INPUT_SOURCE_STORAGE = 34,
    E_RES_INPUT_SOURCE_KTV = 35,
    E_RES_INPUT_SOURCE_JPEG = 36,
    E_RES_INPUT_SOURCE_DTV2 = 37,
    E_RES_INPUT_SOURCE_STORAGE2 = 38,
    E_RES_INPUT_SOURCE_DTV3 = 39,
    E_RES_INPUT_SOURCE_SCALER_OP = 40,
    E_RES_INPUT_SOURCE_NUM = 41,
    E_RES_INPUT_SOURCE_NONE = 41,
};

typedef int (*PipCallback)(int, bool);
typedef int (*TvMangerCallback)(int, bool);

class TvResEngine : public virtual RefBase {
public:
    static TvResEngine* instance();

    // Makes src1 the main and src2 the sub source (-1: none). True when every
    // reservation made succeeded.
    bool setInputSource(int src1, int src2);
    bool reserveResource(int src, bool isMain);
    bool ReleaseResource(int src, bool isMain);

    bool setPipCallback(PipCallback pfunc);
    bool setTvCallback(TvMangerCallback pfunc);

    virtual ~TvResEngine();

private:
    TvResEngine();

    PipCallback m_pPipCallback;
    TvMangerCallback m_pTvCallback;
};

}  // namespace android

#endif
