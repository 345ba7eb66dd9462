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

// Entries of the block that setOrkaCommonCommand fills and returns.
#define TVMANAGER_DATA_BLOCK_SIZE 256

// The operations in slot order: enumerator, code, result, name, parameters,
// argument names, wire forms, result without a connection. A code without a
// row is a gap. String references that are only sent are declared const.
// Written by hand: byte buffers whose length follows them, the on/off timer
// sent through a pointer, the common command and input detection.
#define ITVMANAGER_ROWS(X, H)                                                                      \
    X(DISCONNECT, 1, void, disconnect, (), (), BC_AUTO, )                                          \
    X(TVMANAGER_DISABLE_POWER_ON_LOGO, 2, bool, disablePowerOnLogo, (), (), BC_AUTO, false)        \
    X(TVMANAGER_DISABLE_POWER_ON_MUSIC, 3, bool, disablePowerOnMusic, (), (), BC_AUTO, false)      \
    X(TVMANAGER_DISABLE_SCART_OUT_RGB, 4, void, disableScartOutRgb, (), (), BC_AUTO, )             \
    X(TVMANAGER_ENABLE_POWER_ON_LOGO, 5, bool, enablePowerOnLogo, (int32_t powerOnLogoMode),       \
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
    X(TVMANAGER_GETSTM32VERSION, 96, void, GetStm32Version, (String8 & version), (version),        \
      BC_AUTO, )                                                                                   \
    X(TVMANAGER_GETSTM32MACADRESS, 97, void, GetStm32macAdress, (String8 & macAdress),             \
      (macAdress), BC_AUTO, )                                                                      \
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
    X(TVMANAGER_RESET_POST_EVENT, 72, void, resetPostEvent, (), (), BC_AUTO, )                     \
    X(TVMANAGER_ENTER_STR_MODE, 73, void, enterStrMode, (), (), BC_AUTO, )                         \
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
      String8())                                                                                   \
    ITVMANAGER_DEVICE_ROWS(X, H)

