// Settings of this binder transport. Each is read from the environment when
// the process first needs it, and may be set from code before that.
//
//   BINDER_SOCKET           path of the daemon's Unix socket
//                           (default "/dev/socket/binderd")
//   BINDER_SERVICE_WAIT_MS  how long getService waits for a name to be
//                           published, in milliseconds (default 5000)
#ifndef BINDER_BINDERSETTINGS_H
#define BINDER_BINDERSETTINGS_H

#include <stdint.h>

namespace android {
namespace binder_settings {

constexpr const char* kDefaultSocketPath = "/dev/socket/binderd";
constexpr int32_t kDefaultServiceWaitMs = 5000;

// The socket path the process connects to (taken once, when the process
// first connects).
const char* socketPath();
void setSocketPath(const char* path);

int32_t serviceWaitMs();
void setServiceWaitMs(int32_t ms);

}  // namespace binder_settings
}  // namespace android

#endif
