// The TV manager "zelto.TvManager": the published object hands out one
// connection per client. Scenario keys:
//   tv.source         the current input source (default 28); a new value in
//                     the scenario replaces the current one
//   tv.refuse_switch  1: setInputSource answers false and changes nothing
//   tv.route          what getCurrentDtvRoute answers (default 0)
//   tv.exit_after_connect_us  >= 0: the process exits that many microseconds
//                     after handing out a connection (a service dying
//                     while its client links to it)
// The EEPROM and the SPI flash (addressed modulo its 1 MiB) keep what was
// written (zeros at start); the common command answers the characters of
// the command, one value each.
// Connection transactions are recorded plainly, those on the published
// object with the label "svc".
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "connecting_service.h"
#include "service.h"
#include "tvmanager/ITvManager.h"
#include "tvmanager/ITvManagerClient.h"
#include "tvmanager/ITvManagerService.h"

namespace simmw {

using namespace android;

namespace {

struct TvState {
    std::mutex mu;
    int source = 28;
    std::string scenario_source;  // the scenario's value last adopted
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(65536, 0);
    std::vector<uint8_t> flash = std::vector<uint8_t>(1u << 20, 0);
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Every operation answers what a client gets without a connection.
class TvDefaults : public BnTvManager {
public:
#define SIMMW_TV_DEFAULT(E, C, R, N, P, A, W, D) \
    R N P override { return D; }
    ITVMANAGER_ROWS(SIMMW_TV_DEFAULT, SIMMW_TV_DEFAULT)
#undef SIMMW_TV_DEFAULT
};
#pragma GCC diagnostic pop

class SimTvConnection : public TvDefaults {
public:
    SimTvConnection(ServiceContext& ctx, TvState& state, sp<ITvManagerClient> client)
        : ctx_(ctx), state_(state), client_(client) {}

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        ctx_.recorder->Transaction(code, data, ITvManager::descriptor);
        return BnTvManager::onTransact(code, data, reply, flags);
    }

    int32_t getCurrentInputSource() override {
        std::lock_guard<std::mutex> lock(state_.mu);
        AdoptScenarioLocked();
        return state_.source;
    }

    bool setInputSource(int32_t eInputSrc) override { return Switch(eInputSrc); }

    bool setInputSource(int32_t eInputSrc, bool, bool, bool) override { return Switch(eInputSrc); }

    int32_t getCurrentDtvRoute() override { return ctx_.scenario->GetInt("tv.route", 0); }

    void getSourceList(int32_t* SrctableOut) override {
        for (int i = 0; i < TVMANAGER_SOURCE_LIST_SIZE; ++i) SrctableOut[i] = i;
    }

    bool isTvBootFinished() override { return true; }

    bool readFromEeprom(uint16_t u16Index, uint8_t* pu8Buffer, uint16_t u16Size) override {
        std::lock_guard<std::mutex> lock(state_.mu);
        for (uint32_t i = 0; i < u16Size; ++i) pu8Buffer[i] = state_.eeprom[(u16Index + i) & 0xffff];
        return true;
    }

    bool writeToEeprom(uint16_t u16Index, uint8_t* pu8Buffer, uint16_t u16Size) override {
        std::lock_guard<std::mutex> lock(state_.mu);
        for (uint32_t i = 0; i < u16Size; ++i) state_.eeprom[(u16Index + i) & 0xffff] = pu8Buffer[i];
        return true;
    }

    bool readFromSpiFlashByAddr(uint32_t u32FlashAddr, uint32_t u32ReadSize,
                                uint8_t* pu8Readbuffer) override {
        std::lock_guard<std::mutex> lock(state_.mu);
        for (uint32_t i = 0; i < u32ReadSize; ++i)
            pu8Readbuffer[i] = state_.flash[(u32FlashAddr + i) % state_.flash.size()];
        return true;
    }

    bool writeToSpiFlashByAddr(uint32_t u32FlashAddr, uint32_t u32WriteSize,
                               uint8_t* pu8Writebuffer) override {
        std::lock_guard<std::mutex> lock(state_.mu);
        for (uint32_t i = 0; i < u32WriteSize; ++i)
            state_.flash[(u32FlashAddr + i) % state_.flash.size()] = pu8Writebuffer[i];
        return true;
    }

    int16_t* setOrkaCommonCommand(String8 interfaceCommand, int32_t& datalength) override {
        datalength = static_cast<int32_t>(
            std::min<size_t>(interfaceCommand.length(), TVMANAGER_DATA_BLOCK_SIZE));
        for (int32_t i = 0; i < datalength; ++i) block_[i] = interfaceCommand.c_str()[i];
        return block_;
    }

private:
    bool Switch(int32_t src) {
        std::lock_guard<std::mutex> lock(state_.mu);
        AdoptScenarioLocked();
        if (ctx_.scenario->GetInt("tv.refuse_switch", 0) != 0) return false;
        state_.source = src;
        return true;
    }

    void AdoptScenarioLocked() {
        std::string v = ctx_.scenario->Get("tv.source", "");
        if (!v.empty() && v != state_.scenario_source) {
            state_.scenario_source = v;
            state_.source = atoi(v.c_str());
        }
    }

    ServiceContext& ctx_;
    TvState& state_;
    sp<ITvManagerClient> client_;  // where events would go
    int16_t block_[TVMANAGER_DATA_BLOCK_SIZE] = {};
};

class SimTvService
    : public ConnectingService<BnTvManagerService, ITvManagerService, ITvManager, ITvManagerClient> {
public:
    using ConnectingService::ConnectingService;

private:
    sp<ITvManager> NewConnection(const sp<ITvManagerClient>& client) override {
        const int exit_us = ctx_.scenario->GetInt("tv.exit_after_connect_us", -1);
        if (exit_us >= 0) {
            std::thread([exit_us] {
                usleep(static_cast<useconds_t>(exit_us));
                _exit(0);
            }).detach();
        }
        return new SimTvConnection(ctx_, state_, client);
    }

    TvState state_;
};

}  // namespace

sp<IBinder> MakeTvManager(ServiceContext& context) { return new SimTvService(context); }

}  // namespace simmw
