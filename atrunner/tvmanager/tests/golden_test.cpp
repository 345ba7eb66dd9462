// Golden wire table of the TV manager protocol: for each call, the
// transaction code and the 32-bit words that must travel after the interface
// token, and what the proxy makes of a given reply. The words are written out
// by hand here, apart from the protocol code.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <type_traits>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include "tvmanager/ITvManager.h"
#include "tvmanager/ITvManagerClient.h"
#include "tvmanager/ITvManagerService.h"

using namespace android;

namespace {

using Words = std::vector<int32_t>;

// An 8-bit string as it travels: its byte length, then (when not empty) the
// bytes and a terminating zero, padded with zeros to whole words.
Words S8(const std::string& s) {
    Words w{static_cast<int32_t>(s.size())};
    if (s.empty()) return w;
    std::vector<uint8_t> bytes(s.begin(), s.end());
    bytes.push_back(0);
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    for (size_t i = 0; i < bytes.size(); i += 4)
        w.push_back(static_cast<int32_t>(bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                         (static_cast<uint32_t>(bytes[i + 3]) << 24)));
    return w;
}

Words Cat(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A binder object standing in for the remote side: it records each
// transaction (code, token descriptor, the words after the token) and
// answers with the words it was given.
class Recorder : public BBinder {
public:
    uint32_t code = 0;
    int calls = 0;
    std::string descriptor;
    Words words;
    Words reply;

    status_t onTransact(uint32_t c, const Parcel& data, Parcel* out, uint32_t /*flags*/) override {
        ++calls;
        code = c;
        data.setDataPosition(0);
        data.readInt32();  // strict-mode policy
        descriptor = String8(data.readString16()).c_str();
        words.clear();
        while (data.dataAvail() >= 4) words.push_back(data.readInt32());
        for (int32_t w : reply) out->writeInt32(w);
        return NO_ERROR;
    }
};


// Words of the source list the fake service fills in: entry i holds 2*i.
Words SourceListWords() {
    Words w;
    for (int i = 0; i < 38; ++i) w.push_back(2 * i);
    return w;
}
const Words kSourceListReply = SourceListWords();

// ---- a service that records what its stub hands it ----------------------

std::string Fmt(bool v) { return v ? "true" : "false"; }
std::string Fmt(int v) { return std::to_string(v); }
std::string Fmt(const String8& v) { return std::string("'") + v.c_str() + "'"; }
std::string Fmt(const TvUsbUpgradeCfg& c) {
    return "{" + Fmt(c.IsUpgradeKernel) + "," + Fmt(c.IsUpgradeRootfs) + "," + Fmt(c.IsUpgradeKvlib) + "," +
           Fmt(c.IsUpgradeApplication) + "," + Fmt(c.IsUpgradeConfig) + "," + Fmt(c.acPath) + "}";
}

void Fill(String8& s) { s = "out"; }
void Fill(TvTypeInfo& t) { t = TvTypeInfo{1, 2, 3, 4, 5, 6, {-1, 2, -32768, 32767}}; }
void Fill(int32_t* list) {
    for (int i = 0; i < 38; ++i) list[i] = 2 * i;
}

// An argument as the service sees it: out-parameters are filled and shown
// as "&".
template <typename Decl>
std::string Arg(std::remove_reference_t<Decl>& v) {
    using NoRef = std::remove_reference_t<Decl>;
    if constexpr ((std::is_lvalue_reference<Decl>::value && !std::is_const<NoRef>::value) ||
                  std::is_pointer<Decl>::value) {
        Fill(v);
        return "&";
    } else {
        return Fmt(v);
    }
}

template <typename Sig>
struct Rec;
template <typename... P>
struct Rec<void(P...)> {
    const char* name;
    std::string call(std::remove_reference_t<P>&... args) const {
        std::string s = std::string(name) + "(";
        bool first = true;
        ((s += (first ? "" : ","), s += Arg<P>(args), first = false), ...);
        return s + ")";
    }
};

template <typename R>
R Canned();
template <> void Canned<void>() {}
template <> bool Canned<bool>() { return true; }
template <> int32_t Canned<int32_t>() { return -77; }
template <> int16_t Canned<int16_t>() { return -2; }
template <> String8 Canned<String8>() { return String8("ret"); }

class FakeTvService : public BnTvManager {
public:
    std::vector<std::string> calls;
#define FAKE_TV_OP(E, C, R, N, P, A, W, D)                    \
    R N P override {                                          \
        calls.push_back(Rec<void P>{#N}.call(BC_UNPAREN A)); \
        return Canned<R>();                                   \
    }
    ITVMANAGER_ROWS(FAKE_TV_OP, FAKE_TV_OP)
#undef FAKE_TV_OP
};

Words ReplyWords(const Parcel& reply) {
    Words w;
    reply.setDataPosition(0);
    while (reply.dataAvail() >= 4) w.push_back(reply.readInt32());
    return w;
}

status_t Serve(const sp<BBinder>& stub, uint32_t code, const char* descriptor, const Words& words,
               Parcel* reply) {
    Parcel data;
    data.writeInterfaceToken(String16(descriptor));
    for (int32_t w : words) data.writeInt32(w);
    data.setDataPosition(0);
    return stub->transact(code, data, reply, 0);
}

struct Row {
    const char* name;
    uint32_t code;
    Words request;   // after the token
    Words reply;     // what the service answers
    std::function<std::string(ITvManager&)> call;  // the call; its result as text
    std::string result;
    // The same request served by the stub: the call the service receives,
    // and the reply it writes for the fixed answers of FakeTvService.
    std::string served;
    Words stubReply;
};

std::string B(bool b) { return b ? "true" : "false"; }
std::string I(long v) { return std::to_string(v); }
std::string Str(const String8& s) { return std::string("'") + s.c_str() + "'"; }

const std::vector<Row>& Table() {
    static const std::vector<Row> rows = {
        {"disconnect", 1, {}, {}, [](ITvManager& t) { t.disconnect(); return std::string(); }, "", "disconnect()", Words{}},
        {"disablePowerOnLogo", 2, {}, {2}, [](ITvManager& t) { return B(t.disablePowerOnLogo()); }, "true", "disablePowerOnLogo()", Words{1}},
        {"disablePowerOnMusic", 3, {}, {-1}, [](ITvManager& t) { return B(t.disablePowerOnMusic()); }, "true", "disablePowerOnMusic()", Words{1}},
        {"disableScartOutRgb", 4, {}, {}, [](ITvManager& t) { t.disableScartOutRgb(); return std::string(); }, "", "disableScartOutRgb()", Words{}},
        {"enablePowerOnLogo", 5, {-7}, {0}, [](ITvManager& t) { return B(t.enablePowerOnLogo(-7)); }, "false", "enablePowerOnLogo(-7)", Words{1}},
        {"enablePowerOnMusic", 6, {}, {1}, [](ITvManager& t) { return B(t.enablePowerOnMusic()); }, "true", "enablePowerOnMusic()", Words{1}},
        {"enableScartOutRgb", 7, {}, {}, [](ITvManager& t) { t.enableScartOutRgb(); return std::string(); }, "", "enableScartOutRgb()", Words{}},
        {"enterSleepMode", 8, {1, 0}, {}, [](ITvManager& t) { t.enterSleepMode(true, false); return std::string(); }, "", "enterSleepMode(true,false)", Words{}},
        {"getCurrentInputSource", 9, {}, {28}, [](ITvManager& t) { return I(t.getCurrentInputSource()); }, "28", "getCurrentInputSource()", Words{-77}},
        {"getSourceList", 10, {}, {},
         [](ITvManager& t) {
             int32_t list[39];
             for (int i = 0; i < 39; ++i) list[i] = 1000 + i;
             t.getSourceList(list);
             std::string s;
             for (int i = 0; i < 39; ++i) s += I(list[i]) + (i < 38 ? "," : "");
             return s;
         },
         // An empty reply: all 38 entries become 0, the 39th is not touched.
         "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1038", "getSourceList(&)", kSourceListReply},
        {"getSystemBoardName", 11, {}, S8("MST-board"),
         [](ITvManager& t) { String8 s("old"); t.getSystemBoardName(s); return Str(s); }, "'MST-board'", "getSystemBoardName(&)", S8("out")},
        {"getSystemCurrentGammaTableNo", 12, {}, {3}, [](ITvManager& t) { return I(t.getSystemCurrentGammaTableNo()); }, "3", "getSystemCurrentGammaTableNo()", Words{-77}},
        {"getSystemPanelName", 13, {}, S8(""),
         [](ITvManager& t) { String8 s("old"); t.getSystemPanelName(s); return Str(s); }, "''", "getSystemPanelName(&)", S8("out")},
        {"getSystemSoftwareVersion", 14, {}, S8("V1.2.3"),
         [](ITvManager& t) { String8 s; t.getSystemSoftwareVersion(s); return Str(s); }, "'V1.2.3'", "getSystemSoftwareVersion(&)", S8("out")},
        {"getSystemTotalGammaTableNo", 15, {}, {8}, [](ITvManager& t) { return I(t.getSystemTotalGammaTableNo()); }, "8", "getSystemTotalGammaTableNo()", Words{-77}},
        {"getTvInfo", 16, {}, {1, 2, 3, 4, 5, 6, 0x18000, -1, 7, 0x7fff},
         [](ITvManager& t) {
             TvTypeInfo info;
             memset(&info, 0x55, sizeof(info));
             t.getTvInfo(info);
             return I(info.eTV_type) + "," + I(info.eATV_type) + "," + I(info.eDTV_type) + "," +
                    I(info.eAUDIO_type) + "," + I(info.eSTB_type) + "," + I(info.eIPEnable_type) + "," +
                    I(info.u8RoutePath[0]) + "," + I(info.u8RoutePath[1]) + "," +
                    I(info.u8RoutePath[2]) + "," + I(info.u8RoutePath[3]);
         },
         "1,2,3,4,5,6,-32768,-1,7,32767", "getTvInfo(&)", Words{1, 2, 3, 4, 5, 6, -1, 2, -32768, 32767}},
        {"isTvBootFinished", 17, {}, {1}, [](ITvManager& t) { return B(t.isTvBootFinished()); }, "true", "isTvBootFinished()", Words{1}},
        {"isUsbUpgradeFileValid()", 18, {}, {0}, [](ITvManager& t) { return B(t.isUsbUpgradeFileValid()); }, "false", "isUsbUpgradeFileValid()", Words{1}},
        {"isUsbUpgradeFileValid(name)", 19, S8("a.bin"), {5},
         [](ITvManager& t) { return B(t.isUsbUpgradeFileValid(String8("a.bin"))); }, "true", "isUsbUpgradeFileValid('a.bin')", Words{1}},
        {"playPowerOffMusic", 20, Cat({S8("/m.mp3"), {1500}}), {},
         [](ITvManager& t) { t.playPowerOffMusic(String8("/m.mp3"), 1500); return std::string(); }, "", "playPowerOffMusic('/m.mp3',1500)", Words{}},
        {"rebootSystem", 21, {}, {}, [](ITvManager& t) { t.rebootSystem(); return std::string(); }, "", "rebootSystem()", Words{}},
        {"resetForKbootUpgrade", 22, S8("kboot"), {1},
         [](ITvManager& t) { return B(t.resetForKbootUpgrade(String8("kboot"))); }, "true", "resetForKbootUpgrade('kboot')", Words{1}},
        {"resetForNandUpgrade", 23, {}, {0}, [](ITvManager& t) { return B(t.resetForNandUpgrade()); }, "false", "resetForNandUpgrade()", Words{1}},
        {"resetForNetworkUpgrade", 24, {}, {9}, [](ITvManager& t) { return B(t.resetForNetworkUpgrade()); }, "true", "resetForNetworkUpgrade()", Words{1}},
        {"resetToFactoryDefault", 28, {}, {1}, [](ITvManager& t) { return B(t.resetToFactoryDefault()); }, "true", "resetToFactoryDefault()", Words{1}},
        {"setInputSource(1)", 30, {23}, {1}, [](ITvManager& t) { return B(t.setInputSource(23)); }, "true", "setInputSource(23)", Words{1}},
        {"setInputSource(4)", 31, {28, 1, 0, 1}, {0},
         [](ITvManager& t) { return B(t.setInputSource(28, true, false, true)); }, "false", "setInputSource(28,true,false,true)", Words{1}},
        {"setVideoMute", 32, {1, 3, 100, 23}, {1},
         [](ITvManager& t) { return B(t.setVideoMute(true, 3, 100, 23)); }, "true", "setVideoMute(true,3,100,23)", Words{1}},
        {"setLanguage", 34, {12}, {}, [](ITvManager& t) { t.setLanguage(12); return std::string(); }, "", "setLanguage(12)", Words{}},
        {"getCurrentDtvRoute", 35, {}, {2}, [](ITvManager& t) { return I(t.getCurrentDtvRoute()); }, "2", "getCurrentDtvRoute()", Words{-77}},
        {"updateCustomerIniFile", 36, Cat({S8("key"), S8("value1")}), {1},
         [](ITvManager& t) { String8 k("key"), v("value1"); return B(t.updateCustomerIniFile(k, v)); }, "true", "updateCustomerIniFile('key','value1')", Words{1}},
        {"updatePanelIniFile", 37, Cat({S8("abcd"), S8("")}), {0},
         [](ITvManager& t) { String8 k("abcd"), v; return B(t.updatePanelIniFile(k, v)); }, "false", "updatePanelIniFile('abcd','')", Words{1}},
        {"getDefaultDisplay", 38, {}, {0x18000}, [](ITvManager& t) { return I(t.getDefaultDisplay()); }, "-32768", "getDefaultDisplay()", Words{-2}},
        {"setDefaultDisplay", 39, {-2}, {1}, [](ITvManager& t) { return B(t.setDefaultDisplay(-2)); }, "true", "setDefaultDisplay(-2)", Words{1}},
        {"resetForUsbUpgrade(empty)", 40, {0, 0, 0, 0, 0, 0}, {1},
         [](ITvManager& t) { TvUsbUpgradeCfg cfg; cfg.IsUpgradeKernel = cfg.IsUpgradeRootfs = cfg.IsUpgradeKvlib =
                                 cfg.IsUpgradeApplication = cfg.IsUpgradeConfig = false;
                             return B(t.resetForUsbUpgrade(cfg)); }, "true", "resetForUsbUpgrade({false,false,false,false,false,''})", Words{1}},
        {"resetForUsbUpgrade(full)", 40, Cat({{1, 0, 1, 0, 1}, S8("/usb/up")}), {0},
         [](ITvManager& t) { TvUsbUpgradeCfg cfg; cfg.IsUpgradeKernel = true; cfg.IsUpgradeRootfs = false;
                             cfg.IsUpgradeKvlib = true; cfg.IsUpgradeApplication = false;
                             cfg.IsUpgradeConfig = true; cfg.acPath = "/usb/up";
                             return B(t.resetForUsbUpgrade(cfg)); }, "false", "resetForUsbUpgrade({true,false,true,false,true,'/usb/up'})", Words{1}},
        {"getCurrentLanguageIndex", 41, S8("eng"), {4},
         [](ITvManager& t) { String8 l("eng"); return I(t.getCurrentLanguageIndex(l)); }, "4", "getCurrentLanguageIndex('eng')", Words{-77}},
        {"getRoutePathDtvType", 42, {255}, {-3}, [](ITvManager& t) { return I(t.getRoutePathDtvType(255)); }, "-3", "getRoutePathDtvType(255)", Words{-77}},
        {"setDebugMode", 43, {1}, {}, [](ITvManager& t) { t.setDebugMode(true); return std::string(); }, "", "setDebugMode(true)", Words{}},
        {"setEnvironment", 44, Cat({S8("name"), S8("v")}), {1},
         [](ITvManager& t) { return B(t.setEnvironment(String8("name"), String8("v"))); }, "true", "setEnvironment('name','v')", Words{1}},
        {"getEnvironment", 45, S8("bootargs"), S8("console=ttyS0,115200"),
         [](ITvManager& t) { return Str(t.getEnvironment(String8("bootargs"))); }, "'console=ttyS0,115200'", "getEnvironment('bootargs')", S8("ret")},
    };
    return rows;
}

TEST(TvManagerGolden, EveryCallSendsItsCodeAndWords) {
    for (const Row& row : Table()) {
        SCOPED_TRACE(row.name);
        sp<Recorder> rec = new Recorder();
        rec->reply = row.reply;
        sp<ITvManager> proxy = new BpTvManager(rec);
        const std::string result = row.call(*proxy);
        EXPECT_EQ(rec->calls, 1);
        EXPECT_EQ(rec->code, row.code);
        EXPECT_EQ(rec->descriptor, "zelto.ITvManager");
        EXPECT_EQ(rec->words, row.request);
        EXPECT_EQ(result, row.result);
    }
}

TEST(TvManagerGolden, CodesOneToFortyFiveAreCoveredAndGapsUnused) {
    std::vector<bool> seen(47, false);
    for (const Row& row : Table()) seen.at(row.code) = true;
    for (uint32_t c = 1; c <= 45; ++c) {
        const bool gap = c == 25 || c == 26 || c == 27 || c == 29 || c == 33;
        EXPECT_EQ(seen[c], !gap) << "code " << c;
    }
}

TEST(TvManagerGolden, SourceListTakesExactly38Words) {
    sp<Recorder> rec = new Recorder();
    for (int i = 0; i < 40; ++i) rec->reply.push_back(100 + i);
    sp<ITvManager> proxy = new BpTvManager(rec);
    int32_t list[39];
    list[38] = -5;
    proxy->getSourceList(list);
    for (int i = 0; i < 38; ++i) EXPECT_EQ(list[i], 100 + i);
    EXPECT_EQ(list[38], -5);

    // A short reply fills the rest with zeros.
    rec->reply = {7, 8};
    proxy->getSourceList(list);
    EXPECT_EQ(list[0], 7);
    EXPECT_EQ(list[1], 8);
    for (int i = 2; i < 38; ++i) EXPECT_EQ(list[i], 0);
}

TEST(TvManagerGolden, BoolResultIsAnyNonZeroWord) {
    const struct {
        int32_t word;
        bool result;
    } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}, {0x10000, true}};
    for (const auto& c : cases) {
        sp<Recorder> rec = new Recorder();
        rec->reply = {c.word};
        sp<ITvManager> proxy = new BpTvManager(rec);
        EXPECT_EQ(proxy->isTvBootFinished(), c.result) << c.word;
    }
}

TEST(TvManagerGolden, NarrowResultsAreCutAndArgumentsWidened) {
    const struct {
        int32_t word;
        int16_t display;
    } cases[] = {{0x8000, -32768}, {0x18000, -32768}, {0x7fff, 32767}, {-1, -1}, {0x12345, 0x2345}};
    for (const auto& c : cases) {
        sp<Recorder> rec = new Recorder();
        rec->reply = {c.word};
        sp<ITvManager> proxy = new BpTvManager(rec);
        EXPECT_EQ(proxy->getDefaultDisplay(), c.display) << c.word;
    }
    sp<Recorder> rec = new Recorder();
    sp<ITvManager> proxy = new BpTvManager(rec);
    proxy->setDefaultDisplay(-32768);
    EXPECT_EQ(rec->words, Words{-32768});
    proxy->getRoutePathDtvType(128);
    EXPECT_EQ(rec->words, Words{128});
}

// Events the service sends to a client, by the callback proxy.
TEST(TvManagerGolden, EventsSendTheirCodeAndThreeWords) {
    struct Ev {
        const char* name;
        uint32_t code;
        std::function<void(ITvManagerClient&)> send;
    };
    const Ev events[] = {
        {"Template", 1, [](ITvManagerClient& c) { c.PostEvent_Template(1, -2, 3); }},
        {"DtvReadyPopupDialog", 3, [](ITvManagerClient& c) { c.PostEvent_DtvReadyPopupDialog(1, -2, 3); }},
        {"ScartMuteOsdMode", 4, [](ITvManagerClient& c) { c.PostEvent_ScartMuteOsdMode(1, -2, 3); }},
        {"SignalUnlock", 5, [](ITvManagerClient& c) { c.PostEvent_SignalUnlock(1, -2, 3); }},
        {"SignalLock", 6, [](ITvManagerClient& c) { c.PostEvent_SignalLock(1, -2, 3); }},
        {"UnityEvent", 7, [](ITvManagerClient& c) { c.PostEvent_UnityEvent(1, -2, 3); }},
        {"ScreenSaverMode", 8, [](ITvManagerClient& c) { c.PostEvent_ScreenSaverMode(1, -2, 3); }},
        {"PopupDialog", 9, [](ITvManagerClient& c) { c.PostEvent_PopupDialog(1, -2, 3); }},
        {"4k2kHDMIDisablePip", 10, [](ITvManagerClient& c) { c.PostEvent_4k2kHDMIDisablePip(1, -2, 3); }},
        {"4k2kHDMIDisablePop", 11, [](ITvManagerClient& c) { c.PostEvent_4k2kHDMIDisablePop(1, -2, 3); }},
        {"4k2kHDMIDisableDualView", 12, [](ITvManagerClient& c) { c.PostEvent_4k2kHDMIDisableDualView(1, -2, 3); }},
        {"4k2kHDMIDisableTravelingMode", 13,
         [](ITvManagerClient& c) { c.PostEvent_4k2kHDMIDisableTravelingMode(1, -2, 3); }},
    };
    for (const Ev& e : events) {
        SCOPED_TRACE(e.name);
        sp<Recorder> rec = new Recorder();
        rec->reply = {99};  // ignored
        sp<ITvManagerClient> proxy = new BpTvManagerClient(rec);
        e.send(*proxy);
        EXPECT_EQ(rec->code, e.code);
        EXPECT_EQ(rec->descriptor, "zelto.ITvManagerClient");
        EXPECT_EQ(rec->words, (Words{1, -2, 3}));
    }
}

TEST(TvManagerGolden, ServiceConnectSendsTheClientBinder) {
    sp<Recorder> rec = new Recorder();
    sp<ITvManagerService> proxy = new BpTvManagerService(rec);
    sp<ITvManager> conn = proxy->connect(nullptr);
    EXPECT_EQ(rec->code, 1u);
    EXPECT_EQ(rec->descriptor, "zelto.ITvManagerService");
    EXPECT_EQ(conn, nullptr);  // the reply held no binder
}


TEST(TvManagerGolden, StubReadsTheWordsAndWritesTheReply) {
    for (const Row& row : Table()) {
        SCOPED_TRACE(row.name);
        sp<FakeTvService> fake = new FakeTvService();
        Parcel reply;
        EXPECT_EQ(Serve(fake, row.code, "zelto.ITvManager", row.request, &reply), NO_ERROR);
        EXPECT_EQ(fake->calls, std::vector<std::string>{row.served});
        EXPECT_EQ(ReplyWords(reply), row.stubReply);
    }
}

TEST(TvManagerGolden, StubRefusesAWrongTokenAndLeavesGapsToTheBase) {
    sp<FakeTvService> fake = new FakeTvService();
    Parcel reply;
    EXPECT_EQ(Serve(fake, 30, "zelto.ITvManagerClient", {23}, &reply), -1);
    for (uint32_t code : {25u, 26u, 27u, 29u, 33u, 46u, 105u}) {
        Parcel r;
        EXPECT_EQ(Serve(fake, code, "zelto.ITvManager", {}, &r), UNKNOWN_TRANSACTION) << code;
    }
    EXPECT_TRUE(fake->calls.empty());
}

TEST(TvManagerGolden, StubReadsZerosForAShortRequest) {
    sp<FakeTvService> fake = new FakeTvService();
    Parcel r1, r2, r3;
    Serve(fake, 8, "zelto.ITvManager", {}, &r1);
    Serve(fake, 32, "zelto.ITvManager", {5}, &r2);
    Serve(fake, 44, "zelto.ITvManager", {}, &r3);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"enterSleepMode(false,false)",
                                                     "setVideoMute(true,0,0,0)",
                                                     "setEnvironment('','')"}));
}

