// Golden wire table of the channel manager protocol: for each call, the
// transaction code and the 32-bit words that must travel after the interface
// token, and what the proxy makes of a given reply. The words are written out
// by hand here, apart from the protocol code.
#include <stdint.h>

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
#include "channelmanager/ChannelManager.h"
#include "channelmanager/IChannelManager.h"
#include "channelmanager/IChannelManagerClient.h"
#include "channelmanager/IChannelManagerService.h"

using namespace android;
using clienttesting::Cat;
using clienttesting::Recorder;
using clienttesting::S8;
using clienttesting::Words;

namespace {

// One call with its expected traffic. request leaves out the interface token, reply holds the
// words the proxy is given to decode, and call makes the call on whatever IChannelManager it is
// handed.
struct Row {
    const char* what;
    uint32_t code;
    Words request;
    Words reply;
    std::function<void(IChannelManager&)> call;
};

TEST(ChannelManagerGolden, EveryCallSendsItsCodeAndWords) {
    // These locals receive the results. The lambdas below capture them by reference, so they have
    // to be declared first and outlive the rows.
    ProgramInfo info;
    String8 name;
    ChannelInfo ch;
    bool b = false;
    int32_t n = 0;
    const Row rows[] = {
        {"disconnect", 1, {}, {}, [](IChannelManager& c) { c.disconnect(); }},
        {"addProgramToFavorite", 2, {1, 2, -3, 4}, {},
         [](IChannelManager& c) { c.addProgramToFavorite(1, 2, -3, 4); }},
        {"changeToFirstService", 3, {1, 4}, {1},
         [&](IChannelManager& c) { b = c.changeToFirstService(1, 4); }},
        {"deleteProgramFromFavorite", 4, {5, 6, 7, 8}, {},
         [](IChannelManager& c) { c.deleteProgramFromFavorite(5, 6, 7, 8); }},
        {"setProgramName", 5, Cat({{9, -1, 70000}, S8("BBC One")}), {},
         [](IChannelManager& c) { c.setProgramName(9, -1, 70000, String8("BBC One")); }},
        {"getProgramInfo criteria", 6, {12, 3, -1, 0}, {},
         [&](IChannelManager& c) {
             // The criteria travel as number, queryIndex, serviceType, and the separate type
             // argument follows as the fourth word, which gives {12, 3, -1, 0}.
             ProgramInfoQueryCriteria q;
             q.number = 12;
             q.queryIndex = 3;
             q.serviceType = -1;
             c.getProgramInfo(q, 0, &info);
         }},
        {"returnToPreviousProgram", 7, {}, {}, [](IChannelManager& c) { c.returnToPreviousProgram(); }},
        {"selectProgram number", 8, {100, -2, -3}, {},
         [](IChannelManager& c) { c.selectProgram(100, int8_t(-2), int16_t(-3)); }},
        {"switchPrograms", 9, {11, 22}, {}, [](IChannelManager& c) { c.switchPrograms(11, 22); }},
        {"getCurrChannelNumber", 10, {}, {42}, [&](IChannelManager& c) { n = c.getCurrChannelNumber(); }},
        {"programUp", 11, {0}, {}, [](IChannelManager& c) { c.programUp(0); }},
        {"programDown", 12, {2}, {}, [](IChannelManager& c) { c.programDown(2); }},
        {"setProgramAttribute", 13, {3, 4, 5, 6, 1}, {},
         [](IChannelManager& c) { c.setProgramAttribute(3, 4, 5, 6, true); }},
        {"getProgramAttribute", 14, {3, 4, -5, -6}, {1},
         [&](IChannelManager& c) { b = c.getProgramAttribute(3, 4, int8_t(-5), int16_t(-6)); }},
        {"moveProgram", 15, {1, 9}, {}, [](IChannelManager& c) { c.moveProgram(1, 9); }},
        {"getProgramName", 16, {7, 1, 2}, S8("ZDF"),
         [&](IChannelManager& c) { c.getProgramName(7, 1, 2, name); }},
        {"getProgramCount", 17, {2}, {31}, [&](IChannelManager& c) { n = c.getProgramCount(2); }},
        {"getNvodReferenceServicesCount", 18, {}, {3},
         [&](IChannelManager& c) { n = c.getNvodReferenceServicesCount(); }},
        {"UpdateSscPara", 20, {}, {1}, [&](IChannelManager& c) { b = c.UpdateSscPara(); }},
        {"setDebugMode", 21, {1}, {}, [](IChannelManager& c) { c.setDebugMode(true); }},
        {"selectProgram major minor", 22, {-7, 8}, {1},
         [&](IChannelManager& c) { b = c.selectProgram(int16_t(-7), int16_t(8)); }},
        {"setProgramName major minor", 23, Cat({{5, 6}, S8("")}), {},
         [](IChannelManager& c) { c.setProgramName(int16_t(5), int16_t(6), String8("")); }},
        {"getProgramInfo index", 24, {77}, {},
         [&](IChannelManager& c) { c.getProgramInfo(77, &info); }},
        {"getCurrentProgramInfo", 25, {}, {}, [&](IChannelManager& c) { c.getCurrentProgramInfo(&info); }},
        {"changeDtvToManualFirstService", 26, {33}, {1},
         [&](IChannelManager& c) { b = c.changeDtvToManualFirstService(33); }},
        {"deleteAllMainList", 27, {}, {1}, [&](IChannelManager& c) { b = c.deleteAllMainList(); }},
        {"deleteDtvMainList", 28, {}, {1}, [&](IChannelManager& c) { b = c.deleteDtvMainList(); }},
        {"deleteAtvMainList", 29, {}, {1}, [&](IChannelManager& c) { b = c.deleteAtvMainList(); }},
        {"deleteChannelInformationByRf", 30, {-9}, {1},
         [&](IChannelManager& c) { b = c.deleteChannelInformationByRf(int16_t(-9)); }},
        {"getCurrentChannelInformation", 31, {}, {},
         [&](IChannelManager& c) { c.getCurrentChannelInformation(&ch); }},
        {"changeProgramList", 32, {}, {1}, [&](IChannelManager& c) { b = c.changeProgramList(); }},
    };
    clienttesting::ExpectProxySends<BpChannelManager>(rows, "zelto.IChannelManager");
    // A set drops duplicates, so a size of 31 also proves that no two rows share a code: 18 codes
    // from 1 to 18 and 13 from 20 to 32.
    std::set<uint32_t> codes;
    for (const Row& row : rows) codes.insert(row.code);
    // Every code from 1 to 33 but the gap 19 (33 is the pass-through below).
    EXPECT_EQ(codes.size(), 31u);
    EXPECT_EQ(codes.count(19), 0u);
    // Only the getProgramName row writes to name, so this checks that its string reply was decoded
    // into the caller's object.
    EXPECT_EQ(name, String8("ZDF"));
}

TEST(ChannelManagerGolden, CodeTableMatchesTheProtocol) {
    // The comparison includes the order of the rows, which is not numeric: 10 follows 4, for
    // instance. Moving a row fails this test even if its code stays the same. Overloads appear
    // under one name with two codes, such as getProgramInfo at 6 and 24.
    const std::vector<std::pair<int, std::string>> table = BC_CODE_TABLE(ICHANNELMANAGER_ROWS);
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "disconnect"}, {2, "addProgramToFavorite"}, {3, "changeToFirstService"},
        {4, "deleteProgramFromFavorite"}, {10, "getCurrChannelNumber"}, {14, "getProgramAttribute"},
        {17, "getProgramCount"}, {6, "getProgramInfo"}, {16, "getProgramName"}, {15, "moveProgram"},
        {12, "programDown"}, {11, "programUp"}, {7, "returnToPreviousProgram"},
        {8, "selectProgram"}, {13, "setProgramAttribute"}, {5, "setProgramName"},
        {9, "switchPrograms"}, {18, "getNvodReferenceServicesCount"}, {20, "UpdateSscPara"},
        {21, "setDebugMode"}, {22, "selectProgram"}, {23, "setProgramName"},
        {24, "getProgramInfo"}, {25, "getCurrentProgramInfo"},
        {26, "changeDtvToManualFirstService"}, {27, "deleteAllMainList"},
        {28, "deleteDtvMainList"}, {29, "deleteAtvMainList"},
        {30, "deleteChannelInformationByRf"}, {31, "getCurrentChannelInformation"},
        {32, "changeProgramList"}, {33, "getProgramInfoById"},
    };
    EXPECT_EQ(table, expected);
}

