// TCP clients of a remote host: the discovery connection and a device's data
// connection. Single-threaded: every call runs on the caller's thread and
// waits with a time-out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "remotehost/discovery.h"
#include "remotehost/pal_codec.h"

namespace remotehost {

// Connects to ip:port (dotted IPv4), binding the source address `from` when
// it is not empty. Returns the descriptor or -1. TCP_NODELAY is set.
int tcpConnect(const std::string& ip, uint16_t port,
               const std::string& from = {}, int timeoutMs = 5000);

// Reads what is there within timeoutMs (at least one byte). 0 on orderly
// close, -1 on time-out or error.
long recvSome(int fd, uint8_t* buf, size_t n, int timeoutMs);
bool sendAll(int fd, const uint8_t* p, size_t n);

class DiscoveryClient {
 public:
  ~DiscoveryClient();
  bool connect(const std::string& ip, uint16_t port,
               const std::string& from = {});
  void close();
  // The next report (device list or hot-plug), or nothing on time-out,
  // close or garbage.
  std::optional<DiscoveryReport> readReport(int timeoutMs = 5000);
  // Sends raw bytes (a claim, possibly in pieces).
  bool sendRaw(const std::vector<uint8_t>& b);
  // Reads a 4-byte claim answer.
  std::optional<uint32_t> readAnswer(int timeoutMs = 5000);
  std::optional<uint32_t> claim(uint16_t vid, uint16_t pid, uint8_t address,
                                int timeoutMs = 5000);
  // True when the dock closed the connection within the time.
  bool closedByPeer(int timeoutMs = 5000);
  int fd() const { return fd_; }

 private:
  bool fill(size_t want, int timeoutMs);
  int fd_ = -1;
  std::vector<uint8_t> buf_;
};

class PalClient {
 public:
  ~PalClient();
  bool connect(const std::string& ip, uint16_t port,
               const std::string& from = {});
  void close();
  int fd() const { return fd_; }

  // Sends a message; when `sid` is 0 a fresh sid is given. Returns the sid.
  uint16_t send(PalMessage m);
  bool sendBytes(const std::vector<uint8_t>& b);
  // Waits for the response with this handle and sid.
  std::optional<PalMessage> wait(uint16_t handle, uint16_t sid,
                                 int timeoutMs = 5000);
  // Waits for any response (or isochronous data).
  std::optional<PalMessage> waitAny(int timeoutMs = 5000);
  std::optional<PalMessage> transact(PalMessage m, int timeoutMs = 5000);

  // Convenience operations; nothing on time-out or a malformed answer.
  std::optional<uint16_t> devOpen(uint8_t version = 0, uint8_t* status = nullptr);
  std::optional<std::vector<uint16_t>> epCreate(
      const std::vector<EndpointEntry>& eps, uint8_t* status = nullptr);
  std::optional<PalMessage> control(const SetupPacket& s,
                                    const std::vector<uint8_t>& out = {},
                                    int timeoutMs = 5000);

  uint16_t ctrlHandle() const { return ctrl_; }
  void setCtrlHandle(uint16_t h) { ctrl_ = h; }
  bool peerClosed() const { return closed_; }
  // True when the dock closed the connection within the time.
  bool closedByPeer(int timeoutMs = 5000);
  uint8_t nextReqid() { return reqid_++; }

 private:
  bool pump(int timeoutMs);
  int fd_ = -1;
  bool closed_ = false;
  uint16_t sid_ = 1;
  uint8_t reqid_ = 1;
  uint16_t ctrl_ = 0;
  PalFramer framer_;
  std::deque<PalMessage> pending_;
};

}  // namespace remotehost
