// The scan manager "zelto.ScanManagerImpl": the published object hands out
// one connection per client. Scenario keys:
//   scan.refuse    1: every bool operation answers false (default 0)
//   scan.refuse_param  1: setScanParam answers false
//   scan.die_after_ms  n: the scan process dies n ms after a scan start
//   scan.scanning  what isScanning answers (default 0)
//   scan.antenna   what getNtscAntenna answers (default 0)
//   scan.event     "nEvt ext1 ext2": after each startAutoScan and
//                  startFullScan the service sends these three values as
//                  its template event to the client, from a thread of its
//                  own once the call has been answered (recorded as
//                  "> event nEvt ext1 ext2")
// setAutoTuningStart, startAutoScan and startFullScan also tell the player
// service that a scan started (analogue, digital, digital), which then sends
// the scan's progress events (see player_service.cpp).
// Connection transactions are recorded plainly, those on the published
// object with the label "svc".
#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scanmanagerimpl/IScanManagerImpl.h"
#include "scanmanagerimpl/IScanManagerImplClient.h"
#include "scanmanagerimpl/IScanManagerImplService.h"
#include "connecting_service.h"
#include "service.h"

namespace simmw {

using namespace android;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Every operation answers what a client gets without a connection.
class ScanDefaults : public BnScanManagerImpl {
public:
#define SIMMW_SCAN_DEFAULT(E, C, R, N, P, A, W, D) \
    R N P override { return D; }
    ISCANMANAGERIMPL_ROWS(SIMMW_SCAN_DEFAULT, SIMMW_SCAN_DEFAULT)
#undef SIMMW_SCAN_DEFAULT
};
#pragma GCC diagnostic pop

class SimScanConnection : public ScanDefaults {
public:
    SimScanConnection(ServiceContext& ctx, sp<IScanManagerImplClient> client)
        : ctx_(ctx), client_(client) {}

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        ctx_.recorder->Transaction(code, data, IScanManagerImpl::descriptor);
        const status_t st = BnScanManagerImpl::onTransact(code, data, reply, flags);
        fflush(stdout);
        return st;
    }

    bool isScanning() override { return ctx_.scenario->GetInt("scan.scanning", 0) != 0; }
    int32_t getNtscAntenna() override { return ctx_.scenario->GetInt("scan.antenna", 0); }

    bool setAutoTuningStart(int32_t, int32_t, int32_t, int32_t) override {
        TellPlayer(kScanAnalogue);
        return Answer();
    }
    bool setAutoTuningEnd() override { return Answer(); }
    bool setScanParam(int16_t, int32_t, int32_t, int32_t, int16_t, bool) override {
        return Answer() && ctx_.scenario->GetInt("scan.refuse_param", 0) == 0;
    }
    bool startFullScan() override {
        SendEvent();
        TellPlayer(kScanDigital);
        return Answer();
    }
    void startAutoScan() override {
        SendEvent();
        TellPlayer(kScanDigital);
    }
    bool stopScan() override { return Answer(); }

    void getAtvStationName(int32_t programNo, String8& stationName) override {
        stationName = String8::format("P%d", programNo);
    }

private:
    void TellPlayer(ScanKind kind) {
        Parcel data, reply;
        data.writeInt32(kind);
        CallLink("zelto.PlayerImpl", kLinkScanStarted, data, &reply);
        const int die_ms = ctx_.scenario->GetInt("scan.die_after_ms", -1);
        if (die_ms < 0) return;
        Recorder* recorder = ctx_.recorder;
        std::thread([recorder, die_ms] {
            usleep(static_cast<useconds_t>(die_ms) * 1000);
            recorder->Line("> died");
            _exit(3);
        }).detach();
    }

    bool Answer() { return ctx_.scenario->GetInt("scan.refuse", 0) == 0; }

    // The event goes out after this call has been answered, as the real
    // service's scan thread would send it.
    void SendEvent() {
        const std::string v = ctx_.scenario->Get("scan.event", "");
        int32_t e[3] = {0, 0, 0};
        if (v.empty() || sscanf(v.c_str(), "%d %d %d", &e[0], &e[1], &e[2]) != 3) return;
        sp<IScanManagerImplClient> client = client_;
        Recorder* recorder = ctx_.recorder;
        std::thread([client, recorder, e]() {
            client->PostEvent_Template(e[0], e[1], e[2]);
            recorder->Line("> event " + std::to_string(e[0]) + " " + std::to_string(e[1]) + " " +
                           std::to_string(e[2]));
        }).detach();
    }

    ServiceContext& ctx_;
    sp<IScanManagerImplClient> client_;
};

class SimScanService
    : public ConnectingService<BnScanManagerImplService, IScanManagerImplService, IScanManagerImpl, IScanManagerImplClient> {
public:
    using ConnectingService::ConnectingService;

private:
    sp<IScanManagerImpl> NewConnection(const sp<IScanManagerImplClient>& client) override {
        return new SimScanConnection(ctx_, client);
    }
};

}  // namespace

sp<IBinder> MakeScanManagerImpl(ServiceContext& context) { return new SimScanService(context); }

}  // namespace simmw
