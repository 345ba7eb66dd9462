// The TV manager's callback interface ("zelto.ITvManagerClient"): the events
// the service sends to a client. The client's TvManager object is its stub.
#ifndef TVMANAGER_ITVMANAGERCLIENT_H
#define TVMANAGER_ITVMANAGERCLIENT_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>

// Code 2 (EVENT_NOTIFY_SCAN) is sent by no operation and has no case.
#define ITVMANAGERCLIENT_ROWS(X, H)                                                               \
    X(EVENT_NOTIFY_TEMPLATE, 1, void, PostEvent_Template, (int32_t nEvt, int32_t ext1, int32_t ext2), \
      (nEvt, ext1, ext2), BC_AUTO, )                                                              \
    X(EVENT_DTV_READY_POPUP_DIALOG, 3, void, PostEvent_DtvReadyPopupDialog,                       \
      (int32_t nEvt, int32_t ext1, int32_t ext2), (nEvt, ext1, ext2), BC_AUTO, )                  \
    X(EVENT_SCART_MUTE_OSD_MODE, 4, void, PostEvent_ScartMuteOsdMode,                             \
      (int32_t nEvt, int32_t ext1, int32_t ext2), (nEvt, ext1, ext2), BC_AUTO, )                  \
    X(EVENT_SIGNAL_UNLOCK, 5, void, PostEvent_SignalUnlock,                                       \
      (int32_t nEvt, int32_t ext1, int32_t ext2), (nEvt, ext1, ext2), BC_AUTO, )                  \
    X(EVENT_SIGNAL_LOCK, 6, void, PostEvent_SignalLock, (int32_t nEvt, int32_t ext1, int32_t ext2), \
      (nEvt, ext1, ext2), BC_AUTO, )                                                              \
    X(EVENT_UTILITY, 7, void, PostEvent_UnityEvent, (int32_t nEvt, int32_t ext1, int32_t ext2),  \
      (nEvt, ext1, ext2), BC_AUTO, )                                                              \
    X(EVENT_SCREEN_SAVER_MODE, 8, void, PostEvent_ScreenSaverMode,                                \
      (int32_t nEvt, int32_t ext1, int32_t ext2), (nEvt, ext1, ext2), BC_AUTO, )                  \
    X(EVENT_POPUP_DIALOG, 9, void, PostEvent_PopupDialog, (int32_t nEvt, int32_t ext1, int32_t ext2), \
      (nEvt, ext1, ext2), BC_AUTO, )                                                              \
    X(EVENT_4K2K_HDMI_DISABLE_PIP, 10, void, PostEvent_4k2kHDMIDisablePip,                        \
      (int32_t nEvt, int32_t ext1, int32_t ext2), (nEvt, ext1, ext2), BC_AUTO, )                  \
    X(EVENT_4K2K_HDMI_DISABLE_POP, 11, void, PostEvent_4k2kHDMIDisablePop,                        \
      (int32_t nEvt, int32_t ext1, int32_t ext2), (nEvt, ext1, ext2), BC_AUTO, )                  \
    X(EVENT_4K2K_HDMI_DISABLE_DUALVIEW, 12, void, PostEvent_4k2kHDMIDisableDualView,              \
      (int32_t nEvt, int32_t ext1, int32_t ext2), (nEvt, ext1, ext2), BC_AUTO, )                  \
    X(EVENT_4K2K_HDMI_DISABLE_TRAVELINGMODE, 13, void, PostEvent_4k2kHDMIDisableTravelingMode,    \
      (int32_t nEvt, int32_t ext1, int32_t ext2), (nEvt, ext1, ext2), BC_AUTO, )

namespace android {

// One row of the table holds an event's name, code, return type, method and arguments, and the
// macros below expand the same rows for the codes, the methods, the proxy and the stub. A new
// event is therefore added as a row, and the two ends cannot drift apart. The codes are the wire
// protocol: renumbering a row breaks any peer built with the old number.
class ITvManagerClient : public IInterface {
public:
    // Needs the matching IMPLEMENT_META_INTERFACE in ITvManagerClient.cpp, which supplies the
    // descriptor and asInterface.
    DECLARE_META_INTERFACE(TvManagerClient)
    enum { EVENT_NOTIFY_SCAN = 2 };
    // The code 2 above is declared by hand because it has no row; a new row must not take it.
    // Codes run from 1 to 13, so 14 is the next unused one.
    BC_CODES(ITVMANAGERCLIENT_ROWS)
    BC_INTERFACE_OPS(ITVMANAGERCLIENT_ROWS)
};

// Used by the service side to send events.
class BpTvManagerClient : public BpInterface<ITvManagerClient> {
public:
    // Explicit, so a plain binder never turns into a proxy by accident; asInterface makes one when
    // the binder belongs to another process.
    explicit BpTvManagerClient(const sp<IBinder>& impl);
    // Each row carries the same three int32 arguments, so only the transaction code tells the
    // receiver which event was meant.
    BC_PROXY_OPS(ITVMANAGERCLIENT_ROWS)
};

// Leaves the event methods to the derived class; TvManager implements them by passing each event
// to its listener. Calls from another process arrive on binder threads, so an implementation must
// not assume the application's main thread.
class BnTvManagerClient : public BnInterface<ITvManagerClient> {
public:
    // Codes without an event are logged as unknown before the base handling.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android

#endif
