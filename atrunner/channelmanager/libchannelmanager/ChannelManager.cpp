/*
 * Carries channel operations from the client's wrapper object to its service connection, and
 * events from the service back to the listener. Most operations are generated from the interface's
 * row lists: they take a copy of the connection, call the same operation on it, or print a message
 * and return the row's fallback if there is none. Events come in through the callback methods and
 * go out through deliver(). The two NVOD operations are written by hand because they print a line
 * even when a connection exists.
 */
#include "channelmanager/ChannelManager.h"

#include <stdio.h>

namespace android {

// The first string is the name the service is looked up by. The two messages carry their own
// newline, unlike those further down, which are printed with puts.
const binderclient::ServiceInfo ChannelManager::kServiceInfo = {
    "zelto.channelManager",
    "ChannelManagerService not published, waiting...\n",
    "Can't get zelto.ChannelManager service!\n",
    "ChannelManager",
};

namespace {

const char kNotImplemented[] = "Not Implement";
const char kNoConnection[] = "get mChannelManager Error";

// What each operation prints when there is no connection (null: nothing).
#define CHM_MSG_CHANNELMANAGER_addProgramToFavorite nullptr
#define CHM_MSG_CHANNELMANAGER_changeToFirstService nullptr
#define CHM_MSG_CHANNELMANAGER_deleteProgramFavorite nullptr
#define CHM_MSG_CHANNELMANAGER_GetCurrChannelNumber nullptr
#define CHM_MSG_CHANNELMANAGER_GetProgramAttributes nullptr
#define CHM_MSG_CHANNELMANAGER_GetProgramCount nullptr
// The one operation with a code below 22 that reports a missing connection.
#define CHM_MSG_CHANNELMANAGER_GetProgramInfo "getProgramInfo Error"
#define CHM_MSG_CHANNELMANAGER_GetProgramName nullptr
#define CHM_MSG_CHANNELMANAGER_ProgramMove nullptr
#define CHM_MSG_CHANNELMANAGER_ProgramDown nullptr
#define CHM_MSG_CHANNELMANAGER_ProgramUp nullptr
#define CHM_MSG_CHANNELMANAGER_ReturnToPreviousProgram nullptr
#define CHM_MSG_CHANNELMANAGER_SelectProgram nullptr
#define CHM_MSG_CHANNELMANAGER_SetProgramAttributes nullptr
#define CHM_MSG_CHANNELMANAGER_SetProgramName nullptr
#define CHM_MSG_CHANNELMANAGER_ProgramsSwitch nullptr
#define CHM_MSG_CHANNELMANAGER_UpdateSscPara nullptr
#define CHM_MSG_SETDEBUGMODE nullptr
#define CHM_MSG_CHANNELMANAGER_ATSC_selectProgram kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_setProgramName kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_getProgramInfo kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_getCurrentProgramInfo kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_changeDtvToFirstService kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_deleteAllMainList kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_deleteDtvMainList kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_deleteAtvMainList kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_deleteChannelInfoByRf kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_getCurrentChannelInfo kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_changeProgramList kNoConnection
#define CHM_MSG_CHANNELMANAGER_ATSC_getProgramInfoById "get getProgramInfoById Error"

// puts adds the newline, so the messages must not end in one.
void noConnection(const char* message) {
    if (message != nullptr) puts(message);
}

}  // namespace

// Forwarding: the connection is copied under the lock and used outside it.
// disconnect is the wrapper's own; the NVOD count is written by hand.
#define CHM_SKIP_CHANNELMANAGER_GetNvodSrvCount BC_SKIP
// D is empty for void operations, which leaves a plain `return;`. The parameter list P is pasted
// into the same function, so no row may name a parameter chm_conn. Without a connection,
// getProgramCount(2) prints nothing and returns 0.
#define CHM_FORWARD_(E, R, N, P, A, D)               \
    R ChannelManager::N P {                          \
        const sp<IChannelManager> chm_conn = connection(); \
        if (chm_conn == nullptr) {                   \
            noConnection(CHM_MSG_##E);               \
            return D;                                \
        }                                            \
        return chm_conn->N(BC_UNPAREN A);            \
    }
// Drops the code and the wire forms, which matter just to proxy and stub.
#define CHM_ROW_FORWARD_(E, C, R, N, P, A, W, D) \
    BC_UNLESS_SKIPPED(CHM_SKIP_, E, CHM_FORWARD_, (E, R, N, P, A, D))

// X and H rows are treated alike here: both are ordinary calls on the interface.
ICHANNELMANAGER_ROWS(CHM_ROW_FORWARD_, CHM_ROW_FORWARD_)

int32_t ChannelManager::getNvodReferenceServicesCount() {
    // Printed before the connection is looked at, so the line appears with and without one.
    puts(kNotImplemented);
    const sp<IChannelManager> conn = connection();
    if (conn == nullptr) return 0;
    return conn->getNvodReferenceServicesCount();
}

void ChannelManager::getNvodReferenceServicesInfo(int32_t /*maxProgNum*/,
                                                  GetServiceInfos& /*info*/) {
    puts(kNotImplemented);
}

void ChannelManager::PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) {
    // The lambda refers to this call's arguments, so it must not be kept after the call returns.
    deliver([&](const sp<ChannelManagerListener>& l) { l->PostEvent_Template(nEvt, ext1, ext2); });
}

void ChannelManager::PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) {
    deliver([&](const sp<ChannelManagerListener>& l) {
        l->PostEvent_RyServiceDeadth(nEvt, ext1, ext2);
    });
}

}  // namespace android
