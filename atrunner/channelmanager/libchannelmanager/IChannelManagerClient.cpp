/*
 * Sends the template event from the service to a client and receives it there, with a line on
 * standard output at both ends. The proxy writes the token and three words; the stub checks the
 * token, reads the words in the same order and calls PostEvent_Template.
 */
#include "channelmanager/IChannelManagerClient.h"

#include <stdio.h>

namespace android {

IMPLEMENT_META_INTERFACE(ChannelManagerClient, "zelto.IChannelManagerClient")

BpChannelManagerClient::BpChannelManagerClient(const sp<IBinder>& impl)
    : BpInterface<IChannelManagerClient>(impl) {}

void BpChannelManagerClient::PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) {
    puts("Send EVENT_NOTIFY_TEMPLATE");
    Parcel data, reply;
    data.writeInterfaceToken(IChannelManagerClient::descriptor);
    data.writeInt32(nEvt);
    data.writeInt32(ext1);
    data.writeInt32(ext2);
    // Flags of 0 make this a two-way call: the sender waits until the client's handler has
    // returned.
    if (remote() != nullptr) remote()->transact(EVENT_NOTIFY_TEMPLATE, data, &reply, 0);
}

status_t BnChannelManagerClient::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                            uint32_t flags) {
    switch (code) {
    case EVENT_NOTIFY_TEMPLATE: {
        // Traced before the token is looked at.
        puts("Receive EVENT_NOTIFY_TEMPLATE");
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        const int32_t nEvt = data.readInt32();
        const int32_t ext1 = data.readInt32();
        const int32_t ext2 = data.readInt32();
        PostEvent_Template(nEvt, ext1, ext2);
        return NO_ERROR;
    }
        BC_CALLBACK_DEFAULT("IChannelManagerClient");
    }
}

}  // namespace android
