// The player "zelto.PlayerImpl": the published object hands out one
// connection per client. Scenario keys:
//   player.signal_stable  what isSignalStable answers (default 1) when the
//                         channel service has no channel list; with one, the
//                         current programme's stable flag is the answer
//   player.refuse         1: setCountry and switchDtvRoute answer false
//   player.refuse_country 1: setCountry answers false
//   player.route_count    what getDtvRouteCount answers (default 3)
// When the scan service starts a scan, the player sends every connected
// client that scan's progress events, one each player.scan_pace_ms (default
// 300; the first after one pace), from a thread of its own; with a pace of
// 0 all of them at once, before the scan service's start call returns:
//   player.atv_scan  analogue records "percent frequency scanned current
//                    enabled", ';' between records (the percentage is stored
//                    as a signed byte, so 200 arrives as -56)
//   player.dtv_scan  digital records "status rf percent tv radio data quality
//                    strength frequency user", ';' between records
//   player.scan_die  1: once the records are sent the player process dies
// The defaults are a short scan that ends: "50 450000 3 2 1; 100 876250 12
// 12 0" and "1 21 50 2 1 0 80 90 474000 0; 8 34 100 5 2 1 80 90 578000 0".
// Records without an end condition make a scan that never ends.
// startPcModeAtuoTune sends the calling client, before it answers, the
// events of a short scan: analogue progress (100 %, 876250 kHz, 12 found,
// channel 7, running), digital progress (status 8, the end of a scan, RF 21,
// 100 %, 5 TV, 2 radio, 1 data, quality 80, strength 90, 474000, user 0),
// a playback time of 3600 and a template event (1, 2, 3); each sent event is
// recorded as "> ev <code>".
// getVideoInfo, getAudioInfo (two tracks), getRfInfo and getDTVDemodVersion
// answer fixed records. Connection transactions are recorded plainly, those
// on the published object with the label "svc".
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "playerimpl/IPlayerImpl.h"
#include "playerimpl/IPlayerImplClient.h"
#include "playerimpl/IPlayerImplService.h"
#include "connecting_service.h"
#include "service.h"

namespace simmw {

using namespace android;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Every operation answers what a client gets without a connection.
class PlayerDefaults : public BnPlayerImpl {
public:
#define SIMMW_PLAYER_DEFAULT(E, C, R, N, P, A, W, D) \
    R N P override { return D; }
    IPLAYERIMPL_ROWS(SIMMW_PLAYER_DEFAULT, SIMMW_PLAYER_DEFAULT)
#undef SIMMW_PLAYER_DEFAULT
};
#pragma GCC diagnostic pop

class SimPlayerConnection : public PlayerDefaults {
public:
    SimPlayerConnection(ServiceContext& ctx, sp<IPlayerImplClient> client)
        : ctx_(ctx), client_(client) {}

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        ctx_.recorder->Transaction(code, data, IPlayerImpl::descriptor);
        return BnPlayerImpl::onTransact(code, data, reply, flags);
    }

    bool isSignalStable() override {
        Parcel data, reply;
        if (CallLink("zelto.channelManager", kLinkCurrentStable, data, &reply)) {
            const int32_t stable = reply.readInt32();
            if (stable >= 0) return stable != 0;
        }
        return ctx_.scenario->GetInt("player.signal_stable", 1) != 0;
    }
    bool setCountry(int32_t) override {
        return !Refused() && ctx_.scenario->GetInt("player.refuse_country", 0) == 0;
    }
    bool switchDtvRoute(int16_t) override { return !Refused(); }
    int32_t getDtvRouteCount() override { return ctx_.scenario->GetInt("player.route_count", 3); }

    void getVideoInfo(VideoInfo* info) override {
        info->u16HResolution = 1920;
        info->u16VResolution = 1080;
        info->u32FrameRate = 50;
        info->u8ModeIndex = 7;
        info->enScanType = 2;
    }