// A full-form reply: queryIndex first, antennaType eighteenth, the name last.
const Words kFullReply = Cat({{3, 12, 0x10007, -2, 40000, 0x70005, 2, 0, 1, 0, 1, 0, -1, 9, 474000,
                               1025, 28106, 4},
                              S8("Das Erste")});

TEST(ChannelManagerGolden, FullFormFillsEveryField) {
    sp<Recorder> rec = new Recorder();
    rec->reply = kFullReply;
    // Binder objects are reference counted, so the proxy is held by an sp for the whole test; the
    // plain reference beside it is only for shorter calls.
    sp<BpChannelManager> proxyRef = new BpChannelManager(rec);
    BpChannelManager& proxy = *proxyRef;
    ProgramInfo info;
    // The request does not matter here, since the recorder answers with the prepared reply
    // whatever the criteria are.
    proxy.getProgramInfo(ProgramInfoQueryCriteria{}, 0, &info);
    EXPECT_EQ(info.queryIndex, 3);
    EXPECT_EQ(info.number, 12);
    // The word sent is 0x10007. The field keeps 0x0007, and favorite is cut from 0x70005 to 5 in
    // the same way.
    EXPECT_EQ(info.majorNum, 7);  // low 16 bits
    EXPECT_EQ(info.minorNum, -2);
    // 40000 does not fit a signed 16-bit value and would come out as -25536 if this field were cut
    // like its neighbours.
    EXPECT_EQ(info.progId, 40000);  // full 32 bits
    EXPECT_EQ(info.favorite, 5);
    // Flags are read as "not zero", so a 2 must not be compared with 1 or reduced to its lowest
    // bit, which would give false.
    EXPECT_TRUE(info.isLock);  // 2 is true
    EXPECT_FALSE(info.isSkip);
    EXPECT_TRUE(info.isScramble);
    EXPECT_FALSE(info.isDelete);
    EXPECT_TRUE(info.isVisible);
    EXPECT_FALSE(info.isHide);
    EXPECT_EQ(info.serviceType, -1);
    EXPECT_EQ(info.screenMuteStatus, 9);
    EXPECT_EQ(info.frequency, 474000);
    EXPECT_EQ(info.transportStreamId, 1025);
    EXPECT_EQ(info.serviceId, 28106);
    EXPECT_EQ(info.antennaType, 4);
    EXPECT_EQ(info.serviceName, String8("Das Erste"));
}

