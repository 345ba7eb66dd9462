// A firmware program using libdockshare.so as the set's image installs it,
// built against the staged tree through pkg-config: it asks the dock API
// what it answers before start-up, brings the virtual webcam's device mux
// up, lists the webcam through it and takes it down again.
#include <stdio.h>

#include "me_iface.h"
#include "muxfilter.h"
#include "uoip_dock_api.h"
#include "usbd_virtual.h"
#include "video_capture.h"

namespace {

int failures = 0;

void check(bool ok, const char *what) {
  if (ok) return;
  fprintf(stderr, "dockshare consumer: %s\n", what);
  failures++;
}

}  // namespace

int main() {
  check(UoIP_dock_uninitialize() == UOIP_STATUS_UNSUCCESSFUL, "uninitialise before initialise is not refused");
  check(g_filter_pidvid == 0x0821046Du, "g_filter_pidvid does not name 046D:0821");
  check(ioctl_retry(-1, 0, nullptr) == -1, "ioctl_retry on no descriptor does not fail");

  me_iface *mux = nullptr;
  check(usbd_virtual_init_interface(&mux, nullptr) == 0 && mux != nullptr, "the virtual device mux does not come up");
  if (mux == nullptr) return 1;
  uoip_periph_info records[UOIP_MAX_PERIPHS] = {};
  uoipme_request list = {};
  list.command = UOIPME_CMD_LIST_PERIPHERALS;
  list.list_buf = records;
  list.list_len = sizeof records;
  check(mux->submit_request(mux, &list) == 0 && list.status == STATUS_SUCCESS && list.attrib == 1,
        "the mux does not list one device");
  check(records[0].is_virtual == 1 && records[0].vid == 0x1D6B && records[0].pid == 0x1234,
        "the listed device is not the virtual webcam 1D6B:1234");
  check(mux->destroy_interface(mux) == 0, "the mux does not go down");

  if (failures == 0) printf("dockshare consumer: the webcam 1D6B:1234 listed by the virtual device mux\n");
  return failures == 0 ? 0 : 1;
}
