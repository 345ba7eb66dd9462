// The scan manager connection interface ("zelto.IScanManagerImpl"): one
// connection per client, carrying every scan operation of the service.
#ifndef SCANMANAGERIMPL_ISCANMANAGERIMPL_H
#define SCANMANAGERIMPL_ISCANMANAGERIMPL_H

#include <stdint.h>
#include <stdio.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>
#include <utils/String8.h>

#include "scanmanagerimpl/ScanManagerImplType.h"

// Rows in slot order: enumerator, code, result, name, parameters, argument
// names, wire forms, result without a connection. Texts and records that are
// only sent are declared const.
#define ISCANMANAGERIMPL_DISCONNECT_ROW(X, H) X(DISCONNECT, 1, void, disconnect, (), (), BC_AUTO, )

// The operations that print a trace line on both sides (codes 2 to 40).
#define ISCANMANAGERIMPL_OPS(X, H)                                                                  \
    X(SCANMANAGER_GET_SMART_SCAN_MODE, 2, bool, getSmartScanMode, (), (), BC_AUTO, false)          \
    X(SCANMANAGER_IS_SCANNING, 3, bool, isScanning, (), (), BC_AUTO, false)                        \
    X(SCANMANAGER_SET_SMART_SCAN_MODE, 4, void, setSmartScanMode, (bool smartScanMode),            \
      (smartScanMode), BC_AUTO, )                                                                  \
    X(ATVSCANMANAGER_AUTO_TUNING_END, 5, bool, setAutoTuningEnd, (), (), BC_AUTO, false)           \
    X(ATVSCANMANAGER_AUTO_TUNING_PAUSE, 6, bool, setAutoTuningPause, (), (), BC_AUTO, false)       \
    X(ATVSCANMANAGER_AUTO_TUNING_RESUME, 7, bool, setAutoTuningResume, (), (), BC_AUTO, false)     \
    X(ATVSCANMANAGER_AUTO_TUNING_START, 8, bool, setAutoTuningStart,                               \
      (int32_t eventIntervalMs, int32_t frequencyStart, int32_t frequencyEnds,                     \
       int32_t autoScanState),                                                                     \
      (eventIntervalMs, frequencyStart, frequencyEnds, autoScanState), BC_AUTO, false)             \
    X(ATVSCANMANAGER_MANUAL_TUNING_END, 9, void, setManualTuningEnd, (), (), BC_AUTO, )            \
    X(ATVSCANMANAGER_MANUAL_TUNING_START, 10, bool, setManualTuningStart,                          \
      (int32_t eEventIntervalMs, int32_t frequency, int32_t eMode),                                \
      (eEventIntervalMs, frequency, eMode), BC_AUTO, false)                                        \
    X(ATVSCANMANAGER_START_NTSC_DIRECT_TUNE, 11, void, startNtscDirectTune,                        \
      (int32_t majorNo, int32_t minorNo), (majorNo, minorNo), BC_AUTO, )                           \
    X(ATVSCANMANAGER_GET_CURRENT_FREQ, 12, int32_t, getCurrentFrequency, (), (), BC_AUTO, 0)       \
    X(ATVSCANMANAGER_GET_PROG_INFO, 13, int32_t, getAtvProgramInfo,                                \
      (int32_t command, int32_t programNo), (command, programNo), BC_AUTO, 0)                      \
    X(ATVSCANMANAGER_SET_PROG_INFO, 14, bool, setAtvProgramInfo,                                   \
      (int32_t command, int32_t programNo, int32_t parameter), (command, programNo, parameter),    \
      BC_AUTO, false)                                                                              \
    X(ATVSCANMANAGER_GET_STATION_NAME, 15, void, getAtvStationName,                                \
      (int32_t programNo, String8 & stationName), (programNo, stationName), BC_AUTO, )             \
    X(ATVSCANMANAGER_SET_STATION_NAME, 16, bool, setAtvStationName,                                \
      (int32_t programNo, const String8& stationName), (programNo, stationName), BC_AUTO, false)   \
    X(ATVSCANMANAGER_GET_PROG_CTRL, 17, int32_t, getProgramControl,                                \
      (int32_t command, int32_t programNo, int32_t param3), (command, programNo, param3),          \
      BC_AUTO, 0)                                                                                  \
    X(ATVSCANMANAGER_SET_PROG_CTRL, 18, bool, setProgramControl,                                   \
      (int32_t command, int32_t programNo, int32_t param3), (command, programNo, param3),          \
      BC_AUTO, false)                                                                              \
    X(ATVSCANMANAGER_GET_PROG_MISC_INFO, 19, void, getAtvProgramMiscInfo,                          \
      (int32_t programNo, AtvProgramData & atvdata), (programNo, atvdata), BC_AUTO, )              \
    X(ATVSCANMANAGER_SET_PROG_MISC_INFO, 20, bool, setAtvProgramMiscInfo,                          \
      (int32_t programNo, const AtvProgramData& atvdata), (programNo, atvdata), BC_AUTO, false)    \
    X(ATVSCANMANAGER_GETNTSCANTENNA, 21, int32_t, getNtscAntenna, (), (), BC_AUTO, 0)              \
    X(ATVSCANMANAGER_SETNTSCANTENNA, 22, bool, setNtscAntenna, (int32_t antenna), (antenna),       \
      BC_AUTO, false)                                                                              \
    X(DTVSCANMANAGER_GET_REGION_NETWORKS, 23, void, getRegionNetworks,                             \
      (DtvNetworkRegionInfo & infoOut), (infoOut), BC_AUTO, )                                      \
    X(DTVSCANMANAGER_PAUSE_SCAN, 24, bool, pauseScan, (), (), BC_AUTO, false)                      \
    X(DTVSCANMANAGER_RESUME_SCAN, 25, bool, resumeScan, (), (), BC_AUTO, false)                    \
    X(DTVSCANMANAGER_SET_BANDWIDTH, 26, bool, setBandwidth, (int32_t enRfChannelBandwidth),        \
      (enRfChannelBandwidth), BC_AUTO, false)                                                      \
    X(DTVSCANMANAGER_START_AUTO_SCAN, 27, void, startAutoScan, (), (), BC_AUTO, )                  \
    X(DTVSCANMANAGER_START_AUTO_UPDATE_SCAN, 28, void, startAutoUpdateScan, (), (), BC_AUTO, )     \
    X(DTVSCANMANAGER_START_FULL_SCAN, 29, bool, startFullScan, (), (), BC_AUTO, false)             \
    X(DTVSCANMANAGER_START_MANUAL_SCAN, 30, bool, startManualScan, (), (), BC_AUTO, false)         \
    X(DTVSCANMANAGER_START_STANDBY_SCAN, 31, void, startStandbyScan, (), (), BC_AUTO, )            \
    X(DTVSCANMANAGER_STOP_SCAN, 32, bool, stopScan, (), (), BC_AUTO, false)                        \
    H(DTVSCANMANAGER_GET_REGION_INFO, 33, status_t, _getRegionInfo,                                \
      (const Parcel& request, Parcel* reply), (request, reply), BC_AUTO, -1)                       \
    X(DVBSCANMANAGER_GET_DEFAULT_HOMING_CHANNEL_FREQ, 34, int32_t,                                 \
      getDefaultHomingChannelFrequency, (), (), BC_AUTO, 0)                                        \
    X(DVBSCANMANAGER_GET_DEFAULT_NETWORK_ID, 35, int32_t, getDefaultNetworkId, (), (), BC_AUTO, 0) \
    X(DVBSCANMANAGER_SET_CABLE_OPERATOR, 36, void, setCableOperator, (int32_t op), (op),           \
      BC_AUTO, )                                                                                   \
    X(DVBSCANMANAGER_SET_SCAN_PARAM, 37, bool, setScanParam,                                       \
      (int16_t symbolRate, int32_t enConstellation, int32_t nitFrequency, int32_t endFrequncy,     \
       int16_t networkID, bool bEnPersistNitCableInfo),                                            \
      (symbolRate, enConstellation, nitFrequency, endFrequncy, networkID,                          \
       bEnPersistNitCableInfo),                                                                    \
      BC_AUTO, false)                                                                              \
    X(DVBSCANMANAGER_START_QUICK_SCAN, 38, bool, startQuickScan, (), (), BC_AUTO, false)           \
    X(DVBSCANMANAGER_RESOLVE_CONFLICT_LCN, 39, bool, resolveConflictLcn, (), (), BC_AUTO, false)   \
    X(DVBSCANMANAGER_SET_REGION, 40, bool, setRegion,                                              \
      (String8 countryCode, int16_t primaryRegion, int16_t secondaryRegion, int16_t tertiary),     \
      (countryCode, primaryRegion, secondaryRegion, tertiary), BC_AUTO, false)

