// Private transactions between the simulated services (see sim_link.h).
#include "sim_link.h"

#include <binder/IServiceManager.h>
#include <utils/String16.h>

namespace simmw {

bool CallLink(const char* name, uint32_t code, const android::Parcel& data,
              android::Parcel* reply) {
    const android::sp<android::IBinder> peer =
        android::defaultServiceManager()->checkService(android::String16(name));
    if (peer == nullptr) return false;
    return peer->transact(code, data, reply, 0) == android::NO_ERROR;
}

}  // namespace simmw
