// The resource engine and its resource-manager client against a simulated
// resource manager process over the real binder transport. Every test needs
// a fresh process (the engine is a process-wide singleton); ctest runs each
// test in its own.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <binder_testing/PrivateBinderd.h>

#include "resourcemanager/IResManager.h"
#include "resourcemanager/RMTvClient.h"
#include "resourcemanager/TvResEngine.h"
#include "sim_process.h"

using namespace android;
using simmw_testing::ScratchDir;
using simmw_testing::SimProcess;

// ---- The platform log calls, captured ------------------------------------

namespace {
// Never destroyed: binder threads may still log while the process exits.
std::mutex& g_log_mu = *new std::mutex();
std::vector<std::string>& g_log = *new std::vector<std::string>();

void Capture(const char* text) {
    std::string line = text ? text : "";
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> lock(g_log_mu);
    g_log.push_back(line);
}
}  // namespace

extern "C" int __android_log_write(int, const char*, const char* text) {
    Capture(text);
    return 1;
}
extern "C" int __android_log_vprint(int, const char*, const char* fmt, va_list ap) {
    char buf[1024];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    Capture(buf);
    return 1;
}
extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}

namespace {

std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(g_log_mu);
    return g_log;
}
void ClearLog() {
    std::lock_guard<std::mutex> lock(g_log_mu);
    g_log.clear();
}
int CountLog(const std::string& line) {
    int n = 0;
    for (const std::string& l : LogLines()) n += (l == line);
    return n;
}
bool WaitLog(const std::string& line, int count = 1, int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (CountLog(line) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Codes of the recorded transactions, in order ('>' lines left out).
std::vector<int> Codes(const SimProcess& sim) {
    std::vector<int> codes;
    for (const std::string& line : sim.Record())
        if (!line.empty() && line[0] != '>') codes.push_back(atoi(line.c_str()));
    return codes;
}

std::atomic<bool> g_process_used{false};

class ResEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (g_process_used.exchange(true)) GTEST_SKIP() << "needs a process of its own (run under ctest)";
        daemon_.reset(new binder_testing::PrivateBinderd(300));
        dir_.reset(new ScratchDir("resmgrtest"));
        ASSERT_FALSE(dir_->path().empty());
        sim_.reset(new SimProcess("rm", dir_->path()));
        ProcessState::self()->startThreadPool();
    }
    void TearDown() override {
        sim_.reset();
        dir_.reset();
    }

    void StartSim(const std::string& scenario) {
        sim_->SetScenario(scenario);
        ASSERT_TRUE(sim_->Start());
    }

    // setInputSource(src, -1) and how long it took.
    bool Switch(int src, long* ms = nullptr) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = TvResEngine::instance()->setInputSource(src, -1);
        if (ms)
            *ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - t0)
                                        .count());
        return ok;
    }

    std::unique_ptr<binder_testing::PrivateBinderd> daemon_;
    std::unique_ptr<ScratchDir> dir_;
    std::unique_ptr<SimProcess> sim_;
};

// ---- One switch per grant mode -------------------------------------------

struct GrantCase {
    const char* name;
    const char* scenario;
    int src;
    bool result;
    long min_ms, max_ms;                 // time the switch took
    std::vector<int> codes;              // transactions the service received
    std::vector<std::string> logged;     // lines that must appear
    std::vector<std::string> not_logged; // lines that must not
    const char* callback;                // a '>' record line that must appear, or null
    std::vector<int> retry_codes;        // the same switch again (after a failure)
};

void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.name; }

class GrantModes : public ResEngine, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(GrantModes, FirstSwitch) {
    const GrantCase& c = GetParam();
    StartSim(c.scenario);
    long ms = 0;
    EXPECT_EQ(Switch(c.src, &ms), c.result);
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LE(ms, c.max_ms);
    EXPECT_EQ(Codes(*sim_), c.codes);
    for (const std::string& l : c.logged) EXPECT_EQ(CountLog(l), 1) << l;
    for (const std::string& l : c.not_logged) EXPECT_EQ(CountLog(l), 0) << l;
    if (c.callback) {
        EXPECT_TRUE(sim_->WaitRecord(c.callback, 100)) << c.callback;
    }
    // A granted source is recorded as current: the same switch again is a
    // no-op; a failed one is tried again, announcing the source once more.
    sim_->ClearRecord();
    ClearLog();
    Switch(c.src);
    EXPECT_EQ(Codes(*sim_), c.retry_codes);
    // A request that was not granted stays listed: it is not sent again.
    if (!c.retry_codes.empty()) {
        EXPECT_GE(CountLog("Resource Already Got"), 1);
    }
}

