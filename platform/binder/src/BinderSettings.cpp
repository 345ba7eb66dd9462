/*
 * Keeps two process-wide settings under one lock. Each is filled from the environment on its first
 * read unless a setter came first, and later changes to the environment are not seen.
 */
#include <binder/BinderSettings.h>

#include <stdlib.h>

#include <mutex>
#include <string>

namespace android {
namespace binder_settings {

namespace {
std::mutex gLock;
std::string* gSocket = nullptr;
// Negative means not yet set; neither the reader nor the setter stores a negative value.
int32_t gWaitMs = -1;
}  // namespace

const char* socketPath() {
    std::lock_guard<std::mutex> l(gLock);
    if (gSocket == nullptr) {
        const char* env = getenv("BINDER_SOCKET");
        gSocket = new std::string(env != nullptr && *env != '\0' ? env : kDefaultSocketPath);
    }
    return gSocket->c_str();
}

void setSocketPath(const char* path) {
    std::lock_guard<std::mutex> l(gLock);
    if (gSocket == nullptr) gSocket = new std::string();
    *gSocket = path != nullptr ? path : kDefaultSocketPath;
}

int32_t serviceWaitMs() {
    std::lock_guard<std::mutex> l(gLock);
    if (gWaitMs < 0) {
        const char* env = getenv("BINDER_SERVICE_WAIT_MS");
        gWaitMs = kDefaultServiceWaitMs;
        if (env != nullptr && *env != '\0') {
            char* end = nullptr;
            const long v = strtol(env, &end, 10);
            // The whole string must be a number from 0 to 600000: "250" gives 250, while "250ms"
            // and "600001" leave 5000.
            if (end != env && *end == '\0' && v >= 0 && v <= 600000) gWaitMs = static_cast<int32_t>(v);
        }
    }
    return gWaitMs;
}

void setServiceWaitMs(int32_t ms) {
    std::lock_guard<std::mutex> l(gLock);
    gWaitMs = ms < 0 ? kDefaultServiceWaitMs : ms;
}

}  // namespace binder_settings
}  // namespace android