// Device, panel and board operations, continuing the slot order.
#define ITVMANAGER_DEVICE_ROWS(X, H)                                                               \
    X(TVMANAGER_GETSENSORDATA, 84, void, GetSensorData, (wyn_sensor * pResult), (pResult),         \
      BC_AUTO, )                                                                                   \
    X(TVMANAGER_GETONOFFTIME, 85, void, GetOnOffTime, (wyn_timer * pResult), (pResult), BC_AUTO, ) \
    H(TVMANAGER_SETONOFFTIME, 86, void, SetOnOffTime, (wyn_timer * pResult, bool onoff),           \
      (pResult, onoff), BC_AUTO, )                                                                 \
    X(TVMANAGER_SETEYEMODE, 87, bool, SetEyeModeOnOff, (bool OnOff), (OnOff), BC_AUTO, false)      \
    X(TVMANAGER_GETEYEMODE, 88, bool, GetEyeModeOnOff, (), (), BC_AUTO, false)                     \
    X(TVMANAGER_SETDYNAMICBACKLIGHT, 98, void, SetDynamicBacklight, (bool onoff), (onoff),         \
      BC_AUTO, )                                                                                   \
    X(TVMANAGER_GETDYNAMICBACKLIGHT, 99, bool, GetDynamicBacklight, (), (), BC_AUTO, false)        \
    X(TVMANAGER_SETDYNAMICBACKLIGHTPERCENT, 100, void, SetDynamicBacklightPercent, (uint8_t val),  \
      (val), BC_AUTO, )                                                                            \
    X(TVMANAGER_GETDYNAMICBACKLIGHTPERCENT, 101, uint8_t, GetDynamicBacklightPercent, (), (),      \
      BC_AUTO, 0)                                                                                  \
    X(TVMANAGER_SETNETWAKEUPSTATUS, 89, bool, SetNetWakeUpStatus, (bool OnOff), (OnOff), BC_AUTO,  \
      false)                                                                                       \
    X(TVMANAGER_GETNETWAKEUPSTATUS, 90, bool, GetNetWakeUpStatus, (), (), BC_AUTO, false)          \
    X(TVMANAGER_SETBACKLIGHTSETSTATUS, 92, bool, SetBackLightSetStatus, (uint8_t val), (val),      \
      BC_AUTO, false)                                                                              \
    X(TVMANAGER_SETLIGHTCONTROLSTATUS, 94, bool, SetLightControlStatus, (bool status), (status),   \
      BC_AUTO, false)                                                                              \
    X(TVMANAGER_GETBACKLIGHTSETSTATUS, 93, uint8_t, GetBackLightSetStatus, (), (), BC_AUTO, 0)     \
    X(TVMANAGER_GETLIGHTCONTROLSTATUS, 95, bool, GetLightControlStatus, (), (), BC_AUTO, false)    \
    X(TVMANAGER_SETSMARTPENSTATUS, 102, bool, SetSmartPenStatus, (uint8_t val), (val), BC_AUTO,    \
      false)                                                                                       \
    X(TVMANAGER_GETSMARTPENSTATUS, 103, uint8_t, GetSmartPenStatus, (), (), BC_AUTO, 0)            \
    X(TVMANAGER_GETTEMPERATURE, 104, int16_t, getTemperature, (), (), BC_AUTO, 0)                  \
    X(TVMANAGER_SETGPIODEVICESTATUS, 47, bool, setGpioDeviceStatus, (int32_t pinId, bool enable),  \
      (pinId, enable), BC_AUTO, false)                                                             \
    X(TVMANAGER_GETGPIODEVICESTATUS, 48, int32_t, getGpioDeviceStatus, (int pinId), (pinId),       \
      BC_AUTO, 0)                                                                                  \
    X(TVMANAGER_GETFRCVERSION, 49, int32_t, getFrcVersion, (), (), BC_AUTO, 0)                     \
    X(TVMANAGER_STARTPELLFMUPGRADE, 50, int32_t, startPellFirmwareUpgrade, (String8 fileName),     \
      (fileName), BC_AUTO, 0)                                                                      \
    H(TVMANAGER_READFROMSPIFLASHBYBANK, 51, bool, readFromSpiFlashByBank,                          \
      (uint8_t u8Bank, uint8_t * pu8Buffer, uint32_t u32Size), (u8Bank, pu8Buffer, u32Size),       \
      BC_AUTO, false)                                                                              \
    X(TVMANAGER_READFROMSPIFLASHBYADDR, 52, bool, readFromSpiFlashByAddr,                          \
      (uint32_t u32FlashAddr, uint32_t u32ReadSize, uint8_t * pu8Readbuffer),                      \
      (u32FlashAddr, u32ReadSize, pu8Readbuffer), BC_FORMS(BC_ANY, BC_ANY, BC_BYTES_OUT), false)   \
    H(TVMANAGER_WRITETOSPIFLASHBYBANK, 53, bool, writeToSpiFlashByBank,                            \
      (uint8_t u8Bank, const uint8_t* pu8Buffer, uint32_t u32Size), (u8Bank, pu8Buffer, u32Size),  \
      BC_AUTO, false)                                                                              \
    X(TVMANAGER_WRITETOSPIFLASHBYADDR, 54, bool, writeToSpiFlashByAddr,                            \
      (uint32_t u32FlashAddr, uint32_t u32WriteSize, uint8_t * pu8Writebuffer),                    \
      (u32FlashAddr, u32WriteSize, pu8Writebuffer), BC_FORMS(BC_ANY, BC_ANY, BC_BYTES_IN), false)  \
    H(TVMANAGER_READFROMEEPROM, 55, bool, readFromEeprom,                                          \
      (uint16_t u16Index, uint8_t * pu8Buffer, uint16_t u16Size), (u16Index, pu8Buffer, u16Size),  \
      BC_AUTO, false)                                                                              \
    H(TVMANAGER_WRITETOEEPROM, 56, bool, writeToEeprom,                                            \
      (uint16_t u16Index, uint8_t * pu8Buffer, uint16_t u16Size), (u16Index, pu8Buffer, u16Size),  \
      BC_AUTO, false)                                                                              \
    X(TVMANAGER_GETSARADCLEVEL, 57, uint8_t, getSarAdcLevel, (uint8_t channelid), (channelid),     \
      BC_AUTO, 0)                                                                                  \
    X(TVMANAGER_GETORKAINTERFACECOMMAND, 58, bool, getOrkaInterfaceCommand, (String8 & cmd),       \
      (cmd), BC_AUTO, false)                                                                       \
    X(TVMANAGER_SETORKAINTERFACECOMMAND, 59, bool, setOrkaInterfaceCommand, (String8 cmd), (cmd),  \
      BC_AUTO, false)                                                                              \
    X(TVMANAGER_SETETHADDR, 91, bool, setEthAddr, (String8 ethAddr), (ethAddr), BC_AUTO, false)    \
    X(TVMANAGER_ENABLEI2C, 60, void, enableI2c, (int32_t gId), (gId), BC_AUTO, )                   \
    X(TVMANAGER_DISABLEI2C, 61, void, disableI2c, (int32_t gId), (gId), BC_AUTO, )                 \
    X(TVMANAGER_IRT_TOUCH_IIC_WRITE, 75, bool, IRT_Touch_I2CWrite_Data,                            \
      (uint32_t dataSize, uint8_t * pData), (dataSize, pData), BC_FORMS(BC_ANY, BC_BYTES_IN),      \
      false)                                                                                       \
    X(TVMANAGER_IRT_TOUCH_IIC_READ, 76, bool, IRT_Touch_I2CRead_Data,                              \
      (uint32_t dataSize, uint8_t * pData), (dataSize, pData), BC_FORMS(BC_ANY, BC_BYTES_OUT),     \
      false)                                                                                       \
    X(TVMANAGER_SETENVPOWERONLOGO, 62, bool, setEnvironmentPowerOnLogoMode, (int32_t eLogoMode),   \
      (eLogoMode), BC_AUTO, false)                                                                 \
    X(TVMANAGER_GETENVPOWERONLOGO, 63, int32_t, getEnvironmentPowerOnLogoMode, (), (), BC_AUTO, 0) \
    X(TVMANAGER_SETENVPOWERONMUSIC, 64, bool, setEnvironmentPowerOnMusicMode,                      \
      (int32_t eMusicMode), (eMusicMode), BC_AUTO, false)                                          \
    X(TVMANAGER_GETENVPOWERONMUSIC, 65, int32_t, getEnvironmentPowerOnMusicMode, (), (), BC_AUTO,  \
      0)                                                                                           \
    X(TVMANAGER_DISABLEORKAIR, 66, void, disableOrkaIr, (), (), BC_AUTO, )                         \
    X(TVMANAGER_SETSOURCE, 67, void, set_source, (int32_t intdestsource), (intdestsource),         \
      BC_AUTO, )                                                                                   \
    X(TVMANAGER_GETSOURCE, 68, int32_t, get_source, (), (), BC_AUTO, 0)                            \
    H(TVMANAGER_SETORKACOMMONCOMMAND, 69, int16_t*, setOrkaCommonCommand,                          \
      (String8 interfaceCommand, int32_t & datalength), (interfaceCommand, datalength), BC_AUTO,   \
      nullptr)                                                                                     \
    X(TVMANAGER_GETCURRENTMAININPUTSOURCE, 70, uint8_t, getCurrentMainInputSource, (), (),         \
      BC_AUTO, 0)                                                                                  \
    X(TVMANAGER_GETCURRENTSUBINPUTSOURCE, 71, uint8_t, getCurrentSubInputSource, (), (), BC_AUTO,  \
      0)                                                                                           \
    X(TVMANAGER_ISSIGNALSTABLE, 74, bool, isSignalStable, (int32_t inputSource), (inputSource),    \
      BC_AUTO, false)                                                                              \
    H(TVMANAGER_DETSOURCE, 78, int, istDetectInputSource, (int32_t inputSource), (inputSource),    \
      BC_AUTO, 0)                                                                                  \
    X(TVMANAGER_CHANGEUARTTOPORT0, 79, void, ChangeUartToPort0, (), (), BC_AUTO, )                 \
    X(TVMANAGER_GETSYSTEMSTATUSVALUE, 80, void, getSystemStatusValue,                              \
      (int32_t dispWin_y, bool isTrueOrFalse), (dispWin_y, isTrueOrFalse), BC_AUTO, )              \
    X(TVMANAGER_ISTCONTROLPORT, 81, int, IstControlPort, (int32_t control, bool value),            \
      (control, value), BC_AUTO, 0)                                                                \
    X(TVMANAGER_ISTSETSYSTEMTIMETORTC, 82, void, IstSetSystemTimeToRTC,                            \
      (int32_t second, int32_t minute, int32_t hour, int32_t day, int32_t month, int32_t year),    \
      (second, minute, hour, day, month, year), BC_AUTO, )                                         \
    X(TVMANAGER_ISTGETRTCTIMETOSYSTEM, 83, int, IstGetRtcTimeToSystem, (int32_t type), (type),     \
      BC_AUTO, 0)                                                                                  \
    X(TVMANAGER_SENDKEYTOTV, 77, void, sendKeyToTV, (int env, int keycode), (env, keycode),        \
      BC_AUTO, )

