// The TV manager connection interface ("zelto.ITvManager"): one connection
// per client, carrying every operation of the service.
#ifndef TVMANAGER_ITVMANAGER_H
#define TVMANAGER_ITVMANAGER_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>
#include <utils/String8.h>

#include "tvmanager/TvManagerTypes.h"

// Number of entries getSourceList stores; the caller provides room for them.
#define TVMANAGER_SOURCE_LIST_SIZE 38

// The operations in slot order: enumerator, code, result, name, parameters,
// argument names, wire forms, result without a connection. Codes 25, 26, 27,
// 29 and 33 are gaps. String references that are only sent are declared
// const.
#define ITVMANAGER_ROWS(X, H)                                                                     \
    X(DISCONNECT, 1, void, disconnect, (), (), BC_AUTO, )                                          \
    X(TVMANAGER_DISABLE_POWER_ON_LOGO, 2, bool, disablePowerOnLogo, (), (), BC_AUTO, false)        \
    X(TVMANAGER_DISABLE_POWER_ON_MUSIC, 3, bool, disablePowerOnMusic, (), (), BC_AUTO, false)      \
    X(TVMANAGER_DISABLE_SCART_OUT_RGB, 4, void, disableScartOutRgb, (), (), BC_AUTO, )             \
    X(TVMANAGER_ENABLE_POWER_ON_LOGO, 5, bool, enablePowerOnLogo, (int32_t powerOnLogoMode),      \
      (powerOnLogoMode), BC_AUTO, false)                                                           \
    X(TVMANAGER_ENABLE_POWER_ON_MUSIC, 6, bool, enablePowerOnMusic, (), (), BC_AUTO, false)        \
    X(TVMANAGER_ENABLE_SCART_OUT_RGB, 7, void, enableScartOutRgb, (), (), BC_AUTO, )               \
    X(TVMANAGER_ENTER_SLEEP_MODE, 8, void, enterSleepMode, (bool bMode, bool bNoSignalPwDn),       \
      (bMode, bNoSignalPwDn), BC_AUTO, )                                                           \
    X(TVMANAGER_GET_CURRENT_INPUT_SOURCE, 9, int32_t, getCurrentInputSource, (), (), BC_AUTO, 0)   \
    H(TVMANAGER_GET_SOURCE_LIST, 10, void, getSourceList, (int32_t * SrctableOut), (SrctableOut),  \
      BC_AUTO, )                                                                                   \
    X(TVMANAGER_GET_SYSTEM_BOARD_NAME, 11, void, getSystemBoardName, (String8 & BoardNameOut),     \
      (BoardNameOut), BC_AUTO, )                                                                   \
    X(TVMANAGER_GET_CURRENT_GAMMATABLE_NO, 12, int32_t, getSystemCurrentGammaTableNo, (), (),      \
      BC_AUTO, 0)                                                                                  \
    X(TVMANAGER_GET_SYSTEM_PANEL_NAME, 13, void, getSystemPanelName, (String8 & PanelNameOut),     \
      (PanelNameOut), BC_AUTO, )                                                                   \
    X(TVMANAGER_GET_SYSTEM_SW_VERSION, 14, void, getSystemSoftwareVersion,                         \
      (String8 & SWVersionOut), (SWVersionOut), BC_AUTO, )                                         \
    X(TVMANAGER_GET_SYSTEM_TOTAL_GAMMATABLE_NO, 15, int32_t, getSystemTotalGammaTableNo, (), (),   \
      BC_AUTO, 0)                                                                                  \
    X(TVMANAGER_GET_TVINFO, 16, void, getTvInfo, (TvTypeInfo & TvinfoOut), (TvinfoOut), BC_AUTO, ) \
    X(TVMANAGER_IS_TV_BOOT_FINISHED, 17, bool, isTvBootFinished, (), (), BC_AUTO, false)           \
    X(TVMANAGER_IS_USBUPGRADE_FILE_VALID, 18, bool, isUsbUpgradeFileValid, (), (), BC_AUTO, false) \
    X(TVMANAGER_IS_USBUPGRADE_FILE_VALID_S, 19, bool, isUsbUpgradeFileValid, (String8 Filename),   \
      (Filename), BC_AUTO, false)                                                                  \
    X(TVMANAGER_POWEROFF_MUSIC, 20, void, playPowerOffMusic, (String8 path, int32_t timer_us),     \
      (path, timer_us), BC_AUTO, )                                                                 \
    X(TVMANAGER_REBOOT_SYSTEM, 21, void, rebootSystem, (), (), BC_AUTO, )                          \
    X(TVMANAGER_RESET_FOR_KBOOT_UPGRADE, 22, bool, resetForKbootUpgrade, (String8 Filename),       \
      (Filename), BC_AUTO, false)                                                                  \
    X(TVMANAGER_RESET_FOR_NAND_UPGRADE, 23, bool, resetForNandUpgrade, (), (), BC_AUTO, false)     \
    X(TVMANAGER_RESET_FOR_NETWORK_UPGRADE, 24, bool, resetForNetworkUpgrade, (), (), BC_AUTO,      \
      false)                                                                                       \
    X(TVMANAGER_RESET_FOR_FACTORY_DEFAULT, 28, bool, resetToFactoryDefault, (), (), BC_AUTO,       \
      false)                                                                                       \
    X(TVMANAGER_SET_INPUT_SOURCE, 30, bool, setInputSource, (int32_t eInputSrc), (eInputSrc),      \
      BC_AUTO, false)                                                                              \
    X(TVMANAGER_SET_INPUT_SOURCE_WRITEDB, 31, bool, setInputSource,                                \
      (int32_t eInputSrc, bool bWriteDB, bool bUpdateLock, bool bLock),                            \
      (eInputSrc, bWriteDB, bUpdateLock, bLock), BC_AUTO, false)                                   \
    X(TVMANAGER_SET_VIDEO_MUTE, 32, bool, setVideoMute,                                            \
      (bool bScreenMute, int32_t enColor, int32_t screenUnMuteTime, int32_t eSrcType),             \
      (bScreenMute, enColor, screenUnMuteTime, eSrcType), BC_AUTO, false)                          \
    X(TVMANAGER_SET_LANGUAGE, 34, void, setLanguage, (int32_t enLanguage), (enLanguage), BC_AUTO, ) \
    X(TVMANAGER_GET_DTVROUTE, 35, int32_t, getCurrentDtvRoute, (), (), BC_AUTO, 0)                 \
    X(TVMANAGER_UPDATE_CUS_INI, 36, bool, updateCustomerIniFile,                                   \
      (const String8& Keycode, const String8& KeyValue), (Keycode, KeyValue), BC_AUTO, false)      \
    X(TVMANAGER_UPDATE_PNL_INI, 37, bool, updatePanelIniFile,                                      \
      (const String8& Keycode, const String8& KeyValue), (Keycode, KeyValue), BC_AUTO, false)      \
    X(TVMANAGER_GET_DEFAULT_DISPLAY, 38, int16_t, getDefaultDisplay, (), (), BC_AUTO, 0)           \
    X(TVMANAGER_SET_DEFAULT_DISPLAY, 39, bool, setDefaultDisplay, (int16_t defaultDisplay),        \
      (defaultDisplay), BC_AUTO, false)                                                            \
    X(TVMANAGER_RESET_FOR_USB_UPDATE, 40, bool, resetForUsbUpgrade, (TvUsbUpgradeCfg upgradeCfg),  \
      (upgradeCfg), BC_AUTO, false)                                                                \
    X(TVMANAGER_GET_CUR_LANG_IDX, 41, int32_t, getCurrentLanguageIndex,                            \
      (const String8& languageCode), (languageCode), BC_AUTO, 0)                                   \
    X(TVMANAGER_GET_ROUTE_PATH_DTV_TYPE, 42, int32_t, getRoutePathDtvType, (uint8_t index),        \
      (index), BC_AUTO, 0)                                                                         \
    X(TVMANAGER_SETDEBUGMODE, 43, void, setDebugMode, (bool mode), (mode), BC_AUTO, )              \
    X(TVMANAGER_SETENVIRONMENT, 44, bool, setEnvironment, (String8 name, String8 value),           \
      (name, value), BC_AUTO, false)                                                               \
    X(TVMANAGER_GETENVIRONMENT, 45, String8, getEnvironment, (String8 name), (name), BC_AUTO,      \
      String8())

namespace binderclient {

// The six type fields, then the four 16-bit route entries, one int32 each.
template <>
struct Wire<android::TvTypeInfo> {
    static void write(android::Parcel& p, const android::TvTypeInfo& v);
    static void read(const android::Parcel& p, android::TvTypeInfo* out);
};

// The five flags, then the path.
template <>
struct Wire<android::TvUsbUpgradeCfg> {
    static void write(android::Parcel& p, const android::TvUsbUpgradeCfg& v);
    static void read(const android::Parcel& p, android::TvUsbUpgradeCfg* out);
};

}  // namespace binderclient

namespace android {

class ITvManager : public IInterface {
public:
    DECLARE_META_INTERFACE(TvManager)
    BC_CODES(ITVMANAGER_ROWS)
    BC_INTERFACE_OPS(ITVMANAGER_ROWS)
};

class BpTvManager : public BpInterface<ITvManager> {
public:
    explicit BpTvManager(const sp<IBinder>& impl);
    BC_PROXY_OPS(ITVMANAGER_ROWS)
};

class BnTvManager : public BnInterface<ITvManager> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;

protected:
    BC_STUB_DECLS(ITVMANAGER_ROWS)
};

}  // namespace android

#endif
