// Golden wire table of the TV manager protocol: for each call, the
// transaction code and the 32-bit words that must travel after the interface
// token, and what the proxy makes of a given reply. The words are written out
// by hand here, apart from the protocol code.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <set>
#include <type_traits>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include "clienttesting/golden.h"
#include "clienttesting/wire.h"
#include "tvmanager/ITvManager.h"
#include "tvmanager/ITvManagerClient.h"
#include "tvmanager/ITvManagerService.h"

using namespace android;
using clienttesting::Cat;
using clienttesting::Recorder;
using clienttesting::ReplyWords;
using clienttesting::S8;
using clienttesting::Serve;
using clienttesting::Words;

namespace {

// Words of the source list the fake service fills in: entry i holds 2*i.
Words SourceListWords() {
    Words w;
    // The count 38 and the rule 2*i must stay the same as in the Fill overload for int32_t*, which
    // produces the list this one is compared with.
    for (int i = 0; i < 38; ++i) w.push_back(2 * i);
    return w;
}
// Used as the expected stub reply of the getSourceList row, so it has to be built before Table()
// is first called. That holds because Table() fills its rows on first use, from inside a test,
// after the globals are initialised.
const Words kSourceListReply = SourceListWords();

// ---- a service that records what its stub hands it ----------------------

std::string Fmt(bool v) { return v ? "true" : "false"; }
// Narrow integers such as uint8_t, int16_t and uint16_t also land here by promotion, so a byte of
// 200 is shown as "200" and not as a character.
std::string Fmt(int v) { return std::to_string(v); }
// Needed as a separate overload: a uint32_t converts equally well to bool and to int, so without
// it the call would be ambiguous. It also keeps 0x80000000 as "2147483648" instead of a negative
// number.
std::string Fmt(uint32_t v) { return std::to_string(v); }
// Lists the fields in the order in which the GetOnOffTime and SetOnOffTime rows put them on the
// wire, with the two enable flags as true or false. The served and result texts of those rows
// depend on this exact form.
std::string Fmt(const wyn_timer& t) {
    return "{" + Fmt(t.TimerOnEnable) + "," + Fmt(t.OnWeek) + "," + Fmt(t.OnHour) + "," +
           Fmt(t.OnMinutes) + "," + Fmt(t.OnSecond) + "," + Fmt(t.TimerOffEnable) + "," +
           Fmt(t.OffWeek) + "," + Fmt(t.OffHour) + "," + Fmt(t.OffMinutes) + "," +
           Fmt(t.OffSecond) + "}";
}
// Bytes handed to the service by a write operation.
std::string Bytes(const uint8_t* b, uint32_t n) {
    std::string s = "[";
    // The comma goes before each byte but the first, so {9, 0, 255} gives "[9,0,255]" and a size
    // of 0 gives "[]". Exactly n bytes are read, so the text also shows whether the size matched
    // the data.
    for (uint32_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(b[i]);
    return s + "]";
}
// What a read operation of the service leaves in the stub's buffer: 240, 241, ...
void FillBytes(uint8_t* b, uint32_t n) {
    // The values start above 127 on purpose: a byte widened with its sign would reach the reply as
    // -16 instead of 240. The cast makes the pattern wrap, so index 16 holds 0.
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(240 + i);
}
// The quotes make an empty string visible as '' in the recorded calls and results.
std::string Fmt(const String8& v) { return std::string("'") + v.c_str() + "'"; }
// Has to come after the String8 overload, because acPath is formatted through it. The order of the
// fields is the order of the words in the resetForUsbUpgrade rows.
std::string Fmt(const TvUsbUpgradeCfg& c) {
    return "{" + Fmt(c.IsUpgradeKernel) + "," + Fmt(c.IsUpgradeRootfs) + "," + Fmt(c.IsUpgradeKvlib) + "," +
           Fmt(c.IsUpgradeApplication) + "," + Fmt(c.IsUpgradeConfig) + "," + Fmt(c.acPath) + "}";
}

void Fill(String8& s) { s = "out"; }
// This and the other Fill overloads supply the output values that the stubReply column repeats by
// hand, so a change here needs the same change in the matching row. The route path mixes -1 with
// both int16_t limits to show that signs survive the widening to 32 bits.
void Fill(TvTypeInfo& t) { t = TvTypeInfo{1, 2, 3, 4, 5, 6, {-1, 2, -32768, 32767}}; }
void Fill(int32_t* list) {
    // Writes 38 entries, the length the stub's buffer must have; SourceListWords() builds the same
    // sequence for the expected reply.
    for (int i = 0; i < 38; ++i) list[i] = 2 * i;
}
void Fill(wyn_sensor* s) { *s = wyn_sensor{-1, 2, -32768, 32767, 5, 6, 7, -8}; }
// Nearly every field has a value of its own, so two fields swapped by the stub would change the
// reply words 1, 6, 23, 59, 58, 0, 1, 7, 30, 0 expected in the GetOnOffTime row.
void Fill(wyn_timer* t) { *t = wyn_timer{true, 6, 23, 59, 58, false, 1, 7, 30, 0}; }

// An argument as the service sees it: out-parameters are filled and shown
// as "&".
template <typename Decl>
std::string Arg(std::remove_reference_t<Decl>& v) {
    using NoRef = std::remove_reference_t<Decl>;
    // Decl is the parameter type as declared, which decides the direction: a String8& or any
    // pointer counts as output, while a const String8& or a plain value counts as input. The
    // choice must be made with if constexpr, because Fill has no overload for types such as bool,
    // and the branch not taken must not be compiled for them. An input passed by pointer would be
    // overwritten here, so such operations need a handwritten override.
    if constexpr ((std::is_lvalue_reference<Decl>::value && !std::is_const<NoRef>::value) ||
                  std::is_pointer<Decl>::value) {
        Fill(v);
        return "&";
    } else {
        return Fmt(v);
    }
}

// Takes the parameter types from a function type, because inside an override the argument names
// alone no longer tell whether a parameter was declared as a reference.
template <typename Sig>
struct Rec;
template <typename... P>
struct Rec<void(P...)> {
    const char* name;
    // Arguments are bound by reference, not copied, so what Arg writes into an output parameter
    // reaches the stub that called the service. Building the text therefore also fills the
    // outputs.
    std::string call(std::remove_reference_t<P>&... args) const {
        std::string s = std::string(name) + "(";
        // The fold below runs from left to right through the comma operator, so arguments are
        // filled and printed in declaration order. The flag leaves out the comma before the first
        // one, and an empty parameter list gives "name()".
        bool first = true;
        ((s += (first ? "" : ","), s += Arg<P>(args), first = false), ...);
        return s + ")";
    }
};

// Only declared, with one specialisation for each return type in use. An operation with a new
// return type needs its own specialisation, or the test program does not link.
template <typename R>
R Canned();
template <> void Canned<void>() {}
template <> bool Canned<bool>() { return true; }
// The values below return as the last word of the stubReply column: -77 for int32_t, -2 for
// int16_t and 200 for uint8_t. The negative ones show sign extension, and 200 shows that an
// unsigned byte does not turn into -56.
template <> int32_t Canned<int32_t>() { return -77; }
template <> int16_t Canned<int16_t>() { return -2; }
template <> uint8_t Canned<uint8_t>() { return 200; }
template <> String8 Canned<String8>() { return String8("ret"); }

// Operations whose arguments need more than their type to be shown (byte
// buffers and their sizes, a record sent by address, an in-out count) are
// written out in the fake; the rest come from the rows.
#define FAKE_OWN_TVMANAGER_SETONOFFTIME BC_SKIP
#define FAKE_OWN_TVMANAGER_READFROMSPIFLASHBYBANK BC_SKIP
#define FAKE_OWN_TVMANAGER_READFROMSPIFLASHBYADDR BC_SKIP
#define FAKE_OWN_TVMANAGER_WRITETOSPIFLASHBYBANK BC_SKIP
#define FAKE_OWN_TVMANAGER_WRITETOSPIFLASHBYADDR BC_SKIP
#define FAKE_OWN_TVMANAGER_READFROMEEPROM BC_SKIP
#define FAKE_OWN_TVMANAGER_WRITETOEEPROM BC_SKIP
#define FAKE_OWN_TVMANAGER_IRT_TOUCH_IIC_WRITE BC_SKIP
#define FAKE_OWN_TVMANAGER_IRT_TOUCH_IIC_READ BC_SKIP
#define FAKE_OWN_TVMANAGER_SETORKACOMMONCOMMAND BC_SKIP
// Generates one override: the call is recorded, with its outputs filled on the way, and then the
// fixed answer for the return type goes back. The name is stringized without its parameters, so
// overloads such as the two forms of setInputSource differ only in the arguments listed.
#define FAKE_OP_(R, N, P, A)                                  \
    R N P override {                                          \
        calls.push_back(Rec<void P>{#N}.call(BC_UNPAREN A)); \
        return Canned<R>();                                   \
    }
// Looks up FAKE_OWN_ joined with the row's first field; the operations marked BC_SKIP above get no
// generated override and must be written by hand in the class.
#define FAKE_TV_OP(E, C, R, N, P, A, W, D) BC_UNLESS_SKIPPED(FAKE_OWN_, E, FAKE_OP_, (R, N, P, A))

// The service end for the stub tests. Operations are generated from the same rows as the protocol,
// so a new row gets its override without a change here unless its arguments need handwritten
// treatment.
class FakeTvService : public BnTvManager {
public:
    // One entry for each call that got through the stub, in order. Tests of refused requests check
    // that it stays empty.
    std::vector<std::string> calls;
    ITVMANAGER_ROWS(FAKE_TV_OP, FAKE_TV_OP)

    void SetOnOffTime(wyn_timer* t, bool onoff) override {
        // The timer is an input although it is passed by pointer. The generated form would treat
        // it as an output, overwrite it and record "&", so the contents are formatted here.
        calls.push_back("SetOnOffTime(" + Fmt(*t) + "," + Fmt(onoff) + ")");
    }
    // The buffer appears as "&" because its contents on entry mean nothing, while the size is
    // shown as a number. Exactly n bytes are filled, and the stub is expected to send them ahead
    // of the result: for n = 3 the reply is 240, 241, 242, 1.
    bool readFromSpiFlashByBank(uint8_t bank, uint8_t* b, uint32_t n) override {
        calls.push_back("readFromSpiFlashByBank(" + Fmt(bank) + ",&," + Fmt(n) + ")");
        FillBytes(b, n);
        return true;
    }
    // Size and buffer come in the opposite order from the bank form, and the recorded text follows
    // that order.
    bool readFromSpiFlashByAddr(uint32_t addr, uint32_t n, uint8_t* b) override {
        calls.push_back("readFromSpiFlashByAddr(" + Fmt(addr) + "," + Fmt(n) + ",&)");
        FillBytes(b, n);
        return true;
    }
    // A write records the bytes themselves, so the row proves that the data arrived and not just
    // its size.
    bool writeToSpiFlashByBank(uint8_t bank, const uint8_t* b, uint32_t n) override {
        calls.push_back("writeToSpiFlashByBank(" + Fmt(bank) + "," + Bytes(b, n) + "," + Fmt(n) + ")");
        return true;
    }
    bool writeToSpiFlashByAddr(uint32_t addr, uint32_t n, uint8_t* b) override {
        calls.push_back("writeToSpiFlashByAddr(" + Fmt(addr) + "," + Fmt(n) + "," + Bytes(b, n) + ")");
        return true;
    }
    bool readFromEeprom(uint16_t index, uint8_t* b, uint16_t n) override {
        calls.push_back("readFromEeprom(" + Fmt(index) + ",&," + Fmt(n) + ")");
        FillBytes(b, n);
        return true;
    }
    bool writeToEeprom(uint16_t index, uint8_t* b, uint16_t n) override {
        calls.push_back("writeToEeprom(" + Fmt(index) + "," + Bytes(b, n) + "," + Fmt(n) + ")");
        return true;
    }
    // Here the size is the first argument and there is no address, so the request is the size
    // followed directly by the bytes.
    bool IRT_Touch_I2CWrite_Data(uint32_t n, uint8_t* b) override {
        calls.push_back("IRT_Touch_I2CWrite_Data(" + Fmt(n) + "," + Bytes(b, n) + ")");
        return true;
    }
    bool IRT_Touch_I2CRead_Data(uint32_t n, uint8_t* b) override {
        calls.push_back("IRT_Touch_I2CRead_Data(" + Fmt(n) + ",&)");
        FillBytes(b, n);
        return true;
    }
    // Answers three values and changes the count to match.
    int16_t* setOrkaCommonCommand(String8 command, int32_t& length) override {
        // Recorded before the count is changed, so the text shows the count the client sent. In
        // the row for code 69 that is 5, while the reply begins with the new count, 3.
        calls.push_back("setOrkaCommonCommand(" + Fmt(command) + "," + Fmt(length) + ")");
        length = 3;
        return block;
    }
    // A member and not a local array, because the stub reads the values after the operation has
    // returned its pointer.
    int16_t block[3] = {-1, 32767, -32768};
};
#undef FAKE_TV_OP
#undef FAKE_OP_

// One row serves both directions. The proxy is given reply and must produce request and result;
// the stub is given request and must produce served and stubReply. The two reply columns differ
// because reply is chosen freely for each row, while stubReply has to match the fixed answers of
// FakeTvService.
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

// Takes a long so that every narrower integer in the rows converts without a choice of overload,
// and a char-sized value is printed as a number.
std::string I(long v) { return std::to_string(v); }
// Result, then the first `n` bytes of the caller's buffer (prefilled with 85).
std::string BufResult(bool r, const uint8_t* b, int n) {
    // Callers pass one byte more than they asked the proxy for. In the row for code 51 three bytes
    // are read and four are shown, "true:1,255,254,85": 0x1FE is cut to 254, and the final 85
    // proves that nothing was written past the requested size.
    std::string s = Fmt(r) + ":";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + I(b[i]);
    return s;
}

// Built once, on the first call, and shared by the tests as a constant. Some operations have two
// rows, either for overloads with different codes or for two inputs under one code, as with code
// 40. Words wider than the result type, such as 257 for a uint8_t, are there to show the cut: 257
// gives 1.
const std::vector<Row>& Table() {
    static const std::vector<Row> rows = {
        {"disconnect", 1, {}, {}, [](ITvManager& t) { t.disconnect(); return std::string(); }, "", "disconnect()", Words{}},
        {"disablePowerOnLogo", 2, {}, {2}, [](ITvManager& t) { return Fmt(t.disablePowerOnLogo()); }, "true", "disablePowerOnLogo()", Words{1}},
        {"disablePowerOnMusic", 3, {}, {-1}, [](ITvManager& t) { return Fmt(t.disablePowerOnMusic()); }, "true", "disablePowerOnMusic()", Words{1}},
        {"disableScartOutRgb", 4, {}, {}, [](ITvManager& t) { t.disableScartOutRgb(); return std::string(); }, "", "disableScartOutRgb()", Words{}},
        {"enablePowerOnLogo", 5, {-7}, {0}, [](ITvManager& t) { return Fmt(t.enablePowerOnLogo(-7)); }, "false", "enablePowerOnLogo(-7)", Words{1}},
        {"enablePowerOnMusic", 6, {}, {1}, [](ITvManager& t) { return Fmt(t.enablePowerOnMusic()); }, "true", "enablePowerOnMusic()", Words{1}},
        {"enableScartOutRgb", 7, {}, {}, [](ITvManager& t) { t.enableScartOutRgb(); return std::string(); }, "", "enableScartOutRgb()", Words{}},
        {"enterSleepMode", 8, {1, 0}, {}, [](ITvManager& t) { t.enterSleepMode(true, false); return std::string(); }, "", "enterSleepMode(true,false)", Words{}},
        {"getCurrentInputSource", 9, {}, {28}, [](ITvManager& t) { return I(t.getCurrentInputSource()); }, "28", "getCurrentInputSource()", Words{-77}},
        {"getSourceList", 10, {}, {},
         [](ITvManager& t) {
             int32_t list[39];
             // No prefilled value is zero, so a zero in the result must have been written by the
             // proxy and cannot be left over.
             for (int i = 0; i < 39; ++i) list[i] = 1000 + i;
             t.getSourceList(list);
             std::string s;
             for (int i = 0; i < 39; ++i) s += I(list[i]) + (i < 38 ? "," : "");
             return s;
         },
         // An empty reply: all 38 entries become 0, the 39th is not touched.
         "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1038", "getSourceList(&)", kSourceListReply},
        {"getSystemBoardName", 11, {}, S8("MST-board"),
         [](ITvManager& t) { String8 s("old"); t.getSystemBoardName(s); return Fmt(s); }, "'MST-board'", "getSystemBoardName(&)", S8("out")},
        {"getSystemCurrentGammaTableNo", 12, {}, {3}, [](ITvManager& t) { return I(t.getSystemCurrentGammaTableNo()); }, "3", "getSystemCurrentGammaTableNo()", Words{-77}},
        {"getSystemPanelName", 13, {}, S8(""),
         [](ITvManager& t) { String8 s("old"); t.getSystemPanelName(s); return Fmt(s); }, "''", "getSystemPanelName(&)", S8("out")},
        {"getSystemSoftwareVersion", 14, {}, S8("V1.2.3"),
         [](ITvManager& t) { String8 s; t.getSystemSoftwareVersion(s); return Fmt(s); }, "'V1.2.3'", "getSystemSoftwareVersion(&)", S8("out")},
        {"getSystemTotalGammaTableNo", 15, {}, {8}, [](ITvManager& t) { return I(t.getSystemTotalGammaTableNo()); }, "8", "getSystemTotalGammaTableNo()", Words{-77}},
        {"getTvInfo", 16, {}, {1, 2, 3, 4, 5, 6, 0x18000, -1, 7, 0x7fff},
         [](ITvManager& t) {
             TvTypeInfo info;
             // Filled with a pattern so that a field the proxy skips cannot pass as zero. In the
             // reply, 0x18000 keeps only its low 16 bits, 0x8000, which is -32768 as an int16_t.
             memset(&info, 0x55, sizeof(info));
             t.getTvInfo(info);
             return I(info.eTV_type) + "," + I(info.eATV_type) + "," + I(info.eDTV_type) + "," +
                    I(info.eAUDIO_type) + "," + I(info.eSTB_type) + "," + I(info.eIPEnable_type) + "," +
                    I(info.u8RoutePath[0]) + "," + I(info.u8RoutePath[1]) + "," +
                    I(info.u8RoutePath[2]) + "," + I(info.u8RoutePath[3]);
         },
         "1,2,3,4,5,6,-32768,-1,7,32767", "getTvInfo(&)", Words{1, 2, 3, 4, 5, 6, -1, 2, -32768, 32767}},
        {"isTvBootFinished", 17, {}, {1}, [](ITvManager& t) { return Fmt(t.isTvBootFinished()); }, "true", "isTvBootFinished()", Words{1}},
        {"isUsbUpgradeFileValid()", 18, {}, {0}, [](ITvManager& t) { return Fmt(t.isUsbUpgradeFileValid()); }, "false", "isUsbUpgradeFileValid()", Words{1}},
        {"isUsbUpgradeFileValid(name)", 19, S8("a.bin"), {5},
         [](ITvManager& t) { return Fmt(t.isUsbUpgradeFileValid(String8("a.bin"))); }, "true", "isUsbUpgradeFileValid('a.bin')", Words{1}},
        {"playPowerOffMusic", 20, Cat({S8("/m.mp3"), {1500}}), {},
         [](ITvManager& t) { t.playPowerOffMusic(String8("/m.mp3"), 1500); return std::string(); }, "", "playPowerOffMusic('/m.mp3',1500)", Words{}},
        {"rebootSystem", 21, {}, {}, [](ITvManager& t) { t.rebootSystem(); return std::string(); }, "", "rebootSystem()", Words{}},
        {"resetForKbootUpgrade", 22, S8("kboot"), {1},
         [](ITvManager& t) { return Fmt(t.resetForKbootUpgrade(String8("kboot"))); }, "true", "resetForKbootUpgrade('kboot')", Words{1}},
        {"resetForNandUpgrade", 23, {}, {0}, [](ITvManager& t) { return Fmt(t.resetForNandUpgrade()); }, "false", "resetForNandUpgrade()", Words{1}},
        {"resetForNetworkUpgrade", 24, {}, {9}, [](ITvManager& t) { return Fmt(t.resetForNetworkUpgrade()); }, "true", "resetForNetworkUpgrade()", Words{1}},
        {"resetToFactoryDefault", 28, {}, {1}, [](ITvManager& t) { return Fmt(t.resetToFactoryDefault()); }, "true", "resetToFactoryDefault()", Words{1}},
        {"setInputSource(1)", 30, {23}, {1}, [](ITvManager& t) { return Fmt(t.setInputSource(23)); }, "true", "setInputSource(23)", Words{1}},
        {"setInputSource(4)", 31, {28, 1, 0, 1}, {0},
         [](ITvManager& t) { return Fmt(t.setInputSource(28, true, false, true)); }, "false", "setInputSource(28,true,false,true)", Words{1}},
        {"setVideoMute", 32, {1, 3, 100, 23}, {1},
         [](ITvManager& t) { return Fmt(t.setVideoMute(true, 3, 100, 23)); }, "true", "setVideoMute(true,3,100,23)", Words{1}},
        {"setLanguage", 34, {12}, {}, [](ITvManager& t) { t.setLanguage(12); return std::string(); }, "", "setLanguage(12)", Words{}},
        {"getCurrentDtvRoute", 35, {}, {2}, [](ITvManager& t) { return I(t.getCurrentDtvRoute()); }, "2", "getCurrentDtvRoute()", Words{-77}},
        {"updateCustomerIniFile", 36, Cat({S8("key"), S8("value1")}), {1},
         [](ITvManager& t) { String8 k("key"), v("value1"); return Fmt(t.updateCustomerIniFile(k, v)); }, "true", "updateCustomerIniFile('key','value1')", Words{1}},
        {"updatePanelIniFile", 37, Cat({S8("abcd"), S8("")}), {0},
         [](ITvManager& t) { String8 k("abcd"), v; return Fmt(t.updatePanelIniFile(k, v)); }, "false", "updatePanelIniFile('abcd','')", Words{1}},
        {"getDefaultDisplay", 38, {}, {0x18000}, [](ITvManager& t) { return I(t.getDefaultDisplay()); }, "-32768", "getDefaultDisplay()", Words{-2}},
        {"setDefaultDisplay", 39, {-2}, {1}, [](ITvManager& t) { return Fmt(t.setDefaultDisplay(-2)); }, "true", "setDefaultDisplay(-2)", Words{1}},
        {"resetForUsbUpgrade(empty)", 40, {0, 0, 0, 0, 0, 0}, {1},
         [](ITvManager& t) { TvUsbUpgradeCfg cfg; cfg.IsUpgradeKernel = cfg.IsUpgradeRootfs = cfg.IsUpgradeKvlib =
                                 cfg.IsUpgradeApplication = cfg.IsUpgradeConfig = false;
                             // The six request words are the five flags and a single 0 for the
                             // empty path: an empty string still takes its length word.
                             return Fmt(t.resetForUsbUpgrade(cfg)); }, "true", "resetForUsbUpgrade({false,false,false,false,false,''})", Words{1}},
        {"resetForUsbUpgrade(full)", 40, Cat({{1, 0, 1, 0, 1}, S8("/usb/up")}), {0},
         [](ITvManager& t) { TvUsbUpgradeCfg cfg; cfg.IsUpgradeKernel = true; cfg.IsUpgradeRootfs = false;
                             // The flags alternate as 1, 0, 1, 0, 1, so two neighbouring flags
                             // swapped in the proxy or the stub would change both the words and
                             // the text.
                             cfg.IsUpgradeKvlib = true; cfg.IsUpgradeApplication = false;
                             cfg.IsUpgradeConfig = true; cfg.acPath = "/usb/up";
                             return Fmt(t.resetForUsbUpgrade(cfg)); }, "false", "resetForUsbUpgrade({true,false,true,false,true,'/usb/up'})", Words{1}},
        {"getCurrentLanguageIndex", 41, S8("eng"), {4},
         [](ITvManager& t) { String8 l("eng"); return I(t.getCurrentLanguageIndex(l)); }, "4", "getCurrentLanguageIndex('eng')", Words{-77}},
        {"getRoutePathDtvType", 42, {255}, {-3}, [](ITvManager& t) { return I(t.getRoutePathDtvType(255)); }, "-3", "getRoutePathDtvType(255)", Words{-77}},
        {"setDebugMode", 43, {1}, {}, [](ITvManager& t) { t.setDebugMode(true); return std::string(); }, "", "setDebugMode(true)", Words{}},
        {"setEnvironment", 44, Cat({S8("name"), S8("v")}), {1},
         [](ITvManager& t) { return Fmt(t.setEnvironment(String8("name"), String8("v"))); }, "true", "setEnvironment('name','v')", Words{1}},
        {"getEnvironment", 45, S8("bootargs"), S8("console=ttyS0,115200"),
         [](ITvManager& t) { return Fmt(t.getEnvironment(String8("bootargs"))); }, "'console=ttyS0,115200'", "getEnvironment('bootargs')", S8("ret")},
        // ---- device, panel and board operations ----
        {"setGpioDeviceStatus", 47, {5, 1}, {1}, [](ITvManager& t) { return Fmt(t.setGpioDeviceStatus(5, true)); }, "true", "setGpioDeviceStatus(5,true)", Words{1}},
        {"getGpioDeviceStatus", 48, {-3}, {9}, [](ITvManager& t) { return I(t.getGpioDeviceStatus(-3)); }, "9", "getGpioDeviceStatus(-3)", Words{-77}},
        {"getFrcVersion", 49, {}, {0x1234}, [](ITvManager& t) { return I(t.getFrcVersion()); }, "4660", "getFrcVersion()", Words{-77}},
        {"startPellFirmwareUpgrade", 50, S8("pell.bin"), {-1},
         [](ITvManager& t) { return I(t.startPellFirmwareUpgrade(String8("pell.bin"))); }, "-1", "startPellFirmwareUpgrade('pell.bin')", Words{-77}},
        {"readFromSpiFlashByBank", 51, {200, 3}, {1, 255, 0x1FE, 1},
         [](ITvManager& t) { uint8_t b[4]; memset(b, 85, sizeof(b)); bool r = t.readFromSpiFlashByBank(200, b, 3); return BufResult(r, b, 4); },
         "true:1,255,254,85", "readFromSpiFlashByBank(200,&,3)", Words{240, 241, 242, 1}},
        {"readFromSpiFlashByAddr", 52, {INT32_MIN, 2}, {7, 8, 0},
         [](ITvManager& t) { uint8_t b[3]; memset(b, 85, sizeof(b)); bool r = t.readFromSpiFlashByAddr(0x80000000u, 2, b); return BufResult(r, b, 3); },
         "false:7,8,85", "readFromSpiFlashByAddr(2147483648,2,&)", Words{240, 241, 1}},
        {"writeToSpiFlashByBank", 53, {1, 3, 9, 0, 255}, {1},
         [](ITvManager& t) { const uint8_t b[] = {9, 0, 255, 4}; return Fmt(t.writeToSpiFlashByBank(1, b, 3)); }, "true", "writeToSpiFlashByBank(1,[9,0,255],3)", Words{1}},
        {"writeToSpiFlashByAddr", 54, {4096, 2, 128, 127}, {0},
         [](ITvManager& t) { uint8_t b[] = {128, 127}; return Fmt(t.writeToSpiFlashByAddr(0x1000, 2, b)); }, "false", "writeToSpiFlashByAddr(4096,2,[128,127])", Words{1}},
        {"readFromEeprom", 55, {65535, 2}, {3, 4, 1},
         [](ITvManager& t) { uint8_t b[3]; memset(b, 85, sizeof(b)); bool r = t.readFromEeprom(0xFFFF, b, 2); return BufResult(r, b, 3); },
         "true:3,4,85", "readFromEeprom(65535,&,2)", Words{240, 241, 1}},
        {"writeToEeprom", 56, {7, 2, 1, 2}, {1},
         [](ITvManager& t) { uint8_t b[] = {1, 2}; return Fmt(t.writeToEeprom(7, b, 2)); }, "true", "writeToEeprom(7,[1,2],2)", Words{1}},
        {"getSarAdcLevel", 57, {255}, {257}, [](ITvManager& t) { return I(t.getSarAdcLevel(255)); }, "1", "getSarAdcLevel(255)", Words{200}},
        {"getOrkaInterfaceCommand", 58, {}, Cat({S8("cmd=1"), {1}}),
         [](ITvManager& t) { String8 c("old"); bool r = t.getOrkaInterfaceCommand(c); return Fmt(r) + ":" + Fmt(c); }, "true:'cmd=1'", "getOrkaInterfaceCommand(&)", Cat({S8("out"), {1}})},
        {"setOrkaInterfaceCommand", 59, S8("go"), {0}, [](ITvManager& t) { return Fmt(t.setOrkaInterfaceCommand(String8("go"))); }, "false", "setOrkaInterfaceCommand('go')", Words{1}},
        {"enableI2c", 60, {3}, {}, [](ITvManager& t) { t.enableI2c(3); return std::string(); }, "", "enableI2c(3)", Words{}},
        {"disableI2c", 61, {-1}, {}, [](ITvManager& t) { t.disableI2c(-1); return std::string(); }, "", "disableI2c(-1)", Words{}},
        {"setEnvironmentPowerOnLogoMode", 62, {2}, {1}, [](ITvManager& t) { return Fmt(t.setEnvironmentPowerOnLogoMode(2)); }, "true", "setEnvironmentPowerOnLogoMode(2)", Words{1}},
        {"getEnvironmentPowerOnLogoMode", 63, {}, {4}, [](ITvManager& t) { return I(t.getEnvironmentPowerOnLogoMode()); }, "4", "getEnvironmentPowerOnLogoMode()", Words{-77}},
        {"setEnvironmentPowerOnMusicMode", 64, {0}, {1}, [](ITvManager& t) { return Fmt(t.setEnvironmentPowerOnMusicMode(0)); }, "true", "setEnvironmentPowerOnMusicMode(0)", Words{1}},
        {"getEnvironmentPowerOnMusicMode", 65, {}, {-9}, [](ITvManager& t) { return I(t.getEnvironmentPowerOnMusicMode()); }, "-9", "getEnvironmentPowerOnMusicMode()", Words{-77}},
        {"disableOrkaIr", 66, {}, {}, [](ITvManager& t) { t.disableOrkaIr(); return std::string(); }, "", "disableOrkaIr()", Words{}},
        {"set_source", 67, {34}, {}, [](ITvManager& t) { t.set_source(34); return std::string(); }, "", "set_source(34)", Words{}},
        {"get_source", 68, {}, {23}, [](ITvManager& t) { return I(t.get_source()); }, "23", "get_source()", Words{-77}},
        {"setOrkaCommonCommand", 69, Cat({S8("q"), {5}}), {2, -32768, 32768},
         [](ITvManager& t) { int32_t n = 5; int16_t* v = t.setOrkaCommonCommand(String8("q"), n); return I(n) + ":" + I(v[0]) + "," + I(v[1]); },
         "2:-32768,-32768", "setOrkaCommonCommand('q',5)", Words{3, -1, 32767, -32768}},
        {"getCurrentMainInputSource", 70, {}, {0x1FF}, [](ITvManager& t) { return I(t.getCurrentMainInputSource()); }, "255", "getCurrentMainInputSource()", Words{200}},
        {"getCurrentSubInputSource", 71, {}, {-1}, [](ITvManager& t) { return I(t.getCurrentSubInputSource()); }, "255", "getCurrentSubInputSource()", Words{200}},
        {"resetPostEvent", 72, {}, {}, [](ITvManager& t) { t.resetPostEvent(); return std::string(); }, "", "resetPostEvent()", Words{}},
        {"enterStrMode", 73, {}, {}, [](ITvManager& t) { t.enterStrMode(); return std::string(); }, "", "enterStrMode()", Words{}},
        {"isSignalStable", 74, {28}, {1}, [](ITvManager& t) { return Fmt(t.isSignalStable(28)); }, "true", "isSignalStable(28)", Words{1}},
        {"IRT_Touch_I2CWrite_Data", 75, {3, 16, 32, 48}, {1},
         [](ITvManager& t) { uint8_t b[] = {0x10, 0x20, 0x30}; return Fmt(t.IRT_Touch_I2CWrite_Data(3, b)); }, "true", "IRT_Touch_I2CWrite_Data(3,[16,32,48])", Words{1}},
        {"IRT_Touch_I2CRead_Data", 76, {2}, {0xAB, 0x1CD, 1},
         [](ITvManager& t) { uint8_t b[3]; memset(b, 85, sizeof(b)); bool r = t.IRT_Touch_I2CRead_Data(2, b); return BufResult(r, b, 3); },
         "true:171,205,85", "IRT_Touch_I2CRead_Data(2,&)", Words{240, 241, 1}},
        {"sendKeyToTV", 77, {1, 407}, {}, [](ITvManager& t) { t.sendKeyToTV(1, 407); return std::string(); }, "", "sendKeyToTV(1,407)", Words{}},
        {"istDetectInputSource", 78, {23}, {7}, [](ITvManager& t) { return I(t.istDetectInputSource(23)); }, "1", "istDetectInputSource(23)", Words{-77}},
        {"ChangeUartToPort0", 79, {}, {}, [](ITvManager& t) { t.ChangeUartToPort0(); return std::string(); }, "", "ChangeUartToPort0()", Words{}},
        {"getSystemStatusValue", 80, {-5, 1}, {}, [](ITvManager& t) { t.getSystemStatusValue(-5, true); return std::string(); }, "", "getSystemStatusValue(-5,true)", Words{}},
        {"IstControlPort", 81, {2, 0}, {-4}, [](ITvManager& t) { return I(t.IstControlPort(2, false)); }, "-4", "IstControlPort(2,false)", Words{-77}},
        {"IstSetSystemTimeToRTC", 82, {1, 2, 3, 4, 5, 2026}, {},
         [](ITvManager& t) { t.IstSetSystemTimeToRTC(1, 2, 3, 4, 5, 2026); return std::string(); }, "", "IstSetSystemTimeToRTC(1,2,3,4,5,2026)", Words{}},
        {"IstGetRtcTimeToSystem", 83, {1}, {1700000000}, [](ITvManager& t) { return I(t.IstGetRtcTimeToSystem(1)); }, "1700000000", "IstGetRtcTimeToSystem(1)", Words{-77}},
        {"GetSensorData", 84, {}, {1, -1, 0x18000, 0x7fff, 5, 6, 7, -8},
         [](ITvManager& t) {
             wyn_sensor r;
             // The pattern exposes a field that was left unwritten. The third word, 0x18000, is
             // cut to 16 bits and gives -32768 for humidity, while -8 in the last field shows that
             // its sign is kept.
             memset(&r, 0x55, sizeof(r));
             t.GetSensorData(&r);
             return I(r.ambient_temperature) + "," + I(r.board_temperature) + "," + I(r.humidity) + "," +
                    I(r.ambient_light) + "," + I(r.extend1) + "," + I(r.extend2) + "," + I(r.extend3) + "," +
                    I(r.extend4);
         },
         "1,-1,-32768,32767,5,6,7,-8", "GetSensorData(&)", Words{-1, 2, -32768, 32767, 5, 6, 7, -8}},
        {"GetOnOffTime", 85, {}, {2, 7, 0x117, 59, 0, 0, 1, 2, 3, 4},
         [](ITvManager& t) { wyn_timer r; memset(&r, 0x55, sizeof(r)); t.GetOnOffTime(&r); return Fmt(r); },
         "{true,7,23,59,0,false,1,2,3,4}", "GetOnOffTime(&)", Words{1, 6, 23, 59, 58, 0, 1, 7, 30, 0}},
        {"SetOnOffTime", 86, {1, 1, 255, 30, 0, 0, 6, 22, 15, 59, 1}, {},
         [](ITvManager& t) { wyn_timer r{true, 1, 255, 30, 0, false, 6, 22, 15, 59}; t.SetOnOffTime(&r, true); return std::string(); },
         "", "SetOnOffTime({true,1,255,30,0,false,6,22,15,59},true)", Words{}},
        {"SetEyeModeOnOff", 87, {0}, {1}, [](ITvManager& t) { return Fmt(t.SetEyeModeOnOff(false)); }, "true", "SetEyeModeOnOff(false)", Words{1}},
        {"GetEyeModeOnOff", 88, {}, {0}, [](ITvManager& t) { return Fmt(t.GetEyeModeOnOff()); }, "false", "GetEyeModeOnOff()", Words{1}},
        {"SetNetWakeUpStatus", 89, {1}, {5}, [](ITvManager& t) { return Fmt(t.SetNetWakeUpStatus(true)); }, "true", "SetNetWakeUpStatus(true)", Words{1}},
        {"GetNetWakeUpStatus", 90, {}, {1}, [](ITvManager& t) { return Fmt(t.GetNetWakeUpStatus()); }, "true", "GetNetWakeUpStatus()", Words{1}},
        {"setEthAddr", 91, S8("00:11:22:33:44:55"), {1},
         [](ITvManager& t) { return Fmt(t.setEthAddr(String8("00:11:22:33:44:55"))); }, "true", "setEthAddr('00:11:22:33:44:55')", Words{1}},
        {"SetBackLightSetStatus", 92, {128}, {1}, [](ITvManager& t) { return Fmt(t.SetBackLightSetStatus(128)); }, "true", "SetBackLightSetStatus(128)", Words{1}},
        {"GetBackLightSetStatus", 93, {}, {0x180}, [](ITvManager& t) { return I(t.GetBackLightSetStatus()); }, "128", "GetBackLightSetStatus()", Words{200}},
        {"SetLightControlStatus", 94, {1}, {0}, [](ITvManager& t) { return Fmt(t.SetLightControlStatus(true)); }, "false", "SetLightControlStatus(true)", Words{1}},
        {"GetLightControlStatus", 95, {}, {-1}, [](ITvManager& t) { return Fmt(t.GetLightControlStatus()); }, "true", "GetLightControlStatus()", Words{1}},
        {"GetStm32Version", 96, {}, S8("STM-1.0"),
         [](ITvManager& t) { String8 v("old"); t.GetStm32Version(v); return Fmt(v); }, "'STM-1.0'", "GetStm32Version(&)", S8("out")},
        {"GetStm32macAdress", 97, {}, S8(""),
         [](ITvManager& t) { String8 v("old"); t.GetStm32macAdress(v); return Fmt(v); }, "''", "GetStm32macAdress(&)", S8("out")},
        {"SetDynamicBacklight", 98, {1}, {}, [](ITvManager& t) { t.SetDynamicBacklight(true); return std::string(); }, "", "SetDynamicBacklight(true)", Words{}},
        {"GetDynamicBacklight", 99, {}, {1}, [](ITvManager& t) { return Fmt(t.GetDynamicBacklight()); }, "true", "GetDynamicBacklight()", Words{1}},
        {"SetDynamicBacklightPercent", 100, {255}, {}, [](ITvManager& t) { t.SetDynamicBacklightPercent(255); return std::string(); }, "", "SetDynamicBacklightPercent(255)", Words{}},
        {"GetDynamicBacklightPercent", 101, {}, {100}, [](ITvManager& t) { return I(t.GetDynamicBacklightPercent()); }, "100", "GetDynamicBacklightPercent()", Words{200}},
        {"SetSmartPenStatus", 102, {0}, {1}, [](ITvManager& t) { return Fmt(t.SetSmartPenStatus(0)); }, "true", "SetSmartPenStatus(0)", Words{1}},
        {"GetSmartPenStatus", 103, {}, {0x201}, [](ITvManager& t) { return I(t.GetSmartPenStatus()); }, "1", "GetSmartPenStatus()", Words{200}},
        {"getTemperature", 104, {}, {-40}, [](ITvManager& t) { return I(t.getTemperature()); }, "-40", "getTemperature()", Words{-2}},
    };
    return rows;
}

TEST(TvManagerGolden, EveryCallSendsItsCodeAndWords) {
    // Uses the proxy half of each row. The token is passed separately because the request column
    // holds only the words after it.
    clienttesting::ExpectProxySends<BpTvManager>(Table(), "zelto.ITvManager");
}

// The codes the proxy and the stub are made of.
const std::set<uint32_t>& RowCodes() {
    // Taken from the protocol's own row list and not from the golden table, so that the two can be
    // compared with each other. Being a set, it holds each code once.
    static const std::set<uint32_t> codes = clienttesting::RowCodes(BC_CODE_TABLE(ITVMANAGER_ROWS));
    return codes;
}

// Every row has a golden row and every golden row a row, so the codes left
// out of the rows are the protocol's gaps.
TEST(TvManagerGolden, EveryRowCodeHasItsGoldenRow) {
    // A set, because one code may have several golden rows: the two resetForUsbUpgrade rows both
    // add 40.
    std::set<uint32_t> golden;
    for (const Row& row : Table()) golden.insert(row.code);
    // Checked in both directions. This one finds an operation added to the protocol without
    // handwritten words; the one below, with the arguments swapped, finds a golden row whose code
    // the protocol does not have.
    EXPECT_EQ(clienttesting::Missing(RowCodes(), golden), std::vector<uint32_t>{})
        << "rows without a golden row";
    EXPECT_EQ(clienttesting::Missing(golden, RowCodes()), std::vector<uint32_t>{})
        << "golden rows without a row";
}

TEST(TvManagerGolden, SourceListTakesExactly38Words) {
    sp<Recorder> rec = new Recorder();
    // Forty words are offered, two more than the list takes, and the array has one spare entry
    // holding -5. A proxy that copied whatever the reply holds would overwrite it.
    for (int i = 0; i < 40; ++i) rec->reply.push_back(100 + i);
    sp<ITvManager> proxy = new BpTvManager(rec);
    int32_t list[39];
    list[38] = -5;
    proxy->getSourceList(list);
    for (int i = 0; i < 38; ++i) EXPECT_EQ(list[i], 100 + i);
    EXPECT_EQ(list[38], -5);

    // A short reply fills the rest with zeros.
    rec->reply = {7, 8};
    // The same array is used again, so entries 2 to 37 still hold 102 to 137 from the first call.
    // They can become zero only if the proxy writes them.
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
    // Only the low 16 bits count, read as a signed number: 0x12345 gives 0x2345, and 0x18000 gives
    // 0x8000, which is -32768.
    for (const auto& c : cases) {
        sp<Recorder> rec = new Recorder();
        rec->reply = {c.word};
        sp<ITvManager> proxy = new BpTvManager(rec);
        EXPECT_EQ(proxy->getDefaultDisplay(), c.display) << c.word;
    }
    sp<Recorder> rec = new Recorder();
    sp<ITvManager> proxy = new BpTvManager(rec);
    // The reply is empty and the result is not looked at; only the words sent matter. The int16_t
    // argument is widened with its sign, so -32768 stays -32768 as a 32-bit word.
    proxy->setDefaultDisplay(-32768);
    EXPECT_EQ(rec->words, Words{-32768});
    proxy->getRoutePathDtvType(128);
    // The recorder holds the words of the latest call only, so the earlier -32768 is gone. The
    // value 128 must not arrive as -128.
    EXPECT_EQ(rec->words, Words{128});
}

// Events the service sends to a client, by the callback proxy.
TEST(TvManagerGolden, EventsSendTheirCodeAndThreeWords) {
    struct Ev {
        const char* name;
        uint32_t code;
        std::function<void(ITvManagerClient&)> send;
    };
    // The codes must match those in events_test.cpp, where the receiving side is checked; 2 is
    // unused in both. PostEvent_RyServiceDeadth has no entry, since there the wrapper raises it
    // itself from binderDied.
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
        // The three values differ and one is negative, so a swapped order or a lost sign would be
        // seen.
        EXPECT_EQ(rec->words, (Words{1, -2, 3}));
    }
}

TEST(TvManagerGolden, ServiceConnectSendsTheClientBinder) {
    sp<Recorder> rec = new Recorder();
    sp<ITvManagerService> proxy = new BpTvManagerService(rec);
    // A null client is enough here, because the code and the token do not depend on it, and no
    // callback object has to be set up.
    sp<ITvManager> conn = proxy->connect(nullptr);
    EXPECT_EQ(rec->code, 1u);
    EXPECT_EQ(rec->descriptor, "zelto.ITvManagerService");
    EXPECT_EQ(conn, nullptr);  // the reply held no binder
}


TEST(TvManagerGolden, StubReadsTheWordsAndWritesTheReply) {
    // The member pointer selects the column holding the expected reply. The plain reply column
    // would be wrong here, as it holds what the proxy tests feed in and not what FakeTvService
    // answers.
    clienttesting::ExpectStubServes<FakeTvService>(Table(), "zelto.ITvManager", &Row::stubReply);
}

TEST(TvManagerGolden, StubRefusesAWrongTokenAndLeavesGapsToTheBase) {
    sp<FakeTvService> fake = new FakeTvService();
    Parcel reply;
    // Code 30 and its single word are a valid setInputSource request; only the token, that of the
    // callback interface, is wrong. The stub must therefore check the token before it reads
    // arguments or calls the service.
    EXPECT_EQ(Serve(fake, 30, "zelto.ITvManagerClient", {23}, &reply), -1);
    // The golden table leaves 25, 26, 27, 29, 33 and 46 unused below its highest code, 104. The
    // list is derived from the rows, so giving one of these codes to an operation needs no edit
    // here.
    std::vector<uint32_t> unknown = clienttesting::Gaps(RowCodes());
    unknown.push_back(clienttesting::FirstCodeAbove(RowCodes()));
    for (uint32_t code : unknown) {
        Parcel r;
        EXPECT_EQ(Serve(fake, code, "zelto.ITvManager", {}, &r), UNKNOWN_TRANSACTION) << code;
    }
    // Covers the wrong token and all the unknown codes together: none of them may reach an
    // operation.
    EXPECT_TRUE(fake->calls.empty());
}

TEST(TvManagerGolden, StubReadsZerosForAShortRequest) {
    sp<FakeTvService> fake = new FakeTvService();
    Parcel r1, r2, r3;
    Serve(fake, 8, "zelto.ITvManager", {}, &r1);
    // One word for four parameters: 5 becomes true for the bool, and the three missing integers
    // read as 0. In the same way, the request without words for code 44 gives two empty strings. A
    // short request is thus served with defaults and not refused.
    Serve(fake, 32, "zelto.ITvManager", {5}, &r2);
    Serve(fake, 44, "zelto.ITvManager", {}, &r3);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"enterSleepMode(false,false)",
                                                     "setVideoMute(true,0,0,0)",
                                                     "setEnvironment('','')"}));
}