namespace binderclient {

// The six type fields, then the four 16-bit route entries, one int32 each.
template <>
struct Wire<android::TvTypeInfo> {
    // Writes ten int32 values, 40 bytes in all, and nothing else: no count, tag or field name goes
    // with them, so the order is the whole format. Each 16-bit route entry is widened to fill a
    // full int32. Adding, dropping or swapping a field here must be matched in read, and in the
    // process at the other end, or every later value is taken for the wrong field. The
    // specialization stands ahead of the interface classes because it has to be declared before
    // anything makes the compiler instantiate Wire for this type.
    static void write(android::Parcel& p, const android::TvTypeInfo& v);
    // Fills the caller's struct in the order write used, moving the parcel's read position past
    // all ten values, so whatever follows in the parcel is found only if none is skipped. The type
    // travels in one row, code 16, getTvInfo, where the argument is a non-const reference for the
    // result. This half therefore serves the client, when it unpacks the reply, and out must point
    // to a real struct.
    static void read(const android::Parcel& p, android::TvTypeInfo* out);
};

// The five flags, then the path.
template <>
struct Wire<android::TvUsbUpgradeCfg> {
    // Packs the upgrade settings for code 40, resetForUsbUpgrade, the one row that uses this type.
    // The row takes the struct by value, so it is input only: it goes out in the request, and just
    // a bool comes back. The flags have fixed places ahead of the path, whose size varies, so they
    // can be read without first working out how long the path is. Keep the path last if a flag is
    // added, and change read in the same step.
    static void write(android::Parcel& p, const android::TvUsbUpgradeCfg& v);
    // Rebuilds the settings on the service side before resetForUsbUpgrade is called with them. The
    // five flags have to be consumed first, since the read position only reaches the path after
    // them: reading four would make the fifth flag look like the start of the path. The parcel is
    // const, yet its read position still moves, so reading twice from the same parcel does not
    // give the same struct twice.
    static void read(const android::Parcel& p, android::TvUsbUpgradeCfg* out);
};

// The eight readings, one int32 each, cut to 16 bits when read.
template <>
struct Wire<android::wyn_sensor> {
    // Sends each of the eight readings as a full int32, which makes 32 bytes although each reading
    // needs only 16 bits. The wider form is part of the format shared by both processes: packing
    // two readings into one int32 would save space but shift every value for a peer that still
    // reads eight. The service uses this half for the reply to code 84, GetSensorData.
    static void write(android::Parcel& p, const android::wyn_sensor& v);
    // Keeps only the low 16 bits of each int32. A value that fits passes unchanged, while 70000
    // would arrive as 4464, because 70000 - 65536 = 4464. A reading that needs more than 16 bits
    // therefore cannot be carried by changing the sender alone; the field type and this half must
    // be widened too. GetSensorData hands its pResult pointer on for the result, so the caller
    // owns the struct and must keep it alive during the call.
    static void read(const android::Parcel& p, android::wyn_sensor* out);
};

// The ten fields, one int32 each: flags 0 or 1, bytes zero-extended.
template <>
struct Wire<android::wyn_timer> {
    // Used in both directions, unlike the other three structs: the service writes a timer in the
    // reply to code 85, GetOnOffTime, and the client writes one in the request for code 86,
    // SetOnOffTime. The ten values take 40 bytes. Zero-extension means a byte holding 0xF0 goes
    // out as 240, not as -16, so the peer sees the same unsigned value. A change to the layout
    // affects both calls at once.
    static void write(android::Parcel& p, const android::wyn_timer& v);
    // Takes back the ten int32 values in the order they were written, for the client after
    // GetOnOffTime and for the service before SetOnOffTime. In the second case the service needs a
    // timer of its own to read into, as the client's pointer means nothing in another process;
    // only the contents cross. That is why SetOnOffTime is an H row: its pointer is input, while
    // the same pointer type in GetOnOffTime is output.
    static void read(const android::Parcel& p, android::wyn_timer* out);
};

}  // namespace binderclient

