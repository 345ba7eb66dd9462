// Prints every row table of the TV service clients as its derived proxy
// puts it on the wire: for each operation its code, declaration, the words
// after the interface token and the reply. Run with an interface name
// ("ITvManager") to print that one only.
#include <stdio.h>
#include <string.h>

#include <binderclient/RowText.h>

#include "channelmanager/IChannelManager.h"
#include "channelmanager/IChannelManagerClient.h"
#include "channelmanager/IChannelManagerService.h"
#include "playerimpl/IPlayerImpl.h"
#include "playerimpl/IPlayerImplService.h"
#include "scanmanagerimpl/IScanManagerImpl.h"
#include "scanmanagerimpl/IScanManagerImplClient.h"
#include "scanmanagerimpl/IScanManagerImplService.h"
#include "timermanager/ITimerManager.h"
#include "timermanager/ITimerManagerClient.h"
#include "timermanager/ITimerManagerService.h"
#include "tvmanager/ITvManager.h"
#include "tvmanager/ITvManagerClient.h"
#include "tvmanager/ITvManagerService.h"

using namespace android;

namespace {

struct Table {
    const char* name;
    const char* descriptor;
    std::vector<binderclient::RowText> rows;
};

// The player's events are a table of another shape (IPlayerImplClient.h)
// and are not listed.
#define ROWS_TABLE(NAME, DESCRIPTOR, ROWS) {NAME, DESCRIPTOR, BC_ROW_TEXTS(ROWS)}

std::vector<Table> Tables() {
    return {
        ROWS_TABLE("ITvManagerService", "zelto.ITvManagerService", ITVMANAGERSERVICE_ROWS),
        ROWS_TABLE("ITvManager", "zelto.ITvManager", ITVMANAGER_ROWS),
        ROWS_TABLE("ITvManagerClient", "zelto.ITvManagerClient", ITVMANAGERCLIENT_ROWS),
        ROWS_TABLE("IPlayerImplService", "zelto.IPlayerImplService", IPLAYERIMPLSERVICE_ROWS),
        ROWS_TABLE("IPlayerImpl", "zelto.IPlayerImpl", IPLAYERIMPL_ROWS),
        ROWS_TABLE("IScanManagerImplService", "zelto.IScanManagerImplService",
                   ISCANMANAGERIMPLSERVICE_ROWS),
        ROWS_TABLE("IScanManagerImpl", "zelto.IScanManagerImpl", ISCANMANAGERIMPL_ROWS),
        ROWS_TABLE("IScanManagerImplClient", "zelto.IScanManagerImplClient",
                   ISCANMANAGERIMPLCLIENT_ROWS),
        ROWS_TABLE("IChannelManagerService", "zelto.IChannelManagerService",
                   ICHANNELMANAGERSERVICE_ROWS),
        ROWS_TABLE("IChannelManager", "zelto.IChannelManager", ICHANNELMANAGER_ROWS),
        ROWS_TABLE("IChannelManagerClient", "zelto.IChannelManagerClient",
                   ICHANNELMANAGERCLIENT_ROWS),
        ROWS_TABLE("ITimerManagerService", "zelto.ITimerManagerService", ITIMERMANAGERSERVICE_ROWS),
        ROWS_TABLE("ITimerManager", "zelto.ITimerManager", ITIMERMANAGER_ROWS),
        ROWS_TABLE("ITimerManagerClient", "zelto.ITimerManagerClient", ITIMERMANAGERCLIENT_ROWS),
    };
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    bool found = false;
    for (const Table& t : Tables()) {
        if (only != nullptr && strcmp(only, t.name) != 0) continue;
        found = true;
        fputs(binderclient::formatRows(t.name, t.descriptor, t.rows).c_str(), stdout);
    }
    if (!found) {
        fprintf(stderr, "no row table named %s\n", only);
        return 1;
    }
    return 0;
}
