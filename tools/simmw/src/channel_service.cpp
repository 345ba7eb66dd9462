// The channel manager "zelto.channelManager": the published object hands out
// one connection per client. Scenario keys:
//   channel.number        the current programme number at start (default 1);
//                         a new value in the scenario replaces the current one
//   channel.service_type  serviceType of every programme (default 1)
//   channel.count.<type>  what getProgramCount(<type>) answers (default 0)
//   channel.first_service what changeToFirstService answers (default 1); on
//                         true the current programme becomes number 1
//   channel.event_on_up   1: after each programUp the service sends the
//                         template event (new number, loop type, 0) to that
//                         client, from a thread of its own
// programUp and programDown step the current programme by one. Connection
// transactions are recorded plainly, those on the published object with
// the label "svc"; a sent event is recorded as "> event <nEvt> <ext1> <ext2>".
#include <stdlib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channelmanager/IChannelManager.h"
#include "channelmanager/IChannelManagerClient.h"
#include "channelmanager/IChannelManagerService.h"
#include "connecting_service.h"
#include "service.h"

namespace simmw {

using namespace android;

namespace {

struct ChannelState {
    std::mutex mu;
    int number = 1;
    std::string scenario_number;  // the scenario's value last adopted
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Every operation answers what a client gets without a connection.
class ChannelDefaults : public BnChannelManager {
public:
#define SIMMW_CHANNEL_DEFAULT(E, C, R, N, P, A, W, D) \
    R N P override { return D; }
    ICHANNELMANAGER_ROWS(SIMMW_CHANNEL_DEFAULT, SIMMW_CHANNEL_DEFAULT)
#undef SIMMW_CHANNEL_DEFAULT
    void getNvodReferenceServicesInfo(int32_t maxProgNum, GetServiceInfos& info) override {}
};
#pragma GCC diagnostic pop

class SimChannelConnection : public ChannelDefaults {
public:
    SimChannelConnection(ServiceContext& ctx, ChannelState& state, sp<IChannelManagerClient> client)
        : ctx_(ctx), state_(state), client_(client) {}

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        ctx_.recorder->Transaction(code, data, IChannelManager::descriptor);
        return BnChannelManager::onTransact(code, data, reply, flags);
    }

    bool changeToFirstService(int32_t, int32_t) override {
        if (ctx_.scenario->GetInt("channel.first_service", 1) == 0) return false;
        std::lock_guard<std::mutex> lock(state_.mu);
        AdoptScenarioLocked();
        state_.number = 1;
        return true;
    }

    int32_t getProgramCount(int32_t programCountType) override {
        return ctx_.scenario->GetInt("channel.count." + std::to_string(programCountType), 0);
    }

    int32_t getCurrChannelNumber() override { return Current(); }

    void getProgramInfo(const ProgramInfoQueryCriteria&, int32_t, ProgramInfo* pResult) override {
        Describe(Current(), pResult);
    }

    void getCurrentProgramInfo(ProgramInfo* pResult) override { Describe(Current(), pResult); }

    void programUp(int32_t progLoopType) override {
        const int number = Step(1);
        if (ctx_.scenario->GetInt("channel.event_on_up", 0) == 0) return;
        // Sent from a thread of its own, after this call has been answered.
        sp<IChannelManagerClient> client = client_;
        Recorder* recorder = ctx_.recorder;
        std::thread([client, recorder, number, progLoopType] {
            client->PostEvent_Template(number, progLoopType, 0);
            recorder->Line("> event " + std::to_string(number) + " " +
                           std::to_string(progLoopType) + " 0");
        }).detach();
    }

    void programDown(int32_t) override { Step(-1); }

private:
    int Current() {
        std::lock_guard<std::mutex> lock(state_.mu);
        AdoptScenarioLocked();
        return state_.number;
    }

    int Step(int by) {
        std::lock_guard<std::mutex> lock(state_.mu);
        AdoptScenarioLocked();
        state_.number += by;
        return state_.number;
    }

    void Describe(int number, ProgramInfo* out) {
        out->number = number;
        out->queryIndex = number - 1;
        out->progId = 1000 + number;
        out->serviceType = static_cast<int16_t>(ctx_.scenario->GetInt("channel.service_type", 1));
        out->isVisible = true;
        out->serviceName = String8(("Programme " + std::to_string(number)).c_str());
    }

    void AdoptScenarioLocked() {
        std::string v = ctx_.scenario->Get("channel.number", "");
        if (!v.empty() && v != state_.scenario_number) {
            state_.scenario_number = v;
            state_.number = atoi(v.c_str());
        }
    }

    ServiceContext& ctx_;
    ChannelState& state_;
    sp<IChannelManagerClient> client_;  // where events go
};

class SimChannelService
    : public ConnectingService<BnChannelManagerService, IChannelManagerService, IChannelManager, IChannelManagerClient> {
public:
    using ConnectingService::ConnectingService;

private:
    sp<IChannelManager> NewConnection(const sp<IChannelManagerClient>& client) override {
        return new SimChannelConnection(ctx_, state_, client);
    }

    ChannelState state_;
};

}  // namespace

sp<IBinder> MakeChannelManager(ServiceContext& context) { return new SimChannelService(context); }

}  // namespace simmw
