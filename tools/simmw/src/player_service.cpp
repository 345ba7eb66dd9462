// The player "zelto.PlayerImpl": the published object hands out one
// connection per client. Scenario keys:
//   player.signal_stable  what isSignalStable answers (default 1)
//   player.refuse         1: setCountry and switchDtvRoute answer false
//   player.route_count    what getDtvRouteCount answers (default 3)
// startPcModeAtuoTune sends the calling client, before it answers, the
// events of a short scan: analogue progress (100 %, 876250 kHz, 12 found,
// channel 7, running), digital progress (status 8, the end of a scan, RF 21,
// 100 %, 5 TV, 2 radio, 1 data, quality 80, strength 90, 474000, user 0),
// a playback time of 3600 and a template event (1, 2, 3); each sent event is
// recorded as "> ev <code>".
// getVideoInfo, getAudioInfo (two tracks), getRfInfo and getDTVDemodVersion
// answer fixed records. Connection transactions are recorded plainly, those
// on the published object with the label "svc".
#include <mutex>
#include <string>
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

    bool isSignalStable() override { return ctx_.scenario->GetInt("player.signal_stable", 1) != 0; }
    bool setCountry(int32_t) override { return !Refused(); }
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

class SimPlayerService
    : public ConnectingService<BnPlayerImplService, IPlayerImplService, IPlayerImpl, IPlayerImplClient> {
public:
    using ConnectingService::ConnectingService;

private:
    sp<IPlayerImpl> NewConnection(const sp<IPlayerImplClient>& client) override {
        return new SimPlayerConnection(ctx_, client);
    }
};

}  // namespace

sp<IBinder> MakePlayerImpl(ServiceContext& context) { return new SimPlayerService(context); }

}  // namespace simmw
