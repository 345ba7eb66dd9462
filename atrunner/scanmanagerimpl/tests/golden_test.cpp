// Golden wire table of the scan manager protocol: for each call, the
// transaction code, the 32-bit words after the interface token, the reply
// words, what the proxy makes of them and what the service's stub hands
// its implementation. The words are written out by hand here.
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include "clienttesting/golden.h"
#include "clienttesting/wire.h"
#include "scanmanagerimpl/IScanManagerImpl.h"
#include "scanmanagerimpl/IScanManagerImplClient.h"
#include "scanmanagerimpl/IScanManagerImplService.h"

using namespace android;
using clienttesting::Cat;
using clienttesting::Recorder;
using clienttesting::ReplyWords;
using clienttesting::S8;
using clienttesting::Words;

namespace {

// A sample programme record and its wire words.
AtvProgramData SampleProgram() {
    // Negative values sit in fields of different widths, so a reader that loses the sign gives a
    // different record.
    AtvProgramData d;
    d.finetune = -3;
    const int16_t pages[5] = {1, -2, 3, -4, 5};
    for (int i = 0; i < 5; ++i) d.listPage[i] = pages[i];
    d.name = "BBC";
    d.pll = 123456;
    d.sort = -7;
    AtvMisc& m = d.misc;
    m.bIsAutoColorSystem = true;
    // Sent as a full word of -1 and narrowed to 8 bits on the way back.
    m.eAudioMode = -1;
    m.eAudioStandard = 2;
    m.eMedium = true;
    m.eVideoStandard = 3;
    m.eVolumeCompensation = -4;
    m.isAutoFrequencyTuning = false;
    m.isDirectTuned = true;
    m.isDualAudioSelected = 5;
    m.isHide = false;
    m.isLock = true;
    m.isRealtimeAudioDetectionEnabled = false;
    m.isSkip = true;
    // Does not fit in 8 bits, and neither does the 1000 below: both fields have to be read as
    // 16-bit values despite their u8 prefix.
    m.u8AutoFrequencyTuningOffset = -300;
    m.u8ChannelNumber = 1000;
    m.u8Favorite = 6;
    m.unused = -7;
    return d;
}
// The same record in wire order: finetune, five pages, the name as string words, then pll, sort
// and the 17 misc fields. A field added to the record needs its word here, in the place where
// write puts it.
const Words kProgramWords =
    Cat({{-3, 1, -2, 3, -4, 5}, S8("BBC"),
         {123456, -7, 1, -1, 2, 1, 3, -4, 0, 1, 5, 0, 1, 0, 1, -300, 1000, 6, -7}});

// The Fmt overloads turn results and arguments into the text that the table compares. Pass strings
// as String8: a plain char pointer would convert to bool and come out as "true".
std::string Fmt(bool v) { return v ? "true" : "false"; }
// Also takes the 8-bit and 16-bit fields, since promotion to int is preferred over conversion to
// bool.
std::string Fmt(int v) { return std::to_string(v); }
// The quotes make an empty string visible, as ''.
std::string Fmt(const String8& v) { return std::string("'") + v.c_str() + "'"; }
// Lists the fields in wire order, so two records that differ in one value give different texts.
std::string Fmt(const AtvProgramData& d) {
    const AtvMisc& m = d.misc;
    std::string s = "{" + Fmt(d.finetune) + ",[";
    for (int16_t p : d.listPage) s += Fmt(p) + ";";
    s += "]," + Fmt(d.name) + "," + Fmt(d.pll) + "," + Fmt(d.sort) + ",{";
    // The casts give the braced list a single element type, which the loop needs; bools come out
    // here as 1 or 0 and not as words.
    for (int v : {int(m.bIsAutoColorSystem), int(m.eAudioMode), int(m.eAudioStandard), int(m.eMedium),
                  int(m.eVideoStandard), int(m.eVolumeCompensation), int(m.isAutoFrequencyTuning),
                  int(m.isDirectTuned), int(m.isDualAudioSelected), int(m.isHide), int(m.isLock),
                  int(m.isRealtimeAudioDetectionEnabled), int(m.isSkip),
                  int(m.u8AutoFrequencyTuningOffset), int(m.u8ChannelNumber), int(m.u8Favorite),
                  int(m.unused)})
        s += Fmt(v) + ";";
    return s + "}}";
}
// Shows the count and the entries it covers, for example "2:'north'=17;'south'=-2;".
std::string Fmt(const DtvNetworkRegionInfo& r) {
    std::string s = Fmt(r.networkRegionsCount) + ":";
    // The second bound keeps the loop inside the array when the count is larger than the record; a
    // negative count shows no entries.
    for (int i = 0; i < r.networkRegionsCount && i < kDtvNetworkRegionMax; ++i)
        s += Fmt(r.dtvNetworkRegion[i].NetworkName) + "=" + Fmt(r.dtvNetworkRegion[i].NetworkID) + ";";
    return s;
}
// Serves both as the expected result of reading the record and as the argument text of the call
// that writes it.
const std::string kProgramText = Fmt(SampleProgram());

// ---- a service that records what its stub hands it ----------------------

class FakeScanService : public BnScanManagerImpl {
public:
    std::vector<std::string> calls;
    // Appends one line per call, in the form that the served field of the table expects.
    void note(std::string s) { calls.push_back(std::move(s)); }