const std::vector<std::string> kFirstReserve23 = {
    "Start to ReserveRelease!! src =-1,isMain =1", "Start to Reserve!! src =23,isMain =1",
    "start register", "Other inputsource give me res!!", "Resource Request!!!!"};

INSTANTIATE_TEST_SUITE_P(
    Table, GrantModes,
    ::testing::Values(
        GrantCase{"GrantInsideCall", "rm.grant = inside\n", 23, true, 0, 900, {1, 9, 2},
                  {kFirstReserve23[0], kFirstReserve23[1], kFirstReserve23[2], kFirstReserve23[3],
                   "inputsource give me res result=0!!", "I got resource !~!~~~~ !!!",
                   "ResourceAllocationUpdate:149 Got  resource type 0, id =0",
                   "ResourceAllocationUpdate:156 Found Needed  resource type 0, id =0",
                   "inputsource res result=OK!!"},
                  {"inputsource res result=NG!!"}, "> cb 0 0 0 status=0", {}},
        GrantCase{"GrantAfter300ms", "rm.grant = after\nrm.delay_ms = 300\n", 23, true, 250, 1500,
                  {1, 9, 2}, {"inputsource res result=OK!!"}, {}, nullptr, {}},
        GrantCase{"RefusedWithOne", "rm.grant = refuse\n", 23, false, 0, 700, {1, 9, 2},
                  {"inputsource give me res result=1!!"},
                  {"inputsource res result=NG!!", "inputsource res result=OK!!"}, nullptr, {9}},
        GrantCase{"InProgressGrantedIn200ms", "rm.grant = progress\nrm.delay_ms = 200\n", 23, true,
                  150, 1500, {1, 9, 2}, {"inputsource give me res result=2!!", "inputsource res result=OK!!"},
                  {}, nullptr, {}},
        GrantCase{"InProgressGrantAfter1500ms", "rm.grant = progress\nrm.delay_ms = 1500\n", 23,
                  false, 950, 1900, {1, 9, 2},
                  {"inputsource give me res result=2!!", "inputsource res result=NG!!"},
                  {"inputsource res result=OK!!"}, nullptr, {9}},
        GrantCase{"NeverGranted", "rm.grant = none\n", 23, false, 950, 1900, {1, 9, 2},
                  {"inputsource res result=NG!!"}, {}, nullptr, {9}},
        // A grant for a resource that was not asked for changes nothing.
        GrantCase{"GrantForAnotherResource", "rm.grant = inside\nrm.grant_id = 5\n", 23, false, 950,
                  1900, {1, 9, 2},
                  {"ResourceAllocationUpdate:149 Got  resource type 0, id =5",
                   "inputsource res result=NG!!"},
                  {"ResourceAllocationUpdate:156 Found Needed  resource type 0, id =0"}, nullptr, {9}},
        GrantCase{"TruncatedCallback", "rm.grant = truncated\n", 23, false, 950, 1900, {1, 9, 2},
                  {"inputsource res result=NG!!"}, {"I got resource !~!~~~~ !!!"},
                  "> cb truncated status=-12", {9}},
        GrantCase{"DtvPlaneAndDecoder", "rm.grant = inside\n", 28, true, 0, 900, {1, 9, 2, 2},
                  {"ResourceAllocationUpdate:156 Found Needed  resource type 1, id =0",
                   "inputsource res result=OK!!"},
                  {"Other inputsource give me res!!"}, "> cb 0 1 0 status=0", {}},
        // The wait ends on any callback: a grant of the plane alone ends it
        // at once, without success.
        GrantCase{"DtvPartialGrantEndsTheWait", "rm.grant = plane_after\nrm.delay_ms = 200\n", 28,
                  false, 150, 900, {1, 9, 2, 2}, {"inputsource res result=NG!!"}, {}, nullptr, {9}},
        // The flag from the plane's complete grant is still set when the
        // decoder is requested, so the wait is skipped and the switch passes.
        GrantCase{"DtvFlagLeftFromEarlierGrant", "rm.grant = plane_only\n", 28, true, 0, 700,
                  {1, 9, 2, 2}, {"inputsource res result=OK!!"}, {}, nullptr, {}}),
    [](const ::testing::TestParamInfo<GrantCase>& info) { return std::string(info.param.name); });