// Presets the six fields that the shortest form does not carry. The values are all different and
// negative, so a field that is overwritten, cleared or swapped with another shows up in the
// checks.
ProgramInfo Marked() {
    ProgramInfo p;
    p.queryIndex = -11;
    p.screenMuteStatus = -12;
    p.frequency = -13;
    p.transportStreamId = -14;
    p.serviceId = -15;
    p.antennaType = -16;
    return p;
}

TEST(ChannelManagerGolden, ShortFormsLeaveUncarriedFields) {
    // Code 24: 12 integers and the name.
    {
        sp<Recorder> rec = new Recorder();
        // The twelve integers run from number to serviceType. The fourth, progId, is 98536, which
        // needs more than 16 bits, so any cut would change it.
        rec->reply = Cat({{21, 5, 1, 65536 + 33000, 1, 0, 1, 0, 0, 1, 0, 2}, S8("K")});
        sp<BpChannelManager> proxyRef = new BpChannelManager(rec);
        BpChannelManager& proxy = *proxyRef;
        ProgramInfo info = Marked();
        proxy.getProgramInfo(7, &info);
        EXPECT_EQ(info.number, 21);
        EXPECT_EQ(info.progId, 65536 + 33000);
        EXPECT_EQ(info.serviceType, 2);
        EXPECT_EQ(info.serviceName, String8("K"));
        // From here on each preset must have survived: the proxy writes only what the reply
        // carries and does not reset the caller's struct first.
        EXPECT_EQ(info.queryIndex, -11);
        EXPECT_EQ(info.screenMuteStatus, -12);
        EXPECT_EQ(info.frequency, -13);
        EXPECT_EQ(info.transportStreamId, -14);
        EXPECT_EQ(info.serviceId, -15);
        EXPECT_EQ(info.antennaType, -16);
    }
    // Code 25: 13 integers (screenMuteStatus thirteenth) and the name.
    {
        sp<Recorder> rec = new Recorder();
        // The same twelve integers as for code 24, then one more word, 6, before the name. A proxy
        // that read this as the shorter form would take the 6 for the start of the string.
        rec->reply = Cat({{21, 5, 1, 40000, 1, 0, 1, 0, 0, 1, 0, 2, 6}, S8("Kanal")});
        sp<BpChannelManager> proxyRef = new BpChannelManager(rec);
        BpChannelManager& proxy = *proxyRef;
        ProgramInfo info = Marked();
        proxy.getCurrentProgramInfo(&info);
        EXPECT_EQ(rec->code, 25u);
        EXPECT_EQ(info.progId, 40000);
        // The preset -12 is replaced here, unlike for code 24, because this form carries the
        // field.
        EXPECT_EQ(info.screenMuteStatus, 6);
        EXPECT_EQ(info.serviceName, String8("Kanal"));
        // queryIndex and antennaType stand at the two ends of the full form, and neither is part
        // of this one.
        EXPECT_EQ(info.queryIndex, -11);
        EXPECT_EQ(info.antennaType, -16);
    }
}

