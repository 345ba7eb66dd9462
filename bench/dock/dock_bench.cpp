// Throughput and latency of the dock's data path on loopback, next to a raw
// TCP ping-pong with the same message sizes, and what a request costs the
// dock's threads in CPU and blocking against a raw TCP echo server. Run it in
// a private network namespace under umockdev-wrapper (see CMakeLists.txt).
// Arguments pick the sections (control, bulk, cost); none runs all three.
// On the set the dock shares one CPU: `taskset -c N` in front of the program
// puts every thread on one CPU, as there, and keeps the cost figures steady
// on a shared machine (cross-CPU wake-ups of idle CPUs cost the most).
#include <arpa/inet.h>
#include <dirent.h>
#include <libusb-1.0/libusb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pal_harness.h"
#include "remotehost/client.h"
#include "usb_mux_glue.h"
#include "usbemu/usbemu.h"

using namespace remotehost;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

static double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- what a thread has cost: CPU (user+sys) and the times it blocked ----

struct ThreadCost {
  double cpuNs = 0;      // run time, from schedstat
  double voluntary = 0;  // voluntary_ctxt_switches: the thread blocked
  double involuntary = 0;
  ThreadCost& operator+=(const ThreadCost& o) {
    cpuNs += o.cpuNs;
    voluntary += o.voluntary;
    involuntary += o.involuntary;
    return *this;
  }
  ThreadCost operator-(const ThreadCost& o) const {
    return {cpuNs - o.cpuNs, voluntary - o.voluntary, involuntary - o.involuntary};
  }
};

static ThreadCost threadCost(pid_t tid) {
  ThreadCost c;
  std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
  std::ifstream sched(dir + "schedstat");
  sched >> c.cpuNs;
  std::ifstream status(dir + "status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) c.voluntary = atof(line.c_str() + 24);
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) c.involuntary = atof(line.c_str() + 27);
  }
  return c;
}

static ThreadCost threadsCost(const std::vector<pid_t>& tids) {
  ThreadCost c;
  for (pid_t t : tids) c += threadCost(t);
  return c;
}

static pid_t selfTid() { return pid_t(gettid()); }

static std::set<pid_t> tasks() {
  std::set<pid_t> r;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') r.insert(pid_t(atoi(e->d_name)));
    closedir(d);
  }
  return r;
}

static std::vector<pid_t> newTasks(const std::set<pid_t>& before, const std::set<pid_t>& now) {
  std::vector<pid_t> r;
  for (pid_t t : now)
    if (!before.count(t)) r.push_back(t);
  return r;
}

// ---- raw TCP ping-pong: request of reqLen bytes, answer of respLen ----

struct RawServer {
  int lfd = -1;
  uint16_t port = 0;
  std::thread th;
  std::atomic<bool> stop{false};
  size_t reqLen = 0, respLen = 0;
  RawServer() {
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = makeAddr("127.0.0.1", 0);
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd, 4);
    socklen_t l = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~RawServer() { close(lfd); }
};

static double g_rawMax = 0;  // worst exchange of the last raw run, seconds
static ThreadCost g_rawCost;  // the raw server thread's cost in the last run