TEST(TvManagerGolden, ProxyAndStubAgreeEndToEnd) {
    // The proxy's request, served by the stub, reaches the service whole.
    clienttesting::ExpectProxyReachesStub<BpTvManager, FakeTvService>(Table());
}

TEST(TvManagerGolden, ServiceStubHandsOutTheConnection) {
    // A minimal service that hands out a connection made in advance. It keeps a strong reference
    // in conn, so the object is still alive when the test compares it with what the proxy
    // returned.
    struct Svc : public BnTvManagerService {
        sp<ITvManagerClient> seen;
        sp<ITvManager> conn = new FakeTvService();
        sp<ITvManager> connect(const sp<ITvManagerClient>& client) override {
            seen = client;
            return conn;
        }
    };
    sp<Svc> svc = new Svc();
    // The proxy is placed directly on the stub in the same process, so no service manager or
    // second process is involved.
    sp<ITvManagerService> proxy = new BpTvManagerService(sp<IBinder>(svc.get()));
    sp<ITvManager> got = proxy->connect(nullptr);
    // The binders are compared and not the interface pointers, because what identifies the
    // connection is its binder; the interface object around it may be a different one.
    EXPECT_EQ(IInterface::asBinder(got), IInterface::asBinder(svc->conn));
    Parcel reply;
    // Code 1 is valid for this service, but the token names the connection interface, so it is
    // refused. In the next check the token is right and the code is not, as connect is the only
    // operation.
    EXPECT_EQ(Serve(svc, 1, "zelto.ITvManager", {}, &reply), -1);
    EXPECT_EQ(Serve(svc, 2, "zelto.ITvManagerService", {}, &reply), UNKNOWN_TRANSACTION);
}