TEST(ChannelManagerGolden, ChannelInfoAndResultsAreCut) {
    sp<Recorder> rec = new Recorder();
    rec->reply = {7, 2, 0x10021, 500, 600};
    sp<BpChannelManager> proxyRef = new BpChannelManager(rec);
    BpChannelManager& proxy = *proxyRef;
    ChannelInfo ch;
    proxy.getCurrentChannelInformation(&ch);
    EXPECT_EQ(ch.major_num, 7);
    EXPECT_EQ(ch.minor_num, 2);
    // The word 0x10021 loses its upper part on the way into this narrower field, while the two id
    // fields after it take their words as they are.
    EXPECT_EQ(ch.m_u8RFCh, 0x21);
    EXPECT_EQ(ch.m_u32ProgID, 500);
    EXPECT_EQ(ch.m_u32ID, 600);
    // The same recorder is used again with a new reply. The single word -4 is read as true by a
    // bool call and as -4 by an int call.
    rec->reply = {-4};
    EXPECT_TRUE(proxy.changeProgramList());  // any non-zero word
    EXPECT_EQ(proxy.getProgramCount(2), -4);
    // An empty (failed) reply reads zeros.
    rec->reply = {};
    rec->answer = DEAD_OBJECT;
    ProgramInfo info = Marked();
    // The struct is preset so that a skipped write would show: the -11 and -16 turn into 0. After
    // a failed call the caller therefore finds zeros, not its earlier values, and can't tell them
    // from a real reply of zeros.
    proxy.getProgramInfo(ProgramInfoQueryCriteria{}, 0, &info);
    EXPECT_EQ(info.queryIndex, 0);
    EXPECT_EQ(info.antennaType, 0);
    EXPECT_EQ(info.serviceName, String8(""));
    // A bool call follows the same rule, so a dead service looks like the answer "false".
    EXPECT_FALSE(proxy.changeToFirstService(1, 4));
}

TEST(ChannelManagerGolden, PassThroughSendsTheCallersBytes) {
    sp<Recorder> rec = new Recorder();
    rec->reply = {5, 6};
    rec->answer = -38;
    sp<BpChannelManager> proxyRef = new BpChannelManager(rec);
    BpChannelManager& proxy = *proxyRef;
    Parcel request, reply;
    // The caller writes the token itself, because this call hands the request on as it stands. The
    // recorder then sees 123 as the one word behind the token.
    request.writeInterfaceToken(String16("zelto.IChannelManager"));
    request.writeInt32(123);
    // The status of the transaction comes back unchanged, here -38, and the reply parcel goes to
    // the caller undecoded.
    EXPECT_EQ(proxy.getProgramInfoById(request, &reply), -38);
    EXPECT_EQ(rec->code, 33u);
    EXPECT_EQ(rec->words, (Words{123}));
    // Rewinds first, so that the read starts at the first reply word wherever the call left the
    // position.
    reply.setDataPosition(0);
    EXPECT_EQ(reply.readInt32(), 5);

    // The NVOD list is never asked for.
    GetServiceInfos infos;
    // The 99 is a mark. It has to survive, and the call count has to stay at the 1 made by
    // getProgramInfoById, which shows that the proxy neither sends anything nor touches the list.
    infos.info[0].number = 99;
    proxy.getNvodReferenceServicesInfo(8, infos);
    EXPECT_EQ(rec->calls, 1);
    EXPECT_EQ(infos.info[0].number, 99);
}