static double rawPingPong(size_t reqLen, size_t respLen, int outstanding, int rounds) {
  std::vector<Clock::time_point> at;
  g_rawMax = 0;
  RawServer s;
  std::thread srv([&] {
    int fd = accept(s.lfd, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> in(reqLen), out(respLen, 0x55);
    ThreadCost c0 = threadCost(selfTid());
    for (int i = 0; i < rounds; ++i) {
      size_t got = 0;
      while (got < reqLen) {
        ssize_t n = recv(fd, in.data() + got, reqLen - got, 0);
        if (n <= 0) { close(fd); return; }
        got += size_t(n);
      }
      sendAll(fd, out.data(), out.size());
    }
    g_rawCost = threadCost(selfTid()) - c0;
    close(fd);
  });
  int fd = tcpConnect("127.0.0.1", s.port);
  std::vector<uint8_t> req(reqLen, 0x11), resp(respLen);
  auto t0 = Clock::now();
  int sent = 0, done = 0;
  while (sent < outstanding && sent < rounds) { at.push_back(Clock::now()); sendAll(fd, req.data(), reqLen); ++sent; }
  while (done < rounds) {
    size_t got = 0;
    while (got < respLen) {
      ssize_t n = recv(fd, resp.data() + got, respLen - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    g_rawMax = std::max(g_rawMax, secs(Clock::now() - at[size_t(done)]));
    ++done;
    if (sent < rounds) { at.push_back(Clock::now()); sendAll(fd, req.data(), reqLen); ++sent; }
  }
  double t = secs(Clock::now() - t0);
  close(fd);
  srv.join();
  return t / rounds;  // seconds per exchange
}

// ---- through the dock ----

struct Run {
  double perOp;      // seconds per request
  double maxLat;     // worst single request, seconds
};

static Run pipeline(PalClient& pc, const std::function<PalMessage()>& make, int outstanding, int rounds) {
  std::vector<std::pair<uint16_t, Clock::time_point>> q;
  auto t0 = Clock::now();
  double worst = 0;
  int sent = 0, done = 0;
  auto issue = [&] {
    PalMessage m = make();
    uint16_t h = m.hdr.handle;
    uint16_t sid = pc.send(std::move(m));
    q.push_back({sid, Clock::now()});
    (void)h;
    ++sent;
  };
  uint16_t handle = make().hdr.handle;
  while (sent < outstanding && sent < rounds) issue();
  while (done < rounds) {
    auto [sid, at] = q.front();
    q.erase(q.begin());
    auto r = pc.wait(handle, sid, 5000);
    if (!r) { fprintf(stderr, "lost response\n"); break; }
    worst = std::max(worst, secs(Clock::now() - at));
    ++done;
    if (sent < rounds) issue();
  }
  return {secs(Clock::now() - t0) / rounds, worst};
}

struct AsyncDone {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

static void LIBUSB_CALL onDone(libusb_transfer* x) {
  auto* d = static_cast<AsyncDone*>(x->user_data);
  std::lock_guard<std::mutex> l(d->m);
  d->done = true;
  d->cv.notify_all();
}

static double asyncControlCost(usbdmux_peripheral* periph, int n) {
  uint8_t buf[8 + 64];
  libusb_transfer* x = libusb_alloc_transfer(0);
  AsyncDone d;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    libusb_fill_control_setup(buf, 0x80, 6, 0x0100, 0, 18);
    libusb_fill_control_transfer(x, periph->handle, buf, onDone, &d, 1000);
    {
      std::lock_guard<std::mutex> l(d.m);
      d.done = false;
    }
    if (libusb_submit_transfer(x) != 0) break;
    std::unique_lock<std::mutex> l(d.m);
    d.cv.wait(l, [&] { return d.done; });
  }
  double t = secs(Clock::now() - t0) / n;
  libusb_free_transfer(x);
  return t;
}


// A mass-storage device modelled in software, shared with one host that
// has opened it and made its bulk IN and OUT pipes.
struct BulkSession {
  explicit BulkSession(uint16_t port) {
    dock.listen(port);
    dock.share(dev, "127.0.0.1", port);
    pc.connect("127.0.0.1", port);
    dock.waitCode(UOIPME_NOTIF_CONNECT, 2000);
    pc.devOpen();
    auto hs = pc.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}});
    in = (*hs)[0];
    out = (*hs)[1];
  }
  SoftUsb dev{SoftUsb::MassStorage};
  std::set<pid_t> afterDevice = tasks();  // threads started later are the dock's
  PalDock dock;
  PalClient pc;
  uint16_t in = 0, out = 0;
};

// ---- cost per request against a raw TCP echo server ----

// One figure over the runs: min, median, max.
struct Spread {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double at(size_t i) const {
    std::vector<double> w = v;
    std::sort(w.begin(), w.end());
    return w.empty() ? 0 : w[std::min(i, w.size() - 1)];
  }
  double min() const { return at(0); }
  double median() const { return at(v.size() / 2); }
  double max() const { return at(v.size() - 1); }
};

struct CostCase {
  const char* name;
  std::function<PalMessage()> make;
  size_t rawReq, rawResp;  // the raw echo of the same bytes
  int depth, rounds;
  uint32_t payload;  // data bytes per request; figures per MB when not 0
  double maxSwitches, maxCpuRatio;  // targets
};