// ---- Sequences -------------------------------------------------------------

TEST_F(ResEngine, SameSourceTwiceAsksNothing) {
    StartSim("rm.grant = inside\n");
    ASSERT_TRUE(Switch(23));
    sim_->ClearRecord();
    ClearLog();
    EXPECT_TRUE(Switch(23));
    EXPECT_TRUE(sim_->Record().empty());
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(ResEngine, SwitchFrom23To28ReleasesBeforeReserving) {
    StartSim("rm.grant = inside\nrm.index = 3\nrm.internal = 1\n");
    ASSERT_TRUE(Switch(23));
    std::vector<std::vector<long long>> reg = sim_->Transactions(1);
    ASSERT_EQ(reg.size(), 1u);
    ASSERT_FALSE(reg[0].empty());
    EXPECT_EQ(reg[0][0], 0) << "context 0";
    long long handle = sim_->Transactions(2).at(0).at(1);
    sim_->ClearRecord();
    ClearLog();
    ASSERT_TRUE(Switch(28));
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{3, 9, 2, 2}));
    // The plane's grant handle {0, 0, 3, 1} goes back as its raw bytes.
    EXPECT_EQ(sim_->Transactions(3).at(0), (std::vector<long long>{handle, 0x01030000}));
    EXPECT_EQ(sim_->Transactions(9).at(0), (std::vector<long long>{28}));
    std::vector<std::vector<long long>> res = sim_->Transactions(2);
    EXPECT_EQ(res.at(0), (std::vector<long long>{0, handle, 0}));
    EXPECT_EQ(res.at(1), (std::vector<long long>{1, handle, 0}));
    EXPECT_EQ(CountLog("Start to ReserveRelease!! src =23,isMain =1"), 1);
    EXPECT_EQ(CountLog("Release Other inputsource give res!!"), 1);
    // And back: the decoder is released before the plane.
    sim_->ClearRecord();
    ASSERT_TRUE(Switch(23));
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{3, 3, 9, 2}));
    EXPECT_EQ(sim_->Transactions(3).at(0), (std::vector<long long>{handle, 0x01030001}));
}

TEST_F(ResEngine, SubSourceReservesAndReleasesId1) {
    StartSim("rm.grant = inside\n");
    ASSERT_TRUE(TvResEngine::instance()->setInputSource(23, 28));
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{1, 9, 2, 2, 2}));
    std::vector<std::vector<long long>> res = sim_->Transactions(2);
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(res[1][0], 0);
    EXPECT_EQ(res[1][2], 1);
    EXPECT_EQ(res[2][0], 1);
    EXPECT_EQ(res[2][2], 1);
    EXPECT_EQ(sim_->Transactions(9).size(), 1u) << "a sub source is not announced";
    // No sub source any more: decoder id 1, then plane id 1 go back.
    sim_->ClearRecord();
    ClearLog();
    EXPECT_TRUE(TvResEngine::instance()->setInputSource(23, -1));
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{3, 3}));
    EXPECT_EQ(CountLog("Release Other inputsource give sub inputsource res !!"), 1);
    // Storage as sub source holds nothing.
    sim_->ClearRecord();
    ClearLog();
    EXPECT_TRUE(TvResEngine::instance()->setInputSource(23, 34));
    EXPECT_TRUE(TvResEngine::instance()->setInputSource(23, -1));
    EXPECT_TRUE(Codes(*sim_).empty());
    EXPECT_EQ(CountLog("SToRAGE no res!!"), 1);
    EXPECT_EQ(CountLog("Release SToRAGE no res!!"), 1);
}

