// A small interface family declared as row tables, shaped like the TV
// services': a published service with `connect`, a connection whose first
// operation is `disconnect`, and a callback interface of events.
#ifndef BINDERCLIENT_DEMO_INTERFACE_H
#define BINDERCLIENT_DEMO_INTERFACE_H

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>
#include <utils/String8.h>

#include <stdint.h>

namespace demo {

using android::Parcel;
using android::sp;
using android::status_t;
using android::String8;

// The fields add up to 4 + 2 + 1 + 1 + 4 = 12 bytes, and pad puts serial at offset 8, so the
// compiler adds no gaps. Reordering or resizing a field changes what is sent, and both processes
// must agree on it.
struct DemoInfo {  // travels as its 12-byte memory image
    int32_t width;
    int16_t depth;
    uint8_t flags;
    uint8_t pad;
    uint32_t serial;
};

// The fields take 5 bytes but the struct occupies 6 in memory. Because Wire sends them one by one,
// that spare byte never travels.
struct DemoPoint {  // travels field by field: x, y, visible
    int16_t x;
    uint16_t y;
    bool visible;
};

// The underlying type is signed, so kModeLow has to keep its sign on the way across to compare
// equal again.
enum DemoMode : int8_t { kModeOff = 0, kModeLow = -1, kModeHigh = 7 };

class IDemoClient;
class IDemo;

// An X row gives the code name, its number, the return type, the method, its parameters, the same
// parameters as plain arguments, how they are marshalled, and the value returned when the call
// cannot be made. That last column is empty for void. Numbers are written out, so moving a row
// leaves its code unchanged.
#define IDEMOCLIENT_ROWS(X, H)                                                                        \
    X(EVENT_NOTIFY_TEMPLATE, 1, void, PostEvent_Template, (int32_t nEvt, int32_t ext1, int32_t ext2), \
      (nEvt, ext1, ext2), BC_AUTO, )                                                                 \
    X(EVENT_SIGNAL_LOCK, 3, void, PostEvent_SignalLock, (int32_t nEvt, int32_t ext1, int32_t ext2),  \
      (nEvt, ext1, ext2), BC_AUTO, )

// The client hands over its callback object and gets a connection back; null means that no
// connection was made.
#define IDEMOSERVICE_ROWS(X, H)                                                                     \
    X(CONNECT, 1, sp<IDemo>, connect, (const sp<IDemoClient>& client), (client), BC_AUTO, nullptr)

// Slot order differs from code order in places, and code 4 is a gap.
#define IDEMO_OPS(X, H)                                                                              \
    X(SET_LEVEL, 2, bool, setLevel, (int16_t level), (level), BC_AUTO, false)                       \
    X(GET_LEVEL, 3, uint16_t, getLevel, (), (), BC_AUTO, 0)                                         \
    X(SET_MODE, 12, bool, setMode, (DemoMode mode, uint8_t gain), (mode, gain), BC_AUTO, false)     \
    X(GET_NAME, 5, String8, getName, (int32_t index, int32_t* length), (index, length), BC_AUTO,    \
      String8())                                                                                    \
    X(GET_INFO, 6, bool, getInfo, (DemoInfo * info), (info), BC_FORMS(BC_RAW), false)               \
    X(WRITE_BYTES, 7, bool, writeBytes, (uint32_t size, uint8_t* data), (size, data),               \
      BC_FORMS(BC_ANY, BC_BYTES_IN), false)                                                         \
    X(READ_BYTES, 8, bool, readBytes, (uint32_t size, uint8_t* data), (size, data),                 \
      BC_FORMS(BC_ANY, BC_BYTES_OUT), false)                                                        \
    X(SET_CLOCK, 9, int32_t, setClock, (int32_t seconds, int64_t stamp), (seconds, stamp),          \
      BC_FORMS(BC_I64), 0)                                                                          \
    X(FIRE_EVENT, 10, int32_t, fireEvent,                                                           \
      (int32_t code, int32_t nEvt, int32_t ext1, int32_t ext2, bool goodToken),                     \
      (code, nEvt, ext1, ext2, goodToken), BC_AUTO, -1)                                             \
    X(SET_POINT, 13, bool, setPoint, (const DemoPoint& point), (point), BC_AUTO, false)            \
    X(GET_POINT, 14, bool, getPoint, (DemoPoint * point), (point), BC_AUTO, false)                  \
    H(PASS_THROUGH, 11, status_t, passThrough, (const Parcel& request, Parcel* reply),              \
      (request, reply), BC_AUTO, android::NO_INIT)

// Disconnect stays outside IDEMO_OPS because the Demo wrapper forwards that list as it is, and its
// own disconnect also has to drop the stored connection. Putting the row first makes it the first
// operation of the interface.
#define IDEMO_ROWS(X, H) X(DISCONNECT, 1, void, disconnect, (), (), BC_AUTO, ) IDEMO_OPS(X, H)

// Codes and operations come from one table, which also feeds the proxy and the stub, so a new row
// reaches them together.
class IDemoClient : public android::IInterface {
public:
    DECLARE_META_INTERFACE(DemoClient)
    BC_CODES(IDEMOCLIENT_ROWS)
    BC_INTERFACE_OPS(IDEMOCLIENT_ROWS)
};

class IDemo : public android::IInterface {
public:
    // Pairs with IMPLEMENT_META_INTERFACE in the source file, which supplies the descriptor
    // string. Both processes need the same string for the token check to pass.
    DECLARE_META_INTERFACE(Demo)
    BC_CODES(IDEMO_ROWS)
    BC_INTERFACE_OPS(IDEMO_ROWS)
};

class IDemoService : public android::IInterface {
public:
    DECLARE_META_INTERFACE(DemoService)
    BC_CODES(IDEMOSERVICE_ROWS)
    BC_INTERFACE_OPS(IDEMOSERVICE_ROWS)
};

// Used by the service to send events: each call becomes a transaction on the client's binder.
class BpDemoClient : public android::BpInterface<IDemoClient> {
public:
    explicit BpDemoClient(const sp<android::IBinder>& impl) : BpInterface<IDemoClient>(impl) {}
    BC_PROXY_OPS(IDEMOCLIENT_ROWS)
};

class BpDemo : public android::BpInterface<IDemo> {
public:
    explicit BpDemo(const sp<android::IBinder>& impl) : BpInterface<IDemo>(impl) {}
    // PASS_THROUGH is an H row, so its proxy body is written out in the source file instead of
    // being generated.
    BC_PROXY_OPS(IDEMO_ROWS)
};

class BpDemoService : public android::BpInterface<IDemoService> {
public:
    explicit BpDemoService(const sp<android::IBinder>& impl) : BpInterface<IDemoService>(impl) {}
    BC_PROXY_OPS(IDEMOSERVICE_ROWS)
};

// The callback stub: unknown codes are logged with this tag.
constexpr const char* kClientTag = "IDemoClient";

// Lives in the client process and receives the events. It leaves the PostEvent methods
// unimplemented, so a derived class such as Demo must supply them.
class BnDemoClient : public android::BnInterface<IDemoClient> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) override;
};

