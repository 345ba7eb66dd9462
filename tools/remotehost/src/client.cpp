/*
 * Opens TCP sockets and runs two protocols over them: reports and claims on the discovery
 * connection, header-plus-payload messages on the data connection. TCP keeps no message
 * boundaries, so both clients collect bytes first and parse them afterwards. DiscoveryClient holds
 * raw bytes in buf_, shared by reports and claim answers, so the caller must read these in the
 * order the peer sends them. PalClient passes its bytes through framer_ into the pending_ queue,
 * from which wait and waitAny take whole messages. The waiting methods turn their time-out into a
 * deadline, so that repeated reads draw on one budget.
 */
#include "remotehost/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace remotehost {

namespace {
using Clock = std::chrono::steady_clock;
// Clamped at 0 because poll takes a negative time-out as "wait for ever". Fractions are cut off,
// so 0.9 ms left counts as 0.
int remaining(Clock::time_point end) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - Clock::now())
                .count();
  return ms < 0 ? 0 : int(ms);
}
}  // namespace

int tcpConnect(const std::string& ip, uint16_t port, const std::string& from,
               int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The source port stays 0, which lets the kernel pick a free one.
  if (!from.empty()) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &src.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &dst.sin_addr) != 1) {
    ::close(fd);
    return -1;
  }
  // Non-blocking only while connecting, so that poll can bound the wait. The old flags come back
  // afterwards because sendAll expects a blocking socket: it treats EAGAIN as a failure.
  int fl = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeoutMs) == 1) {
      // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded. If
      // poll reports nothing, r keeps its -1 and the descriptor is closed below.
      int err = 0;
      socklen_t l = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
      r = err == 0 ? 0 : -1;
    }
  }
  ::fcntl(fd, F_SETFL, fl);
  if (r != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

long recvSome(int fd, uint8_t* buf, size_t n, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return -1;
  // The socket itself blocks, so MSG_DONTWAIT keeps recv from hanging should the data be gone
  // after poll reported it.
  long got = ::recv(fd, buf, n, MSG_DONTWAIT);
  // A reset counts as a close (0), so callers see in both cases that the peer has gone.
  if (got < 0) return errno == EAGAIN ? -1 : (errno == ECONNRESET ? 0 : -1);
  return got;
}

bool sendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default end
    // the process. send may take only part of the bytes, hence the loop.
    long s = ::send(fd, p, n, MSG_NOSIGNAL);
    if (s <= 0) {
      if (s < 0 && errno == EINTR) continue;
      return false;
    }
    p += s;
    n -= size_t(s);
  }
  return true;
}

// ---- discovery ----

DiscoveryClient::~DiscoveryClient() { close(); }

bool DiscoveryClient::connect(const std::string& ip, uint16_t port,
                              const std::string& from) {
  close();
  fd_ = tcpConnect(ip, port, from);
  return fd_ >= 0;
}

void DiscoveryClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_.clear();
}

// Grows buf_ to at least `want` bytes. It may end up with more, since a read takes whatever has
// arrived, and the surplus serves the next reader. After a failure the bytes received so far stay,
// so a later call carries on from them.
bool DiscoveryClient::fill(size_t want, int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t tmp[4096];
  while (buf_.size() < want) {
    long n = recvSome(fd_, tmp, sizeof tmp, remaining(end));
    if (n <= 0) return false;
    buf_.insert(buf_.end(), tmp, tmp + n);
  }
  return true;
}

std::optional<DiscoveryReport> DiscoveryClient::readReport(int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    DiscoveryReport rep;
    long used = parseReport(buf_.data(), buf_.size(), &rep);
    if (used < 0) return std::nullopt;
    if (used > 0) {
      buf_.erase(buf_.begin(), buf_.begin() + used);
      return rep;
    }
    // parseReport does not say how many bytes are missing, so one more than is held is asked for
    // and the parse is tried again after each arrival.
    if (!fill(buf_.size() + 1, remaining(end))) return std::nullopt;
  }
}

bool DiscoveryClient::sendRaw(const std::vector<uint8_t>& b) {
  return fd_ >= 0 && sendAll(fd_, b.data(), b.size());
}

std::optional<uint32_t> DiscoveryClient::readAnswer(int timeoutMs) {
  if (!fill(4, timeoutMs)) return std::nullopt;
  // The top byte is widened before the shift because shifting an int by 24 could reach its sign
  // bit.
  uint32_t w = buf_[0] | (buf_[1] << 8) | (buf_[2] << 16) |
               (uint32_t(buf_[3]) << 24);
  buf_.erase(buf_.begin(), buf_.begin() + 4);
  return w;
}

std::optional<uint32_t> DiscoveryClient::claim(uint16_t vid, uint16_t pid,
                                               uint8_t address,
                                               int timeoutMs) {
  if (!sendRaw(encodeClaim(vid, pid, address))) return std::nullopt;
  return readAnswer(timeoutMs);
}

