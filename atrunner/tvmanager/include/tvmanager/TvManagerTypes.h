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

// Reply record of GetSensorData; each field travels as one int32.
struct wyn_sensor {
    int16_t ambient_temperature;
    int16_t board_temperature;
    int16_t humidity;
    int16_t ambient_light;
    int16_t extend1;
    int16_t extend2;
    int16_t extend3;
    int16_t extend4;
};

// On/off timer record of GetOnOffTime and SetOnOffTime; each field travels
// as one int32.
struct wyn_timer {
    bool TimerOnEnable;
    uint8_t OnWeek;
    uint8_t OnHour;
    uint8_t OnMinutes;
    uint8_t OnSecond;
    bool TimerOffEnable;
    uint8_t OffWeek;
    uint8_t OffHour;
    uint8_t OffMinutes;
    uint8_t OffSecond;
};

}  // namespace android

#endif