class BnDemo : public android::BnInterface<IDemo> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) override;
    // Declares serve_passThrough, the stub half of the H row. The other two tables have no H row,
    // so their stubs need no such line.
    BC_STUB_DECLS(IDEMO_ROWS)
};

class BnDemoService : public android::BnInterface<IDemoService> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) override;
};

}  // namespace demo

namespace binderclient {
// Lets a DemoPoint be used as an operation parameter with automatic marshalling, as in setPoint
// and getPoint.
template <>
struct Wire<demo::DemoPoint> {
    // The parcel carries no field names, so the order here is the format: {-9, 40000, true} goes
    // out as -9, then 40000, then true.
    static void write(android::Parcel& p, const demo::DemoPoint& v) {
        Wire<int16_t>::write(p, v.x);
        Wire<uint16_t>::write(p, v.y);
        Wire<bool>::write(p, v.visible);
    }
    // Must mirror write in order and types, since each read moves the parcel's position on to the
    // next value. Swapping x and y would turn 40000 into -25536 in x.
    static void read(const android::Parcel& p, demo::DemoPoint* v) {
        Wire<int16_t>::read(p, &v->x);
        Wire<uint16_t>::read(p, &v->y);
        Wire<bool>::read(p, &v->visible);
    }
};
}  // namespace binderclient

#endif
