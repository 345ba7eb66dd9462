// The timer manager "zelto.TimerManager": the published object hands out
// one connection per client. Scenario keys:
//   timer.clock  "sec min hour mday mon year wday": what getClkTime answers
//                (default "0 0 12 1 0 126 4")
//   timer.zone   what getTimeZone answers (default 0)
//   timer.event  "code v1 v2 v3": after each setSleepTime the service sends
//                callback code <code> (1 to 14) with the three values to the
//                client, from a thread of its own once the call has been
//                answered (recorded as "> event code v1 v2 v3")
// Connection transactions are recorded plainly, those on the published
// object with the label "svc".
#include <stdio.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connecting_service.h"
#include "service.h"
#include "timermanager/ITimerManager.h"
#include "timermanager/ITimerManagerClient.h"
#include "timermanager/ITimerManagerService.h"

namespace simmw {

using namespace android;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Every operation answers what a client gets without a connection.
class TimerDefaults : public BnTimerManager {
public:
#define SIMMW_TIMER_DEFAULT(E, C, R, N, P, A, W, D) \
    R N P override { return D; }
    ITIMERMANAGER_ROWS(SIMMW_TIMER_DEFAULT, SIMMW_TIMER_DEFAULT)
#undef SIMMW_TIMER_DEFAULT
};
#pragma GCC diagnostic pop

// Sends callback `code` with three values through the client proxy.
void SendEvent(const sp<ITimerManagerClient>& client, int code, int32_t a, int32_t b, int32_t c) {
    switch (code) {
#define SIMMW_TIMER_EVENT(E, C, R, N, P, A, W, D) \
    case C:                                       \
        client->N(a, b, c);                       \
        break;
        ITIMERMANAGERCLIENT_ROWS(SIMMW_TIMER_EVENT, SIMMW_TIMER_EVENT)
#undef SIMMW_TIMER_EVENT
    default:
        break;
    }
}

class SimTimerConnection : public TimerDefaults {
public:
    SimTimerConnection(ServiceContext& ctx, sp<ITimerManagerClient> client)
        : ctx_(ctx), client_(client) {}

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        ctx_.recorder->Transaction(code, data, ITimerManager::descriptor);
        return BnTimerManager::onTransact(code, data, reply, flags);
    }

    void getClkTime(struct tm& t) override {
        const std::string v = ctx_.scenario->Get("timer.clock", "0 0 12 1 0 126 4");
        int f[7] = {};
        if (sscanf(v.c_str(), "%d %d %d %d %d %d %d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
                   &f[6]) != 7)
            return;
        t.tm_sec = f[0];
        t.tm_min = f[1];
        t.tm_hour = f[2];
        t.tm_mday = f[3];
        t.tm_mon = f[4];
        t.tm_year = f[5];
        t.tm_wday = f[6];
    }
    int32_t getTimeZone() override { return ctx_.scenario->GetInt("timer.zone", 0); }
    bool isTimeFormat12Hrs() override { return false; }

    // The event goes out after this call has been answered, as the real
    // service's timer thread would send it.
    void setSleepTime(int32_t) override {
        const std::string v = ctx_.scenario->Get("timer.event", "");
        int e[4] = {};
        if (v.empty() || sscanf(v.c_str(), "%d %d %d %d", &e[0], &e[1], &e[2], &e[3]) != 4) return;
        sp<ITimerManagerClient> client = client_;
        Recorder* recorder = ctx_.recorder;
        std::thread([client, recorder, e]() {
            SendEvent(client, e[0], e[1], e[2], e[3]);
            recorder->Line("> event " + std::to_string(e[0]) + " " + std::to_string(e[1]) + " " +
                           std::to_string(e[2]) + " " + std::to_string(e[3]));
        }).detach();
    }

private:
    ServiceContext& ctx_;
    sp<ITimerManagerClient> client_;
};

class SimTimerService
    : public ConnectingService<BnTimerManagerService, ITimerManagerService, ITimerManager, ITimerManagerClient> {
public:
    using ConnectingService::ConnectingService;

private:
    sp<ITimerManager> NewConnection(const sp<ITimerManagerClient>& client) override {
        return new SimTimerConnection(ctx_, client);
    }
};

}  // namespace

sp<IBinder> MakeTimerManager(ServiceContext& context) { return new SimTimerService(context); }

}  // namespace simmw