// ---- the service-side stub ----------------------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class FakeService : public BnChannelManager {
public:
    // Method names in call order. Overloads record the same name, so this list can't tell them
    // apart; an empty list means that the stub called no operation of the table.
    std::vector<std::string> calls;
// Writes one override per table row out of its return type R, name N and parameter list P; the
// other arguments are ignored. R() gives false or 0, and in a void method "return void();" is
// valid, so one body fits all rows.
#define FAKE_CHM_OP(E, C, R, N, P, A, W, D) \
    R N P override {                        \
        calls.push_back(#N);                \
        return R();                         \
    }
    // The table takes two row macros. Passing the same one twice gives both kinds of row the same
    // recording override, so a row added to the table is covered without a change here.
    ICHANNELMANAGER_ROWS(FAKE_CHM_OP, FAKE_CHM_OP)
#undef FAKE_CHM_OP
    void getNvodReferenceServicesInfo(int32_t maxProgNum, GetServiceInfos& info) override {}
};
#pragma GCC diagnostic pop

// Fills what the stub is asked for; records the arguments it was handed.
class FillingService : public FakeService {
public:
    // Holds only the arguments of the latest recording override, since each one replaces the text.
    // The overrides of this class don't add to calls, so a test looks at got for these and at
    // calls for the rest.
    std::string got;
    void getProgramInfo(const ProgramInfoQueryCriteria& q, int32_t type, ProgramInfo* r) override {
        got = std::to_string(q.number) + "," + std::to_string(q.queryIndex) + "," +
              std::to_string(q.serviceType) + "," + std::to_string(type);
        Fill(r);
    }
    void getProgramInfo(int32_t queryIndex, ProgramInfo* r) override {
        got = std::to_string(queryIndex);
        Fill(r);
    }
    void getCurrentProgramInfo(ProgramInfo* r) override { Fill(r); }
    void getCurrentChannelInformation(ChannelInfo* r) override {
        r->major_num = 1;
        r->minor_num = 2;
        // Negative, to see that the stub sends this field with its sign: the reply word is
        // expected to be -3.
        r->m_u8RFCh = -3;
        r->m_u32ProgID = 4;
        r->m_u32ID = 5;
    }
    void getProgramName(int32_t n, int16_t t, int16_t id, String8& out) override {
        got = std::to_string(n) + "," + std::to_string(t) + "," + std::to_string(id);
        out = "Arte";
    }
    bool getProgramAttribute(int32_t a, int32_t n, int8_t t, int16_t id) override {
        got = std::to_string(a) + "," + std::to_string(n) + "," + std::to_string(t) + "," +
              std::to_string(id);
        return true;
    }
    bool changeDtvToManualFirstService(int32_t rf) override {
        got = "manual " + std::to_string(rf);
        return true;
    }
    status_t getProgramInfoById(const Parcel& request, Parcel* reply) override {
        // Reads straight away without skipping a token, so the stub must have moved the position
        // past it before the call. With the words {321} this gives "byId 321".
        got = "byId " + std::to_string(request.readInt32());
        reply->writeInt32(88);
        // An error value that differs from the NO_ERROR the test expects, so that passing it on
        // would be noticed.
        return -5;
    }

private:
    // Sets every field except isSkip, isScramble, isDelete and isHide. The replies are expected to
    // carry 0 for those four, so the ProgramInfo that the stub hands over has to start with them
    // false.
    static void Fill(ProgramInfo* r) {
        r->queryIndex = 3;
        r->number = 12;
        r->majorNum = -7;
        r->minorNum = 8;
        r->progId = 40000;
        r->favorite = -1;
        r->isLock = true;
        r->isVisible = true;
        r->serviceType = -2;
        r->screenMuteStatus = 9;
        r->frequency = 474000;
        r->transportStreamId = 10;
        r->serviceId = 11;
        r->antennaType = 1;
        r->serviceName = "ORF";
    }
};

