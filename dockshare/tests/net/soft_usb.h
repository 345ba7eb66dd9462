// A USB device modelled in software behind the provider transfer table, for
// driving the PAL server without USB hardware. Transfers complete on the
// device's own thread, as they do on the USB event thread. Several devices
// may live at once; the peripheral's handle names the device.
#pragma once

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "usbdmux_peripheral.h"

struct SoftUsb {
  enum Kind { Hid, MassStorage };
  explicit SoftUsb(Kind kind);
  ~SoftUsb();

  usbdmux_peripheral periph{};
  usbd_xfer_ops ops{};

  // Queue an interrupt IN report; a parked interrupt request takes it.
  void pushReport(const std::vector<uint8_t>& r);
  // The next parked interrupt IN request ends with a stall.
  void pushStall();
  int clearHaltCalls() const { return clearHalts_.load(); }
  // Hold bulk IN transfers at the device until released (or cancelled).
  void holdBulkIn(bool hold);
  // Complete a cancelled transfer inside the cancel call itself, on the
  // caller's thread, as a virtual device does.
  void completeInCancel(bool sync) { syncCancel_.store(sync); }
  // OUT transfers: refused at submission with `err` (0: accepted), held at
  // the device until released, and completed with `st`.
  void failOutSubmit(int err) { outSubmitErr_.store(err); }
  // Isochronous transfers: refused at submission with `err` (0: accepted),
  // and completed with `st`.
  void failIsoSubmit(int err) { isoSubmitErr_.store(err); }
  void isoStatus(libusb_transfer_status st) { isoStatus_.store(st); }
  void holdOut(bool hold);
  void outStatus(libusb_transfer_status st);
  // Transfers allocated and not yet freed, of every device.
  static int liveTransfers();
  std::vector<uint8_t> bulkOutData();
  int controlsAtDevice() const { return controls_.load(); }
  int setInterfaceCalls() const { return setIfCalls_.load(); }
  int inFlight();
  std::vector<uint8_t> lastSetup();
  int msdReads() const { return msdReads_.load(); }
  int isoSubmitted() const { return isoSubmitted_.load(); }
  // Isochronous completions that have returned to the device.
  int isoCompleted() const { return isoCompleted_.load(); }

  static std::vector<uint8_t> deviceDescriptor(Kind k);
  static std::vector<uint8_t> configDescriptor(Kind k);

 private:
  static SoftUsb* of(const libusb_transfer* x);
  static SoftUsb* of(const usbdmux_peripheral* p);
  static libusb_transfer* alloc(int iso);
  static void freeX(libusb_transfer* x);
  static int submit(libusb_transfer* x);
  static int cancel(libusb_transfer* x);
  static int setConfig(usbdmux_peripheral*, int);
  static int setIface(usbdmux_peripheral*, int, int);
  static int clearHalt(usbdmux_peripheral*, unsigned);
  void run();
  void complete(libusb_transfer* x, libusb_transfer_status st, int actual);
  void handle(libusb_transfer* x);
  void serveParked();
  libusb_transfer* takeLocked(libusb_transfer* x);

  Kind kind_;
  libusb_config_descriptor cfg_{};
  libusb_interface itf_[1]{};
  libusb_interface_descriptor alt_[2]{};
  libusb_endpoint_descriptor ep_[4]{};

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<libusb_transfer*> q_;
  std::deque<libusb_transfer*> cancels_;
  std::vector<libusb_transfer*> parkedIntr_, parkedBulk_, parkedOut_;
  // isochronous IN transfers complete 2 ms after submission
  std::deque<std::pair<std::chrono::steady_clock::time_point, libusb_transfer*>> iso_;
  uint32_t isoLen_ = 100;
  std::deque<std::vector<uint8_t>> reports_;
  int stalls_ = 0;
  std::vector<uint8_t> bulkOut_;
  std::vector<uint8_t> lastSetup_;
  std::vector<uint8_t> msdPending_;  // data stage of the last read command
  bool msdStatus_ = false;
  bool hold_ = false;
  bool holdOut_ = false;
  libusb_transfer_status outStatus_ = LIBUSB_TRANSFER_COMPLETED;
  std::atomic<int> outSubmitErr_{0}, isoSubmitErr_{0};
  std::atomic<libusb_transfer_status> isoStatus_{LIBUSB_TRANSFER_COMPLETED};
  bool stop_ = false;
  std::atomic<int> controls_{0}, setIfCalls_{0}, msdReads_{0}, isoSubmitted_{0}, clearHalts_{0}, isoCompleted_{0};
  std::atomic<bool> syncCancel_{false};
  std::thread th_;
};