namespace android {

// The row table is expanded here and again in the proxy and the stub, so one edit to a row reaches
// all of them. Codes are written out and do not follow row position: GetStm32Version is 96 but
// stands between 13 and 14. Numbers 25, 26, 27, 29, 33 and 46 are gaps and 104 is the highest in
// use. Renumbering a row breaks peers built with the old number. Two names are overloaded,
// isUsbUpgradeFileValid (18, 19) and setInputSource (30, 31), and only the enumerator tells their
// requests apart.
class ITvManager : public IInterface {
public:
    // Declares the descriptor, its getter and asInterface, which need a matching
    // IMPLEMENT_META_INTERFACE in exactly one source file. The macro builds the names ITvManager
    // and BpTvManager from its argument, so renaming either class breaks it. asInterface returns
    // the object itself when the binder lives in the same process, otherwise a new BpTvManager
    // around it, and null for a null binder. Callers thus cannot assume that a call crosses
    // processes, or that the pointer they get is a proxy.
    DECLARE_META_INTERFACE(TvManager)
    BC_CODES(ITVMANAGER_ROWS)
    BC_INTERFACE_OPS(ITVMANAGER_ROWS)
};

// The client end, which turns calls into transactions on the remote binder. Since asInterface
// yields an ITvManager, getISL29003Value is reachable only through a BpTvManager pointer. The
// block returned by setOrkaCommonCommand belongs to this object: callers must not free it, must
// not use it after the proxy is gone, and should copy it before the next such call. If one call
// stores five entries and the next three, entries 3 and 4 still hold the older values. All users
// of one proxy share that block.
class BpTvManager : public BpInterface<ITvManager> {
public:
    // Takes the remote binder and passes it to the base class, which keeps a strong reference to
    // it for the life of the proxy. asInterface creates the proxy through this constructor, so it
    // has to stay public and callable with just a binder. Being explicit, it stops a plain binder
    // from turning into a proxy unnoticed, which would skip the check for a local object.
    // m_DataBlock has no initializer in the class, so any known starting content has to be set
    // here.
    explicit BpTvManager(const sp<IBinder>& impl);
    BC_PROXY_OPS(ITVMANAGER_ROWS)

