// Golden wire table of the player connection: for each call, the transaction
// code and the 32-bit words that must travel after the interface token, and
// what the proxy makes of a given reply. The words are written out by hand.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include "clienttesting/golden.h"
#include "clienttesting/wire.h"
#include "playerimpl/IPlayerImpl.h"
#include "playerimpl/IPlayerImplService.h"

using namespace android;
using clienttesting::Cat;
using clienttesting::Recorder;
using clienttesting::ReplyWords;
using clienttesting::S8;
using clienttesting::Serve;
using clienttesting::Words;

namespace {

std::string B(bool b) { return b ? "true" : "false"; }
// The wide parameter makes narrow types print as numbers instead of characters, and lets unsigned
// 32-bit values such as 4294967295 print without a sign.
std::string I(long long v) { return std::to_string(v); }
// The quotes keep an empty string visible in a result.
std::string Str(const String8& s) { return std::string("'") + s.c_str() + "'"; }

// One proxy call with the request it must send, the answer it is given and the text its result
// must turn into. An empty request means that only the token travels.
struct Row {
    const char* name;
    uint32_t code;
    Words request;  // after the token
    Words reply;    // what the service answers
    // Makes the call and turns the return value and output arguments into one text, so that
    // operations of different types fit the same table.
    std::function<std::string(IPlayerImpl&)> call;
    std::string result;
};

// OP is the whole call with its arguments, so INT(getPhaseRange()) becomes a lambda returning
// I(p.getPhaseRange()). Commas inside the call's own parentheses do not split the macro argument.
#define NONE(OP) [](IPlayerImpl& p) { p.OP; return std::string(); }
#define BOOL(OP) [](IPlayerImpl& p) { return B(p.OP); }
#define INT(OP) [](IPlayerImpl& p) { return I(p.OP); }

// Built once, on first use, and shared by the test that runs the rows and the test that counts
// their codes. The order of the rows has no meaning; code 96, for example, follows 18.
const std::vector<Row>& Table() {
    static const std::vector<Row> rows = {
        {"disconnect", 1, {}, {}, NONE(disconnect()), ""},
        {"startPcModeAtuoTune", 2, {}, {1}, BOOL(startPcModeAtuoTune()), "true"},
        {"closeTeletext", 3, {}, {0}, BOOL(closeTeletext()), "false"},
        {"stopCc", 4, {}, {7}, BOOL(stopCc()), "true"},
        {"getAspectRatio", 5, {}, {1, 2, 65535, 4, -5, 6, 1},
         [](IPlayerImpl& p) {
             // The third word, 65535, lands in a signed 16-bit field and must read as -1, while
             // the final 1 becomes the flag.
             VideoArcInfo v{};
             p.getAspectRatio(&v);
             return I(v.enARCType) + "," + I(v.en3DARCType) + "," + I(v.s16Adj_ARC_Left) + "," +
                    I(v.s16Adj_ARC_Right) + "," + I(v.s16Adj_ARC_Up) + "," + I(v.s16Adj_ARC_Down) +
                    "," + B(v.bSetCusWin);
         },
         "1,2,-1,4,-5,6,true"},
        {"getPhaseRange", 6, {}, {-3}, INT(getPhaseRange()), "-3"},
        {"getVideoInfo", 7, {}, {1920, 1080, 50, 2, 7},
         [](IPlayerImpl& p) {
             // Five words make the record, and the scan type travels before the mode index.
             VideoInfo v{};
             p.getVideoInfo(&v);
             return I(v.u16HResolution) + "," + I(v.u16VResolution) + "," + I(v.u32FrameRate) +
                    "," + I(v.enScanType) + "," + I(v.u8ModeIndex);
         },
         "1920,1080,50,2,7"},
        {"getVideoStandard", 8, {}, {4}, INT(getVideoStandard()), "4"},
        {"getVideoStandardDetectionState", 9, {}, {2}, INT(getVideoStandardDetectionState()), "2"},
        {"doesCcExist", 10, {}, {1}, BOOL(doesCcExist()), "true"},
        {"isHdmiMode", 11, {}, {0}, BOOL(isHdmiMode()), "false"},
        {"isSignalStable", 12, {}, {-1}, BOOL(isSignalStable()), "true"},
        {"hasTeletextSignal", 13, {}, {1}, BOOL(hasTeletextSignal()), "true"},
        {"hasTeletextClockSignal", 14, {}, {1}, BOOL(hasTeletextClockSignal()), "true"},
        {"isTeletextDisplayed", 15, {}, {1}, BOOL(isTeletextDisplayed()), "true"},
        {"isTeletextSubtitleChannel", 16, {}, {1}, BOOL(isTeletextSubtitleChannel()), "true"},
        {"openTeletext", 17, {3}, {1}, BOOL(openTeletext(3)), "true"},
        {"sendTeletextCommand", 18, {-9}, {1}, BOOL(sendTeletextCommand(-9)), "true"},
        {"openPAT", 96, {5}, {1}, BOOL(openPAT(5)), "true"},
        {"setHPosition", 19, {10}, {1}, BOOL(setHPosition(10)), "true"},
        {"setPhase", 20, {11}, {1}, BOOL(setPhase(11)), "true"},
        {"setSize", 21, {12}, {1}, BOOL(setSize(12)), "true"},
        {"setVPosition", 22, {13}, {1}, BOOL(setVPosition(13)), "true"},
        {"startCc", 23, {}, {1}, BOOL(startCc()), "true"},
        {"setMirror", 24, {1}, {1}, BOOL(setMirror(true)), "true"},
        {"disableAutoScartOut", 25, {}, {1}, BOOL(disableAutoScartOut()), "true"},
        {"enableAutoScartOut", 26, {}, {1}, BOOL(enableAutoScartOut()), "true"},
        {"sendMheg5Command", 28, {-2}, {1}, BOOL(sendMheg5Command(-2)), "true"},
        {"sendMheg5IcsCommand", 29, {70000, -3}, {1}, BOOL(sendMheg5IcsCommand(70000, -3)), "true"},
        {"initOfflineDetection", 30, {}, {}, NONE(initOfflineDetection()), ""},
        {"detectInputSource", 31, {23}, {1}, BOOL(detectInputSource(23)), "true"},
        {"setHDMIGPIO", 32, {1, -2, 3, 4}, {1},
         [](IPlayerImpl& p) {
             // The operation takes a bare pointer and sends exactly four integers without a count,
             // so a caller must supply an array of at least four.
             int32_t gpio[4] = {1, -2, 3, 4};
             return B(p.setHDMIGPIO(gpio));
         },
         "true"},
        {"setCcMode", 92, {200}, {}, NONE(setCcMode(200)), ""},
        {"getCcMode", 93, {}, {0x1FF}, INT(getCcMode()), "255"},
        {"disableAft", 33, {}, {1}, BOOL(disableAft()), "true"},
        {"enableAft", 34, {}, {1}, BOOL(enableAft()), "true"},
        {"initAtvVif", 35, {}, {}, NONE(initAtvVif()), ""},
        {"isAftEnabled", 36, {}, {1}, BOOL(isAftEnabled()), "true"},
        {"saveAtvProgram", 37, {8}, {1}, BOOL(saveAtvProgram(8)), "true"},
        {"setChannelChangeFreezeMode", 38, {0}, {}, NONE(setChannelChangeFreezeMode(false)), ""},
        {"StartAutoStandardDetection", 39, {}, {}, NONE(StartAutoStandardDetection()), ""},
        {"ForceVideoStandard", 40, {6}, {}, NONE(ForceVideoStandard(6)), ""},
        {"getAudioInfo", 41, {}, {1, 0, 0x101, 2, 1, 3, 4, 'e', 'n', 'g', 5, 6, 1},
         [](IPlayerImpl& p) {
             // Filled with 0x11 to show what is left alone. The reply holds one track, so the
             // second track's audPid must still be 0x11111111, which is 286331153.
             DtvAudioInfo a;
             memset(&a, 0x11, sizeof(a));
             p.getAudioInfo(&a);
             // The reply has two words for count and index, then eleven for a track: pid, type,
             // mix flag, two AAC values, three language letters at one word each, and the mode,
             // type and valid flag.
             const AudioInfo& t = a.audInfo[0];
             return I(a.audLangNum) + "," + I(a.currentAudioIndex) + ":" + I(t.audPid) + "," +
                    I(t.audType) + "," + B(t.broadcastMixAd) + "," + I(t.aacType) + "," +
                    I(t.aacProfileAndLevel) + "," +
                    std::string(reinterpret_cast<const char*>(t.isoLangInfo.isoLangInfo), 3) + "," +
                    I(t.isoLangInfo.audMode) + "," + I(t.isoLangInfo.audType) + "," +
                    B(t.isoLangInfo.u8IsValid) + ":" + I(a.audInfo[1].audPid);
         },
         "1,0:257,2,true,3,4,eng,5,6,true:286331153"},
        {"getRfInfo", 46, {1, 21}, Cat({{-1, 474000, 1}, S8("CH21")}),
         [](IPlayerImpl& p) {
             // Three numbers precede the string in the reply, and the request carries the two
             // numeric arguments only.
             RfInfo r;
             p.getRfInfo(1, 21, &r);
             return I(r.rfPhyNum) + "," + I(r.frequency) + "," + B(r.isVHF) + "," + Str(r.rfName);
         },
         "-1,474000,true,'CH21'"},
        {"playCurrentProgram", 49, {}, {1}, BOOL(playCurrentProgram()), "true"},
        {"setManualTuneByFreq", 50, {474000}, {1}, BOOL(setManualTuneByFreq(474000)), "true"},
        {"setManualTuneByRf", 51, {-21}, {1}, BOOL(setManualTuneByRf(-21)), "true"},
        {"switchAudioTrack", 52, {2}, {}, NONE(switchAudioTrack(2)), ""},
        {"setAudioMode", 53, {3}, {1}, BOOL(setAudioMode(3)), "true"},
        {"getCurrentMuxInfo", 54, {}, {65535, 2, 3, 4, 5, 6, 7, 0x1FF, -1, 10, 11, 12, 13, 14, 1, 15, 16, 17, 18, 19},
         [](IPlayerImpl& p) {
             // The record takes twenty words, one per field. The eighth, 0x1FF, is cut to 255 in
             // u8RfNumber, and the ninth, -1, reads as 4294967295 in u32Frequency. bReserved is
             // the last word, so its 19 shows that none was skipped.
             DvbMuxInfo m{};
             p.getCurrentMuxInfo(&m);
             return I(m.m_u16SatTableID) + "," + I(m.u16CellID) + "," + I(m.u8RfNumber) + "," +
                    I(m.u32Frequency) + "," + I(m.u32SymbRate) + "," + I(m.u16PlpID) + "," +
                    B(m.bLPCoding) + "," + I(m.bReserved);
         },
         "65535,7,255,4294967295,12,14,true,19"},
        {"getDtvRouteCount", 55, {}, {3}, INT(getDtvRouteCount()), "3"},
        {"getMuxInfoByProgramNumber", 56, {9, -1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 15, 16, 17, 18, 19},
         [](IPlayerImpl& p) {
             // The reply has the same twenty-word layout as getCurrentMuxInfo. Here word 13 is the
             // modulation mode, word 15 the LP coding flag and word 16 the satellite id.
             DvbMuxInfo m{};
             p.getMuxInfoByProgramNumber(9, -1, &m);
             return I(m.m_u16SatTableID) + "," + I(m.u8ModulationMode) + "," + B(m.bLPCoding) +
                    "," + I(m.u8SatID);
         },
         "1,13,false,15"},
        {"setDtvRoute", 57, {1}, {}, NONE(setDtvRoute(1)), ""},
        {"setFavoriteRegion", 58, {4}, {}, NONE(setFavoriteRegion(4)), ""},
        {"switchDtvRoute", 59, {-1}, {1}, BOOL(switchDtvRoute(-1)), "true"},
        {"unlockChannel", 60, {}, {1}, BOOL(unlockChannel()), "true"},
        {"getCountryCode", 61, {}, S8("GBR"),
         [](IPlayerImpl& p) { String8 s("old"); p.getCountryCode(s); return Str(s); }, "'GBR'"},
        {"setCountry", 62, {41}, {2}, BOOL(setCountry(41)), "true"},
        {"setParental", 63, {-5}, {}, NONE(setParental(-5)), ""},
        {"getLanguageCode", 64, {}, S8("eng"),
         [](IPlayerImpl& p) { String8 s; p.getLanguageCode(s); return Str(s); }, "'eng'"},
        {"enableAutoClock", 65, {}, {}, NONE(enableAutoClock()), ""},
        {"disableAutoClock", 66, {}, {}, NONE(disableAutoClock()), ""},
        {"getMheg5PfgContent", 68, {}, S8("ui"),
         [](IPlayerImpl& p) { String8 s; p.getMheg5PfgContent(s); return Str(s); }, "'ui'"},
        {"setTimeZone", 67, {-60}, {}, NONE(setTimeZone(-60)), ""},
        {"setDebugMode", 69, {1}, {}, NONE(setDebugMode(true)), ""},
        {"getCurrentSignalInformation", 70, {}, Cat({{0x18000, 2, -3, 4, 5, 6}, S8("net")}),
         [](IPlayerImpl& p) {
             // 0x18000 is cut to 16 signed bits and gives -32768 for rfNumber. The network name
             // follows the six numbers.
             ProgramSignalInfo s;
             p.getCurrentSignalInformation(&s);
             return I(s.rfNumber) + "," + I(s.modulationMode) + "," + I(s.amMode) + "," +
                    I(s.quality) + "," + I(s.strength) + "," + I(s.symbolRate) + "," +
                    Str(s.networkName);
         },
         "-32768,2,-3,4,5,6,'net'"},
        {"getNitFrequencyByDtvRegion", 71, {2}, {-1, 7, 1},
         [](IPlayerImpl& p) {
             uint32_t a = 0, b = 0;
             // The call is made in a statement of its own so that a and b are filled before they
             // are printed. The reply gives the two outputs first and the result last.
             const bool r = p.getNitFrequencyByDtvRegion(2, &a, &b);
             return I(a) + "," + I(b) + "," + B(r);
         },
         "4294967295,7,true"},
        {"getChinaDvbcRegion", 72, {}, {5}, INT(getChinaDvbcRegion()), "5"},
        {"setChinaDvbcRegion", 73, {6}, {}, NONE(setChinaDvbcRegion(6)), ""},
        {"getAntennaType", 91, {}, {0x12345}, INT(getAntennaType()), "9029"},
        {"autostartApplication", 74, {}, {1}, BOOL(autostartApplication()), "true"},
        {"startApplication", 75, {0x55667788, 0x11223344, -1, -1}, {1},
         BOOL(startApplication(0x1122334455667788LL, -1)), "true"},
        {"stopApplication", 76, {}, {1}, BOOL(stopApplication()), "true"},
        {"enableGinga", 77, {}, {1}, BOOL(enableGinga()), "true"},
        {"disableGigna", 78, {}, {1}, BOOL(disableGigna()), "true"},
        {"isGingaEnabled", 79, {}, {1}, BOOL(isGingaEnabled()), "true"},
        {"isGingaRunning", 80, {}, {1}, BOOL(isGingaRunning()), "true"},
        // The top bit of the key code is not spread into the upper word.
        {"processKey", 81, {static_cast<int32_t>(0x80000001u), 0, 1}, {1},
         BOOL(processKey(0x80000001u, true)), "true"},
        {"setVChipGuideline", 82, {1, -2, 3, -4}, {1}, BOOL(setVChipGuideline(1, -2, 3, -4)), "true"},
        {"getCurrentVChipBlockStatus", 83, {}, {5, 0},
         [](IPlayerImpl& p) {
             // The output flag comes before the result in the reply. Their values differ (5 reads
             // as true, 0 as false), so reading them in the wrong order would show.
             bool lock = false;
             const bool r = p.getCurrentVChipBlockStatus(&lock);
             return B(lock) + "," + B(r);
         },
         "true,false"},
        {"enterPassToUnlockUnratedByUser", 84, {1}, {1}, BOOL(enterPassToUnlockUnratedByUser(true)), "true"},
        {"enterPassToUnlockByUser", 87, {0}, {1}, BOOL(enterPassToUnlockByUser(false)), "true"},
        {"getCurrentRatingInformation", 85, {}, S8("TV-14"),
         [](IPlayerImpl& p) { return Str(p.getCurrentRatingInformation()); }, "'TV-14'"},
        {"setAudioMute", 86, {200, static_cast<int32_t>(0xFFFFFFFEu), 0}, {1},
         BOOL(setAudioMute(200, 0xFFFFFFFEu)), "true"},
        {"setAntennaType", 89, {65535}, {}, NONE(setAntennaType(0xFFFF)), ""},
        {"getDTVDemodVersion", 90, {3}, {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D, 1},
         [](IPlayerImpl& p) {
             // The sixteen bytes of the record travel as a raw block, lowest byte first in a word:
             // 0x08070605 covers bytes 4 to 7, which gives version[1] = 6 and build[0] = 7. The
             // result follows the block.
             Dtv_Demod_Version v{};
             const bool r = p.getDTVDemodVersion(E_DEMOD_DTMB, &v);
             return I(v.name[0]) + "," + I(v.version[1]) + "," + I(v.build[0]) + "," +
                    I(v.changelist[7]) + "," + B(r);
         },
         "1,6,7,16,true"},
        {"GetDemodDVBTInfo", 94, {}, {0x00050201, 0x3FC00000, 0, 0, 0, 0, 0x000A0000, 0},
         [](IPlayerImpl& p) {
             // The struct's memory is the wire format here. 0x00050201 splits into version 0x0201
             // (513) and state 5, 0x3FC00000 is the float 1.5, and 0x000A0000 in the seventh word
             // puts 10 at byte 26. The last word is the result.
             Dtv_Demod_DVBT_info t{};
             const bool r = p.GetDemodDVBTInfo(&t);
             return I(t.u16Version) + "," + I(t.u16DemodState) + "," +
                    std::to_string(t.SfoValue) + "," + I(t.u8TdCoef) + "," + B(r);
         },
         "513,5,1.500000,10,false"},
        {"GetDemodDVBCInfo", 95, {}, {0x00020001, 3, 4, 0x0501, 6, 0x00090007, 8, 10, 11, 0x000D000C, 1},
         [](IPlayerImpl& p) {
             // Ten words of raw memory, then the result. The sixth word, 0x00090007, has
             // u16Strength in its upper half, giving 9, and the tenth, 0x000D000C, gives 13 for
             // u16SymbolRateHal in the same way.
             Dtv_Demod_DVBC_info c{};
             const bool r = p.GetDemodDVBCInfo(&c);
             return I(c.u16Version) + "," + I(c.u16SymbolRate) + "," + I(c.eQamMode) + "," +
                    I(c.u32IFFreq) + "," + B(c.bSpecInv) + "," + I(c.u8SarValue) + "," +
                    I(c.u16Strength) + "," + I(c.u16Quality) + "," + I(c.u16SymbolRateHal) + "," +
                    B(r);
         },
         "1,2,3,4,true,0,9,8,13,true"},
    };
    return rows;
}

#undef NONE
#undef BOOL
#undef INT

TEST(PlayerGolden, EveryCallSendsItsCodeAndWords) {
    // Runs each row on the real proxy; the string is the token that must come before the words.
    clienttesting::ExpectProxySends<BpPlayerImpl>(Table(), "zelto.IPlayerImpl");
}

TEST(PlayerGolden, EightyNineOperationsOnTheirOwnCodes) {
    std::set<uint32_t> codes;
    // A set drops duplicates, so a set as large as the table proves that no two rows share a code.
    for (const Row& row : Table()) codes.insert(row.code);
    // getRrtInformation (88) is the pass-through, tested on its own.
    EXPECT_EQ(Table().size(), 88u);
    EXPECT_EQ(codes.size(), 88u);
    // Codes that must not appear in the table. 88 is among them only because its parcels are not
    // built by the proxy.
    for (uint32_t gap : {27u, 42u, 43u, 44u, 45u, 47u, 48u, 88u}) EXPECT_EQ(codes.count(gap), 0u) << gap;
    // The check from the other side: the codes from 1 to 96 outside those gaps must be present.
    // Between 42 and 48 only 46 is in use.
    for (uint32_t c = 1; c <= 96; ++c)
        if (c != 27 && c != 88 && (c < 42 || c > 48 || c == 46)) {
            EXPECT_EQ(codes.count(c), 1u) << c;
        }
}

TEST(PlayerGolden, AnEmptyReplyGivesZerosAndKeepsRawRecords) {
    // Without a prepared reply the recorder answers with nothing, and reading a word from an empty
    // parcel gives 0.
    sp<Recorder> rec = new Recorder();
    sp<IPlayerImpl> proxy = new BpPlayerImpl(rec);
    EXPECT_FALSE(proxy->setCountry(41));
    // The result is 0 and not the wrapper's 0xFFFF, because a proxy reports what it read, even
    // from an empty reply.
    EXPECT_EQ(proxy->getAntennaType(), 0);
    Dtv_Demod_DVBC_info c;
    // A raw block is copied only when the reply holds it, so the pattern must survive in the whole
    // record.
    memset(&c, 0x5A, sizeof(c));
    EXPECT_FALSE(proxy->GetDemodDVBCInfo(&c));
    EXPECT_EQ(c.u16Version, 0x5A5A);
    EXPECT_EQ(c.u8Qam, 0x5A);
    DtvAudioInfo a;
    memset(&a, 0x22, sizeof(a));
    proxy->getAudioInfo(&a);
    // The audio record is read word by word instead, so its count becomes 0. With no track to
    // read, audPid keeps the pattern.
    EXPECT_EQ(a.audLangNum, 0);
    EXPECT_EQ(a.audInfo[0].audPid, 0x22222222);
}

TEST(PlayerGolden, AudioListWithTwoTracksReadsTwentyFourWords) {
    sp<Recorder> rec = new Recorder();
    rec->reply = {2, 1};
    for (int t = 0; t < 2; ++t) {
        // Eleven words for one track. With two tracks and the two leading words that makes 24; the
        // pid, 100 or 101, tells the tracks apart.
        const Words track = {100 + t, 1, 0, 2, 3, 'd', 'e', 'u', 4, 5, 1};
        rec->reply.insert(rec->reply.end(), track.begin(), track.end());
    }
    // A reader that went one track too far would put this number into audInfo[2].audPid, which is
    // checked to be 0 at the end.
    rec->reply.push_back(777);  // not part of the list
    DtvAudioInfo a;
    memset(&a, 0, sizeof(a));
    sp<IPlayerImpl> proxy = new BpPlayerImpl(rec);
    proxy->getAudioInfo(&a);
    EXPECT_EQ(a.audLangNum, 2);
    EXPECT_EQ(a.currentAudioIndex, 1);
    EXPECT_EQ(a.audInfo[0].audPid, 100);
    EXPECT_EQ(a.audInfo[1].audPid, 101);
    EXPECT_EQ(a.audInfo[1].isoLangInfo.isoLangInfo[2], 'u');
    EXPECT_EQ(a.audInfo[2].audPid, 0);
}

// A service that claims more tracks than a record holds: at most 16 are
// stored and the count is cut to 16, nothing is written past the record.
TEST(PlayerGolden, AudioListNeverStoresMoreThanSixteenTracks) {
    sp<Recorder> rec = new Recorder();
    rec->reply = {40, 3};
    // The reply really holds all forty tracks, so only the limit of 16 can stop the reader, not a
    // lack of data.
    for (int t = 0; t < 40; ++t) {
        const Words track = {t, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        rec->reply.insert(rec->reply.end(), track.begin(), track.end());
    }
    // The guard bytes follow the record directly in memory, so a write past its last track would
    // change the 0x33 pattern in them.
    struct {
        DtvAudioInfo info;
        uint8_t guard[64];
    } box;
    memset(&box, 0x33, sizeof(box));
    sp<IPlayerImpl> proxy = new BpPlayerImpl(rec);
    proxy->getAudioInfo(&box.info);
    EXPECT_EQ(box.info.audLangNum, 16);
    // Only the count is limited; the current index is passed on as it was received.
    EXPECT_EQ(box.info.currentAudioIndex, 3);
    EXPECT_EQ(box.info.audInfo[15].audPid, 15);
    for (uint8_t g : box.guard) EXPECT_EQ(g, 0x33);
}

TEST(PlayerGolden, NegativeAudioCountReadsNoTrack) {
    sp<Recorder> rec = new Recorder();
    // The words after the index are there to be misread: a reader that took -1 for a large count
    // would store 5 as the first pid.
    rec->reply = {-1, 0, 5, 5, 5};
    DtvAudioInfo a;
    memset(&a, 0x44, sizeof(a));
    sp<IPlayerImpl> proxy = new BpPlayerImpl(rec);
    proxy->getAudioInfo(&a);
    // A negative count is handed on as it is, so a caller must check for it before using it as a
    // loop limit.
    EXPECT_EQ(a.audLangNum, -1);
    EXPECT_EQ(a.audInfo[0].audPid, 0x44444444);
}

TEST(PlayerGolden, PassThroughSendsTheCallersParcelsUnchanged) {
    sp<Recorder> rec = new Recorder();
    rec->reply = {9, 8};
    sp<IPlayerImpl> proxy = new BpPlayerImpl(rec);
    Parcel data, reply;
    // The parcel is filled without a token, since the proxy sends the caller's parcel as it stands
    // and adds nothing to it.
    data.writeInt32(0x01020304);
    data.writeInt32(5);
    EXPECT_EQ(proxy->getRrtInformation(data, &reply), NO_ERROR);
    EXPECT_EQ(rec->code, 88u);
    // Eight bytes and no more: the two words with their lowest byte first, and no token in front.
    EXPECT_EQ(rec->raw, (std::vector<uint8_t>{4, 3, 2, 1, 5, 0, 0, 0}));
    // Moves the read position back to the start, so the two words are read from the beginning
    // whatever position the call left.
    reply.setDataPosition(0);
    EXPECT_EQ(reply.readInt32(), 9);
    EXPECT_EQ(reply.readInt32(), 8);
}

// ---- the stub: what the service's operations receive and what goes back --

class FakePlayer : public BnPlayerImpl {
public:
    // Names of the default operations that ran, in order. The overrides in Player do not add to
    // it.
    std::vector<std::string> calls;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Builds an override from the columns of a row: R, N and P make the signature and D is the value
// returned. An empty D leaves a plain return for a void operation.
#define FAKE_DEFAULT(E, C, R, N, P, A, W, D) \
    R N P override { calls.push_back(#N); return D; }
    // Both kinds of row get the same macro, so the pass-through operation receives a default body
    // as well.
    IPLAYERIMPL_ROWS(FAKE_DEFAULT, FAKE_DEFAULT)
#undef FAKE_DEFAULT
#pragma GCC diagnostic pop
};

// Overrides that show what arrived and fill what goes back.
class Player : public FakePlayer {
public:
    // The arguments of the last call as text. Operations that take none leave it empty.
    std::string got;
    bool setCountry(int32_t c) override { got = I(c); return true; }
    bool switchDtvRoute(int16_t r) override { got = I(r); return true; }
    void setCcMode(uint8_t m) override { got = I(m); }
    void setParental(int8_t r) override { got = I(r); }
    void setAntennaType(uint16_t t) override { got = I(t); }
    bool processKey(uint32_t k, bool p) override { got = I(k) + "," + B(p); return false; }
    bool setAudioMute(uint8_t t, uint32_t s) override { got = I(t) + "," + I(s); return true; }
    bool startApplication(int64_t a, int64_t o) override { got = I(a) + "," + I(o); return true; }
    bool setHDMIGPIO(int32_t* g) override {
        got = I(g[0]) + "," + I(g[1]) + "," + I(g[2]) + "," + I(g[3]);
        return true;
    }
    // The initialiser follows the struct's own order, where the mode index (7) stands before the
    // scan type (2). On the wire the two are swapped, so the expected reply ends in 2, 7.
    void getVideoInfo(VideoInfo* v) override { *v = VideoInfo{-1, 1080, 50, 7, 2}; }
    bool getNitFrequencyByDtvRegion(int32_t r, uint32_t* a, uint32_t* b) override {
        // The outputs are read before they are set, to show that the stub hands them in as zero.
        got = I(r) + "," + I(*a) + "," + I(*b);
        *a = 0xFFFFFFFFu;
        *b = 3;
        return true;
    }
    bool getCurrentVChipBlockStatus(bool* lock) override { *lock = true; return false; }
    void getAudioInfo(DtvAudioInfo* a) override {
        // Records the incoming values too; the expected "0,0" means that the stub clears the
        // record before the call.
        got = I(a->audLangNum) + "," + I(a->audInfo[0].audPid);
        a->audLangNum = count;
        a->currentAudioIndex = 1;
        // Fills all sixteen tracks whatever the count says, so the reply shows how many the stub
        // chose to send.
        for (int i = 0; i < 16; ++i) a->audInfo[i].audPid = 10 + i;
    }
    int16_t count = 2;
    bool GetDemodDVBTInfo(Dtv_Demod_DVBT_info* t) override {
        // The struct is sent as raw memory, so the bytes not set below must have a known value for
        // the reply to be compared.
        memset(t, 0, sizeof(*t));
        t->u16Version = 0x0201;
        t->u16DemodState = 5;
        t->SfoValue = 1.5f;
        t->u8TdCoef = 10;
        return true;
    }
    String8 getCurrentRatingInformation() override { return String8("TV-G"); }
    status_t getRrtInformation(const Parcel& data, Parcel* reply) override {
        got = I(data.readInt32());
        reply->writeInt32(42);
        // This status is not what the caller sees: the row for code 88 expects NO_ERROR from the
        // transaction, with the 42 in the reply.
        return UNKNOWN_ERROR;
    }
};

TEST(PlayerGolden, StubReadsTheWordsAndWritesTheReply) {
    // Arguments are cut to the type of the operation: 0x18001 becomes -32767 as a 16-bit route,
    // and 0xFB becomes -5 as an 8-bit rating. A 64-bit argument takes two words, low word first;
    // processKey keeps only the low one, so the 7 above it is ignored.
    const struct {
        uint32_t code;
        Words request;
        std::string got;
        // Outputs come first and the result last. Code 41 sends just the two tracks counted, 2 + 2
        // * 11 = 24 words. A string is its length, then its bytes with a closing zero padded to
        // whole words: "TV-G" gives 4, 0x472D5654, 0.
        Words reply;
    } table[] = {
        {62, {41}, "41", {1}},
        {59, {-1}, "-1", {1}},
        {59, {0x18001}, "-32767", {1}},
        {92, {200}, "200", {}},
        {63, {0xFB}, "-5", {}},
        {89, {65535}, "65535", {}},
        {81, {static_cast<int32_t>(0x80000001u), 7, 1}, "2147483649,true", {0}},
        {86, {200, -2, 0}, "200,4294967294", {1}},
        {75, {1, 0, -1, -1}, "1,-1", {1}},
        {32, {1, -2, 3, 4}, "1,-2,3,4", {1}},
        {7, {}, "", {-1, 1080, 50, 2, 7}},
        {71, {2}, "2,0,0", {-1, 3, 1}},
        {83, {}, "", {1, 0}},
        {41, {}, "0,0", {2, 1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {94, {}, "", {0x00050201, 0x3FC00000, 0, 0, 0, 0, 0x000A0000, 1}},
        {85, {}, "", {4, 0x472D5654, 0}},
        {88, {77}, "77", {42}},
    };
    for (const auto& row : table) {
        // A new stub for each row, so that text left in got by one row cannot satisfy the next.
        sp<Player> stub = new Player();
        Parcel reply;
        EXPECT_EQ(Serve(stub, row.code, "zelto.IPlayerImpl", row.request, &reply), NO_ERROR)
            << row.code;
        EXPECT_EQ(stub->got, row.got) << row.code;
        EXPECT_EQ(ReplyWords(reply), row.reply) << row.code;
    }
}

TEST(PlayerGolden, StubWritesNoMoreThanSixteenTracks) {
    sp<Player> stub = new Player();
    stub->count = 30;
    Parcel reply;
    EXPECT_EQ(Serve(stub, 41, "zelto.IPlayerImpl", {}, &reply), NO_ERROR);
    const Words w = ReplyWords(reply);
    // Two leading words and sixteen tracks of eleven make 178 words. This must be an ASSERT,
    // because the lines below index into the list.
    ASSERT_EQ(w.size(), 2u + 16u * 11u);
    EXPECT_EQ(w[0], 16);
    // Word 2 + 15 * 11 = 167 is the pid of the last track, filled in as 10 + 15 = 25.
    EXPECT_EQ(w[2 + 15 * 11], 25);
}

TEST(PlayerGolden, StubRefusesAWrongTokenAndLeavesGapsToTheBase) {
    sp<Player> stub = new Player();
    Parcel reply;
    // The refused token starts with the right one and is merely longer, so the whole string has to
    // be compared.
    EXPECT_EQ(Serve(stub, 62, "zelto.IPlayerImplClient", {41}, &reply), -1);
    EXPECT_EQ(stub->got, "");
    // The pass-through is checked like any other code.
    Parcel bare, r2;
    // No token is written, only the argument itself, so the check fails and the operation must not
    // see the 77.
    bare.writeInt32(77);
    bare.setDataPosition(0);
    EXPECT_EQ(stub->transact(88, bare, &r2, 0), -1);
    EXPECT_EQ(stub->got, "");
    // The unused codes inside the range, and 0 and 97 just outside it. The token is right here, so
    // it is the code alone that is refused.
    for (uint32_t code : {0u, 27u, 42u, 43u, 44u, 45u, 47u, 48u, 97u}) {
        Parcel r;
        EXPECT_EQ(Serve(stub, code, "zelto.IPlayerImpl", {}, &r), UNKNOWN_TRANSACTION) << code;
    }
    EXPECT_TRUE(stub->calls.empty());
}

TEST(PlayerGolden, ProxyAndStubAgreeOnRawBlocks) {
    sp<Player> stub = new Player();
    sp<IPlayerImpl> proxy = new BpPlayerImpl(stub);  // a local binder, used as remote
    Dtv_Demod_DVBT_info t;
    // The pattern makes sure that the values below came through the reply and were not in the
    // record before.
    memset(&t, 0x77, sizeof(t));
    EXPECT_TRUE(proxy->GetDemodDVBTInfo(&t));
    EXPECT_EQ(t.u16Version, 0x0201);
    EXPECT_EQ(t.u16DemodState, 5);
    // An exact comparison is right here: 1.5 has an exact binary form, and the bytes are copied
    // without conversion.
    EXPECT_EQ(t.SfoValue, 1.5f);
    EXPECT_EQ(t.u8TdCoef, 10);
}

TEST(PlayerGolden, ServiceConnectSendsTheClientBinder) {
    sp<Recorder> rec = new Recorder();
    sp<IPlayerImplService> svc = new BpPlayerImplService(rec);
    // The recorder's empty reply holds no binder, which must come back as a null connection.
    EXPECT_EQ(svc->connect(nullptr), nullptr);
    // Code 1 is also disconnect on the player connection. The descriptor checked next is what
    // tells the two interfaces apart.
    EXPECT_EQ(rec->code, 1u);
    EXPECT_EQ(rec->descriptor, "zelto.IPlayerImplService");
}

TEST(PlayerGolden, ServiceStubHandsOutTheConnection) {
    struct Svc : public BnPlayerImplService {
        int calls = 0;
        sp<IPlayerImpl> conn = new Player();
        sp<IPlayerImpl> connect(const sp<IPlayerImplClient>& /*client*/) override {
            ++calls;
            return conn;
        }
    };
    sp<Svc> svc = new Svc();
    // The stub's own binder serves as the remote, so proxy and stub meet in one process without
    // the driver.
    sp<IPlayerImplService> proxy = new BpPlayerImplService(sp<IBinder>(svc.get()));
    sp<IPlayerImpl> got = proxy->connect(nullptr);
    EXPECT_EQ(IInterface::asBinder(got), IInterface::asBinder(svc->conn));
    // The connection is the local object itself, not a proxy on it.
    EXPECT_EQ(got.get(), svc->conn.get());
    Parcel reply;
    EXPECT_EQ(Serve(svc, 1, "zelto.IPlayerImpl", {}, &reply), -1);
    EXPECT_EQ(Serve(svc, 2, "zelto.IPlayerImplService", {}, &reply), UNKNOWN_TRANSACTION);
    // Only the first connect was counted; neither the wrong token nor the unknown code reached the
    // operation.
    EXPECT_EQ(svc->calls, 1);
}

TEST(PlayerGolden, RecordLayoutsAndDemodTypes) {
    // These records cross the wire as raw memory, so moving a member changes the protocol while
    // the code still compiles. The offsets are therefore fixed here.
    EXPECT_EQ(offsetof(Dtv_Demod_DVBT_info, SfoValue), 4u);
    // Byte 26 is the third byte of the seventh word, where the table above places its 10 with
    // 0x000A0000.
    EXPECT_EQ(offsetof(Dtv_Demod_DVBT_info, u8TdCoef), 26u);
    EXPECT_EQ(offsetof(Dtv_Demod_DVBC_info, u32IFFreq), 8u);
    EXPECT_EQ(offsetof(Dtv_Demod_DVBC_info, u32ChkScanTimeStart), 16u);
    EXPECT_EQ(offsetof(Dtv_Demod_DVBC_info, u16Strength), 22u);
    EXPECT_EQ(offsetof(Dtv_Demod_DVBC_info, u32Intp), 28u);
    EXPECT_EQ(offsetof(Dtv_Demod_DVBC_info, u16SymbolRateHal), 38u);
    EXPECT_EQ(E_DEMOD_MAX, E_DEMOD_NULL);
    EXPECT_EQ(static_cast<int>(OPTION_CAPTION_COUNT), 10);
}

}  // namespace