static void printSpread(const char* what, const Spread& s, const char* fmt = "%10.2f") {
  printf("  %-34s", what);
  printf(fmt, s.min());
  printf(fmt, s.median());
  printf(fmt, s.max());
  printf("\n");
}

// The dock's own threads are the worker and the poll thread; the device's
// thread, which stands in for the USB event thread, is shown beside them.
// Each run takes the raw server before and after the dock and averages the
// two, so a change of load during the run weighs on both sides alike.
static void costSection(int runs) {
  std::set<pid_t> t0 = tasks();
  BulkSession s(5002);
  PalClient& pc = s.pc;
  const uint16_t in = s.in, out = s.out;
  std::vector<pid_t> usbSide = newTasks(t0, s.afterDevice);
  std::vector<pid_t> dockThreads = newTasks(s.afterDevice, tasks());
  pid_t worker = 0;
  s.dock.onWorker([&] { worker = selfTid(); });
  printf("cost per request, server threads only: dock (worker + poll thread, %zu threads) against a raw TCP\n"
         "echo server of the same bytes; %d runs, raw before and after each dock run; min / median / max\n\n",
         dockThreads.size(), runs);

  Bytes small(512, 0x3C), big(65536, 0x3C);
  const std::vector<CostCase> cases = {
      {"SET_ADDRESS (answered by the dock)",
       [&] { return makeControl(pc.ctrlHandle(), 1, 0, {0x00, 5, 3, 0, 0}); }, 20, 12, 1, 5000, 0, 2, 2},
      {"bulk IN 512 B, 1 outstanding", [&] { return makeIn(in, 1, 0, 512); }, 12, 524, 1, 5000, 0, 3, 4},
      {"bulk OUT 512 B, 1 outstanding", [&] { return makeOut(out, 1, 0, small); }, 524, 12, 1, 5000, 0, 3, 4},
      {"bulk IN 64 KiB, 8 outstanding", [&] { return makeIn(in, 1, 0, 65536); }, 12, 65548, 8, 1500, 65536, 0,
       1.5},
      {"bulk OUT 64 KiB, 8 outstanding", [&] { return makeOut(out, 1, 0, big); }, 65548, 12, 8, 1500, 65536, 0,
       1.5},
  };
  printf("%-36s %10s %10s %10s\n", "", "min", "median", "max");
  for (const CostCase& c : cases) {
    Spread dockCpu, rawCpu, ratio, dockSw, pollSw, workerSw, rawSw, dockInv, usbCpu, usbSw, dockMBs, rawMBs;
    const double per = c.payload ? double(c.rounds) * c.payload / 1e6 : c.rounds / 1000.0;  // MB or 1,000 req
    for (int r = 0; r < runs; ++r) {
      double rawT1 = rawPingPong(c.rawReq, c.rawResp, c.depth, c.rounds);
      ThreadCost raw1 = g_rawCost;
      ThreadCost d0 = threadsCost(dockThreads), w0 = threadCost(worker), u0 = threadsCost(usbSide);
      Run run = pipeline(pc, c.make, c.depth, c.rounds);
      ThreadCost d = threadsCost(dockThreads) - d0, w = threadCost(worker) - w0, u = threadsCost(usbSide) - u0;
      double rawT2 = rawPingPong(c.rawReq, c.rawResp, c.depth, c.rounds);
      ThreadCost raw2 = g_rawCost;
      double rawNs = (raw1.cpuNs + raw2.cpuNs) / 2, rawVol = (raw1.voluntary + raw2.voluntary) / 2;
      dockCpu.add(d.cpuNs / 1e6 / per);
      rawCpu.add(rawNs / 1e6 / per);
      ratio.add(d.cpuNs / rawNs);
      dockSw.add(d.voluntary / c.rounds);
      workerSw.add(w.voluntary / c.rounds);
      pollSw.add((d.voluntary - w.voluntary) / c.rounds);
      dockInv.add(d.involuntary / c.rounds);
      rawSw.add(rawVol / c.rounds);
      usbCpu.add(u.cpuNs / 1e6 / per);
      usbSw.add(u.voluntary / c.rounds);
      if (c.payload) {
        dockMBs.add(c.payload / run.perOp / 1e6);
        rawMBs.add(c.payload / ((rawT1 + rawT2) / 2) / 1e6);
      }
    }
    const char* unit = c.payload ? "ms per MB" : "ms per 1,000 req";
    printf("%s\n", c.name);
    printSpread((std::string("dock CPU, ") + unit).c_str(), dockCpu);
    printSpread((std::string("raw server CPU, ") + unit).c_str(), rawCpu);
    printSpread("dock / raw CPU", ratio);
    printSpread("dock voluntary switches per req", dockSw);
    printSpread("  of which worker", workerSw);
    printSpread("  of which poll thread", pollSw);
    printSpread("raw voluntary switches per req", rawSw);
    printSpread("dock involuntary switches per req", dockInv);
    printSpread((std::string("device thread CPU, ") + unit).c_str(), usbCpu);
    printSpread("device thread vol. switches per req", usbSw);
    if (c.payload) {
      printSpread("dock MB/s", dockMBs, "%10.0f");
      printSpread("raw MB/s", rawMBs, "%10.0f");
    }
    if (c.maxSwitches > 0)
      printf("  target: <= %.0f switches per req (%s), CPU <= %.1f x raw (%s)\n", c.maxSwitches,
             dockSw.median() <= c.maxSwitches ? "met" : "missed", c.maxCpuRatio,
             ratio.median() <= c.maxCpuRatio ? "met" : "missed");
    else
      printf("  target: CPU per MB <= %.1f x raw (%s)\n", c.maxCpuRatio,
             ratio.median() <= c.maxCpuRatio ? "met" : "missed");
  }
}