    void getAudioInfo(DtvAudioInfo* info) override {
        info->audLangNum = 2;
        info->currentAudioIndex = 1;
        for (int i = 0; i < 2; ++i) {
            AudioInfo& a = info->audInfo[i];
            a.audPid = 0x100 + i;
            a.audType = static_cast<int16_t>(i + 1);
            a.broadcastMixAd = i == 1;
            a.aacType = 3;
            a.aacProfileAndLevel = 4;
            const char* lang = i == 0 ? "eng" : "deu";
            for (int c = 0; c < 3; ++c) a.isoLangInfo.isoLangInfo[c] = static_cast<int8_t>(lang[c]);
            a.isoLangInfo.audMode = 5;
            a.isoLangInfo.audType = 6;
            a.isoLangInfo.u8IsValid = true;
        }
    }

    void getRfInfo(int32_t, int32_t rfChNo, RfInfo* info) override {
        info->rfPhyNum = static_cast<int16_t>(rfChNo);
        info->frequency = 474000;
        info->isVHF = false;
        info->rfName = "CH21";
    }

    bool getDTVDemodVersion(Dtv_Demod_Type type, Dtv_Demod_Version* v) override {
        const uint8_t name[4] = {'D', 'M', 'D', static_cast<uint8_t>('0' + type)};
        for (int i = 0; i < 4; ++i) v->name[i] = name[i];
        v->version[0] = 1;
        v->version[1] = 2;
        v->build[0] = 3;
        v->build[1] = 4;
        for (int i = 0; i < 8; ++i) v->changelist[i] = static_cast<uint8_t>(0xA0 + i);
        return true;
    }

    bool startPcModeAtuoTune() override {
        stAtvEventScan atv = {100, 876250, 12, 7, true};
        Send(IPlayerImplClient::EVENT_ATV_AUTO_TUNING_SCAN_INFO,
             [&] { client_->PostEvent_AtvAutoTuning(reinterpret_cast<intptr_t>(&atv), 0); });
        stDtvEventScan dtv = {8, 21, 100, 5, 2, 1, 80, 90, 474000, 0};
        Send(IPlayerImplClient::EVENT_DTV_AUTO_TUNING_SCAN_INFO,
             [&] { client_->PostEvent_DtvAutoTuning(reinterpret_cast<intptr_t>(&dtv), 0); });
        int32_t seconds = 3600;
        Send(IPlayerImplClient::EVENT_PVR_NOTIFY_PLAYBACK_TIME,
             [&] { client_->PostEvent_PvrPlaybackTime(reinterpret_cast<intptr_t>(&seconds), 9); });
        Send(IPlayerImplClient::EVENT_NOTIFY_TEMPLATE, [&] { client_->PostEvent_Template(1, 2, 3); });
        return true;
    }

private:
    bool Refused() { return ctx_.scenario->GetInt("player.refuse", 0) != 0; }

    template <typename Fn>
    void Send(int code, Fn&& fn) {
        if (client_ == nullptr) return;
        ctx_.recorder->Line("> ev " + std::to_string(code));
        fn();
    }

    ServiceContext& ctx_;
    sp<IPlayerImplClient> client_;  // where events go
};

// The fields of the ';'-separated records of a scenario value.
std::vector<std::vector<long>> Records(const std::string& text) {
    std::vector<std::vector<long>> out;
    std::stringstream all(text);
    std::string one;
    while (std::getline(all, one, ';')) {
        std::stringstream fields(one);
        std::vector<long> record;
        long v;
        while (fields >> v) record.push_back(v);
        if (!record.empty()) out.push_back(record);
    }
    return out;
}

long Field(const std::vector<long>& record, size_t i) { return i < record.size() ? record[i] : 0; }

