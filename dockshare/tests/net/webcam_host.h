// A remote host on the dock's virtual webcam: the virtual device mux brought
// up as its host application would, the webcam claimed and shared through the
// PAL server, and the host's side of the UVC stream over TCP.
#pragma once

#include <functional>
#include <memory>

#include "pal_harness.h"
#include "remotehost/client.h"
#include "remotehost/uvc.h"
#include "usbd_virtual.h"

struct WebcamHost {
  WebcamHost();
  ~WebcamHost();

  // Shares the webcam, connects the host's data connection, opens the device
  // and selects configuration 1.
  bool connect(uint16_t port);
  // Probe and commit of frame index 1 to 4; true when the commit reads back.
  bool commit(uint8_t frame_index);
  // Streaming interface to alternate 1, the isochronous pipe, its restart.
  bool start_stream();
  // Reads the stream until `frames` frames are complete or the time is up;
  // on_frame sees each as it completes.
  bool collect(size_t frames, int timeout_ms, const std::function<void(const remotehost::UvcFrame&)>& on_frame);
  // Sees every isochronous response collect reads, before its packets are fed.
  std::function<void(const remotehost::PalMessage&)> on_isoc;
  // Streaming interface back to alternate 0.
  bool stop_stream();
  // Closes the data connection and waits until the dock has let it go.
  bool disconnect();
  // Takes the PAL server and the virtual mux down.
  void shut_down();

  std::unique_ptr<PalDock> dock;
  remotehost::PalClient pc;
  remotehost::UvcReassembler rx;
  me_iface* vmux = nullptr;
  usbdmux_peripheral* periph = nullptr;
  uoip_periph_info rec{};
  uint16_t iso_handle = 0;
};