TEST(TvManagerGolden, ProxyAndStubAgreeEndToEnd) {
    // The proxy's request, served by the stub, reaches the service whole.
    for (const Row& row : Table()) {
        SCOPED_TRACE(row.name);
        sp<FakeTvService> fake = new FakeTvService();
        sp<ITvManager> proxy = new BpTvManager(sp<IBinder>(fake.get()));
        row.call(*proxy);
        EXPECT_EQ(fake->calls, std::vector<std::string>{row.served});
    }
}

TEST(TvManagerGolden, ServiceStubHandsOutTheConnection) {
    struct Svc : public BnTvManagerService {
        sp<ITvManagerClient> seen;
        sp<ITvManager> conn = new FakeTvService();
        sp<ITvManager> connect(const sp<ITvManagerClient>& client) override {
            seen = client;
            return conn;
        }
    };
    sp<Svc> svc = new Svc();
    sp<ITvManagerService> proxy = new BpTvManagerService(sp<IBinder>(svc.get()));
    sp<ITvManager> got = proxy->connect(nullptr);
    EXPECT_EQ(IInterface::asBinder(got), IInterface::asBinder(svc->conn));
    Parcel reply;
    EXPECT_EQ(Serve(svc, 1, "zelto.ITvManager", {}, &reply), -1);
    EXPECT_EQ(Serve(svc, 2, "zelto.ITvManagerService", {}, &reply), UNKNOWN_TRANSACTION);
}

}  // namespace