// Runs one transaction on a stub and returns the reply as plain words, with the status through the
// pointer. The descriptor can be replaced to try a wrong token.
Words Transact(const sp<IBinder>& b, uint32_t code, const Words& args, status_t* status,
               const char* descriptor = "zelto.IChannelManager") {
    Parcel reply;
    *status = clienttesting::Serve(b, code, descriptor, args, &reply);
    return clienttesting::ReplyWords(reply);
}

TEST(ChannelManagerGolden, StubWritesEachReplyForm) {
    sp<FillingService> svc = new FillingService();
    status_t st = 0;
    const Words s8 = S8("ORF");
    // The twelve words that all three program forms share, from number to serviceType. The forms
    // differ only in what stands around them before the name.
    const Words common = {12, -7, 8, 40000, -1, 1, 0, 0, 0, 1, 0, -2};
    // The full form is queryIndex, the common part and five more words, so 1 + 12 + 5 = 18
    // integers before the name.
    EXPECT_EQ(Transact(svc, 6, {12, 3, -1, 0}, &st),
              Cat({{3}, common, {9, 474000, 10, 11, 1}, s8}));
    EXPECT_EQ(st, NO_ERROR);
    EXPECT_EQ(svc->got, "12,3,-1,0");
    EXPECT_EQ(Transact(svc, 24, {77}, &st), Cat({common, s8}));
    EXPECT_EQ(svc->got, "77");
    // The middle form adds only screenMuteStatus, the 9, behind the common part.
    EXPECT_EQ(Transact(svc, 25, {}, &st), Cat({common, {9}, s8}));
    EXPECT_EQ(Transact(svc, 31, {}, &st), (Words{1, 2, -3, 4, 5}));
    // 0x10001 arrives in a 16-bit parameter and becomes 1, so the service sees "7,1,2".
    EXPECT_EQ(Transact(svc, 16, {7, 0x10001, 2}, &st), S8("Arte"));
    EXPECT_EQ(svc->got, "7,1,2");
    // Both narrow arguments are cut and then read as signed: 0x1FF keeps 0xFF, which is -1 in 8
    // bits, and 0x18000 keeps 0x8000, which is -32768 in 16 bits.
    EXPECT_EQ(Transact(svc, 14, {3, 4, 0x1FF, 0x18000}, &st), (Words{1}));
    EXPECT_EQ(svc->got, "3,4,-1,-32768");
    EXPECT_EQ(Transact(svc, 26, {33}, &st), (Words{1}));
    EXPECT_EQ(svc->got, "manual 33");
    // The pass-through operation reads from behind the token; its own
    // result is dropped.
    EXPECT_EQ(Transact(svc, 33, {321}, &st), (Words{88}));
    EXPECT_EQ(st, NO_ERROR);
    EXPECT_EQ(svc->got, "byId 321");
    // Void operations answer nothing.
    EXPECT_EQ(Transact(svc, 11, {0}, &st), Words{});
    // programUp is not overridden in FillingService, so the call lands in the generated method of
    // FakeService and is recorded there.
    EXPECT_EQ(svc->calls.back(), "programUp");
}

TEST(ChannelManagerGolden, StubRefusesAWrongTokenAndLeavesGapsToTheBase) {
    sp<FakeService> svc = new FakeService();
    status_t st = 0;
    // Code 17 is a valid operation that would answer with one word. The empty reply and the empty
    // call list show that the token is checked before the service is called.
    EXPECT_EQ(Transact(svc, 17, {2}, &st, "zelto.IOther"), Words{});
    EXPECT_EQ(st, -1);
    EXPECT_TRUE(svc->calls.empty());
    // 19 is the gap inside the table and 34 the first code behind its end. Both carry the right
    // token, so it is the code that gets them refused.
    Transact(svc, 19, {}, &st);
    EXPECT_EQ(st, UNKNOWN_TRANSACTION);
    Transact(svc, 34, {}, &st);
    EXPECT_EQ(st, UNKNOWN_TRANSACTION);
    EXPECT_TRUE(svc->calls.empty());
}

