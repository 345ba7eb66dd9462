/*
 * Forwards decoded player events to the PlayerImplListener of the wrapper and holds the service
 * name and log texts used for connecting. An event method wraps the matching listener call in a
 * lambda and gives it to deliver. The methods expand from the same list as the proxy and the stub,
 * so a new row also needs a listener method of that name.
 */
#include "playerimpl/PlayerImpl.h"

namespace android {

// The tests repeat the two messages word for word, apart from the line end, so a change here must
// be made there too.
const binderclient::ServiceInfo PlayerImpl::kServiceInfo = {
    "zelto.PlayerImpl",
    "PlayerImplService not published, waiting...\n",
    "Can't get zelto.PlayerImpl service!\n",
    "PlayerImpl",
};

void PlayerImpl::PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) {
    deliver([&](const sp<PlayerImplListener>& l) { l->PostEvent_Template(nEvt, ext1, ext2); });
}

#define PLAYERIMPL_EV_NONE(E, C, N)
#define PLAYERIMPL_EV_P(E, C, N)                                                 \
    void PlayerImpl::N(int32_t ext1, int32_t ext2) {                             \
        deliver([&](const sp<PlayerImplListener>& l) { l->N(ext1, ext2); });     \
    }
// The stub hands the integer's value in ext1.
#define PLAYERIMPL_EV_V(E, C, N)                                                 \
    void PlayerImpl::N(intptr_t ext1, int32_t ext2) {                            \
        deliver([&](const sp<PlayerImplListener>& l) {                           \
            l->N(static_cast<int32_t>(ext1), ext2);                              \
        });                                                                      \
    }
// The record at ext1 belongs to the stub and lives during this call only.
#define PLAYERIMPL_EV_R(E, C, N, REC)                                            \
    void PlayerImpl::N(intptr_t ext1, int32_t ext2) {                            \
        deliver([&](const sp<PlayerImplListener>& l) { l->N(ext1, ext2); });     \
    }
IPLAYERIMPLCLIENT_EVENTS(PLAYERIMPL_EV_NONE, PLAYERIMPL_EV_P, PLAYERIMPL_EV_V, PLAYERIMPL_EV_R)
#undef PLAYERIMPL_EV_NONE
#undef PLAYERIMPL_EV_P
#undef PLAYERIMPL_EV_V
#undef PLAYERIMPL_EV_R

void PlayerImpl::PostEvent_RyServiceDeadth(int32_t ext1, int32_t ext2) {
    // Reports the death of the connection, which reaches the wrapper through binderDied rather
    // than as an event transaction.
    deliver([&](const sp<PlayerImplListener>& l) { l->PostEvent_RyServiceDeadth(ext1, ext2); });
}

}  // namespace android
