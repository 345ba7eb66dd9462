// Proxies and stubs derived from the demo row tables, checked against an
// independent golden table of codes and words, and the stub rules.
#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include <binderclient/RowText.h>

#include "demo_client.h"
#include "demo_interface.h"
#include "log_capture.h"

using namespace android;
using namespace demo;

namespace {

using Words = std::vector<uint32_t>;

// Lays the words out in memory order, as a parcel holds them. The copy is skipped for an empty
// list, whose data() may be null.
std::vector<uint8_t> wordBytes(const Words& w) {
    std::vector<uint8_t> b(w.size() * 4);
    if (!w.empty()) memcpy(b.data(), w.data(), b.size());
    return b;
}

// Stands in for the remote object: records the request, answers with
// canned words (or a transport error).
class Recorder : public BBinder {
public:
    // Code of the last request. No demo row has code 0, so 0 means that nothing has arrived.
    uint32_t code = 0;
    std::vector<uint8_t> request;
    std::vector<uint8_t> replyBytes;
    // Anything but NO_ERROR is returned in place of a reply.
    status_t status = NO_ERROR;

protected:
    // Takes every code without checking the token, so the bytes can be compared whole. The request
    // is stored before the status is looked at, so a failing call is recorded as well; its reply
    // stays empty.
    status_t onTransact(uint32_t c, const Parcel& data, Parcel* reply, uint32_t) override {
        code = c;
        request.assign(data.data(), data.data() + data.dataSize());
        if (status != NO_ERROR) return status;
        reply->write(replyBytes.data(), replyBytes.size());
        return NO_ERROR;
    }
};

// The token of "demo.IDemo": policy word, length 10, ten units, zero, pad.
std::vector<uint8_t> demoToken() {
    // The ten characters take 20 bytes as 16-bit units. The four zero bytes at the end are the
    // two-byte terminator and two bytes of padding to a word boundary, which makes 32 bytes in
    // all.
    std::vector<uint8_t> t = wordBytes({0x100, 10});
    for (const char* s = "demo.IDemo"; *s; ++s) {
        t.push_back(static_cast<uint8_t>(*s));
        t.push_back(0);
    }
    t.insert(t.end(), {0, 0, 0, 0});
    return t;
}

// One proxy call with the code and argument words it must send and the reply bytes it is given.
// The call runs first; code and request are compared afterwards.
struct GoldenRow {
    const char* what;
    std::function<void(const sp<IDemo>&)> call;  // makes the call and checks its results
    uint32_t code;
    Words request;  // after the token
    std::vector<uint8_t> reply;
};

// Output targets at namespace scope, so the row lambdas can use them without a capture.
DemoInfo gInfo;
int32_t gLen;
uint8_t gBuf[3];

TEST(DemoRows, ProxyMatchesGoldenTable) {
    const DemoInfo canned = {1280, -5, 0x42, 0, 0x01020304};
    // The reply is the record's 12 raw bytes followed by the word 1 for the bool result.
    std::vector<uint8_t> infoReply(sizeof(canned));
    memcpy(infoReply.data(), &canned, sizeof(canned));
    const std::vector<uint8_t> one = wordBytes({1});
    infoReply.insert(infoReply.end(), one.begin(), one.end());

    // Words are written by hand, not taken from the row macros, so a changed row shows up as a
    // mismatch. For setClock, 5 widens to the words 5, 0, and 0x10000000000 splits into low word 0
    // and high word 0x100. In the readBytes reply, 0x1ff is cut to the byte 0xff.
    const GoldenRow rows[] = {
        {"disconnect", [](const sp<IDemo>& d) { d->disconnect(); }, 1, {}, {}},
        {"setLevel -2, any non-zero reply is true",
         [](const sp<IDemo>& d) { EXPECT_TRUE(d->setLevel(-2)); }, 2, {0xfffffffe}, wordBytes({5})},
        {"getLevel keeps the low 16 bits",
         [](const sp<IDemo>& d) { EXPECT_EQ(d->getLevel(), 0x5678); }, 3, {}, wordBytes({0x12345678})},
        {"setMode: int8 enum sign-extended, uint8 zero-extended",
         [](const sp<IDemo>& d) { EXPECT_TRUE(d->setMode(kModeLow, 200)); }, 12, {0xffffffff, 200},
         wordBytes({1})},
        {"getName: out-parameter first, then the String8",
         [](const sp<IDemo>& d) {
             // Starts at a value the reply does not hold, so the 5 must come from the wire. The
             // string follows as length 3 and the word 0x00636261, which is "abc" with its
             // terminator.
             gLen = -1;
             EXPECT_EQ(d->getName(7, &gLen), String8("abc"));
             EXPECT_EQ(gLen, 5);
         },
         5, {7}, wordBytes({5, 3, 0x00636261})},
        {"getInfo: raw record then bool",
         [&](const sp<IDemo>& d) {
             // memcmp below looks at the record's whole 12 bytes, so they are cleared first to
             // rule out values left by an earlier call.
             memset(&gInfo, 0, sizeof(gInfo));
             EXPECT_TRUE(d->getInfo(&gInfo));
             EXPECT_EQ(memcmp(&gInfo, &canned, sizeof(canned)), 0);
         },
         6, {}, infoReply},
        {"getInfo: an empty reply keeps the record",
         [](const sp<IDemo>& d) {
             // With no bytes to read, the record is left alone and the missing result word reads
             // as false.
             gInfo.width = 77;
             EXPECT_FALSE(d->getInfo(&gInfo));
             EXPECT_EQ(gInfo.width, 77);
         },
         6, {}, {}},
        {"writeBytes: length, then one word per byte",
         [](const sp<IDemo>& d) {
             uint8_t b[3] = {1, 2, 255};
             EXPECT_TRUE(d->writeBytes(3, b));
         },
         7, {3, 1, 2, 255}, wordBytes({1})},
        {"readBytes: the bytes, then the result",
         [](const sp<IDemo>& d) {
             EXPECT_TRUE(d->readBytes(3, gBuf));
             EXPECT_EQ(gBuf[0], 9);
             EXPECT_EQ(gBuf[1], 8);
             EXPECT_EQ(gBuf[2], 0xff);
         },
         8, {3}, wordBytes({9, 8, 0x1ff, 1})},
        {"setClock: 32-bit seconds as int64, then int64",
         [](const sp<IDemo>& d) { EXPECT_EQ(d->setClock(5, 0x10000000000LL), 33); }, 9,
         {5, 0, 0, 0x100}, wordBytes({33})},
        {"setPoint: a record field by field",
         [](const sp<IDemo>& d) { EXPECT_TRUE(d->setPoint(DemoPoint{-2, 0xfff0, true})); }, 13,
         {0xfffffffe, 0xfff0, 1}, wordBytes({1})},
        {"getPoint: the record's fields, then the result",
         [](const sp<IDemo>& d) {
             // The starting values differ from the reply's in each field. The words give x = -1, y
             // = 0x12345 cut to 0x2345 and visible = true from 7; the last word, 0, is the result
             // and not part of the record.
             DemoPoint p = {1, 1, false};
             EXPECT_FALSE(d->getPoint(&p));
             EXPECT_EQ(p.x, -1);
             EXPECT_EQ(p.y, 0x2345);
             EXPECT_TRUE(p.visible);
         },
         14, {}, wordBytes({0xffffffff, 0x12345, 7, 0})},
        {"fireEvent: bool as 0/1",
         [](const sp<IDemo>& d) { EXPECT_EQ(d->fireEvent(3, -1, 2, 3, true), 0); }, 10,
         {3, 0xffffffff, 2, 3, 1}, wordBytes({0})},
    };
    for (const GoldenRow& row : rows) {
        // A fresh recorder for each row keeps the code and bytes of one call from satisfying the
        // next.
        sp<Recorder> rec = new Recorder();
        rec->replyBytes = row.reply;
        // The recorder is a plain binder with no local IDemo, so asInterface makes a proxy and the
        // call is really written to a parcel.
        const sp<IDemo> proxy = IDemo::asInterface(rec);
        row.call(proxy);
        EXPECT_EQ(rec->code, row.code) << row.what;
        // The whole request is compared, so a missing token or an extra trailing word fails as
        // well as a wrong argument.
        std::vector<uint8_t> expected = demoToken();
        const std::vector<uint8_t> args = wordBytes(row.request);
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(rec->request, expected) << row.what;
    }
}

// The proxy does not hand the transport error to the caller: results come out as zero, false or an
// empty string. The out-parameter is overwritten too, from 99 to 0, unlike a wrapper call without
// a connection, which leaves it alone.
TEST(DemoRows, FailedTransportGivesZeroValues) {
    sp<Recorder> rec = new Recorder();
    rec->status = DEAD_OBJECT;
    const sp<IDemo> proxy = IDemo::asInterface(rec);
    int32_t len = 99;
    EXPECT_EQ(proxy->getName(1, &len), String8(""));
    EXPECT_EQ(len, 0);
    EXPECT_FALSE(proxy->setLevel(1));
    EXPECT_EQ(proxy->getLevel(), 0);
}

// For this row the proxy adds no token and reads no result. The recorder sees just the caller's
// two words, and the transport status is returned unchanged, both on success and on failure.
TEST(DemoRows, PassThroughSendsTheCallersParcelAsItIs) {
    sp<Recorder> rec = new Recorder();
    rec->replyBytes = wordBytes({0xabcd});
    const sp<IDemo> proxy = IDemo::asInterface(rec);
    Parcel req, reply;
    req.writeInt32(0x11);
    req.writeInt32(0x22);
    EXPECT_EQ(proxy->passThrough(req, &reply), NO_ERROR);
    EXPECT_EQ(rec->code, 11u);
    EXPECT_EQ(rec->request, wordBytes({0x11, 0x22}));
    // Reading must start at the first word, wherever the position was left by the write.
    reply.setDataPosition(0);
    EXPECT_EQ(reply.readInt32(), 0xabcd);
    rec->status = UNKNOWN_TRANSACTION;
    EXPECT_EQ(proxy->passThrough(req, &reply), UNKNOWN_TRANSACTION);
}

// Codes are given explicitly in the rows, while the order of the table is the order of
// declaration. The two differ: setMode has code 12 but stands fourth, and passThrough has code 11
// but stands last.
TEST(DemoRows, CodesAndSlotsComeFromTheRows) {
    EXPECT_EQ(IDemo::DISCONNECT, 1);
    EXPECT_EQ(IDemo::SET_MODE, 12);
    EXPECT_EQ(IDemo::PASS_THROUGH, 11);
    EXPECT_EQ(IDemoClient::EVENT_SIGNAL_LOCK, 3);
    struct Entry {
        int code;
        const char* name;
    };
    const Entry table[] = BC_CODE_TABLE(IDEMO_ROWS);
    const char* order[] = {"disconnect", "setLevel", "getLevel", "setMode", "getName", "getInfo",
                           "writeBytes", "readBytes", "setClock", "fireEvent", "setPoint", "getPoint",
                           "passThrough"};
    // A fatal check, because the loop uses one length to index both arrays.
    ASSERT_EQ(sizeof(table) / sizeof(table[0]), sizeof(order) / sizeof(order[0]));
    for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) EXPECT_STREQ(table[i].name, order[i]);
}

