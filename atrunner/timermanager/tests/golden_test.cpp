// Golden wire table of the timer manager protocol: for each call, the
// transaction code, the 32-bit words after the interface token, the reply
// words, what the proxy makes of them and what the service's stub hands
// its implementation. The words are written out by hand here.
#include <stdint.h>
#include <time.h>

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
#include "timermanager/ITimerManager.h"
#include "timermanager/ITimerManagerClient.h"
#include "timermanager/ITimerManagerService.h"

using namespace android;
using clienttesting::Cat;
using clienttesting::Recorder;
using clienttesting::ReplyWords;
using clienttesting::Words;

namespace {

// The F overloads turn values into text so that the table can compare records and numbers as plain
// strings. Taking long long makes a bool print as 1 or 0 and a uint8_t as a number, not a
// character.
std::string F(long long v) { return std::to_string(v); }
std::string F(const ST_TIME& t) {
    return "{" + F(t.u16Year) + "-" + F(t.u8Month) + "-" + F(t.u8Day) + " " + F(t.u8Hour) + ":" +
           F(t.u8Minute) + ":" + F(t.u8Second) + "}";
}
std::string F(const EPG_EVENT_TIMER_INFO& e) {
    std::string s = "{";
    // The casts give the braced list a single element type, and keep u32StartTime unsigned:
    // 0x90000000 prints as 2415919104.
    for (long long v : {(long long)e.u16CheckSum, (long long)e.enTimerType, (long long)e.enRepeatMode,
                        (long long)e.u32StartTime, (long long)e.u32DurationTime,
                        (long long)e.u8ServiceType, (long long)e.u16ServiceNumber,
                        (long long)e.u16EventID, (long long)e.u16MajorNumber,
                        (long long)e.u16MinorNumber, (long long)e.bIsEndTimeBeforeStart})
        s += F(v) + ";";
    return s + "}";
}
std::string F(const TimerOnTimeTvDes& d) { return "{" + F(d.enTVSrc) + ";" + F(d.u16ChNo) + ";" + F(d.u8Vol) + "}"; }
// Prints tm_yday and tm_isdst too, although they do not travel, so a test can see whether the
// caller's values survived.
std::string F(const struct tm& t) {
    std::string s = "{";
    for (int v : {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday,
                  t.tm_isdst})
        s += F(v) + ";";
    return s + "}";
}

// The sample time used in requests and replies alike; kTimeWords below is the same record as
// words.
ST_TIME Time() {
    ST_TIME t;
    t.u16Year = 2026;
    t.u8Month = 12;
    t.u8Day = 21;
    t.u8Hour = 23;
    t.u8Minute = 59;
    t.u8Second = 200;  // top bit set: travels zero-extended
    return t;
}
// Written out by hand instead of taken from Time(), so a swapped field in the wire code cannot
// hide.
const Words kTimeWords{2026, 12, 21, 23, 59, 200};

// Several values have the top bit of their width set, such as 0x81, 0x8001 and 0x90000000, so a
// wrong sign extension would change the words. Major and minor are non-zero, so losing them in the
// short form is visible.
EPG_EVENT_TIMER_INFO Timer() {
    EPG_EVENT_TIMER_INFO e;
    e.u16CheckSum = 0xBEEF;
    e.enTimerType = 2;
    e.enRepeatMode = 0x81;
    e.u32StartTime = 0x90000000u;
    e.u32DurationTime = 3600;
    e.u8ServiceType = 1;
    e.u16ServiceNumber = 101;
    e.u16EventID = 0x8001;
    e.u16MajorNumber = 5;
    e.u16MinorNumber = 6;
    e.bIsEndTimeBeforeStart = true;
    return e;
}
// Eleven words in wire order. The start time is cast because the words are signed; the bits stay
// the same.
const Words kFullTimer{0xBEEF, 2, 0x81, static_cast<int32_t>(0x90000000u), 3600, 1, 101, 0x8001, 5, 6, 1};
// The same record in nine words: 5 and 6 are gone and the flag follows the event ID directly.
const Words kShortTimer{0xBEEF, 2, 0x81, static_cast<int32_t>(0x90000000u), 3600, 1, 101, 0x8001, 1};
// What the fake service answers for records.
const Words kServiceTimer{7, 1, 0, 100, 200, 3, 4, 9, 0};

// The source is negative and the channel number is the largest 16-bit value, so the first must
// keep its sign and the second must not turn into -1.
TimerOnTimeTvDes TvDes() {
    TimerOnTimeTvDes d;
    d.enTVSrc = -1;
    d.u16ChNo = 65535;
    d.u8Vol = 30;
    return d;
}

// A record whose short form was received: major and minor are the caller's.
std::string ShortResult(uint16_t major, uint16_t minor) {
    // The repeat mode and the end flag keep their default of 0, which is also what kServiceTimer
    // holds for them.
    EPG_EVENT_TIMER_INFO e;
    e.u16CheckSum = 7;
    e.enTimerType = 1;
    e.u32StartTime = 100;
    e.u32DurationTime = 200;
    e.u8ServiceType = 3;
    e.u16ServiceNumber = 4;
    e.u16EventID = 9;
    e.u16MajorNumber = major;
    e.u16MinorNumber = minor;
    return F(e);
}

// The short record as the stub hands it on: major and minor not received.
const std::string kServedShort = "{48879;2;129;2415919104;3600;1;101;32769;0;0;1;}";

// Zeroes the struct first, so the text printed from it is predictable, then marks the two fields
// that no reply may change.
struct tm Markers() {
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_yday = 111;
    t.tm_isdst = 222;
    return t;
}

// ---- a service that records what its stub hands it ----------------------

class FakeTimerService : public BnTimerManager {
public:
    // Text of the calls received, in order, with their arguments as the stub delivered them.
    std::vector<std::string> calls;
    void note(std::string s) { calls.push_back(std::move(s)); }
    // The answer behind kServiceTimer. The values 77 and 88 have no place in the short form, so
    // they must not appear among the reply words or reach the caller.
    void fillTimer(EPG_EVENT_TIMER_INFO& e) const {
        e.u16CheckSum = 7;
        e.enTimerType = 1;
        e.enRepeatMode = 0;
        e.u32StartTime = 100;
        e.u32DurationTime = 200;
        e.u8ServiceType = 3;
        e.u16ServiceNumber = 4;
        e.u16EventID = 9;
        e.u16MajorNumber = 77;
        e.u16MinorNumber = 88;
        e.bIsEndTimeBeforeStart = false;
    }