TEST_F(ResEngine, StorageRemovesTheClientEachTime) {
    StartSim("rm.grant = inside\n");
    ASSERT_TRUE(Switch(23));
    sim_->ClearRecord();
    ClearLog();
    EXPECT_TRUE(Switch(34));
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(sim_->Transactions(9).at(0), (std::vector<long long>{34}));
    EXPECT_EQ(CountLog("SToRAGE no res!!"), 1);
    // The main source reads -1, so the same switch repeats: register again
    // (inside the release of "no source"), remove, announce.
    sim_->ClearRecord();
    EXPECT_TRUE(Switch(34));
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{1, 5, 9}));
    EXPECT_EQ(CountLog("Start to ReserveRelease!! src =-1,isMain =1"), 1);
}

TEST_F(ResEngine, StolenResourcesUnregisterTheClient) {
    StartSim("rm.grant = steal\nrm.delay_ms = 300\n");
    ASSERT_TRUE(Switch(23));
    ASSERT_TRUE(sim_->WaitRecord("> cb 2 0 0"));
    EXPECT_EQ(CountLog("ResourceAllocationUpdate:187 resource stolen"), 1);
    // The client removed itself from the service.
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{1, 9, 2, 5}));
    // Sources were reset: the same switch registers and reserves again.
    sim_->ClearRecord();
    sim_->SetScenario("rm.grant = inside\n");
    EXPECT_TRUE(Switch(23));
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{1, 9, 2}));
}

TEST_F(ResEngine, WithdrawalWhileASwitchRegistersAgain) {
    // The client tells the service of a withdrawal (which takes its time)
    // while the agent switches to the same source again.
    StartSim("rm.grant = steal\nrm.delay_ms = 100\nrm.remove_delay_ms = 800\n");
    ASSERT_TRUE(Switch(23));
    ASSERT_TRUE(sim_->WaitRecord("5 "));
    sim_->ClearRecord();
    sim_->SetScenario("rm.grant = inside\n");
    // The withdrawn source is no longer recorded: register and reserve.
    EXPECT_TRUE(Switch(23));
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{1, 9, 2}));
    // The end of the withdrawal leaves the new registration alone.
    ASSERT_TRUE(sim_->WaitRecord("> cb 2"));
    sim_->ClearRecord();
    EXPECT_TRUE(Switch(23));
    EXPECT_TRUE(Codes(*sim_).empty());
    EXPECT_TRUE(Switch(28));
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{3, 9, 2, 2}));
}

TEST_F(ResEngine, ResourceManagerDeathMeansAFreshLookup) {
    StartSim("rm.grant = inside\n");
    ASSERT_TRUE(Switch(23));
    sim_->Kill();
    ASSERT_TRUE(WaitLog("Bp<IResMgr>> binder died handled"));
    ASSERT_TRUE(WaitLog("Bp<RMCleintDeathNotifier>> binder died handled"));
    // Both notifiers were let go.
    EXPECT_TRUE(WaitLog("ResDeathNotifier::~ResDeathNotifier"));
    EXPECT_TRUE(WaitLog("RMCleintDeathNotifier::~RMCleintDeathNotifier"));
    sim_->ClearRecord();
    ASSERT_TRUE(sim_->Start());
    // The list was emptied and the client unregistered: register with the
    // new service; nothing to release.
    EXPECT_TRUE(Switch(28));
    EXPECT_EQ(Codes(*sim_), (std::vector<int>{1, 9, 2, 2}));
    // A new notifier was linked to the new service.
    sim_->Kill();
    EXPECT_TRUE(WaitLog("Bp<IResMgr>> binder died handled", 2));
    EXPECT_TRUE(WaitLog("Bp<RMCleintDeathNotifier>> binder died handled", 2));
}