TEST(ChannelManagerGolden, ProxyAndStubAgreeEndToEnd) {
    sp<FillingService> svc = new FillingService();
    // The proxy sits directly on the stub's binder, so its requests are decoded and its replies
    // written by the real stub, not by a recorder with prepared words.
    sp<BpChannelManager> proxyRef = new BpChannelManager(svc);
    BpChannelManager& proxy = *proxyRef;
    ProgramInfo info;
    ProgramInfoQueryCriteria q;
    // Only number is set. The expected "4,0,0,2" therefore also shows that the other two criteria
    // start at 0 and that the type argument 2 comes last.
    q.number = 4;
    proxy.getProgramInfo(q, 2, &info);
    EXPECT_EQ(svc->got, "4,0,0,2");
    EXPECT_EQ(info.progId, 40000);
    EXPECT_EQ(info.favorite, -1);
    EXPECT_EQ(info.serviceName, String8("ORF"));
    String8 name;
    proxy.getProgramName(1, 2, 3, name);
    EXPECT_EQ(name, String8("Arte"));
}

// ---- service and callback interfaces -------------------------------------

class NullService : public BnChannelManagerService {
public:
    // Keeps what connect was handed, so that the test can compare it with the client it sent. conn
    // is null until a test sets it.
    sp<IChannelManagerClient> client;
    sp<IChannelManager> conn;
    sp<IChannelManager> connect(const sp<IChannelManagerClient>& c) override {
        client = c;
        return conn;
    }
};

class Events : public BnChannelManagerClient {
public:
    // One entry of three words per event, in the order nEvt, ext1, ext2, so it compares directly
    // with the words on the wire.
    std::vector<Words> got;
    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override {
        got.push_back({nEvt, ext1, ext2});
    }
};

TEST(ChannelManagerGolden, ServiceConnectCarriesBinders) {
    sp<NullService> svc = new NullService();
    sp<IChannelManagerService> proxy = new BpChannelManagerService(svc);
    sp<Events> client = new Events();
    // A reply without a binder is a null connection.
    EXPECT_EQ(proxy->connect(client), nullptr);
    // The binders are compared, not the interface pointers, because an interface that went through
    // a parcel may be a different object over the same binder.
    EXPECT_EQ(IInterface::asBinder(svc->client), IInterface::asBinder(client));
    svc->conn = new FakeService();
    sp<IChannelManager> conn = proxy->connect(client);
    // Fatal, unlike the checks around it, since the next line needs a connection to work on.
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(IInterface::asBinder(conn), IInterface::asBinder(svc->conn));

    sp<Recorder> rec = new Recorder();
    sp<BpChannelManagerService> rawRef = new BpChannelManagerService(rec);
    BpChannelManagerService& raw = *rawRef;
    // The result is ignored: the recorder is there only to show the code and the token that
    // connect sends.
    raw.connect(client);
    EXPECT_EQ(rec->code, 1u);
    EXPECT_EQ(rec->descriptor, "zelto.IChannelManagerService");
}

TEST(ChannelManagerGolden, TemplateEventTracesAtBothEnds) {
    sp<Events> client = new Events();
    sp<BpChannelManagerClient> proxyRef = new BpChannelManagerClient(client);
    BpChannelManagerClient& proxy = *proxyRef;
    testing::internal::CaptureStdout();
    // The proxy calls the stub in the same process and returns after it has run, so both trace
    // lines fall into one capture, the sender's first.
    proxy.PostEvent_Template(3, 0, -5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Send EVENT_NOTIFY_TEMPLATE\nReceive EVENT_NOTIFY_TEMPLATE\n");
    EXPECT_EQ(client->got, (std::vector<Words>{{3, 0, -5}}));

    sp<Recorder> rec = new Recorder();
    sp<BpChannelManagerClient> rawRef = new BpChannelManagerClient(rec);
    BpChannelManagerClient& raw = *rawRef;
    // Sent to a recorder this time, to check the raw code, token and words that the round trip
    // above can't show: two ends that were wrong in the same way would still agree there.
    raw.PostEvent_Template(3, 0, -5);
    EXPECT_EQ(rec->code, 1u);
    EXPECT_EQ(rec->descriptor, "zelto.IChannelManagerClient");
    EXPECT_EQ(rec->words, (Words{3, 0, -5}));

    // A wrong token is traced, then refused.
    status_t st = 0;
    testing::internal::CaptureStdout();
    Transact(client, 1, {1, 2, 3}, &st, "zelto.IOther");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, -1);
    EXPECT_EQ(out, "Receive EVENT_NOTIFY_TEMPLATE\n");
    // Still the one event from the round trip, so the refused {1, 2, 3} did not get to the
    // callback.
    EXPECT_EQ(client->got.size(), 1u);
}

}  // namespace