    void disconnect() override { note("disconnect()"); }
    // The record is printed as received; all eleven fields arrive because this operation sends the
    // full form.
    int32_t addEpgEvent(EPG_EVENT_TIMER_INFO e) override { note("addEpgEvent(" + F(e) + ")"); return 3; }
    void cancelEpgTimerEvent(int a, bool b) override { note("cancelEpgTimerEvent(" + F(a) + "," + F(b) + ")"); }
    void convertSeconds2StTime(uint32_t s, ST_TIME* t) const override {
        // The method is const, so recording needs the cast. The note comes before the assignment
        // to show the caller's record and not the answer.
        const_cast<FakeTimerService*>(this)->note("convertSeconds2StTime(" + F(s) + "," + F(*t) + ")");
        *t = Time();
    }
    uint32_t convertStTime2Seconds(const ST_TIME* t) override {
        note("convertStTime2Seconds(" + F(*t) + ")");
        // Prints as 4294967280 on the caller's side but crosses the connection as the signed word
        // -16.
        return 0xFFFFFFF0u;
    }
    bool delAllEpgEvent() override { note("delAllEpgEvent()"); return true; }
    bool delEpgEvent(int32_t a) override { note("delEpgEvent(" + F(a) + ")"); return true; }
    void getClkTime(struct tm& t) override {
        note("getClkTime()");
        // Sets just the seven fields that travel. The year is an arbitrary int here, passed on
        // without conversion.
        t.tm_sec = 1; t.tm_min = 2; t.tm_hour = 3; t.tm_mday = 4; t.tm_mon = 5; t.tm_year = 2026; t.tm_wday = 6;
    }
    bool getEpgTimerEventByIndex(EPG_EVENT_TIMER_INFO& e, uint32_t i) override {
        // Noted before fillTimer overwrites the record, so the text shows what the stub read from
        // the request.
        note("getEpgTimerEventByIndex(" + F(e) + "," + F(i) + ")");
        fillTimer(e);
        return true;
    }
    uint32_t getEpgTimerEventCount() override { note("getEpgTimerEventCount()"); return 4; }
    bool getEpgTimerRecordingProgram(EPG_EVENT_TIMER_INFO& e) const override {
        // Recorded through a cast because the method is const, and before the record is filled.
        const_cast<FakeTimerService*>(this)->note("getEpgTimerRecordingProgram(" + F(e) + ")");
        fillTimer(e);
        return true;
    }
    uint32_t getNextNDayClkTimeInSeconds(uint16_t n) override {
        note("getNextNDayClkTimeInSeconds(" + F(n) + ")");
        return 86400;
    }
    // -9 differs from both 0, which a failed call gives, and -1, the wrapper's default, so it can
    // only be this answer.
    int32_t getSleeperState() override { note("getSleeperState()"); return -9; }
    void getStClkTime(ST_TIME& t) override { note("getStClkTime()"); t = Time(); }
    void getStOnTime(ST_TIME& t) override { note("getStOnTime()"); t = Time(); }
    int32_t getTimeZone() override { note("getTimeZone()"); return -9; }
    bool isEpgScheduleRecordRemiderExist(int32_t a) override {
        note("isEpgScheduleRecordRemiderExist(" + F(a) + ")");
        return true;
    }
    int32_t isEpgTimerSettingValid(EPG_EVENT_TIMER_INFO e) override {
        // Major and minor print as 0 here: this operation sends the short record, unlike
        // addEpgEvent.
        note("isEpgTimerSettingValid(" + F(e) + ")");
        return -9;
    }
    bool isTimeFormat12Hrs() override { note("isTimeFormat12Hrs()"); return true; }
    void setClkTime(ST_TIME t, bool b) override { note("setClkTime(" + F(t) + "," + F(b) + ")"); }
    void setTimeFormat12Hrs() override { note("setTimeFormat12Hrs()"); }
    void setTimeFormat24Hrs() override { note("setTimeFormat24Hrs()"); }
    void setTimeZone(int32_t z, bool b) override { note("setTimeZone(" + F(z) + "," + F(b) + ")"); }
    // Both results leave through references; in the reply the six time words come before the value
    // of p.
    void getOffModeStatus(ST_TIME& t, int32_t& p) override {
        note("getOffModeStatus()");
        t = Time();
        p = -2;
    }
    void setOffModeStatus(const ST_TIME& t, int32_t p, bool b) override {
        note("setOffModeStatus(" + F(t) + "," + F(p) + "," + F(b) + ")");
    }
    // Four results in one reply of eleven words: six for the time, one for p, three for d and one
    // for m.
    void getOnTime(ST_TIME& t, int32_t& p, TimerOnTimeTvDes& d, int32_t& m) override {
        note("getOnTime()");
        t = Time();
        p = 3;
        d = TvDes();
        m = -4;
    }
    void setOnTime(const ST_TIME& t, int32_t p, const TimerOnTimeTvDes& d, bool b, bool s, int32_t m) override {
        note("setOnTime(" + F(t) + "," + F(p) + "," + F(d) + "," + F(b) + "," + F(s) + "," + F(m) + ")");
    }
    void setSleepModeTime(int32_t a) override { note("setSleepModeTime(" + F(a) + ")"); }
    void setSleepTime(int32_t a) override { note("setSleepTime(" + F(a) + ")"); }
    // Above 127, so a reply that treated the byte as signed would show -56.
    uint8_t getSleepModeTime() override { note("getSleepModeTime()"); return 200; }
    bool deletePastEpgTimer() override { note("deletePastEpgTimer()"); return true; }
    bool execEpgTimerAction() override { note("execEpgTimerAction()"); return true; }
    void disablePowerOffMode(int32_t a) override { note("disablePowerOffMode(" + F(a) + ")"); }
    int32_t getRtcClock() override { note("getRtcClock()"); return -9; }
    int32_t getClockOffset() override { note("getClockOffset()"); return -9; }
    void setDebugMode(bool b) override { note("setDebugMode(" + F(b) + ")"); }
};

// One call seen from both ends. The proxy check uses call, request, reply and result; the stub
// check feeds in the request and compares served and the reply.
struct Case {
    uint32_t code;
    // Makes the call on the given interface and returns its results as text, to be compared with
    // result.
    std::function<std::string(ITimerManager&)> call;
    // The words after the interface token, in the order the arguments are written.
    Words request;
    // The words the service sends back; empty for an operation without results.
    Words reply;
    // Text of what the caller ends up with, including records changed in place.
    std::string result;
    // Text that FakeTimerService notes for the call, which shows the arguments after unpacking.
    std::string served;
};

// Gives the lambdas of calls without a result the string that Case::call has to return.
std::string None() { return std::string(); }

const std::vector<Case>& Cases() {
    // Built once, on the first call, and shared by the proxy and stub tests. A new operation needs
    // a row here as well as in the interface's row list.
    static const std::vector<Case> cases = {
        {1, [](ITimerManager& t) { t.disconnect(); return None(); }, {}, {}, "", "disconnect()"},
        {2, [](ITimerManager& t) { return F(t.addEpgEvent(Timer())); }, kFullTimer, {3}, "3",
         "addEpgEvent(" + F(Timer()) + ")"},
        {3, [](ITimerManager& t) { t.cancelEpgTimerEvent(-5, true); return None(); }, {-5, 1}, {}, "",
         "cancelEpgTimerEvent(-5,1)"},
        {4,
         [](ITimerManager& t) {
             ST_TIME st;
             // Year 1999 and second 1 prove that the caller's record is sent along: they turn up
             // in the request words and in the noted text. The seconds value of 0x80000000 must
             // stay unsigned on arrival.
             st.u16Year = 1999;
             st.u8Second = 1;
             t.convertSeconds2StTime(0x80000000u, &st);
             return F(st);
         },
         {static_cast<int32_t>(0x80000000u), 1999, 0, 0, 0, 0, 1}, kTimeWords, F(Time()),
         "convertSeconds2StTime(2147483648,{1999-0-0 0:0:1})"},
        {5, [](ITimerManager& t) { const ST_TIME st = Time(); return F(t.convertStTime2Seconds(&st)); },
         kTimeWords, {-16}, "4294967280", "convertStTime2Seconds(" + F(Time()) + ")"},
        {6, [](ITimerManager& t) { return F(t.delAllEpgEvent()); }, {}, {1}, "1", "delAllEpgEvent()"},
        {7, [](ITimerManager& t) { return F(t.delEpgEvent(12)); }, {12}, {1}, "1", "delEpgEvent(12)"},
        {8,
         [](ITimerManager& t) {
             // The two markers reappear at the end of the expected text, after the seven values
             // read from the reply.
             struct tm v = Markers();
             t.getClkTime(v);
             return F(v);
         },
         {}, {1, 2, 3, 4, 5, 2026, 6}, "{1;2;3;4;5;2026;6;111;222;}", "getClkTime()"},
        {9,
         [](ITimerManager& t) {
             // Sent with major 5 and minor 6, which the request omits. The caller keeps them,
             // hence ShortResult(5, 6), while the service sees 0 and 0. The final "1" is the
             // returned bool.
             EPG_EVENT_TIMER_INFO e = Timer();
             const bool r = t.getEpgTimerEventByIndex(e, 3);
             return F(e) + F(r);
         },
         Cat({kShortTimer, {3}}), Cat({kServiceTimer, {1}}), ShortResult(5, 6) + "1",
         "getEpgTimerEventByIndex(" + kServedShort + ",3)"},
        {10, [](ITimerManager& t) { return F(t.getEpgTimerEventCount()); }, {}, {4}, "4",
         "getEpgTimerEventCount()"},
        {11,
         [](ITimerManager& t) {
             // The same short exchange as for code 9, but without an index word after the record.
             EPG_EVENT_TIMER_INFO e = Timer();
             const bool r = t.getEpgTimerRecordingProgram(e);
             return F(e) + F(r);
         },
         kShortTimer, Cat({kServiceTimer, {1}}), ShortResult(5, 6) + "1",
         "getEpgTimerRecordingProgram(" + kServedShort + ")"},
        {12, [](ITimerManager& t) { return F(t.getNextNDayClkTimeInSeconds(0xFFFF)); }, {0xFFFF}, {86400},
         "86400", "getNextNDayClkTimeInSeconds(65535)"},
        {13, [](ITimerManager& t) { return F(t.getSleeperState()); }, {}, {-9}, "-9", "getSleeperState()"},
        {14, [](ITimerManager& t) { ST_TIME st; t.getStClkTime(st); return F(st); }, {}, kTimeWords,
         F(Time()), "getStClkTime()"},
        {15, [](ITimerManager& t) { ST_TIME st; t.getStOnTime(st); return F(st); }, {}, kTimeWords,
         F(Time()), "getStOnTime()"},
        {16, [](ITimerManager& t) { return F(t.getTimeZone()); }, {}, {-9}, "-9", "getTimeZone()"},
        {17, [](ITimerManager& t) { return F(t.isEpgScheduleRecordRemiderExist(60)); }, {60}, {1}, "1",
         "isEpgScheduleRecordRemiderExist(60)"},
        {18, [](ITimerManager& t) { return F(t.isEpgTimerSettingValid(Timer())); }, kShortTimer, {-9},
         "-9", "isEpgTimerSettingValid(" + kServedShort + ")"},
        {19, [](ITimerManager& t) { return F(t.isTimeFormat12Hrs()); }, {}, {1}, "1", "isTimeFormat12Hrs()"},
        {20, [](ITimerManager& t) { t.setClkTime(Time(), true); return None(); }, Cat({kTimeWords, {1}}),
         {}, "", "setClkTime(" + F(Time()) + ",1)"},
        {21, [](ITimerManager& t) { t.setTimeFormat12Hrs(); return None(); }, {}, {}, "",
         "setTimeFormat12Hrs()"},
        {22, [](ITimerManager& t) { t.setTimeFormat24Hrs(); return None(); }, {}, {}, "",
         "setTimeFormat24Hrs()"},
        {23, [](ITimerManager& t) { t.setTimeZone(-3, false); return None(); }, {-3, 0}, {}, "",
         "setTimeZone(-3,0)"},
        {24,
         [](ITimerManager& t) {
             ST_TIME st;
             int32_t p = 0;
             // The reply is read as the time record first and then p, so -2 must not end up in a
             // time field.
             t.getOffModeStatus(st, p);
             return F(st) + F(p);
         },
         {}, Cat({kTimeWords, {-2}}), F(Time()) + "-2", "getOffModeStatus()"},
        {25, [](ITimerManager& t) { t.setOffModeStatus(Time(), 4, true); return None(); },
         Cat({kTimeWords, {4, 1}}), {}, "", "setOffModeStatus(" + F(Time()) + ",4,1)"},
        {26,
         [](ITimerManager& t) {
             ST_TIME st;
             int32_t p = 0, m = 0;
             TimerOnTimeTvDes d;
             // The four results are of different kinds, so reading them in another order would
             // spoil the text: the 3 belongs to p, the next three words to d, and the -4 to m.
             t.getOnTime(st, p, d, m);
             return F(st) + F(p) + F(d) + F(m);
         },
         {}, Cat({kTimeWords, {3, -1, 65535, 30, -4}}), F(Time()) + "3" + F(TvDes()) + "-4", "getOnTime()"},
        {27, [](ITimerManager& t) { t.setOnTime(Time(), 2, TvDes(), true, false, 7); return None(); },
         Cat({kTimeWords, {2, -1, 65535, 30, 1, 0, 7}}), {}, "",
         "setOnTime(" + F(Time()) + ",2," + F(TvDes()) + ",1,0,7)"},
        {28, [](ITimerManager& t) { t.setSleepModeTime(5); return None(); }, {5}, {}, "", "setSleepModeTime(5)"},
        {29, [](ITimerManager& t) { t.setSleepTime(90); return None(); }, {90}, {}, "", "setSleepTime(90)"},
        {30, [](ITimerManager& t) { return F(t.getSleepModeTime()); }, {}, {200}, "200", "getSleepModeTime()"},
        {31, [](ITimerManager& t) { return F(t.deletePastEpgTimer()); }, {}, {1}, "1", "deletePastEpgTimer()"},
        {32, [](ITimerManager& t) { return F(t.execEpgTimerAction()); }, {}, {1}, "1", "execEpgTimerAction()"},
        {33, [](ITimerManager& t) { t.disablePowerOffMode(2); return None(); }, {2}, {}, "",
         "disablePowerOffMode(2)"},
        {34, [](ITimerManager& t) { return F(t.getRtcClock()); }, {}, {-9}, "-9", "getRtcClock()"},
        {35, [](ITimerManager& t) { return F(t.getClockOffset()); }, {}, {-9}, "-9", "getClockOffset()"},
        {36, [](ITimerManager& t) { t.setDebugMode(true); return None(); }, {1}, {}, "", "setDebugMode(1)"},
    };
    return cases;
}

TEST(TimerManagerGolden, ProxyWritesAndReadsEachOperation) {
    // Sends each case through a real proxy and checks the words it writes and what it makes of the
    // reply.
    clienttesting::ExpectProxySends<BpTimerManager>(Cases(), "zelto.ITimerManager");
}

TEST(TimerManagerGolden, StubReadsAndWritesEachOperation) {
    // Feeds the same table to the stub from the other side, so the proxy and the stub are both
    // held to words written by hand and not merely to each other.
    clienttesting::ExpectStubServes<FakeTimerService>(Cases(), "zelto.ITimerManager", &Case::reply);
    // Another interface's token: -1, nothing called, nothing written.
    clienttesting::ExpectStubRefusesTheToken<FakeTimerService>(Cases(), "zelto.ITimerManagerClient");
}

// Covers what the table leaves out: replies whose value does not fit the result type, and calls
// that bring back no reply.
TEST(TimerManagerGolden, NarrowResultsAndFailedCalls) {
    sp<Recorder> remote = new Recorder();
    sp<BpTimerManager> proxy = new BpTimerManager(remote);
    // 256 is 0x100, and its low byte is 0, so the uint8_t result is 0.
    remote->reply = {256};
    EXPECT_EQ(proxy->getSleepModeTime(), 0);
    // A bool is true for any word other than 0, not just for 1.
    remote->reply = {2};
    EXPECT_TRUE(proxy->isTimeFormat12Hrs());

    // A failed call: zeros everywhere the reply should have filled.
    remote->reply = {};
    // With this status and no words, the proxy still reads its results, and reading from an empty
    // reply gives zeros.
    remote->answer = DEAD_OBJECT;
    struct tm t = Markers();
    // A value to be wiped: it must come back as 0, while the 111 and 222 stay because the proxy
    // does not read those fields.
    t.tm_sec = 9;
    proxy->getClkTime(t);
    EXPECT_EQ(F(t), "{0;0;0;0;0;0;0;111;222;}");
    // False here, although a wrapper without a connection answers true; the wrapper's defaults are
    // not applied at the proxy level.
    EXPECT_FALSE(proxy->isTimeFormat12Hrs());
    // Likewise 0, where the wrapper without a connection would give -1.
    EXPECT_EQ(proxy->addEpgEvent(Timer()), 0);
}

TEST(TimerManagerGolden, UnknownCodesGoToTheBaseSilently) {
    sp<FakeTimerService> service = new FakeTimerService();
    // 0 and 37 lie just outside the valid codes 1 to 36, and 500 is far beyond them.
    for (uint32_t code : {0u, 37u, 500u}) {
        Parcel data, reply;
        data.writeInterfaceToken(String16("zelto.ITimerManager"));
        // Writing leaves the position at the end; the stub has to read from the start.
        data.setDataPosition(0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(service->transact(code, data, &reply, 0), UNKNOWN_TRANSACTION);
        // Nothing may be printed, in contrast to the event callback stub, which logs a warning for
        // an unknown code.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// Stands in for the application's end of the callback interface and keeps the text of the events
// it receives.
class FakeClient : public BnTimerManagerClient {
public:
    std::vector<std::string> got;
// Makes one recording override per row. The macro is passed for both row kinds, since these
// operations all take three integers.
#define FAKE_EVENT(E, C, R, N, P, A, W, D) \
    void N(int32_t a, int32_t b, int32_t c) override { got.push_back(#N "(" + F(a) + "," + F(b) + "," + F(c) + ")"); }
    ITIMERMANAGERCLIENT_ROWS(FAKE_EVENT, FAKE_EVENT)
#undef FAKE_EVENT
};

TEST(TimerManagerGolden, EventsAndConnectOnTheWire) {
    // Listed by hand in code order, so two swapped rows in the interface would be noticed: the
    // name for code k is at index k - 1.
    const char* names[] = {"notify", "PostEvent_Template", "PostEvent_DestroyCountDown",
                           "PostEvent_OneSecondBeat", "PostEvent_LastMinuteWarn",
                           "PostEvent_UpdateLastMinute", "PostEvent_SignalLock", "PostEvent_EpgTimeUp",
                           "PostEvent_EpgTimerCountDown", "PostEvent_EpgTimerRecordStart",
                           "PostEvent_PvrNotifyRecordStop", "PostEvent_OadTimeScan", "PostEvent_Power",
                           "PostEvent_SystemClkChg"};
    sp<Recorder> remote = new Recorder();
    sp<BpTimerManagerClient> proxy = new BpTimerManagerClient(remote);
    sp<FakeClient> client = new FakeClient();
    for (uint32_t code = 1; code <= 14; ++code) {
        SCOPED_TRACE(code);
        // Send through the proxy, then replay the words into the stub.
        Parcel probe;
        // The row list expands into one case per event, with the row's code C as the label and its
        // method N as the call.
        switch (code) {
#define SEND_EVENT(E, C, R, N, P, A, W, D) \
    case C: proxy->N(static_cast<int32_t>(code), -1, 2); break;
            ITIMERMANAGERCLIENT_ROWS(SEND_EVENT, SEND_EVENT)
#undef SEND_EVENT
        }
        // The recorder keeps the last transaction, which is checked for code, token and words
        // before it is replayed.
        EXPECT_EQ(remote->code, code);
        EXPECT_EQ(remote->descriptor, "zelto.ITimerManagerClient");
        EXPECT_EQ(remote->words, (Words{static_cast<int32_t>(code), -1, 2}));
        Parcel data, reply;
        // The recorded words start after the token, so the token has to be written again for the
        // stub to accept them.
        data.writeInterfaceToken(String16("zelto.ITimerManagerClient"));
        for (int32_t w : remote->words) data.writeInt32(w);
        data.setDataPosition(0);
        EXPECT_EQ(client->transact(code, data, &reply, 0), NO_ERROR);
        // An event returns nothing, so the reply must stay empty.
        EXPECT_EQ(reply.dataSize(), 0u);
        // back() is the event just replayed, as each pass adds one entry.
        EXPECT_EQ(client->got.back(), std::string(names[code - 1]) + "(" + F(code) + ",-1,2)");
    }

    sp<Recorder> svc = new Recorder();
    sp<BpTimerManagerService> service = new BpTimerManagerService(svc);
    // The recorder has been given no reply, so connect finds no binder and must return null
    // instead of a proxy around nothing.
    EXPECT_EQ(service->connect(client), nullptr);  // a reply without a binder
    // The request has still gone out, as the only operation of the service interface.
    EXPECT_EQ(svc->code, 1u);
    EXPECT_EQ(svc->descriptor, "zelto.ITimerManagerService");
}

}  // namespace