    void disconnect() override { note("disconnect()"); }
    // The bool operations return true so that a stub or proxy that loses the result shows up as
    // false.
    bool getSmartScanMode() override { note("getSmartScanMode()"); return true; }
    bool isScanning() override { note("isScanning()"); return true; }
    void setSmartScanMode(bool v) override { note("setSmartScanMode(" + Fmt(v) + ")"); }
    bool setAutoTuningEnd() override { note("setAutoTuningEnd()"); return true; }
    bool setAutoTuningPause() override { note("setAutoTuningPause()"); return true; }
    bool setAutoTuningResume() override { note("setAutoTuningResume()"); return true; }
    bool setAutoTuningStart(int32_t a, int32_t b, int32_t c, int32_t d) override {
        note("setAutoTuningStart(" + Fmt(a) + "," + Fmt(b) + "," + Fmt(c) + "," + Fmt(d) + ")");
        return true;
    }
    void setManualTuningEnd() override { note("setManualTuningEnd()"); }
    bool setManualTuningStart(int32_t a, int32_t b, int32_t c) override {
        note("setManualTuningStart(" + Fmt(a) + "," + Fmt(b) + "," + Fmt(c) + ")");
        return true;
    }
    void startNtscDirectTune(int32_t a, int32_t b) override {
        note("startNtscDirectTune(" + Fmt(a) + "," + Fmt(b) + ")");
    }
    // Negative, so the sign has to survive the reply word. The failed-call test also recognises
    // number results by this value.
    int32_t getCurrentFrequency() override { note("getCurrentFrequency()"); return -77; }
    int32_t getAtvProgramInfo(int32_t a, int32_t b) override {
        note("getAtvProgramInfo(" + Fmt(a) + "," + Fmt(b) + ")");
        return -77;
    }
    bool setAtvProgramInfo(int32_t a, int32_t b, int32_t c) override {
        note("setAtvProgramInfo(" + Fmt(a) + "," + Fmt(b) + "," + Fmt(c) + ")");
        return true;
    }
    // The ampersand in the note stands for an output argument. The caller's old value does not
    // travel, so there is nothing of it to record.
    void getAtvStationName(int32_t a, String8& name) override {
        note("getAtvStationName(" + Fmt(a) + ",&)");
        name = "CH7";
    }
    bool setAtvStationName(int32_t a, const String8& name) override {
        note("setAtvStationName(" + Fmt(a) + "," + Fmt(name) + ")");
        return true;
    }
    int32_t getProgramControl(int32_t a, int32_t b, int32_t c) override {
        note("getProgramControl(" + Fmt(a) + "," + Fmt(b) + "," + Fmt(c) + ")");
        return -77;
    }
    bool setProgramControl(int32_t a, int32_t b, int32_t c) override {
        note("setProgramControl(" + Fmt(a) + "," + Fmt(b) + "," + Fmt(c) + ")");
        return true;
    }
    void getAtvProgramMiscInfo(int32_t a, AtvProgramData& d) override {
        note("getAtvProgramMiscInfo(" + Fmt(a) + ",&)");
        // The whole record is replaced, so the reply words must equal kProgramWords.
        d = SampleProgram();
    }
    bool setAtvProgramMiscInfo(int32_t a, const AtvProgramData& d) override {
        note("setAtvProgramMiscInfo(" + Fmt(a) + "," + Fmt(d) + ")");
        return true;
    }
    int32_t getNtscAntenna() override { note("getNtscAntenna()"); return 2; }
    bool setNtscAntenna(int32_t a) override { note("setNtscAntenna(" + Fmt(a) + ")"); return true; }
    // Stores regionCount as it is, even beyond the array, to let a test see how the writer cuts
    // it.
    void getRegionNetworks(DtvNetworkRegionInfo& info) override {
        note("getRegionNetworks(&)");
        info.networkRegionsCount = regionCount;
        // Fills the whole array whatever the count says; with a count of 2 just north and the
        // first south go on the wire.
        for (int i = 0; i < kDtvNetworkRegionMax; ++i) {
            info.dtvNetworkRegion[i].NetworkName = i == 0 ? "north" : "south";
            info.dtvNetworkRegion[i].NetworkID = static_cast<int16_t>(i == 0 ? 17 : -2);
        }
    }
    bool pauseScan() override { note("pauseScan()"); return true; }
    bool resumeScan() override { note("resumeScan()"); return true; }
    bool setBandwidth(int32_t a) override { note("setBandwidth(" + Fmt(a) + ")"); return true; }
    void startAutoScan() override { note("startAutoScan()"); }
    void startAutoUpdateScan() override { note("startAutoUpdateScan()"); }
    bool startFullScan() override { note("startFullScan()"); return true; }
    bool startManualScan() override { note("startManualScan()"); return true; }
    void startStandbyScan() override { note("startStandbyScan()"); }
    bool stopScan() override { note("stopScan()"); return true; }
    // Handles raw parcels: it reads one word from wherever the stub left the read position, which
    // shows whether the token was already taken off.
    status_t _getRegionInfo(const Parcel& request, Parcel* reply) override {
        note("_getRegionInfo(" + Fmt(request.readInt32()) + ")");
        reply->writeInt32(4242);
        // A status the stub must drop; the caller still sees NO_ERROR.
        return -5;
    }
    int32_t getDefaultHomingChannelFrequency() override {
        note("getDefaultHomingChannelFrequency()");
        return -77;
    }
    int32_t getDefaultNetworkId() override { note("getDefaultNetworkId()"); return -77; }
    void setCableOperator(int32_t a) override { note("setCableOperator(" + Fmt(a) + ")"); }
    // The first and fifth arguments are 16-bit, yet they take a full word on the wire like the
    // rest.
    bool setScanParam(int16_t a, int32_t b, int32_t c, int32_t d, int16_t e, bool f) override {
        note("setScanParam(" + Fmt(a) + "," + Fmt(b) + "," + Fmt(c) + "," + Fmt(d) + "," + Fmt(e) +
             "," + Fmt(f) + ")");
        return true;
    }
    bool startQuickScan() override { note("startQuickScan()"); return true; }
    bool resolveConflictLcn() override { note("resolveConflictLcn()"); return true; }
    bool setRegion(String8 cc, int16_t a, int16_t b, int16_t c) override {
        note("setRegion(" + Fmt(cc) + "," + Fmt(a) + "," + Fmt(b) + "," + Fmt(c) + ")");
        return true;
    }
    void setDebugMode(bool v) override { note("setDebugMode(" + Fmt(v) + ")"); }