// Data that arrives ahead of the close is kept in buf_ for later reads. A receive error other than
// EAGAIN also counts as closed; EAGAIN just polls again.
bool DiscoveryClient::closedByPeer(int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t tmp[4096];
  for (;;) {
    int left = remaining(end);
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    long n = ::recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    if (n > 0) buf_.insert(buf_.end(), tmp, tmp + n);
  }
}

// ---- data connection ----

PalClient::~PalClient() { close(); }

// The framer and the queue start afresh, so half a message from an earlier connection is not
// joined to the new stream. The sid and reqid counters and ctrl_ carry over.
bool PalClient::connect(const std::string& ip, uint16_t port,
                        const std::string& from) {
  close();
  fd_ = tcpConnect(ip, port, from);
  closed_ = false;
  framer_ = PalFramer();
  pending_.clear();
  return fd_ >= 0;
}

void PalClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A sid of 0 means "choose one" in the argument and "not sent" in the result, so the counter skips
// it: after 65535 comes 1.
uint16_t PalClient::send(PalMessage m) {
  if (m.hdr.sid == 0) {
    m.hdr.sid = sid_++;
    if (sid_ == 0) sid_ = 1;
  }
  auto b = encode(m);
  if (!sendBytes(b)) return 0;
  return m.hdr.sid;
}

bool PalClient::sendBytes(const std::vector<uint8_t>& b) {
  return fd_ >= 0 && sendAll(fd_, b.data(), b.size());
}

// True means that bytes arrived, not that a message is complete. One read may finish several
// messages or none, so the framer is drained each time.
bool PalClient::pump(int timeoutMs) {
  uint8_t tmp[65536];
  long n = recvSome(fd_, tmp, sizeof tmp, timeoutMs);
  if (n == 0) closed_ = true;
  if (n <= 0) return false;
  framer_.feed(tmp, size_t(n));
  PalMessage m;
  while (framer_.next(&m) == PalFramer::Result::Message)
    pending_.push_back(std::move(m));
  return true;
}

std::optional<PalMessage> PalClient::wait(uint16_t handle, uint16_t sid,
                                          int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The queue is searched before reading, as an earlier wait may have queued this response while
    // looking for another. Messages that do not match keep their place, and isochronous data is
    // left for waitAny.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (!it->hdr.isoc() && it->hdr.handle == handle && it->hdr.sid == sid) {
        PalMessage m = std::move(*it);
        pending_.erase(it);
        return m;
      }
    }
    // A failed pump alone does not end the wait; only a closed connection or a spent deadline
    // does.
    if (closed_ || !pump(remaining(end))) {
      if (closed_ || remaining(end) == 0) return std::nullopt;
    }
  }
}

std::optional<PalMessage> PalClient::waitAny(int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Queued messages are still handed out after the peer has closed; closed_ matters only once the
  // queue is empty.
  while (pending_.empty()) {
    if (closed_ || (!pump(remaining(end)) && remaining(end) == 0))
      return std::nullopt;
  }
  PalMessage m = std::move(pending_.front());
  pending_.pop_front();
  return m;
}

std::optional<PalMessage> PalClient::transact(PalMessage m, int timeoutMs) {
  // Copied first because m is moved from in the next call.
  uint16_t h = m.hdr.handle;
  uint16_t sid = send(std::move(m));
  if (sid == 0) return std::nullopt;
  return wait(h, sid, timeoutMs);
}

// The passed sid of 0 makes send choose one. ctrl_ changes only on an OK status, and epCreate and
// control then address that handle. A refused open can still return a value, so callers need
// `status` to tell the two apart.
std::optional<uint16_t> PalClient::devOpen(uint8_t version, uint8_t* status) {
  auto r = transact(makeDevOpen(ctrl_, 0, DevOpenParams{}, version));
  uint16_t h = 0;
  if (!r || !decodeDevOpenResponse(*r, &h)) return std::nullopt;
  if (status) *status = r->hdr.status;
  if (r->hdr.status == kPalStatusOk) ctrl_ = h;
  return h;
}

// A well-formed refusal gives an empty list rather than nothing, with the reason in `status`.
std::optional<std::vector<uint16_t>> PalClient::epCreate(
    const std::vector<EndpointEntry>& eps, uint8_t* status) {
  auto r = transact(makeEPCreate(ctrl_, 0, eps));
  std::vector<uint16_t> hs;
  if (!r || !decodeEPCreateResponse(*r, &hs)) return std::nullopt;
  if (status) *status = r->hdr.status;
  return hs;
}

std::optional<PalMessage> PalClient::control(const SetupPacket& s,
                                             const std::vector<uint8_t>& out,
                                             int timeoutMs) {
  return transact(makeControl(ctrl_, nextReqid(), 0, s, out), timeoutMs);
}

// Messages that arrive during the wait are framed and queued, so they can still be fetched
// afterwards.
bool PalClient::closedByPeer(int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!closed_) {
    if (!pump(remaining(end)) && !closed_ && remaining(end) == 0) return false;
  }
  return true;
}

}  // namespace remotehost
