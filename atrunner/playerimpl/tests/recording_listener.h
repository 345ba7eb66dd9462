// A player listener that writes down every call as "<operation>(values)";
// record events show the fields of their record instead of its address.
#ifndef PLAYERIMPL_TESTS_RECORDING_LISTENER_H
#define PLAYERIMPL_TESTS_RECORDING_LISTENER_H

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "playerimpl/PlayerImpl.h"

namespace player_testing {

// Turns every listener callback it overrides into one line of text, so a test can compare what was
// delivered and in what order. Callbacks format their arguments first, either directly or through
// a shared helper, and all end in the same append step. That step and the two query methods take
// one mutex, so events may arrive on one thread while a test reads from another. Entries are only
// appended, so the list covers the whole life of the object.
class RecordingListener : public android::PlayerImplListener {
public:
    // Returns a copy, built while the lock is still held, so the caller can walk it while further
    // events are being appended.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> l(mu_);
        return calls_;
    }
    // Matches by leading text, so "PostEvent_PvrRecordS" counts both the Size and Stop events; end
    // the prefix with "(" to select one operation. An empty prefix counts every entry.
    int count(const std::string& prefix) {
        std::lock_guard<std::mutex> l(mu_);
        int n = 0;
        // An entry shorter than the prefix compares unequal instead of failing, and each match
        // adds 1 through the bool result.
        for (const std::string& c : calls_) n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    void PostEvent_Template(int32_t nEvt, int32_t ext1, int32_t ext2) override {
        add("PostEvent_Template(" + std::to_string(nEvt) + "," + std::to_string(ext1) + "," +
            std::to_string(ext2) + ")");
    }
    void PostEvent_AtvAutoTuning(intptr_t ext1, int32_t ext2) override {
        add("PostEvent_AtvAutoTuning" + atv(ext1, ext2));
    }
    void PostEvent_ManualTuning(intptr_t ext1, int32_t ext2) override {
        add("PostEvent_ManualTuning" + atv(ext1, ext2));
    }
    // Here ext1 carries the address of a record, which must be valid during the call. The fields
    // are read at once, so the record may go away afterwards.
    void PostEvent_DtvAutoTuning(intptr_t ext1, int32_t ext2) override {
        const auto* r = reinterpret_cast<const android::stDtvEventScan*>(ext1);
        add("PostEvent_DtvAutoTuning({" + std::to_string(r->enScanStatus) + "," +
            std::to_string(r->u8CurrRFCh) + "," + std::to_string(r->u8ScanPercentageNum) + "," +
            std::to_string(r->u16DTVSrvCount) + "," + std::to_string(r->u16RadioSrvCount) + "," +
            std::to_string(r->u16DataSrvCount) + "," + std::to_string(r->u16SignalQuality) + "," +
            std::to_string(r->u16SignalStrength) + "," + std::to_string(r->u32CurrFrequency) + "," +
            std::to_string(r->u32UsrData) + "}," + std::to_string(ext2) + ")");
    }
    void PostEvent_HbbtvEvent(intptr_t ext1, int32_t ext2) override {
        const auto* r = reinterpret_cast<const android::stHbbtvEventInfo*>(ext1);
        std::string s = "PostEvent_HbbtvEvent({" + std::to_string(r->eEvent);
        // Appends every array element, including zeros, so the text has a fixed number of values.
        for (uint32_t v : r->aU32Param) s += "," + std::to_string(v);
        add(s + "}," + std::to_string(ext2) + ")");
    }

// #N turns the method name into the recorded text, so the two cannot drift apart:
// PostEvent_SignalLock(1, 0) is stored as "PostEvent_SignalLock(1,0)". With override, a name or
// signature that the base class lacks fails to compile.
#define RL_PLAIN(N) \
    void N(int32_t ext1, int32_t ext2) override { plain(#N, ext1, ext2); }
    RL_PLAIN(PostEvent_ChannelNameReady)
    RL_PLAIN(PostEvent_ProgramInfoReady)
    RL_PLAIN(PostEvent_SignalLock)
    RL_PLAIN(PostEvent_SignalUnlock)
    RL_PLAIN(PostEvent_PopupDialog)
    RL_PLAIN(PostEvent_ScreenSaverMode)
    RL_PLAIN(PostEvent_CiLoadCredentialFail)
    RL_PLAIN(PostEvent_EpgTimerSimulcast)
    RL_PLAIN(PostEvent_HbbtvStatusMode)
    RL_PLAIN(PostEvent_Mheg5StatusMode)
    RL_PLAIN(PostEvent_Mheg5ReturnKey)
    RL_PLAIN(PostEvent_OadHandler)
    RL_PLAIN(PostEvent_OadDownload)
    RL_PLAIN(PostEvent_PvrPlaybackTime)
    RL_PLAIN(PostEvent_PvrPlaybackSpeedChange)
    RL_PLAIN(PostEvent_PvrRecordTime)
    RL_PLAIN(PostEvent_PvrRecordSize)
    RL_PLAIN(PostEvent_PvrRecordStop)
    RL_PLAIN(PostEvent_PvrPlaybackStop)
    RL_PLAIN(PostEvent_PvrPlaybackBegin)
    RL_PLAIN(PostEvent_PvrTimeshiftBefore)
    RL_PLAIN(PostEvent_PvrTimeshiftAfter)
    RL_PLAIN(PostEvent_OverRun)
    RL_PLAIN(PostEvent_UsbRemoved)
    RL_PLAIN(PostEvent_CiPlusProtection)
    RL_PLAIN(PostEvent_ParentalControl)
    RL_PLAIN(PostEvent_AlwaysTimeshiftProgramReady)
    RL_PLAIN(PostEvent_AlwaysTimeShiftProgramNotReady)
    RL_PLAIN(PostEvent_PvrCiPlusRetentionLimit)
    RL_PLAIN(PostEvent_AutoUpdateScan)
    RL_PLAIN(PostEvent_TsChange)
    RL_PLAIN(PostEvent_PopupScanDialogLossSignal)
    RL_PLAIN(PostEvent_PopupScanDialogNewMultiplex)
    RL_PLAIN(PostEvent_PopupScanDialogFreqChange)
    RL_PLAIN(PostEvent_RctPresence)
    RL_PLAIN(PostEvent_ChangeTtxStatus)
    RL_PLAIN(PostEvent_PriComponentMissing)
    RL_PLAIN(PostEvent_AudioModeChange)
    RL_PLAIN(PostEvent_Mheg5EventHandler)
    RL_PLAIN(PostEvent_OadTimeOut)
    RL_PLAIN(PostEvent_GingaStatusMode)
    RL_PLAIN(PostEvent_EpgUpdateList)
    RL_PLAIN(PostEvent_RyServiceDeadth)
    RL_PLAIN(PostEvent_4k2kHDMIDisablePip)
    RL_PLAIN(PostEvent_4k2kHDMIDisablePop)
    RL_PLAIN(PostEvent_4k2kHDMIDisableDualView)
    RL_PLAIN(PostEvent_4k2kHDMIDisableTravelingMode)
#undef RL_PLAIN

private:
    // Builds only the part after the name, since both ATV callbacks share this record layout.
    // Fields 50, 474000, 3, 2, true with ext2 0 give "({50,474000,3,2,true},0)".
    static std::string atv(intptr_t ext1, int32_t ext2) {
        const auto* r = reinterpret_cast<const android::stAtvEventScan*>(ext1);
        return "({" + std::to_string(r->u8Percent) + "," + std::to_string(r->u32FrequencyKHz) + "," +
               std::to_string(r->u16ScannedChannelNum) + "," +
               std::to_string(r->u16CurScannedChannel) + "," +
               (r->bIsScaningEnable ? "true" : "false") + "}," + std::to_string(ext2) + ")";
    }
    void plain(const char* name, int32_t ext1, int32_t ext2) {
        add(std::string(name) + "(" + std::to_string(ext1) + "," + std::to_string(ext2) + ")");
    }
    // Takes the lock itself, and std::mutex is not recursive, so it must not be called with mu_
    // already held.
    void add(std::string s) {
        std::lock_guard<std::mutex> l(mu_);
        calls_.push_back(std::move(s));
    }

    // Guards calls_; hold it for any access to the list.
    std::mutex mu_;
    std::vector<std::string> calls_;
};

}  // namespace player_testing

#endif
