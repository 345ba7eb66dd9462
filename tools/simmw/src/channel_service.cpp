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
//   channel.list          the channel list: records "number type frequency
//                         stable name" with ';' between them (name is the
//                         rest of the record, stable 1 when the signal is
//                         stable once zapped to); with a list, programUp
//                         moves to the next programme and wraps at the end,
//                         programDown the other way, and the programme
//                         reads describe the current entry. A list of one
//                         entry is a set where zapping changes nothing.
//   channel.zap_seen_on_read  k (default 1): after a zap, the first k-1
//                         programme reads still describe the programme of
//                         before, the k-th and later the new one
// Without a list, programUp and programDown step the current programme by one. Connection
// transactions are recorded plainly, those on the published object with
// the label "svc"; a sent event is recorded as "> event <nEvt> <ext1> <ext2>".
#include <stdlib.h>

#include <mutex>
#include <sstream>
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

struct Programme {
    int number = 0;
    int type = 0;
    int frequency = 0;
    bool stable = true;
    std::string name;
};

// The channel list of the scenario; empty without one.
std::vector<Programme> ParseList(const std::string& text) {
    std::vector<Programme> list;
    std::stringstream all(text);
    std::string one;
    while (std::getline(all, one, ';')) {
        std::stringstream fields(one);
        Programme p;
        int stable = 1;
        if (!(fields >> p.number >> p.type >> p.frequency >> stable)) continue;
        p.stable = stable != 0;
        std::getline(fields >> std::ws, p.name);
        list.push_back(p);
    }
    return list;
}

std::vector<Programme> ChannelList(ServiceContext& ctx) {
    return ParseList(ctx.scenario->Get("channel.list", ""));
}

struct ChannelState {
    std::mutex mu;
    int number = 1;
    std::string scenario_number;  // the scenario's value last adopted
    size_t index = 0;             // current entry of the channel list
    size_t previous = 0;          // the entry before the last zap
    int reads_since_zap = 0;      // programme reads since the last zap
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
        state_.index = state_.previous = 0;
        return true;
    }


    int32_t getProgramCount(int32_t programCountType) override {
        return ctx_.scenario->GetInt("channel.count." + std::to_string(programCountType), 0);
    }

    int32_t getCurrChannelNumber() override { return Current(); }

    void getProgramInfo(const ProgramInfoQueryCriteria&, int32_t, ProgramInfo* pResult) override {
        if (DescribeListed(pResult)) return;
        Describe(Current(), pResult);
    }

    void getCurrentProgramInfo(ProgramInfo* pResult) override {
        if (DescribeListed(pResult)) return;
        Describe(Current(), pResult);
    }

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
        const std::vector<Programme> list = ChannelList(ctx_);
        std::lock_guard<std::mutex> lock(state_.mu);
        AdoptScenarioLocked();
        if (list.empty()) {
            state_.number += by;
            return state_.number;
        }
        const size_t n = list.size();
        state_.previous = state_.index % n;
        state_.index = by > 0 ? (state_.previous + 1) % n : (state_.previous + n - 1) % n;
        state_.reads_since_zap = 0;
        return list[state_.index].number;
    }

    // Describes the current entry of the list, or the one before the last
    // zap while the change is not to be seen yet. False without a list.
    bool DescribeListed(ProgramInfo* out) {
        const std::vector<Programme> list = ChannelList(ctx_);
        if (list.empty()) return false;
        const int seen_on = ctx_.scenario->GetInt("channel.zap_seen_on_read", 1);
        size_t at;
        {
            std::lock_guard<std::mutex> lock(state_.mu);
            ++state_.reads_since_zap;
            at = (state_.reads_since_zap < seen_on ? state_.previous : state_.index) % list.size();
        }
        const Programme& p = list[at];
        out->number = p.number;
        out->queryIndex = static_cast<int32_t>(at);
        out->progId = 1000 + p.number;
        out->serviceType = static_cast<int16_t>(p.type);
        out->frequency = p.frequency;
        out->isVisible = true;
        out->serviceName = String8(p.name.c_str());
        return true;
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

    status_t OnLink(uint32_t code, const Parcel&, Parcel* reply) override {
        if (code != kLinkCurrentStable) return UNKNOWN_TRANSACTION;
        // Whether the current programme's signal is stable, -1 without a list.
        const std::vector<Programme> list = ChannelList(ctx_);
        std::lock_guard<std::mutex> lock(state_.mu);
        reply->writeInt32(list.empty() ? -1 : list[state_.index % list.size()].stable ? 1 : 0);
        return NO_ERROR;
    }

    ChannelState state_;
};

}  // namespace

sp<IBinder> MakeChannelManager(ServiceContext& context) { return new SimChannelService(context); }

}  // namespace simmw