    // The default matches the table row for code 23; a test raises it to overflow the record.
    int regionCount = 2;
};

// One row of the wire table. The same row drives the proxy test and the stub test, so both ends
// are held to the same words.
struct Case {
    // The transaction code, given as a number so that renumbering the protocol shows up here.
    uint32_t code;
    const char* name;  // code name in the trace lines; empty: no trace
    // Takes the interface and not the proxy class, so the call goes through the virtual methods.
    std::function<std::string(IScanManagerImpl&)> call;  // returns the result shown
    // The words behind the interface token; the token itself is not listed.
    Words request;
    Words reply;        // what the stub of FakeScanService writes
    std::string result;  // what the proxy makes of the reply
    std::string served;  // what FakeScanService was called with
};

const String8 kGbr("GBR");

// A code may appear twice, as 37 does to cover both signs and both values of the bool. Code 33 has
// no row because it passes raw parcels; it has a test of its own.
const std::vector<Case>& Cases() {
    // Built on the first call and shared by the tests, which read it without changing it.
    static const std::vector<Case> cases = {
        {1, "", [](IScanManagerImpl& s) { s.disconnect(); return std::string(); }, {}, {}, "",
         "disconnect()"},
        {2, "SCANMANAGER_GET_SMART_SCAN_MODE", [](IScanManagerImpl& s) { return Fmt(s.getSmartScanMode()); },
         {}, {1}, "true", "getSmartScanMode()"},
        {3, "SCANMANAGER_IS_SCANNING", [](IScanManagerImpl& s) { return Fmt(s.isScanning()); }, {}, {1},
         "true", "isScanning()"},
        {4, "SCANMANAGER_SET_SMART_SCAN_MODE",
         [](IScanManagerImpl& s) { s.setSmartScanMode(true); return std::string(); }, {1}, {}, "",
         "setSmartScanMode(true)"},
        {5, "ATVSCANMANAGER_AUTO_TUNING_END", [](IScanManagerImpl& s) { return Fmt(s.setAutoTuningEnd()); },
         {}, {1}, "true", "setAutoTuningEnd()"},
        {6, "ATVSCANMANAGER_AUTO_TUNING_PAUSE",
         [](IScanManagerImpl& s) { return Fmt(s.setAutoTuningPause()); }, {}, {1}, "true",
         "setAutoTuningPause()"},
        {7, "ATVSCANMANAGER_AUTO_TUNING_RESUME",
         [](IScanManagerImpl& s) { return Fmt(s.setAutoTuningResume()); }, {}, {1}, "true",
         "setAutoTuningResume()"},
        {8, "ATVSCANMANAGER_AUTO_TUNING_START",
         [](IScanManagerImpl& s) { return Fmt(s.setAutoTuningStart(500000, 45200, 876250, 0)); },
         {500000, 45200, 876250, 0}, {1}, "true", "setAutoTuningStart(500000,45200,876250,0)"},
        {9, "ATVSCANMANAGER_MANUAL_TUNING_END",
         [](IScanManagerImpl& s) { s.setManualTuningEnd(); return std::string(); }, {}, {}, "",
         "setManualTuningEnd()"},
        {10, "ATVSCANMANAGER_MANUAL_TUNING_START",
         [](IScanManagerImpl& s) { return Fmt(s.setManualTuningStart(100, 53250, -1)); },
         {100, 53250, -1}, {1}, "true", "setManualTuningStart(100,53250,-1)"},
        {11, "ATVSCANMANAGER_START_NTSC_DIRECT_TUNE",
         [](IScanManagerImpl& s) { s.startNtscDirectTune(4, -5); return std::string(); }, {4, -5}, {},
         "", "startNtscDirectTune(4,-5)"},
        {12, "ATVSCANMANAGER_GET_CURRENT_FREQ",
         [](IScanManagerImpl& s) { return Fmt(s.getCurrentFrequency()); }, {}, {-77}, "-77",
         "getCurrentFrequency()"},
        {13, "ATVSCANMANAGER_GET_PROG_INFO",
         [](IScanManagerImpl& s) { return Fmt(s.getAtvProgramInfo(3, 9)); }, {3, 9}, {-77}, "-77",
         "getAtvProgramInfo(3,9)"},
        {14, "ATVSCANMANAGER_SET_PROG_INFO",
         [](IScanManagerImpl& s) { return Fmt(s.setAtvProgramInfo(3, 9, -8)); }, {3, 9, -8}, {1},
         "true", "setAtvProgramInfo(3,9,-8)"},
        {15, "ATVSCANMANAGER_GET_STATION_NAME",
         [](IScanManagerImpl& s) {
             // Starts with a value that neither the reply nor a failed call gives, so a proxy that
             // leaves the argument alone is noticed.
             String8 name("old");
             s.getAtvStationName(7, name);
             return Fmt(name);
         },
         {7}, S8("CH7"), "'CH7'", "getAtvStationName(7,&)"},
        {16, "ATVSCANMANAGER_SET_STATION_NAME",
         [](IScanManagerImpl& s) { return Fmt(s.setAtvStationName(7, String8("BBC One"))); },
         Cat({{7}, S8("BBC One")}), {1}, "true", "setAtvStationName(7,'BBC One')"},
        {17, "ATVSCANMANAGER_GET_PROG_CTRL",
         [](IScanManagerImpl& s) { return Fmt(s.getProgramControl(1, 2, 3)); }, {1, 2, 3}, {-77},
         "-77", "getProgramControl(1,2,3)"},
        {18, "ATVSCANMANAGER_SET_PROG_CTRL",
         [](IScanManagerImpl& s) { return Fmt(s.setProgramControl(1, 2, 3)); }, {1, 2, 3}, {1},
         "true", "setProgramControl(1,2,3)"},
        {19, "ATVSCANMANAGER_GET_PROG_MISC_INFO",
         [](IScanManagerImpl& s) {
             // The default record differs from the sample, so the fields shown must come from the
             // reply.
             AtvProgramData d;
             s.getAtvProgramMiscInfo(5, d);
             return Fmt(d);
         },
         {5}, kProgramWords, kProgramText, "getAtvProgramMiscInfo(5,&)"},
        {20, "ATVSCANMANAGER_SET_PROG_MISC_INFO",
         [](IScanManagerImpl& s) { return Fmt(s.setAtvProgramMiscInfo(5, SampleProgram())); },
         Cat({{5}, kProgramWords}), {1}, "true", "setAtvProgramMiscInfo(5," + kProgramText + ")"},
        {21, "ATVSCANMANAGER_GETNTSCANTENNA", [](IScanManagerImpl& s) { return Fmt(s.getNtscAntenna()); },
         {}, {2}, "2", "getNtscAntenna()"},
        {22, "ATVSCANMANAGER_SETNTSCANTENNA",
         [](IScanManagerImpl& s) { return Fmt(s.setNtscAntenna(1)); }, {1}, {1}, "true",
         "setNtscAntenna(1)"},
        {23, "DTVSCANMANAGER_GET_REGION_NETWORKS",
         [](IScanManagerImpl& s) {
             // The expected text ends after two entries because Fmt follows the count, not the
             // array size.
             DtvNetworkRegionInfo info;
             s.getRegionNetworks(info);
             return Fmt(info);
         },
         {}, Cat({{2}, S8("north"), {17}, S8("south"), {-2}}), "2:'north'=17;'south'=-2;",
         "getRegionNetworks(&)"},
        {24, "DTVSCANMANAGER_PAUSE_SCAN", [](IScanManagerImpl& s) { return Fmt(s.pauseScan()); }, {},
         {1}, "true", "pauseScan()"},
        {25, "DTVSCANMANAGER_RESUME_SCAN", [](IScanManagerImpl& s) { return Fmt(s.resumeScan()); }, {},
         {1}, "true", "resumeScan()"},
        {26, "DTVSCANMANAGER_SET_BANDWIDTH", [](IScanManagerImpl& s) { return Fmt(s.setBandwidth(8)); },
         {8}, {1}, "true", "setBandwidth(8)"},
        {27, "DTVSCANMANAGER_START_AUTO_SCAN",
         [](IScanManagerImpl& s) { s.startAutoScan(); return std::string(); }, {}, {}, "",
         "startAutoScan()"},
        {28, "DTVSCANMANAGER_START_AUTO_UPDATE_SCAN",
         [](IScanManagerImpl& s) { s.startAutoUpdateScan(); return std::string(); }, {}, {}, "",
         "startAutoUpdateScan()"},
        {29, "DTVSCANMANAGER_START_FULL_SCAN", [](IScanManagerImpl& s) { return Fmt(s.startFullScan()); },
         {}, {1}, "true", "startFullScan()"},
        {30, "DTVSCANMANAGER_START_MANUAL_SCAN",
         [](IScanManagerImpl& s) { return Fmt(s.startManualScan()); }, {}, {1}, "true",
         "startManualScan()"},
        {31, "DTVSCANMANAGER_START_STANDBY_SCAN",
         [](IScanManagerImpl& s) { s.startStandbyScan(); return std::string(); }, {}, {}, "",
         "startStandbyScan()"},
        {32, "DTVSCANMANAGER_STOP_SCAN", [](IScanManagerImpl& s) { return Fmt(s.stopScan()); }, {}, {1},
         "true", "stopScan()"},
        {34, "DVBSCANMANAGER_GET_DEFAULT_HOMING_CHANNEL_FREQ",
         [](IScanManagerImpl& s) { return Fmt(s.getDefaultHomingChannelFrequency()); }, {}, {-77},
         "-77", "getDefaultHomingChannelFrequency()"},
        {35, "DVBSCANMANAGER_GET_DEFAULT_NETWORK_ID",
         [](IScanManagerImpl& s) { return Fmt(s.getDefaultNetworkId()); }, {}, {-77}, "-77",
         "getDefaultNetworkId()"},
        {36, "DVBSCANMANAGER_SET_CABLE_OPERATOR",
         [](IScanManagerImpl& s) { s.setCableOperator(3); return std::string(); }, {3}, {}, "",
         "setCableOperator(3)"},
        {37, "DVBSCANMANAGER_SET_SCAN_PARAM",
         [](IScanManagerImpl& s) { return Fmt(s.setScanParam(6875, 2, 0, 0, 0, false)); },
         {6875, 2, 0, 0, 0, 0}, {1}, "true", "setScanParam(6875,2,0,0,0,false)"},
        {37, "DVBSCANMANAGER_SET_SCAN_PARAM",
         [](IScanManagerImpl& s) { return Fmt(s.setScanParam(-1, 4, 474000, 858000, -1, true)); },
         {-1, 4, 474000, 858000, -1, 1}, {1}, "true", "setScanParam(-1,4,474000,858000,-1,true)"},
        {38, "DVBSCANMANAGER_START_QUICK_SCAN",
         [](IScanManagerImpl& s) { return Fmt(s.startQuickScan()); }, {}, {1}, "true",
         "startQuickScan()"},
        {39, "DVBSCANMANAGER_RESOLVE_CONFLICT_LCN",
         [](IScanManagerImpl& s) { return Fmt(s.resolveConflictLcn()); }, {}, {1}, "true",
         "resolveConflictLcn()"},
        {40, "DVBSCANMANAGER_SET_REGION",
         [](IScanManagerImpl& s) { return Fmt(s.setRegion(kGbr, 1, -2, 3)); },
         Cat({S8("GBR"), {1, -2, 3}}), {1}, "true", "setRegion('GBR',1,-2,3)"},
        {41, "", [](IScanManagerImpl& s) { s.setDebugMode(true); return std::string(); }, {1}, {}, "",
         "setDebugMode(true)"},
    };
    return cases;
}

// Builds the expected trace line: prefix "Send " with code 3 gives "Send SCANMANAGER_IS_SCANNING"
// and a newline.
std::string TraceOf(const char* prefix, const Case& c) {
    // A row with an empty name expects an empty trace, which holds for codes 1 and 41.
    return *c.name ? std::string(prefix) + c.name + "\n" : std::string();
}

TEST(ScanManagerGolden, ProxyWritesAndReadsEachOperation) {
    // Compares what the proxy sends with the request words, and what it makes of the reply words
    // with the result text.
    clienttesting::ExpectProxySends<BpScanManagerImpl>(
        Cases(), "zelto.IScanManagerImpl", [](const Case& c) { return TraceOf("Send ", c); });
}

// When the transaction fails there is no reply to read, and the proxy must give the zero value of
// the result's type instead of stale or random data.
TEST(ScanManagerGolden, ProxyOfAFailedCallYieldsZeros) {
    for (const Case& c : Cases()) {
        // The rows share the checks below, so a failure message needs the call's text to tell
        // which row it belongs to.
        SCOPED_TRACE(c.served);
        sp<Recorder> remote = new Recorder();
        // The transport reports an error for the call, as it does when the service's process has
        // died.
        remote->answer = DEAD_OBJECT;
        sp<BpScanManagerImpl> proxy = new BpScanManagerImpl(remote);
        // The trace lines are swallowed here, as other tests compare them.
        testing::internal::CaptureStdout();
        const std::string result = c.call(*proxy);
        testing::internal::GetCapturedStdout();
        // The expected zero is chosen by the row's normal result: "true" becomes "false", while
        // -77 and 2 become 0. Records and the name are picked by code, and what is left are calls
        // without a result. A row with a new number as its result needs adding to this chain.
        if (c.result == "true") EXPECT_EQ(result, "false");
        else if (c.result == "-77" || c.result == "2") EXPECT_EQ(result, "0");
        else if (c.code == 15) EXPECT_EQ(result, "''");
        else if (c.code == 23) EXPECT_EQ(result, "0:");
        else if (c.code == 19) EXPECT_EQ(result, Fmt(AtvProgramData()));
        else EXPECT_EQ(result, "");
    }
}

TEST(ScanManagerGolden, StubReadsAndWritesEachOperation) {
    // The other direction: the request words go into the stub, the fake must be called as served
    // says, and the stub's answer must equal the reply words.
    clienttesting::ExpectStubServes<FakeScanService>(
        Cases(), "zelto.IScanManagerImpl", &Case::reply,
        [](const Case& c) { return TraceOf("Receive ", c); });
}

TEST(ScanManagerGolden, StubRefusesAWrongTokenAfterItsTrace) {
    // The token names a different interface. The trace is expected even so, since the stub prints
    // its line before it checks the token.
    clienttesting::ExpectStubRefusesTheToken<FakeScanService>(
        Cases(), "zelto.IChannelManager", [](const Case& c) { return TraceOf("Receive ", c); });
}

TEST(ScanManagerGolden, RegionInfoPassesTheCallersParcelsThrough) {
    // Proxy: exactly the caller's bytes go out, no token added, and the
    // transport status comes back.
    sp<Recorder> remote = new Recorder();
    // A word that no other step produces, so finding it in the reply shows that the caller's
    // parcel was filled.
    remote->reply = {99};
    // The status has to come back unchanged; the proxy may not replace it with a code of its own.
    remote->answer = -38;
    sp<BpScanManagerImpl> proxy = new BpScanManagerImpl(remote);
    Parcel request, reply;
    // The caller writes the token because this operation's proxy adds none. A proxy that did add
    // one would put it ahead of these bytes.
    request.writeInterfaceToken(String16("zelto.IScanManagerImpl"));
    request.writeInt32(11);
    request.writeInt32(-12);
    testing::internal::CaptureStdout();
    EXPECT_EQ(proxy->_getRegionInfo(request, &reply), -38);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Send DTVSCANMANAGER_GET_REGION_INFO\n");
    // The code that the table leaves out.
    EXPECT_EQ(remote->code, 33u);
    EXPECT_EQ(remote->descriptor, "zelto.IScanManagerImpl");
    // The recorder takes the token off first, so just the caller's two words are left.
    EXPECT_EQ(remote->words, (Words{11, -12}));
    // Reading has to start at the beginning of the parcel, wherever the transaction left the
    // position.
    reply.setDataPosition(0);
    EXPECT_EQ(reply.readInt32(), 99);

    // Stub: the operation gets the request behind the token; its own
    // result is dropped.
    sp<FakeScanService> service = new FakeScanService();
    // A separate reply, because the first one already holds the 99 from the proxy half.
    Parcel sreply;
    // The same request serves both halves, so it is read again from its start.
    request.setDataPosition(0);
    testing::internal::CaptureStdout();
    // NO_ERROR although the fake returns -5.
    EXPECT_EQ(service->transact(33, request, &sreply, 0), NO_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Receive DTVSCANMANAGER_GET_REGION_INFO\n");
    // The 11 shows that the stub had consumed the token; otherwise the fake would have read a word
    // of it.
    EXPECT_EQ(service->calls, std::vector<std::string>{"_getRegionInfo(11)"});
    sreply.setDataPosition(0);
    // The fake wrote this word into the parcel directly; the stub puts nothing in front of it.
    EXPECT_EQ(sreply.readInt32(), 4242);
}

// Sends words that are too wide for their fields and checks how the reader narrows them.
TEST(ScanManagerGolden, RecordFieldsKeepTheirLowBits) {
    Words w = kProgramWords;
    // Index of eAudioMode: finetune, five pages, the name's words, pll and sort, then
    // bIsAutoColorSystem. The string "BBC" takes two words, a length and the padded text, so this
    // comes to 1 + 5 + 2 + 2 + 1 = 11.
    const size_t audioMode = 1 + 5 + S8("BBC").size() + 2 + 1;  // after bIsAutoColorSystem
    // The low 8 bits are all ones, which reads back as -1 in a signed byte.
    w[audioMode] = 255;
    w[audioMode + 2] = 7;  // eMedium: any non-zero word is true
    // 0x180 is 384; its low byte 0x80 is -128 as a signed byte, and the bit above is lost.
    w[0] = 0x180;          // finetune keeps -128
    sp<Recorder> remote = new Recorder();
    remote->reply = w;
    sp<BpScanManagerImpl> proxy = new BpScanManagerImpl(remote);
    // The words that were not changed must still land in their fields, which the checks on the
    // name and the last field confirm.
    AtvProgramData d;
    testing::internal::CaptureStdout();
    proxy->getAtvProgramMiscInfo(1, d);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.misc.eAudioMode, -1);
    EXPECT_TRUE(d.misc.eMedium);
    EXPECT_EQ(d.finetune, -128);
    EXPECT_EQ(d.name, String8("BBC"));
    // The last word of the record: a reader that took one word too many or too few would not end
    // up with -7 here.
    EXPECT_EQ(d.misc.unused, -7);
}

// Covers the count on both sides: narrowed and cut by the reader, cut by the writer.
TEST(ScanManagerGolden, RegionNetworksCountRules) {
    // A raw reply and the text of the record that the proxy should read from it.
    struct Row {
        Words reply;
        std::string expect;
    };
    // A count of 300 with as many entries behind it, so the cut comes from the array size and not
    // from a short reply.
    Words big{300};
    for (int i = 0; i < 300; ++i) {
        // The entry's ID equals its index, so an ID shows which entry ended up in a slot.
        Words e = Cat({S8("n"), {i}});
        big.insert(big.end(), e.begin(), e.end());
    }
    // In the first row the third ID is sent as 0x10003 and comes out as 3, since IDs keep their
    // low 16 bits like the count. The -4 row shows that a negative count is passed on to the
    // caller unchanged, with no entries read.
    const std::vector<Row> rows = {
        // Three pairs are read; what follows stays unread.
        {Cat({{3}, S8("a"), {1}, S8("b"), {-2}, S8("c"), {0x10003}, S8("d"), {4}}),
         "3:'a'=1;'b'=-2;'c'=3;"},
        // No entries: the earlier ones stay as they were.
        {{0}, "0:"},
        {{-4}, "-4:"},
        // The count keeps its low 16 bits; a short reply reads as zeros.
        {{0x10002}, "2:''=0;''=0;"},
    };
    for (const Row& r : rows) {
        sp<Recorder> remote = new Recorder();
        remote->reply = r.reply;
        sp<BpScanManagerImpl> proxy = new BpScanManagerImpl(remote);
        DtvNetworkRegionInfo info;
        // Filled beforehand so that a slot left alone can be told from one read as zero: the last
        // row must show ''=0 and not 'keep'=9.
        for (auto& e : info.dtvNetworkRegion) e = DtvNetworkRegion{String8("keep"), 9};
        testing::internal::CaptureStdout();
        proxy->getRegionNetworks(info);
        testing::internal::GetCapturedStdout();
        // Fmt stops at the count, so slots beyond it need a check of their own.
        EXPECT_EQ(Fmt(info), r.expect);
        // With a count of 0 the loop does not run, and the first slot still holds what was put
        // there above.
        if (r.expect == "0:") {
            EXPECT_EQ(info.dtvNetworkRegion[0].NetworkName, String8("keep"));
        }
    }

    // More networks than the record holds: the first 254 are kept.
    sp<Recorder> remote = new Recorder();
    remote->reply = big;
    sp<BpScanManagerImpl> proxy = new BpScanManagerImpl(remote);
    DtvNetworkRegionInfo info;
    testing::internal::CaptureStdout();
    proxy->getRegionNetworks(info);
    testing::internal::GetCapturedStdout();
    // 300 is cut to the array size, so a caller that loops up to the count stays inside the array.
    EXPECT_EQ(info.networkRegionsCount, kDtvNetworkRegionMax);
    // The last slot holds the entry with index 253: the first entries are kept in order and the
    // surplus is left unread.
    EXPECT_EQ(info.dtvNetworkRegion[253].NetworkID, 253);

    // And a service that reports more than fit sends only what the record holds.
    sp<FakeScanService> service = new FakeScanService();
    // Larger than the array but small enough for 16 bits, so the cut is made by the size limit and
    // not by narrowing.
    service->regionCount = 1000;
    Parcel data, reply;
    data.writeInterfaceToken(String16("zelto.IScanManagerImpl"));
    // The parcel was just written, so its position stands at the end; it goes back to the token.
    data.setDataPosition(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(service->transact(23, data, &reply, 0), NO_ERROR);
    testing::internal::GetCapturedStdout();
    reply.setDataPosition(0);
    // The count leads the reply. It has to be the reduced one, or the reader would expect more
    // entries than were written.
    EXPECT_EQ(reply.readInt32(), kDtvNetworkRegionMax);
}

// The service's stub passes an unknown code on without a line, whereas the callback stub logs a
// warning for it.
TEST(ScanManagerGolden, UnknownCodesGoToTheBaseSilently) {
    sp<FakeScanService> service = new FakeScanService();
    // 0 lies below the first code, 42 directly above the last one, and 1000 far outside. A new
    // operation numbered 42 would need another value here.
    for (uint32_t code : {0u, 42u, 1000u}) {
        Parcel data, reply;
        data.writeInterfaceToken(String16("zelto.IScanManagerImpl"));
        data.setDataPosition(0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(service->transact(code, data, &reply, 0), UNKNOWN_TRANSACTION);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // No code fell through into the case of a real operation.
    EXPECT_TRUE(service->calls.empty());
}

// ---- the service and callback interfaces --------------------------------

class FakePublished : public BnScanManagerImplService {
public:
    // Holds a strong reference to the callback object that arrived, so the test can compare it
    // after the transaction.
    sp<IScanManagerImplClient> client;
    // Set by the test before the transaction; it is what connect gives back.
    sp<IScanManagerImpl> conn;
    sp<IScanManagerImpl> connect(const sp<IScanManagerImplClient>& c) override {
        client = c;
        return conn;
    }
};

// Stands in for the client's end of the callback interface and keeps the events as text, without
// the method name because there is just one event.
class FakeClient : public BnScanManagerImplClient {
public:
    std::vector<std::string> events;
    void PostEvent_Template(int32_t a, int32_t b, int32_t c) override {
        events.push_back(Fmt(a) + "," + Fmt(b) + "," + Fmt(c));
    }
};

// Checks both ends of connect, where the argument and the result are binder objects and not plain
// words.
TEST(ScanManagerGolden, ConnectCarriesTheClientAndReturnsTheConnection) {
    sp<Recorder> remote = new Recorder();
    sp<BpScanManagerImplService> proxy = new BpScanManagerImplService(remote);
    sp<FakeClient> client = new FakeClient();
    // The recorder has no reply words here, so the proxy finds no binder and must return null.
    EXPECT_EQ(proxy->connect(client), nullptr);  // a reply without a binder
    EXPECT_EQ(remote->code, 1u);
    EXPECT_EQ(remote->descriptor, "zelto.IScanManagerImplService");
    // Just the presence is checked: a flattened binder holds pointers of this process, which
    // differ from run to run.
    EXPECT_FALSE(remote->words.empty());  // the flat binder object

    // Stub: the client arrives as the local object, the connection goes back.
    sp<FakePublished> published = new FakePublished();
    // A local service object, so the binder in the reply can be compared by identity.
    published->conn = new FakeScanService();
    Parcel data, reply;
    data.writeInterfaceToken(String16("zelto.IScanManagerImplService"));
    // The argument follows the token, in the order in which the stub reads them.
    data.writeStrongBinder(IInterface::asBinder(client));
    data.setDataPosition(0);
    EXPECT_EQ(published->transact(1, data, &reply, 0), NO_ERROR);
    // Within one process a binder read back from a parcel gives the original object and not a
    // proxy, so the pointers are equal.
    EXPECT_EQ(published->client, client);
    reply.setDataPosition(0);
    // The stub must write the connection's own binder into the reply, as that is what the proxy
    // turns into the returned interface.
    EXPECT_EQ(reply.readStrongBinder(), IInterface::asBinder(published->conn));

    // The token of the scan manager itself is refused here: connect is accepted under the service
    // interface's name alone.
    Parcel bad, badReply;
    bad.writeInterfaceToken(String16("zelto.IScanManagerImpl"));
    bad.setDataPosition(0);
    EXPECT_EQ(published->transact(1, bad, &badReply, 0), -1);
}

// The event's three words are checked on the sending side and then, with the same values, on the
// receiving side.
TEST(ScanManagerGolden, TemplateEventBothWays) {
    sp<Recorder> remote = new Recorder();
    sp<BpScanManagerImplClient> proxy = new BpScanManagerImplClient(remote);
    testing::internal::CaptureStdout();
    proxy->PostEvent_Template(7, -1, 2);
    // The event's proxy prints no "Send" line, unlike most operations of the scan manager.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(remote->code, 1u);
    EXPECT_EQ(remote->descriptor, "zelto.IScanManagerImplClient");
    // The -1 in the middle would expose both a lost sign and swapped arguments.
    EXPECT_EQ(remote->words, (Words{7, -1, 2}));

    sp<FakeClient> client = new FakeClient();
    Parcel data, reply;
    data.writeInterfaceToken(String16("zelto.IScanManagerImplClient"));
    // The words are written by hand and not through the proxy, so an error made alike in both ends
    // cannot cancel out.
    for (int32_t w : {7, -1, 2}) data.writeInt32(w);
    data.setDataPosition(0);
    EXPECT_EQ(client->transact(1, data, &reply, 0), NO_ERROR);
    EXPECT_EQ(client->events, std::vector<std::string>{"7,-1,2"});
    // The event returns nothing, so the stub must not put a result word into the reply.
    EXPECT_EQ(reply.dataSize(), 0u);
}

}  // namespace