    // Only the proxy has it: answers 0 without a transaction.
    virtual uint32_t getISL29003Value();

private:
    // Sends a hand-written request; the status is not looked at.
    void send(uint32_t code, const Parcel& data, Parcel* reply);

    // Filled and returned by setOrkaCommonCommand; entries beyond the
    // service's count keep what earlier calls stored.
    int16_t m_DataBlock[TVMANAGER_DATA_BLOCK_SIZE];
};

// The service end: a concrete service derives from it and implements the operations, while this
// class unpacks requests and packs replies. A caller in the same process gets the service object
// directly, so its calls skip onTransact and no Parcel copies the arguments. Pointers are then the
// caller's own, and setOrkaCommonCommand returns the service's block instead of the proxy's. An
// implementation must therefore respect the caller's limits itself, such as the 38 entries, 152
// bytes, that getSourceList has room for.
class BnTvManager : public BnInterface<ITvManager> {
public:
    // Called by BBinder::transact, with data rewound to its start, on a binder thread; several may
    // run at once, so the operations behind it must cope with concurrent calls. Values in a Parcel
    // carry no names, so they must be read in the order the proxy wrote them: code 31 needs the
    // source first, then the three flags, before setInputSource can be called. BBinder's own
    // onTransact answers the standard requests, such as the descriptor query and dump, so codes
    // outside the table have to reach it for those to work.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;

protected:
    // Expands the same table once more, so a new row reaches the stub without a separate list to
    // maintain. Eight rows are marked H and need code written by hand, on this side as well as in
    // the proxy: 10, 51, 53, 55, 56, 69, 78 and 86. Argument order decides some of these:
    // readFromSpiFlashByAddr has its size before the buffer and fits BC_BYTES_OUT, while
    // readFromSpiFlashByBank has it after. Changing a row between X and H means adding or removing
    // its hand-written parts too.
    BC_STUB_DECLS(ITVMANAGER_ROWS)
};

}  // namespace android

#endif