// ---- stub rules --------------------------------------------------------------

class DemoImpl : public BnDemo {
public:
    // Raised by disconnect, setLevel, setMode, writeBytes and passThrough only. A test that
    // expects 0 has to use codes of these operations to prove anything.
    int calls = 0;
    int16_t level = 0;
    DemoMode mode = kModeOff;
    uint8_t gain = 0;
    std::vector<uint8_t> bytes;

    void disconnect() override { ++calls; }
    bool setLevel(int16_t l) override {
        ++calls;
        level = l;
        return true;
    }
    // The top bit is set on purpose for the widening check: the reply word must be 0xfffe, where a
    // sign-extended value would be 0xfffffffe.
    uint16_t getLevel() override { return 0xfffe; }
    bool setMode(DemoMode m, uint8_t g) override {
        ++calls;
        mode = m;
        gain = g;
        return false;
    }
    // Depends on the index, so the reply shows that the argument arrived: 4 gives length 8.
    String8 getName(int32_t index, int32_t* length) override {
        *length = index * 2;
        return String8("nm");
    }
    bool getInfo(DemoInfo* info) override {
        info->width = 3;
        info->depth = 4;
        info->flags = 5;
        info->pad = 0;
        info->serial = 6;
        return true;
    }
    bool writeBytes(uint32_t size, uint8_t* data) override {
        ++calls;
        bytes.assign(data, data + size);
        return true;
    }
    bool readBytes(uint32_t size, uint8_t* data) override {
        // Gives 0xf0, 0xf1 and so on, values above 127 that must reach the reply as 0xf0 and not
        // as 0xfffffff0.
        for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(0xf0 + i);
        return true;
    }
    int32_t setClock(int32_t s, int64_t st) override { return static_cast<int32_t>(st) + s; }
    // Returns the bool as the stub read it, so the word 9 must come back as 1.
    int32_t fireEvent(int32_t, int32_t, int32_t, int32_t, bool goodToken) override { return goodToken; }
    bool setPoint(const DemoPoint& p) override {
        point = p;
        return true;
    }
    bool getPoint(DemoPoint* p) override {
        *p = DemoPoint{-7, 65535, true};
        return false;
    }
    DemoPoint point = {};
    status_t passThrough(const Parcel& request, Parcel* reply) override {
        ++calls;
        reply->writeInt32(static_cast<int32_t>(request.dataAvail()));
        return UNKNOWN_ERROR;  // the stub answers 0 whatever this returns
    }
};

