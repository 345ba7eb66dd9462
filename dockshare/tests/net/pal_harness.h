// Brings the PAL server and its media layer up on their own (no dock
// manager), answers their notifications like a dock manager would, and
// offers helpers to run commands and work on the worker thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "me_iface.h"
#include "pal_server.h"
#include "soft_usb.h"
#include "uoip_periph_info.h"

struct PalDock {
  PalDock();
  ~PalDock();

  // Runs a media command through the PAL interface and waits for it.
  int command(uint32_t cmd, const void* buf, uint32_t len, uint32_t attrib = 1);
  int listen(uint16_t port);
  int startDiscovery(uint16_t port);
  int stopDiscovery();
  int hotplug(const discovery_device_info& rec);
  // Makes the waiting entry for a device, as a connect command does.
  uint32_t share(SoftUsb& dev, const std::string& host, uint16_t port);
  uint32_t share(usbdmux_peripheral* dev, const std::string& host, uint16_t port);
  // Runs fn on the work-queue worker and waits for it.
  void onWorker(std::function<void()> fn);

  // Notifications seen, and how they are answered.
  bool waitCode(uint32_t code, int timeoutMs, int count = 1);
  int countCode(uint32_t code);
  void setOffer(const std::vector<discovery_device_info>& recs, int status = 0);
  void setClaimStatus(int st);

  me_iface* iface = nullptr;
  pal_context* pal = nullptr;

 private:
  static int notif(void* owner, uoipme_notification* n);
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<uint32_t> codes_;
  std::vector<discovery_device_info> offer_;
  int offerStatus_ = 0;
  int claimStatus_ = 2;
};

sockaddr_in makeAddr(const std::string& ip, uint16_t port);
discovery_device_info makeRecord(uint16_t port, uint16_t vid, uint16_t pid, uint8_t addr, const char* product);
