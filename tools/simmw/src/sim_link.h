// How the simulated services talk among themselves, as the real middleware's
// processes do behind the clients' backs: private transactions on the
// published objects, outside the interfaces and never recorded.
//   player  kLinkScanStarted (int32 kind: 0 analogue, 1 digital): the scan
//           service started a scan; the player sends its progress events
//   channel kLinkCurrentStable -> int32: whether the signal of the current
//           programme is stable (1, 0), -1 without a channel list
#ifndef SIMMW_SIM_LINK_H
#define SIMMW_SIM_LINK_H

#include <stdint.h>

#include <binder/Parcel.h>

namespace simmw {

constexpr uint32_t kLinkScanStarted = 0x00ff5301;
constexpr uint32_t kLinkCurrentStable = 0x00ff5302;

constexpr bool IsLinkCode(uint32_t code) {
    return code == kLinkScanStarted || code == kLinkCurrentStable;
}

enum ScanKind : int32_t { kScanAnalogue = 0, kScanDigital = 1 };

// One private transaction to the service published as `name`. False when the
// service is not published or the call failed.
bool CallLink(const char* name, uint32_t code, const android::Parcel& data,
              android::Parcel* reply);

}  // namespace simmw

#endif
