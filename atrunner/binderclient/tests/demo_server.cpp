// The demo service in a process of its own: `demo_server NAME [DELAY_MS]`
// publishes NAME after DELAY_MS and serves connections.
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <utils/Mutex.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "demo_interface.h"

using namespace android;

namespace demo {
namespace {

// Server side of one connection. mLock covers mClient, which disconnect() clears and fireEvent()
// reads; the other fields hold what the last set or write call left, for the matching get or read
// call to return.
class Connection : public BnDemo {
public:
    explicit Connection(const sp<IDemoClient>& client) : mClient(client) {}

    void disconnect() override {
        // Dropping the reference ends event delivery: a later fireEvent() finds no client and
        // returns NO_INIT.
        Mutex::Autolock _l(mLock);
        mClient.clear();
    }
    bool setLevel(int16_t level) override {
        mLevel = level;
        return true;
    }
    // The stored level is signed, so -2 comes back as 0xfffe.
    uint16_t getLevel() override { return static_cast<uint16_t>(mLevel); }
    bool setMode(DemoMode mode, uint8_t gain) override { return mode == kModeHigh && gain == 200; }
    String8 getName(int32_t index, int32_t* length) override {
        const String8 name = String8::format("item-%d", index);
        *length = static_cast<int32_t>(name.length());
        return name;
    }
    bool getInfo(DemoInfo* info) override {
        info->width = 1920;
        info->depth = -3;
        info->flags = 0x81;
        info->pad = 0;
        info->serial = 0xdeadbeef;
        return true;
    }
    bool writeBytes(uint32_t size, uint8_t* data) override {
        mBytes.assign(data, data + size);
        return true;
    }
    bool readBytes(uint32_t size, uint8_t* data) override {
        // Positions past the stored bytes are filled with zero. With {7, 8} stored, a read of 3
        // gives {7, 8, 0} and returns false, while a read of 2 returns true.
        for (uint32_t i = 0; i < size; ++i) data[i] = i < mBytes.size() ? mBytes[i] : 0;
        return size <= mBytes.size();
    }
    int32_t setClock(int32_t seconds, int64_t stamp) override {
        // The subtraction is done in 64 bits and only the low 32 are kept: stamp 0x10000000000
        // with seconds 5 gives -5.
        return static_cast<int32_t>(stamp - seconds);
    }
    int32_t fireEvent(int32_t code, int32_t nEvt, int32_t ext1, int32_t ext2, bool goodToken) override {
        // The reference is copied under the lock and used after its release, so a disconnect()
        // arriving during the call to the client need not wait, and the client object stays alive
        // until the call ends.
        sp<IDemoClient> client;
        {
            Mutex::Autolock _l(mLock);
            client = mClient;
        }
        if (client == nullptr) return NO_INIT;
        // This path ignores goodToken and has no status from the client to report.
        if (code == 0) {  // through the derived proxy
            client->PostEvent_Template(nEvt, ext1, ext2);
            return NO_ERROR;
        }
        Parcel d, r;
        d.writeInterfaceToken(goodToken ? IDemoClient::descriptor : String16("demo.IWrong"));
        d.writeInt32(nEvt);
        d.writeInt32(ext1);
        d.writeInt32(ext2);
        // The request is built by hand so that a code without a row, or a wrong token, can be sent
        // too; the status of the client's stub becomes the result.
        return IInterface::asBinder(client.get())->transact(static_cast<uint32_t>(code), d, &r);
    }
    bool setPoint(const DemoPoint& point) override {
        mPoint = point;
        return true;
    }
    bool getPoint(DemoPoint* point) override {
        *point = mPoint;
        return mPoint.visible;
    }
    status_t passThrough(const Parcel& request, Parcel* reply) override {
        // Counts the bytes not yet read: two int32 words after the token give 8.
        reply->writeInt32(static_cast<int32_t>(request.dataAvail()));
        return NO_ERROR;
    }

private:
    Mutex mLock;
    sp<IDemoClient> mClient;
    int16_t mLevel = 0;
    DemoPoint mPoint = {};
    std::vector<uint8_t> mBytes;
};

class Service : public BnDemoService {
public:
    sp<IDemo> connect(const sp<IDemoClient>& client) override {
        if (client == nullptr) return nullptr;
        // A new object for each call, so level, point and bytes are not shared between
        // connections.
        return new Connection(client);
    }
};

}  // namespace
}  // namespace demo

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The wait is in microseconds (200 becomes 200000) and comes before addService, so lookups
    // made meanwhile do not find the name.
    if (argc > 2) usleep(static_cast<useconds_t>(atoi(argv[2])) * 1000);
    sp<demo::Service> service = new demo::Service();
    if (defaultServiceManager()->addService(String16(argv[1]), service) != NO_ERROR) return 1;
    ProcessState::self()->startThreadPool();
    // The main thread serves requests too, which keeps the process and the service reference
    // alive.
    IPCThreadState::self()->joinThreadPool();
    return 0;
}
