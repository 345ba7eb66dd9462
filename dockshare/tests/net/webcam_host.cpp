/*
 * Drives one webcam session from both ends: the constructor claims the first virtual device,
 * connect shares it through the PAL server and configures it over TCP, and the stream methods then
 * work by control requests and isochronous responses. connect has to come first, and start_stream
 * before collect, which feeds the one rx kept for the whole session. Failures come back as false
 * or, from the constructor, as a null periph.
 */
#include "webcam_host.h"

#include <chrono>
#include <cstring>

#include "uvc_cam.h"

using namespace remotehost;

WebcamHost::WebcamHost() {
  usbd_virtual_init_interface(&vmux, nullptr);
  uoip_periph_info recs[8] = {};
  if (usbd_virtual_gather_devices(recs, 8) >= 1) {
    rec = recs[0];
    periph = usbd_virtual_switch_to_remote_use(&rec);
  }
  dock = std::make_unique<PalDock>();
}

WebcamHost::~WebcamHost() { shut_down(); }

// The destructor runs this again after an explicit call, so each pointer is cleared once its
// object is gone. A caller that has already given the webcam back or destroyed the mux sets periph
// or vmux to null, which skips that step.
void WebcamHost::shut_down() {
  pc.close();
  dock.reset();
  if (periph) usbd_virtual_switch_to_local_use(&rec);
  periph = nullptr;
  if (vmux) usbd_virtual_destroy(vmux);
  vmux = nullptr;
}

bool WebcamHost::connect(uint16_t port) {
  if (!periph || dock->listen(port) != 0 || dock->share(periph, "127.0.0.1", port) != 0) return false;
  if (!pc.connect("127.0.0.1", port) || !dock->waitCode(UOIPME_NOTIF_CONNECT, 3000)) return false;
  if (!pc.devOpen()) return false;
  auto r = pc.control({0x00, 9, 1, 0, 0});  // SET_CONFIGURATION 1
  return r && r->hdr.status == kPalStatusOk;
}

bool WebcamHost::commit(uint8_t frame_index) {
  auto cur = pc.control({0xA1, 0x81, 0x0100, 1, 26});  // GET_CUR probe
  if (!cur || cur->payload.size() != 26) return false;
  std::vector<uint8_t> probe = cur->payload;
  probe[3] = frame_index;
  auto set = pc.control({0x21, 0x01, 0x0100, 1, 26}, probe);  // SET_CUR probe
  auto com = pc.control({0x21, 0x01, 0x0200, 1, 26}, probe);  // SET_CUR commit
  auto back = pc.control({0xA1, 0x81, 0x0200, 1, 26});
  return set && com && back && back->payload.size() == 26 && back->payload[3] == frame_index;
}

bool WebcamHost::start_stream() {
  auto r = pc.control({0x01, 11, 1, 1, 0});  // SET_INTERFACE 1, alternate 1
  if (!r || r->hdr.status != kPalStatusOk) return false;
  // One pipe is asked for, so any number of handles but one is a failure.
  auto hs = pc.epCreate({{1, 0x40, 5, true, 0x13FC, 1}});
  if (!hs || hs->size() != 1) return false;
  iso_handle = (*hs)[0];
  auto rs = pc.transact(makeEPRestart(iso_handle, 0));
  return rs && rs->hdr.status == kPalStatusOk;
}

bool WebcamHost::collect(size_t frames, int timeout_ms, const std::function<void(const UvcFrame&)>& on_frame) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t seen = 0;
  while (seen < frames) {
    // Worked out anew on each pass, so the limit covers the whole call: with 5000 ms given and
    // 1200 gone, waitAny gets 3800.
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    auto m = pc.waitAny(left);
    if (!m) return false;
    if (!m->hdr.isoc()) continue;
    if (on_isoc) on_isoc(*m);
    if (!rx.feed(*m)) return false;
    // Every finished frame is handed on, so on_frame may run more than `frames` times.
    while (!rx.frames.empty()) {
      if (on_frame) on_frame(rx.frames.front());
      rx.frames.pop_front();
      seen++;
    }
  }
  return true;
}

bool WebcamHost::stop_stream() {
  auto r = pc.control({0x01, 11, 0, 1, 0});  // SET_INTERFACE 1, alternate 0
  return r && r->hdr.status == kPalStatusOk;
}

bool WebcamHost::disconnect() {
  pc.close();
  return dock->waitCode(UOIPME_NOTIF_DISCONNECT, 5000);
}