// Builds a request as a caller would: token first, then the words. The caller owns the returned
// parcel; the tests put it in a unique_ptr.
Parcel* request(const char* descriptor, const Words& words) {
    Parcel* p = new Parcel();
    p->writeInterfaceToken(String16(descriptor));
    for (uint32_t w : words) p->writeInt32(static_cast<int32_t>(w));
    return p;
}

// Reads the reply from its start whatever its position is, in whole words.
Words replyWords(const Parcel& r) {
    Words w(r.dataSize() / 4);
    if (!w.empty()) memcpy(w.data(), r.data(), w.size() * 4);
    return w;
}

// Sends hand-made requests to the stub and compares status and reply words. One implementation
// object serves the whole table, so the checks after the loop see what the last successful call of
// each kind stored.
TEST(DemoStub, ReadsCallsAndWritesByTheRows) {
    sp<DemoImpl> impl = new DemoImpl();
    struct Case {
        const char* what;
        uint32_t code;
        Words req;
        status_t status;
        Words reply;
    };
    // Narrow arguments carry extra high bits that must be dropped: 0x0001fffe becomes level -2,
    // 0x1c8 gain 200, 0x107 byte 7, and the point words 0x10005 and 0x70001 become 5 and 1. In the
    // raw record, 0x00050004 packs depth 4 in the low half, then flags 5 and pad 0.
    const Case cases[] = {
        {"int16 cut to its width", 2, {0x0001fffe}, NO_ERROR, {1}},
        {"uint16 result zero-extended", 3, {}, NO_ERROR, {0xfffe}},
        {"enum and uint8", 12, {0xffffffff, 0x1c8}, NO_ERROR, {0}},
        {"out-parameter then String8", 5, {4}, NO_ERROR, {8, 2, 0x00006d6e}},
        {"raw record then bool", 6, {}, NO_ERROR, {3, 0x00050004, 6, 1}},
        {"bytes in", 7, {2, 0x107, 8}, NO_ERROR, {1}},
        {"bytes out", 8, {2}, NO_ERROR, {0xf0, 0xf1, 1}},
        {"int64 forms", 9, {5, 0, 10, 0}, NO_ERROR, {15}},
        {"bool: any non-zero is true", 10, {1, 2, 3, 4, 9}, NO_ERROR, {1}},
        {"record in", 13, {0x10005, 0x70001, 2}, NO_ERROR, {1}},
        {"record out, then result", 14, {}, NO_ERROR, {0xfffffff9, 0xffff, 1, 0}},
        {"a gap in the codes", 4, {}, UNKNOWN_TRANSACTION, {}},
        {"a length beyond the request", 7, {1000000, 1}, BAD_VALUE, {}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Parcel> req(request("demo.IDemo", c.req));
        Parcel reply;
        // An in-process transact still runs the stub's reading and writing code, with no service
        // manager or second process needed.
        EXPECT_EQ(impl->transact(c.code, *req, &reply), c.status) << c.what;
        EXPECT_EQ(replyWords(reply), c.reply) << c.what;
    }
    EXPECT_EQ(impl->level, -2);
    EXPECT_EQ(impl->mode, kModeLow);
    EXPECT_EQ(impl->gain, 0xc8);
    // Still the bytes of the good call: the later request with length 1000000 was refused before
    // it reached writeBytes.
    EXPECT_EQ(impl->bytes, (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(impl->point.x, 5);
    EXPECT_EQ(impl->point.y, 1);
    EXPECT_TRUE(impl->point.visible);
}

// The token is checked before dispatch, for ordinary rows and for the hand-written one alike. A
// mismatch gives -1 and an empty reply.
TEST(DemoStub, TokenMismatchReturnsMinusOneAndCallsNothing) {
    sp<DemoImpl> impl = new DemoImpl();
    // These are disconnect, setLevel, writeBytes and passThrough, which all raise calls, so the 0
    // below shows that none of them ran.
    for (uint32_t code : {1u, 2u, 7u, 11u}) {
        std::unique_ptr<Parcel> req(request("demo.IOther", {1, 2}));
        Parcel reply;
        EXPECT_EQ(impl->transact(code, *req, &reply), -1) << code;
        EXPECT_EQ(reply.dataSize(), 0u);
    }
    EXPECT_EQ(impl->calls, 0);
    // Pass-through: token checked, then the rest is the operation's; 0 back.
    std::unique_ptr<Parcel> req(request("demo.IDemo", {1, 2}));
    Parcel reply;
    // The operation finds the two words after the token unread, hence 8 bytes. It returns
    // UNKNOWN_ERROR, yet the transaction reports NO_ERROR.
    EXPECT_EQ(impl->transact(11, *req, &reply), NO_ERROR);
    EXPECT_EQ(replyWords(reply), Words{8});
    EXPECT_EQ(impl->calls, 1);
}

// Covers both ways to reach connect: directly on the local object, and through a parcel, where
// interfaces travel as binders.
TEST(DemoStub, ServiceStubConnectsWithTheClientBinder) {
    class Svc : public BnDemoService {
    public:
        // The client last passed to connect, kept so the test can compare object identity.
        sp<IDemoClient> got;
        sp<IDemo> conn = new DemoImpl();
        sp<IDemo> connect(const sp<IDemoClient>& c) override {
            got = c;
            return c != nullptr ? conn : nullptr;
        }
    };
    sp<Svc> svc = new Svc();
    sp<Demo> client = new Demo();
    const sp<IDemoService> proxy = IDemoService::asInterface(svc);
    // In-process the local object itself is used, not a proxy.
    EXPECT_EQ(proxy.get(), static_cast<IDemoService*>(svc.get()));
    // Because the call is local, the very same connection and client objects come through, with no
    // proxy in between.
    EXPECT_EQ(proxy->connect(client), svc->conn);
    EXPECT_EQ(svc->got.get(), static_cast<IDemoClient*>(client.get()));
    // Through the stub: a null client gives a null connection binder.
    Parcel req, reply;
    // Calling transact directly forces the stub path, which the local call above bypasses.
    req.writeInterfaceToken(IDemoService::descriptor);
    req.writeStrongBinder(nullptr);
    EXPECT_EQ(svc->transact(IDemoService::CONNECT, req, &reply), NO_ERROR);
    reply.setDataPosition(0);
    EXPECT_EQ(reply.readStrongBinder(), nullptr);
    // A null binder still takes up a full object of 16 bytes, so null is an explicit answer and
    // not an empty reply.
    EXPECT_EQ(reply.dataSize(), 16u);
}

// ---- event delivery ------------------------------------------------------------

class Listener : public DemoListener {
public:
    // Each entry is a tag and the three event values. The tag is the event's code, 1 or 3, or -1
    // for a death.
    std::vector<std::vector<int32_t>> events;
    void onTemplate(int32_t a, int32_t b, int32_t c) override { events.push_back({1, a, b, c}); }
    void onSignalLock(int32_t a, int32_t b, int32_t c) override { events.push_back({3, a, b, c}); }
    void onServiceDeath(int32_t a, int32_t b, int32_t c) override { events.push_back({-1, a, b, c}); }
};

// Follows an event from the callback stub to the listener. Order matters: the log is empty before
// the listener is set, and the table then has to leave exactly four events and two log lines.
TEST(DemoEvents, CallbackStubRules) {
    sp<Demo> client = new Demo();
    sp<Listener> listener = new Listener();
    // Before setListener: dropped without a message.
    clearLog();
    {
        std::unique_ptr<Parcel> ev(request("demo.IDemoClient", {1, 2, 3}));
        Parcel reply;
        // With no listener the event is still accepted with NO_ERROR, so the sender cannot tell
        // that it was dropped.
        EXPECT_EQ(client->transact(1, *ev, &reply), NO_ERROR);
    }
    EXPECT_TRUE(capturedLog().empty());
    EXPECT_EQ(client->setListener(listener), NO_ERROR);
    struct Case {
        const char* what;
        uint32_t code;
        const char* descriptor;
        Words values;
        status_t status;
    };
    // Only the first four cases reach the listener. Extra words are left unread, and {9} is filled
    // up to 9, 0, 0. The wrong token gives -1 and the last two give UNKNOWN_TRANSACTION.
    const Case cases[] = {
        {"template", 1, "demo.IDemoClient", {10, 11, 12}, NO_ERROR},
        {"signal lock", 3, "demo.IDemoClient", {-5u, 0, 7}, NO_ERROR},
        {"extra values are ignored", 3, "demo.IDemoClient", {1, 2, 3, 4, 5}, NO_ERROR},
        {"missing values read as zeros", 1, "demo.IDemoClient", {9}, NO_ERROR},
        {"wrong token", 1, "demo.IDemo", {1, 1, 1}, -1},
        {"a gap is an unknown code", 2, "demo.IDemoClient", {1, 1, 1}, UNKNOWN_TRANSACTION},
        {"unknown code", 0x1234, "demo.IDemoClient", {}, UNKNOWN_TRANSACTION},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Parcel> ev(request(c.descriptor, c.values));
        Parcel reply;
        EXPECT_EQ(client->transact(c.code, *ev, &reply), c.status) << c.what;
        // Events carry no reply data, whether they succeed or fail.
        EXPECT_EQ(reply.dataSize(), 0u) << c.what;
    }
    const std::vector<std::vector<int32_t>> expected = {
        {1, 10, 11, 12}, {3, -5, 0, 7}, {3, 1, 2, 3}, {1, 9, 0, 0}};
    EXPECT_EQ(listener->events, expected);
    const std::vector<LogLine> log = capturedLog();
    // Two unknown codes make two lines, so the token mismatch logs nothing. The check is fatal
    // because both entries are indexed below.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].prio, 5);
    EXPECT_EQ(log[0].tag, "IDemoClient");
    // The code is printed as eight hex digits, and the newline is part of the text.
    EXPECT_EQ(log[0].text, "Receive unknown code(00000002)\n");
    EXPECT_EQ(log[1].text, "Receive unknown code(00001234)\n");
    // The base handling still answers the standard codes.
    Parcel d, r;
    // The request carries no token, so this code must get past the stub's token check to be
    // answered with the descriptor.
    EXPECT_EQ(client->transact(IBinder::INTERFACE_TRANSACTION, d, &r), NO_ERROR);
    r.setDataPosition(0);
    EXPECT_EQ(String8(r.readString16()), String8("demo.IDemoClient"));
}

// With no connection attached, the wrapper returns each row's own default, which need not be zero:
// fireEvent gives -1. The out-parameter keeps its 3, since nothing is sent or read.
TEST(DemoWrapper, WithoutConnectionOperationsGiveTheRowDefaults) {
    sp<Demo> client = new Demo();
    int32_t len = 3;
    EXPECT_FALSE(client->setLevel(1));
    EXPECT_EQ(client->getLevel(), 0);
    EXPECT_EQ(client->getName(1, &len), String8());
    EXPECT_EQ(len, 3);
    EXPECT_EQ(client->fireEvent(1, 1, 1, 1, true), -1);
    client->disconnect();  // nothing to end, nothing sent
}

TEST(DemoWrapper, ForwardsToItsConnectionAndDisconnects) {
    sp<Recorder> rec = new Recorder();
    // The word 1 is the reply to whatever is sent; setLevel reads it as true and disconnect has no
    // result to read.
    rec->replyBytes = wordBytes({1});
    sp<Demo> client = new Demo();
    client->attach(IDemo::asInterface(rec));
    EXPECT_TRUE(client->setLevel(9));
    EXPECT_EQ(rec->code, 2u);
    // Sends code 1 over the connection and then lets go of it, so connection() is null afterwards.
    client->disconnect();
    EXPECT_EQ(rec->code, 1u);
    EXPECT_EQ(client->connection(), nullptr);
    // Reset to the value no row uses. A second disconnect() that still sent something would set it
    // to 1 again.
    rec->code = 0;
    client->disconnect();
    EXPECT_EQ(rec->code, 0u);
}

// What each demo row puts on the wire, written out by hand.
TEST(DemoRows, TextShowsEachRowsWireForm) {
    // Rows appear in declaration order, so 12 follows 3 and 11 comes last. A void row has no line
    // for the result without a connection, and a hand-written row has one line in place of its
    // request and reply.
    const std::string expected =
        "IDemo (\"demo.IDemo\")\n"
        "  1 DISCONNECT: void disconnect()\n"
        "      request: nothing\n"
        "      reply:   nothing\n"
        "  2 SET_LEVEL: bool setLevel(int16_t level)\n"
        "      request: level int32\n"
        "      reply:   result int32 0/1\n"
        "      without a connection: false\n"
        "  3 GET_LEVEL: uint16_t getLevel()\n"
        "      request: nothing\n"
        "      reply:   result int32\n"
        "      without a connection: 0\n"
        "  12 SET_MODE: bool setMode(DemoMode mode, uint8_t gain)\n"
        "      request: mode int32, gain int32\n"
        "      reply:   result int32 0/1\n"
        "      without a connection: false\n"
        "  5 GET_NAME: String8 getName(int32_t index, int32_t* length)\n"
        "      request: index int32\n"
        "      reply:   length int32, result string8\n"
        "      without a connection: String8()\n"
        "  6 GET_INFO: bool getInfo(DemoInfo * info)\n"
        "      request: nothing\n"
        "      reply:   info raw block of 12 bytes, result int32 0/1\n"
        "      without a connection: false\n"
        "  7 WRITE_BYTES: bool writeBytes(uint32_t size, uint8_t* data)\n"
        "      request: size int32, data size x int32, one a byte\n"
        "      reply:   result int32 0/1\n"
        "      without a connection: false\n"
        "  8 READ_BYTES: bool readBytes(uint32_t size, uint8_t* data)\n"
        "      request: size int32\n"
        "      reply:   data size x int32, one a byte, result int32 0/1\n"
        "      without a connection: false\n"
        "  9 SET_CLOCK: int32_t setClock(int32_t seconds, int64_t stamp)\n"
        "      request: seconds int64, stamp int64\n"
        "      reply:   result int32\n"
        "      without a connection: 0\n"
        "  10 FIRE_EVENT: int32_t fireEvent(int32_t code, int32_t nEvt, int32_t ext1, int32_t ext2, "
        "bool goodToken)\n"
        "      request: code int32, nEvt int32, ext1 int32, ext2 int32, goodToken int32 0/1\n"
        "      reply:   result int32\n"
        "      without a connection: -1\n"
        "  13 SET_POINT: bool setPoint(const DemoPoint& point)\n"
        "      request: point record DemoPoint, field by field\n"
        "      reply:   result int32 0/1\n"
        "      without a connection: false\n"
        "  14 GET_POINT: bool getPoint(DemoPoint * point)\n"
        "      request: nothing\n"
        "      reply:   point record DemoPoint, field by field, result int32 0/1\n"
        "      without a connection: false\n"
        "  11 PASS_THROUGH: status_t passThrough(const Parcel& request, Parcel* reply)\n"
        "      written by hand\n"
        "      without a connection: android::NO_INIT\n";
    // The same row list that makes the proxy and stub is turned into text here, so a change to a
    // row's wire form must be repeated in the text above.
    EXPECT_EQ(binderclient::formatRows("IDemo", "demo.IDemo", BC_ROW_TEXTS(IDEMO_ROWS)), expected);

    const std::vector<binderclient::RowText> service = BC_ROW_TEXTS(IDEMOSERVICE_ROWS);
    // Fatal, because service[0] is read next. The connect row shows that interface arguments and
    // results travel as binders.
    ASSERT_EQ(service.size(), 1u);
    EXPECT_EQ(service[0].declaration, "sp<IDemo> connect(const sp<IDemoClient>& client)");
    EXPECT_EQ(service[0].request, "client binder");
    EXPECT_EQ(service[0].reply, "result binder");
}

}  // namespace