// ---- control and interrupt on an emulated keyboard behind real libusb ----
static int controlSection() {
  usbemu::Testbed bed;
  auto& kb = bed.plug(std::make_unique<usbemu::HidKeyboard>(), 1, 2);
  UsbMux mux;
  usbdmux_peripheral* periph = mux.claim(kb.vid(), kb.pid());
  if (!periph) { fprintf(stderr, "no device\n"); return 1; }
  {
    // The emulated device's own cost: the same GET_DESCRIPTOR submitted
    // asynchronously and completed on the mux's USB event thread, as the
    // dock does, but without the network.
    const int N = 2000;
    double dev = asyncControlCost(periph, N);

    PalDock dock;
    dock.listen(5000);
    dock.share(periph, "127.0.0.1", 5000);
    PalClient pc;
    pc.connect("127.0.0.1", 5000);
    dock.waitCode(UOIPME_NOTIF_CONNECT, 2000);
    pc.devOpen();
    double raw1 = rawPingPong(20, 30, 1, N);
    double raw2 = rawPingPong(20, 30, 2, N);
    Run g1 = pipeline(pc, [&] { return makeControl(pc.ctrlHandle(), 1, 0, {0x80, 6, 0x0100, 0, 18}); }, 1, N);
    Run g2 = pipeline(pc, [&] { return makeControl(pc.ctrlHandle(), 1, 0, {0x80, 6, 0x0100, 0, 18}); }, 2, N);
    Run sa = pipeline(pc, [&] { return makeControl(pc.ctrlHandle(), 1, 0, {0x00, 5, 3, 0, 0}); }, 1, N);
    printf("%-44s %10s %10s %10s\n", "control", "req/s", "us/req", "max us");
    printf("%-44s %10.0f %10.1f\n", "raw TCP ping-pong 20/30 B, 1 outstanding", 1 / raw1, raw1 * 1e6);
    printf("%-44s %10.0f %10.1f\n", "raw TCP ping-pong 20/30 B, 2 outstanding", 1 / raw2, raw2 * 1e6);
    printf("%-44s %10.0f %10.1f\n", "emulated device alone (async, event thread)", 1 / dev, dev * 1e6);
    printf("%-44s %10.0f %10.1f %10.0f\n", "GET_DESCRIPTOR via dock, 1 outstanding", 1 / g1.perOp, g1.perOp * 1e6, g1.maxLat * 1e6);
    printf("%-44s %10.0f %10.1f %10.0f\n", "GET_DESCRIPTOR via dock, 2 outstanding", 1 / g2.perOp, g2.perOp * 1e6, g2.maxLat * 1e6);
    printf("%-44s %10.0f %10.1f %10.0f\n", "SET_ADDRESS (answered by the dock)", 1 / sa.perOp, sa.perOp * 1e6, sa.maxLat * 1e6);
    printf("  dock cost of a control round trip without the device: %.1f us = %.2f x raw TCP (target <= 3)\n",
           (g1.perOp - dev) * 1e6, (g1.perOp - dev) / raw1);
    printf("  request answered by the dock: %.2f x raw TCP\n\n", sa.perOp / raw1);

    // Interrupt IN: time from the device having a report to the host having it.
    auto hs = pc.epCreate({{1, 0, 3, true, 8, 10}});
    uint16_t intr = (*hs)[0];
    std::vector<double> lat;
    for (int i = 0; i < 500; ++i) {
      uint16_t sid = pc.send(makeIn(intr, 1, 0, 8));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      auto t = Clock::now();
      kb.push_report({0, 0, uint8_t(4 + i % 20), 0, 0, 0, 0, 0});
      if (!pc.wait(intr, sid, 2000)) { fprintf(stderr, "lost report\n"); break; }
      lat.push_back(secs(Clock::now() - t) * 1e6);
    }
    std::sort(lat.begin(), lat.end());
    if (!lat.empty())
      printf("interrupt IN report latency (8 B, %zu reports): median %.0f us, p99 %.0f us, max %.0f us\n\n",
             lat.size(), lat[lat.size() / 2], lat[lat.size() * 99 / 100], lat.back());
  }
  mux.release(kb.vid(), kb.pid());
  return 0;
}

