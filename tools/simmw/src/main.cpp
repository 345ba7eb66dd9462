// Simulated TV middleware: publishes one service on the binder transport and
// serves it until killed.
//   simmw <kind> [--scenario FILE] [--record FILE]
// The scenario key "<kind>.publish_delay_ms" delays the publication. Once
// published, the line "simmw: <name> published" goes to standard output. A
// scenario holding a key that the service does not read is refused: the
// program names the key and the file and exits with status 2.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include "service.h"

namespace simmw {

const ServiceKind kServiceKinds[] = {
    {"rm", "media.resourcemanager", MakeResourceManager},
#ifdef SIMMW_WITH_TV
    {"tv", "zelto.TvManager", MakeTvManager},
#endif
#ifdef SIMMW_WITH_PLAYER
    {"player", "zelto.PlayerImpl", MakePlayerImpl},
#endif
#ifdef SIMMW_WITH_SCAN
    {"scan", "zelto.ScanManagerImpl", MakeScanManagerImpl},
#endif
#ifdef SIMMW_WITH_CHANNEL
    {"channel", "zelto.channelManager", MakeChannelManager},
#endif
#ifdef SIMMW_WITH_TIMER
    {"timer", "zelto.TimerManager", MakeTimerManager},
#endif
    {nullptr, nullptr, nullptr},
};

}  // namespace simmw

namespace {

void Usage() {
    fprintf(stderr, "usage: simmw <kind> [--scenario FILE] [--record FILE]\nkinds:");
    for (const simmw::ServiceKind* k = simmw::kServiceKinds; k->kind; ++k)
        fprintf(stderr, " %s (%s)", k->kind, k->name);
    fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace android;
    if (argc < 2) {
        Usage();
        return 2;
    }
    const simmw::ServiceKind* kind = nullptr;
    for (const simmw::ServiceKind* k = simmw::kServiceKinds; k->kind; ++k)
        if (strcmp(k->kind, argv[1]) == 0) kind = k;
    if (!kind) {
        Usage();
        return 2;
    }
    std::string scenario_path, record_path;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 < argc && a == "--scenario") {
            scenario_path = argv[++i];
        } else if (i + 1 < argc && a == "--record") {
            record_path = argv[++i];
        } else {
            Usage();
            return 2;
        }
    }

    // Process-wide and never destroyed: binder threads may run until exit.
    simmw::Scenario* scenario = new simmw::Scenario(scenario_path, kind->kind);
    // A misspelt key would quietly leave its default in force.
    if (!scenario->UnknownKeys().empty()) {
        delete scenario;
        return 2;
    }
    simmw::Recorder* recorder = new simmw::Recorder(record_path);
    simmw::ServiceContext* context = new simmw::ServiceContext{scenario, recorder};

    sp<ProcessState> proc = ProcessState::self();
    sp<IBinder> service = kind->make(*context);
    int delay_ms = scenario->GetInt(std::string(kind->kind) + ".publish_delay_ms", 0);
    if (delay_ms > 0) usleep(static_cast<useconds_t>(delay_ms) * 1000);
    status_t st = defaultServiceManager()->addService(String16(kind->name), service);
    if (st != NO_ERROR) {
        fprintf(stderr, "simmw: cannot publish %s (%d)\n", kind->name, st);
        return 1;
    }
    printf("simmw: %s published\n", kind->name);
    fflush(stdout);
    proc->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}