TEST(TvManagerGolden, CommonCommandCountsAreCutAndTheBlockKept) {
    sp<Recorder> rec = new Recorder();
    // Held as BpTvManager because the block belongs to this one proxy object and the test follows
    // it over several calls. Each step below builds on what the one before left in it, so their
    // order matters.
    sp<BpTvManager> proxy = new BpTvManager(rec);
    int32_t n = 0;

    // 300 values announced: 256 are read, the rest stays unread.
    rec->reply = {300};
    // Entry i gets i - 100, so the block starts at -100 and entry 255 holds 155. The distinct
    // values let later steps tell old entries from new ones.
    for (int i = 0; i < 300; ++i) rec->reply.push_back(i - 100);
    int16_t* block = proxy->setOrkaCommonCommand(String8("all"), n);
    EXPECT_EQ(n, 256);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(block[i], i - 100) << i;

    // Three values replace entries 0 to 2 only.
    n = 9;
    rec->reply = {3, 7, 0x18000, 32768};
    // The returned pointer must be the one from before: the proxy reuses its block, so a caller
    // that kept the pointer sees the new values.
    EXPECT_EQ(proxy->setOrkaCommonCommand(String8("three"), n), block);
    // The count the caller passes in is sent after the command, here 9, and only then replaced by
    // the 3 from the reply.
    EXPECT_EQ(rec->words, Cat({S8("three"), {9}}));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(block[0], 7);
    // Both 0x18000 and 32768 have 0x8000 as their low 16 bits, so entries 1 and 2 both become
    // -32768.
    EXPECT_EQ(block[1], -32768);
    EXPECT_EQ(block[2], -32768);
    for (int i = 3; i < 256; ++i) ASSERT_EQ(block[i], i - 100) << i;

    // A negative count reads nothing and is kept.
    rec->reply = {-5, 1, 2};
    EXPECT_EQ(proxy->setOrkaCommonCommand(String8("neg"), n), block);
    // The count is passed on as received, so a caller has to expect a negative number and must not
    // use it as a size unchecked. The words 1 and 2 that follow are not stored, and entry 0 still
    // holds 7.
    EXPECT_EQ(n, -5);
    EXPECT_EQ(block[0], 7);

    // A failed call: count 0, the block as it was.
    rec->reply.clear();
    n = 4;
    // The pointer is not null even though nothing was received, so the count of 0 is what tells
    // the caller that there are no values. Entry 0 still has the 7 of the second call, and entry 3
    // the -97 of the first.
    EXPECT_EQ(proxy->setOrkaCommonCommand(String8("none"), n), block);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[3], 3 - 100);
}

