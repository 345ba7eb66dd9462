/*
 * Looks up a binder service by name with a fixed number of attempts, logging a warning before each
 * pause so a slow start shows in the Android log.
 */
#include <binderclient/ClientWrapper.h>

#include <android/log.h>
#include <binder/IServiceManager.h>

#include <stdio.h>
#include <unistd.h>

namespace binderclient {

void logText(int prio, const char* tag, const char* text) {
    __android_log_write(prio, tag, text);
}

void warnUnknownCode(const char* tag, uint32_t code) {
    char text[48];
    snprintf(text, sizeof(text), "Receive unknown code(%08x)\n", code);
    logText(kLogWarn, tag, text);
}

android::sp<android::IBinder> askForService(const ServiceInfo& info) {
    const android::sp<android::IServiceManager> sm = android::defaultServiceManager();
    const android::String16 name(info.name);
    android::sp<android::IBinder> binder;
    int misses = 0;
    for (;;) {
        // getService itself waits a while for the name to appear.
        binder = sm != nullptr ? sm->getService(name) : nullptr;
        // Misses runs 0, 1, 2: the first two failures warn and sleep, the third leaves at once, so
        // the caller gets null after three lookups and two warnings.
        if (binder != nullptr || misses >= 2) break;
        logText(kLogWarn, info.tag, info.warning);
        usleep(kLookupRetrySleepUs);
        ++misses;
    }
    return binder;
}

}  // namespace binderclient
