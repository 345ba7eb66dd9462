// Records of the TV manager protocol.
#ifndef TVMANAGER_TVMANAGERTYPES_H
#define TVMANAGER_TVMANAGERTYPES_H

#include <stdint.h>

#include <utils/String8.h>

namespace android {

// Reply record of getTvInfo.
struct TvTypeInfo {
    int32_t eTV_type;
    int32_t eATV_type;
    int32_t eDTV_type;
    int32_t eAUDIO_type;
    int32_t eSTB_type;
    int32_t eIPEnable_type;
    int16_t u8RoutePath[4];  // 16-bit entries, whatever the name says
};

// Argument of resetForUsbUpgrade: which parts to upgrade and from where.
class TvUsbUpgradeCfg {
public:
    TvUsbUpgradeCfg();
    TvUsbUpgradeCfg(const TvUsbUpgradeCfg& other);
    TvUsbUpgradeCfg& operator=(const TvUsbUpgradeCfg& other) = default;
    ~TvUsbUpgradeCfg();

    bool IsUpgradeKernel;
    bool IsUpgradeRootfs;
    bool IsUpgradeKvlib;
    bool IsUpgradeApplication;
    bool IsUpgradeConfig;
    String8 acPath;
};

}  // namespace android

#endif
