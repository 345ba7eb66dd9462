// The simulated middleware services. Each runs as its own process
// (simmw <kind> ...), so a test can kill and restart one.
#ifndef SIMMW_SERVICE_H
#define SIMMW_SERVICE_H

#include <string>

#include <binder/IBinder.h>

#include "recorder.h"
#include "scenario.h"

namespace simmw {

struct ServiceContext {
    Scenario* scenario;
    Recorder* recorder;
};

struct ServiceKind {
    const char* kind;  // command-line name, also the scenario key prefix
    const char* name;  // published name
    android::sp<android::IBinder> (*make)(ServiceContext& context);
};

// Every kind built into this program; ends with a null entry.
extern const ServiceKind kServiceKinds[];

android::sp<android::IBinder> MakeResourceManager(ServiceContext& context);
android::sp<android::IBinder> MakeTvManager(ServiceContext& context);
android::sp<android::IBinder> MakePlayerImpl(ServiceContext& context);
android::sp<android::IBinder> MakeScanManagerImpl(ServiceContext& context);
android::sp<android::IBinder> MakeChannelManager(ServiceContext& context);
android::sp<android::IBinder> MakeTimerManager(ServiceContext& context);

}  // namespace simmw

#endif