// Kept apart from ISCANMANAGERIMPL_OPS so that ScanManagerImpl can expand it with a different
// macro: the operations of that list become virtual forwards there, while setDebugMode becomes a
// plain one. Code 41 also lies just past the upper bound of SMI_TRACED, so switching the debug
// mode prints no trace line.
#define ISCANMANAGERIMPL_DEBUG_ROW(X, H) \
    X(SETDEBUGMODE, 41, void, setDebugMode, (bool mode), (mode), BC_AUTO, )

// The whole table in code order: 1, then 2 to 40, then 41. X receives the rows whose arguments and
// result are typed; H receives the one row, code 33, that works on raw parcels. Codes, operations,
// proxy bodies and stub cases are all generated from this list, so a row added here reaches each
// of them. The codes are what the two processes agree on, so an existing number must not be
// changed or reused while the other side may still be built with the old table. A new row with
// code 42 would print no trace unless SMI_TRACED is widened too.
#define ISCANMANAGERIMPL_ROWS(X, H)      \
    ISCANMANAGERIMPL_DISCONNECT_ROW(X, H) \
    ISCANMANAGERIMPL_OPS(X, H)            \
    ISCANMANAGERIMPL_DEBUG_ROW(X, H)

// Codes 2 to 40 print "Send <code name>" (proxy) and "Receive <code name>"
// (stub) on standard output.
#define SMI_TRACED(C) ((C) >= 2 && (C) <= 40)