TEST(TvManagerGolden, CommonCommandBlockStartsZeroed) {
    sp<Recorder> rec = new Recorder();
    sp<BpTvManager> proxy = new BpTvManager(rec);
    int32_t n = 0;
    // A single value is announced and sent, so entries 1 to 255 show what the block held when it
    // was created. Callers may therefore read past the count without meeting indeterminate values.
    rec->reply = {1, 5};
    const int16_t* block = proxy->setOrkaCommonCommand(String8("x"), n);
    EXPECT_EQ(block[0], 5);
    for (int i = 1; i < 256; ++i) ASSERT_EQ(block[i], 0) << i;
}

TEST(TvManagerGolden, ByteReadsAndRecordsGetZerosFromAFailedCall) {
    sp<Recorder> rec = new Recorder();  // empty replies
    sp<ITvManager> proxy = new BpTvManager(rec);
    uint8_t b[4];
    // The four read operations take bank, address, size and buffer in different orders; the
    // wrappers give them one shape, each reading 3 bytes into a buffer of 4.
    const struct {
        const char* name;
        std::function<bool(uint8_t*)> read;
    } reads[] = {
        {"bank", [&](uint8_t* p) { return proxy->readFromSpiFlashByBank(1, p, 3); }},
        {"addr", [&](uint8_t* p) { return proxy->readFromSpiFlashByAddr(0, 3, p); }},
        {"eeprom", [&](uint8_t* p) { return proxy->readFromEeprom(0, p, 3); }},
        {"touch", [&](uint8_t* p) { return proxy->IRT_Touch_I2CRead_Data(3, p); }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        // Refilled for every operation; otherwise the zeros left by the previous one would hide a
        // read that writes nothing.
        memset(b, 0x55, sizeof(b));
        EXPECT_FALSE(r.read(b));
        // The literal false only completes the text, as the result itself was checked one line
        // earlier. The three requested bytes are zeroed and the fourth keeps 85. A failed read
        // therefore does change the caller's buffer.
        EXPECT_EQ(BufResult(false, b, 4), "false:0,0,0,85");
    }
    wyn_sensor sensor;
    memset(&sensor, 0x55, sizeof(sensor));
    proxy->GetSensorData(&sensor);
    const wyn_sensor zeroSensor{};
    // Compares the whole record, including any padding, so none of the 0x55 bytes may remain.
    EXPECT_EQ(memcmp(&sensor, &zeroSensor, sizeof(sensor)), 0);
    wyn_timer timer;
    memset(&timer, 0x55, sizeof(timer));
    proxy->GetOnOffTime(&timer);
    // Compared field by field through Fmt and not with memcmp, so padding plays no part in this
    // check.
    EXPECT_EQ(Fmt(timer), "{false,0,0,0,0,false,0,0,0,0}");
}

TEST(TvManagerGolden, EepromReadOfNothingSendsSizeZero) {
    const struct {
        Words reply;
        bool result;
    } cases[] = {{{1}, true}, {{0, 1}, false}, {{-3}, true}, {{}, false}};
    for (const auto& c : cases) {
        sp<Recorder> rec = new Recorder();
        rec->reply = c.reply;
        sp<ITvManager> proxy = new BpTvManager(rec);
        uint8_t b = 0x55;
        EXPECT_EQ(proxy->readFromEeprom(300, &b, 0), c.result);
        // The request is sent even for a size of 0; the proxy does not answer such a call by
        // itself.
        EXPECT_EQ(rec->words, (Words{300, 0}));
        EXPECT_EQ(b, 0x55);
    }
}

TEST(TvManagerGolden, InputDetectionAnswersOnlyZeroOrOne) {
    const struct {
        int32_t word;
        int result;
    } cases[] = {{7, 1}, {1, 1}, {-1, 1}, {0, 0}};
    for (const auto& c : cases) {
        sp<Recorder> rec = new Recorder();
        rec->reply = {c.word};
        sp<ITvManager> proxy = new BpTvManager(rec);
        EXPECT_EQ(proxy->istDetectInputSource(2), c.result) << c.word;
    }
}

TEST(TvManagerGolden, ProxyOnlyLightSensorValueSendsNothing) {
    sp<Recorder> rec = new Recorder();
    rec->reply = {42};
    // Held as BpTvManager because the operation belongs to the proxy class. The prepared reply of
    // 42 would come back if the call went out, so a result of 0 together with a call count of 0
    // shows that it stays local.
    sp<BpTvManager> proxy = new BpTvManager(rec);
    EXPECT_EQ(proxy->getISL29003Value(), 0u);
    EXPECT_EQ(rec->calls, 0);
}

TEST(TvManagerGolden, StubRefusesByteBuffersItCannotHold) {
    sp<FakeTvService> fake = new FakeTvService();
    const struct {
        uint32_t code;
        Words request;
    } cases[] = {
        {51, {0, 1 << 21}},           // more than a stub accepts
        {52, {0, -1}},                // 4 GiB
        {53, {0, 3, 1, 2}},           // three bytes named, two sent
        {54, {0, 2, 1}},
        {56, {0, 2, 9}},
        {75, {5, 1, 2, 3, 4}},
        {76, {1 << 21}},
    };
    for (const auto& c : cases) {
        Parcel reply;
        EXPECT_EQ(Serve(fake, c.code, "zelto.ITvManager", c.request, &reply), BAD_VALUE) << c.code;
        // The reply stays empty, so a client sees the error status and no part of an answer.
        EXPECT_EQ(reply.dataSize(), 0u) << c.code;
    }
    EXPECT_TRUE(fake->calls.empty());
}

TEST(TvManagerGolden, StubSendsNoValuesWithoutACommonCommandBlock) {
    struct NoBlock : public FakeTvService {
        int16_t* setOrkaCommonCommand(String8, int32_t& length) override {
            // A count without values: the stub must not follow the null pointer, and it must send
            // 0 in place of 4, or the client would take missing words for values.
            length = 4;
            return nullptr;
        }
    };
    sp<NoBlock> svc = new NoBlock();
    Parcel reply;
    EXPECT_EQ(Serve(svc, 69, "zelto.ITvManager", Cat({S8("c"), {4}}), &reply), NO_ERROR);
    EXPECT_EQ(ReplyWords(reply), Words{0});
}

TEST(TvManagerGolden, StubSendsTheCommonCommandCountUnlimited) {
    struct Big : public FakeTvService {
        int16_t* setOrkaCommonCommand(String8, int32_t& length) override {
            // More than the 256 values the proxy keeps. The limit belongs to the reading side
            // alone; the stub sends what the service announces, so a service must have that many
            // values behind its pointer.
            length = 300;
            for (int i = 0; i < 300; ++i) big[i] = static_cast<int16_t>(-i);
            return big;
        }
        // Part of the object, so the values are still there when the stub copies them after the
        // call has returned.
        int16_t big[300];
    };
    sp<Big> svc = new Big();
    Parcel reply;
    EXPECT_EQ(Serve(svc, 69, "zelto.ITvManager", Cat({S8("c"), {0}}), &reply), NO_ERROR);
    const Words w = ReplyWords(reply);
    // One count word and 300 values. Value i sits in word i + 1, so the last word, 300, holds
    // value 299, which is -299.
    ASSERT_EQ(w.size(), 301u);
    EXPECT_EQ(w[0], 300);
    EXPECT_EQ(w[300], -299);
}

}  // namespace