// Sends the progress events of one scan to `clients`, one each `pace_ms`, as
// the real player's scan thread would.
void SendScan(ServiceContext& ctx, std::vector<sp<IPlayerImplClient>> clients, int32_t kind,
              int pace_ms) {
    const bool analogue = kind == kScanAnalogue;
    const auto records = Records(
        analogue ? ctx.scenario->Get("player.atv_scan", "50 450000 3 2 1; 100 876250 12 12 0")
                 : ctx.scenario->Get("player.dtv_scan",
                                     "1 21 50 2 1 0 80 90 474000 0; 8 34 100 5 2 1 80 90 578000 0"));
    const bool die = ctx.scenario->GetInt("player.scan_die", 0) != 0;
    for (const auto& r : records) {
        if (pace_ms > 0) usleep(static_cast<useconds_t>(pace_ms) * 1000);
        for (const sp<IPlayerImplClient>& client : clients) {
            if (analogue) {
                stAtvEventScan atv = {static_cast<int8_t>(Field(r, 0)),
                                      static_cast<int32_t>(Field(r, 1)),
                                      static_cast<int16_t>(Field(r, 2)),
                                      static_cast<int16_t>(Field(r, 3)), Field(r, 4) != 0};
                ctx.recorder->Line("> ev " +
                                   std::to_string(IPlayerImplClient::EVENT_ATV_AUTO_TUNING_SCAN_INFO));
                client->PostEvent_AtvAutoTuning(reinterpret_cast<intptr_t>(&atv), 0);
            } else {
                stDtvEventScan dtv = {
                    static_cast<uint32_t>(Field(r, 0)),  static_cast<uint8_t>(Field(r, 1)),
                    static_cast<uint8_t>(Field(r, 2)),   static_cast<uint16_t>(Field(r, 3)),
                    static_cast<uint16_t>(Field(r, 4)),  static_cast<uint16_t>(Field(r, 5)),
                    static_cast<uint16_t>(Field(r, 6)),  static_cast<uint16_t>(Field(r, 7)),
                    static_cast<uint32_t>(Field(r, 8)),  static_cast<uint32_t>(Field(r, 9))};
                ctx.recorder->Line("> ev " +
                                   std::to_string(IPlayerImplClient::EVENT_DTV_AUTO_TUNING_SCAN_INFO));
                client->PostEvent_DtvAutoTuning(reinterpret_cast<intptr_t>(&dtv), 0);
            }
        }
    }
    if (die) {
        ctx.recorder->Line("> died");
        fflush(stdout);
        _exit(3);
    }
}

class SimPlayerService
    : public ConnectingService<BnPlayerImplService, IPlayerImplService, IPlayerImpl, IPlayerImplClient> {
public:
    using ConnectingService::ConnectingService;

private:
    sp<IPlayerImpl> NewConnection(const sp<IPlayerImplClient>& client) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (client != nullptr) clients_.push_back(client);
        return new SimPlayerConnection(ctx_, client);
    }

    status_t OnLink(uint32_t code, const Parcel& data, Parcel*) override {
        if (code != kLinkScanStarted) return UNKNOWN_TRANSACTION;
        const int32_t kind = data.readInt32();
        std::vector<sp<IPlayerImplClient>> clients;
        {
            std::lock_guard<std::mutex> lock(mu_);
            clients = clients_;
        }
        // Without a pace the events go out before the scan service's start
        // call returns, so they reach the client before its start does.
        const int pace_ms = ctx_.scenario->GetInt("player.scan_pace_ms", 300);
        if (pace_ms <= 0) {
            SendScan(ctx_, clients, kind, pace_ms);
            return NO_ERROR;
        }
        ServiceContext* ctx = &ctx_;
        std::thread([ctx, clients, kind, pace_ms] { SendScan(*ctx, clients, kind, pace_ms); })
            .detach();
        return NO_ERROR;
    }

    std::mutex mu_;
    std::vector<sp<IPlayerImplClient>> clients_;
};

}  // namespace

sp<IBinder> MakePlayerImpl(ServiceContext& context) { return new SimPlayerService(context); }

}  // namespace simmw