TEST_F(ResEngine, MissingResourceManagerFailsTheReservation) {
    // Never published.
    long ms = 0;
    EXPECT_FALSE(Switch(23, &ms));
    EXPECT_EQ(CountLog("Start to Reserve!! src =23,isMain =1"), 1);
    EXPECT_EQ(CountLog("Resource Request!!!!"), 0);
    EXPECT_LT(ms, 3000);
    // Published later: the next switch finds it.
    StartSim("rm.grant = inside\n");
    EXPECT_TRUE(Switch(23));
}

// ---- The callback stub, called locally ----------------------------------

TEST(ResourceCallbackStub, TokenShortParcelAndOtherCodes) {
    sp<RMTvClient> client = new RMTvClient();
    {
        Parcel data, reply;
        data.writeInterfaceToken(String16("media.resourcemanager"));
        int32_t action = 0;
        data.write(&action, 4);
        HtvDeviceHandle h = {0, 0, 0, 0};
        data.write(&h, 4);
        EXPECT_EQ(client->transact(1, data, &reply), -1);
    }
    {
        Parcel data, reply;
        data.writeInterfaceToken(IHtvResourceManagerClient::descriptor);
        int32_t action = 0;
        data.write(&action, 4);
        EXPECT_EQ(client->transact(1, data, &reply), -12);
        EXPECT_EQ(reply.dataSize(), 0u);
    }
    {
        Parcel data, reply;
        data.writeInterfaceToken(IHtvResourceManagerClient::descriptor);
        int32_t action = 3;
        data.write(&action, 4);
        HtvDeviceHandle h = {0, 0, 0, 0};
        data.write(&h, 4);
        EXPECT_EQ(client->transact(1, data, &reply), 0);
        EXPECT_EQ(reply.readInt32(), 0);
    }
    // Actions no enumerator names are answered like any other unknown one.
    for (int32_t action : {7, -1, 0x7fffffff}) {
        Parcel data, reply;
        data.writeInterfaceToken(IHtvResourceManagerClient::descriptor);
        data.write(&action, 4);
        HtvDeviceHandle h = {0, 0, 0, 0};
        data.write(&h, 4);
        EXPECT_EQ(client->transact(1, data, &reply), 0) << action;
        EXPECT_EQ(reply.readInt32(), 0) << action;
        EXPECT_FALSE(client->IsRMCRegistered());
    }
    {
        Parcel data, reply;
        data.writeInterfaceToken(IHtvResourceManagerClient::descriptor);
        EXPECT_EQ(client->transact(2, data, &reply), UNKNOWN_TRANSACTION);
    }
}

TEST(ResourceManagerStub, CodesFourAndSevenGoToTheBase) {
    class Rm : public BnResManager {
    public:
        RMResult RegisterClient(ResourceContextHandle, const sp<IHtvResourceManagerClient>&,
                                ResourceClientHandle* h) override {
            *h = 7;
            return eRMSuccess;
        }
        RMResult ReserveResource(HtvResourceType, ResourceClientHandle, HtvResourceId) override {
            return eRMSuccess;
        }
        RMResult TryReserveResource(HtvResourceType, ResourceClientHandle, HtvResourceId) override {
            return eRMSuccess;
        }
        RMResult ReleaseResource(ResourceClientHandle, HtvDeviceHandle) override { return eRMSuccess; }
        RMResult RemoveClient(ResourceClientHandle) override { return eRMSuccess; }
        size_t NumAvailableResourcesOfType(HtvResourceType) override { return 3; }
        int SetInputSource(int src) override { return src; }
    };
    sp<Rm> rm = new Rm();
    for (uint32_t code : {4u, 7u, 10u}) {
        Parcel data, reply;
        data.writeInterfaceToken(IResManager::descriptor);
        EXPECT_EQ(rm->transact(code, data, &reply), UNKNOWN_TRANSACTION) << code;
    }
    Parcel data, reply;
    data.writeInterfaceToken(String16("zelto.ITvManager"));
    EXPECT_EQ(rm->transact(9, data, &reply), -1);
    // Through the proxy on a local object: the interface is the object itself.
    sp<IResManager> local = interface_cast<IResManager>(sp<IBinder>(rm));
    EXPECT_EQ(local.get(), static_cast<IResManager*>(rm.get()));
}

}  // namespace