// Builds the full body of one proxy method. Row 26, for example, becomes bool setBandwidth(int32_t
// enRfChannelBandwidth) override, which prints "Send DTVSCANMANAGER_SET_BANDWIDTH" and then makes
// the call. void P turns the parameter list into a function type, which tells Proxy the type of
// each argument, including whether it is a reference and whether that reference is const. The
// trace comes before the call, so it appears even when the transaction fails. C is a literal, so
// the test is settled at compile time. Returning the call expression also works for rows whose R
// is void.
#define SMI_ROW_PROXY(E, C, R, N, P, A, W, D)                                          \
    R N P override {                                                                   \
        if (SMI_TRACED(C)) puts("Send " #E);                                           \
        return ::binderclient::detail::Proxy<R, W, void P>{remote(), descriptor,       \
                                                           static_cast<uint32_t>(E)}(  \
            BC_UNPAREN A);                                                             \
    }

// Serves one typed row; it must stand inside a switch in a member function that has data and reply
// in scope under those names. The trace comes first, so a request that fails the interface check
// still leaves a "Receive" line. checkInterface also reads the interface header from data, which
// leaves the read position at the first argument, so it has to run before serve. The lambda
// forwards its arguments unchanged: getAtvStationName needs its String8 & to bind to the object
// held by the caller of the lambda, or the station name would be written to a copy. The call to N
// reaches the service's override.
#define SMI_ROW_STUB_CASE(E, C, R, N, P, A, W, D)                                      \
    case E: {                                                                          \
        if (SMI_TRACED(C)) puts("Receive " #E);                                        \
        if (!data.checkInterface(this)) return ::android::PERMISSION_DENIED;           \
        return ::binderclient::detail::Stub<R, W, void P>::serve(                      \
            data, reply, [this](auto&&... bc_args) -> R {                              \
                return this->N(std::forward<decltype(bc_args)>(bc_args)...);           \
            });                                                                        \
    }
// The raw-parcel form of the case, with the same trace and interface check. No arguments are
// unpacked here: the handler gets data, already past the interface header, and reply, and its
// status becomes the result of the transaction. The name is pasted together, so _getRegionInfo
// gives serve__getRegionInfo, with two underscores; renaming the row's method renames the handler
// as well.
#define SMI_ROW_STUB_CASE_H(E, C, R, N, P, A, W, D)                                    \
    case E: {                                                                          \
        if (SMI_TRACED(C)) puts("Receive " #E);                                        \
        if (!data.checkInterface(this)) return ::android::PERMISSION_DENIED;           \
        return this->serve_##N(data, reply);                                           \
    }

namespace android {

// Common base of the proxy and the stub. A holder of an sp<IScanManagerImpl> calls the same
// virtual operations whether the object lives in its own process or behind a binder.
class IScanManagerImpl : public IInterface {
public:
    DECLARE_META_INTERFACE(ScanManagerImpl)
    BC_CODES(ISCANMANAGERIMPL_ROWS)
    BC_INTERFACE_OPS(ISCANMANAGERIMPL_ROWS)
};

// Client side of the connection: each typed operation is sent as one transaction to the remote
// binder.
class BpScanManagerImpl : public BpInterface<IScanManagerImpl> {
public:
    // Normally reached through asInterface. The base class holds a strong reference to impl, so
    // the remote connection object stays referenced for as long as this proxy lives.
    explicit BpScanManagerImpl(const sp<IBinder>& impl);
    // Typed rows take the local macro instead of the shared BC_PROXY_OPS because their bodies must
    // print the trace. The raw-parcel row takes a separate form, since its request and reply do
    // not fit the typed Proxy call.
    ISCANMANAGERIMPL_ROWS(SMI_ROW_PROXY, BC_ROW_PROXY_DECL)
};

// Service side: implement the operations.
class BnScanManagerImpl : public BnInterface<IScanManagerImpl> {
public:
    // Entry point for incoming calls, where code selects the row. Binder may call it from several
    // pool threads at once, so state shared between operations needs its own locking in the
    // implementing class.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
    // Generates the stub-side declarations from the same rows, keeping them in step with the
    // table.
    BC_STUB_DECLS(ISCANMANAGERIMPL_ROWS)
};

}  // namespace android

#endif