// ---- bulk on a device modelled in software (no USB emulation cost) ----
static void bulkSection() {
  {
    BulkSession s(5001);
    PalClient& pc = s.pc;
    const uint16_t in = s.in, out = s.out;
    printf("%-20s %6s %10s %10s %12s %12s\n", "bulk", "depth", "dock MB/s", "raw MB/s", "dock max ms", "raw max ms");
    for (uint32_t size : {512u, 16384u, 65536u}) {
      Bytes data(size, 0x3C);
      for (int depth : {1, 4, 8}) {
        int rounds = size <= 512 ? 20000 : size <= 16384 ? 4000 : 1500;
        Run ri = pipeline(pc, [&] { return makeIn(in, 1, 0, size); }, depth, rounds);
        Run ro = pipeline(pc, [&] { return makeOut(out, 1, 0, data); }, depth, rounds);
        double rawIn = rawPingPong(12, 12 + size, depth, rounds);
        double rawInMax = g_rawMax;
        double rawOut = rawPingPong(12 + size, 12, depth, rounds);
        double rawOutMax = g_rawMax;
        printf("%-20s %6d %10.1f %10.1f %12.2f %12.2f\n", (std::string("IN  ") + std::to_string(size) + " B").c_str(),
               depth, size / ri.perOp / 1e6, size / rawIn / 1e6, ri.maxLat * 1e3, rawInMax * 1e3);
        printf("%-20s %6d %10.1f %10.1f %12.2f %12.2f\n", (std::string("OUT ") + std::to_string(size) + " B").c_str(),
               depth, size / ro.perOp / 1e6, size / rawOut / 1e6, ro.maxLat * 1e3, rawOutMax * 1e3);
      }
    }
    // Bursts of small responses: 8 small IN requests at once, many times.
    double worst = 0;
    for (int b = 0; b < 300; ++b) {
      std::vector<uint16_t> sids;
      auto t0 = Clock::now();
      for (int i = 0; i < 8; ++i) sids.push_back(pc.send(makeIn(in, uint8_t(i), 0, 64)));
      for (auto s : sids) pc.wait(in, s, 2000);
      worst = std::max(worst, secs(Clock::now() - t0));
    }
    printf("\nbursts of 8 small responses (300 bursts): worst burst %.2f ms (a Nagle stall would be ~40 ms)\n\n",
           worst * 1e3);
  }
}

int main(int argc, char** argv) {
  if (!usbemu::Testbed::preload_active()) {
    fprintf(stderr, "run under umockdev-wrapper (see bench/dock/CMakeLists.txt)\n");
    return 2;
  }
  std::set<std::string> pick(argv + 1, argv + argc);
  auto want = [&](const char* s) { return pick.empty() || pick.count(s); };
  printf("dock data path on loopback (TCP_NODELAY on the data connection)\n\n");
  if (want("control") && controlSection() != 0) return 1;
  if (want("bulk")) bulkSection();
  if (want("cost")) costSection(5);
  return 0;
}
