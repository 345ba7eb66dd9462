// Several hosts at once, each on its own device, send many small requests
// as fast as they are answered: every answer comes, once, with its own
// request's data, and each pipe answers in the order it was asked.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pal_harness.h"
#include "remotehost/client.h"

using namespace remotehost;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint16_t kPort = 5000;
constexpr int kHosts = 4;
constexpr int kRounds = 1000;
constexpr int kInPerRound = 4;   // bulk IN of kInLen bytes
constexpr int kOutPerRound = 2;  // bulk OUT of kOutLen bytes
constexpr uint32_t kInLen = 64;
constexpr size_t kOutLen = 32;

std::string hostAddress(int h) { return "127.0.0." + std::to_string(h + 1); }

// OUT data that says which host, round and request it belongs to.
Bytes outData(int host, int round, int k) {
  Bytes b(kOutLen);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(host * 61 + round * 7 + k * 3 + i);
  return b;
}

struct Expected {
  uint16_t sid;
  uint8_t reqid;
};

// One host: a round is a SET_ADDRESS, kInPerRound IN and kOutPerRound OUT
// requests, on odd rounds in one write, then all their answers. Returns
// the OUT bytes sent; failures are reported through gtest.
Bytes runHost(int h) {
  Bytes sentOut;
  PalClient c;
  if (!c.connect("127.0.0.1", kPort, hostAddress(h)) || !c.devOpen()) {
    ADD_FAILURE() << "host " << h << " did not connect";
    return sentOut;
  }
  auto hs = c.epCreate({{1, 0, 2, true, 512, 0}, {2, 0, 2, false, 512, 0}});
  if (!hs || hs->size() != 2) {
    ADD_FAILURE() << "host " << h << ": no pipes";
    return sentOut;
  }
  const uint16_t ctrl = c.ctrlHandle(), in = (*hs)[0], out = (*hs)[1];
  uint16_t sid = 1;
  for (int r = 0; r < kRounds; ++r) {
    std::map<uint16_t, std::deque<Expected>> pending;  // per pipe, in the order asked
    std::vector<PalMessage> msgs;
    auto ask = [&](PalMessage m) {
      m.hdr.sid = sid++;
      m.hdr.reqid = c.nextReqid();
      pending[m.hdr.handle].push_back({m.hdr.sid, m.hdr.reqid});
      msgs.push_back(std::move(m));
    };
    ask(makeControl(ctrl, 0, 0, {0x00, 5, uint16_t(r % 127 + 1), 0, 0}));
    for (int k = 0; k < kInPerRound; ++k) ask(makeIn(in, 0, 0, kInLen));
    for (int k = 0; k < kOutPerRound; ++k) {
      Bytes d = outData(h, r, k);
      sentOut.insert(sentOut.end(), d.begin(), d.end());
      ask(makeOut(out, 0, 0, d));
    }
    if (r % 2) {
      Bytes all;
      for (auto& m : msgs) {
        Bytes e = encode(m);
        all.insert(all.end(), e.begin(), e.end());
      }
      c.sendBytes(all);
    } else {
      for (auto& m : msgs) c.send(m);
    }
    for (size_t n = 0; n < msgs.size(); ++n) {
      auto a = c.waitAny(5000);
      if (!a) {
        ADD_FAILURE() << "host " << h << " round " << r << ": answer " << n << " of " << msgs.size() << " missing";
        return sentOut;
      }
      auto& q = pending[a->hdr.handle];
      if (q.empty()) {
        ADD_FAILURE() << "host " << h << " round " << r << ": unasked answer on pipe " << a->hdr.handle;
        return sentOut;
      }
      const Expected e = q.front();
      q.pop_front();
      EXPECT_TRUE(a->hdr.response());
      EXPECT_EQ(a->hdr.sid, e.sid) << "host " << h << " round " << r << " pipe " << a->hdr.handle;
      EXPECT_EQ(a->hdr.reqid, e.reqid) << "host " << h << " round " << r;
      EXPECT_EQ(a->hdr.status, kPalStatusOk) << "host " << h << " round " << r;
      if (a->hdr.handle == in) {
        Bytes want(kInLen);
        for (uint32_t i = 0; i < kInLen; ++i) want[i] = uint8_t(i * 7 + 1);
        EXPECT_EQ(a->payload, want) << "host " << h << " round " << r;
      } else {
        EXPECT_EQ(a->hdr.size, 0u) << "host " << h << " round " << r << " pipe " << a->hdr.handle;
      }
    }
  }
  return sentOut;
}

}  // namespace

TEST(ManyHosts, EverySmallRequestAnsweredWithItsOwnDataInOrder) {
  std::vector<std::unique_ptr<SoftUsb>> devs;
  for (int h = 0; h < kHosts; ++h) devs.push_back(std::make_unique<SoftUsb>(SoftUsb::MassStorage));
  PalDock dock;
  ASSERT_EQ(dock.listen(kPort), 0);
  for (int h = 0; h < kHosts; ++h) ASSERT_EQ(dock.share(*devs[h], hostAddress(h), kPort), 0u) << h;

  std::vector<Bytes> sent(kHosts);
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) hosts.emplace_back([&, h] { sent[h] = runHost(h); });
  for (auto& t : hosts) t.join();

  EXPECT_TRUE(dock.waitCode(UOIPME_NOTIF_CONNECT, 2000, kHosts));
  for (int h = 0; h < kHosts; ++h) {
    EXPECT_EQ(sent[h].size(), size_t(kRounds) * kOutPerRound * kOutLen) << h;
    EXPECT_EQ(devs[h]->bulkOutData(), sent[h]) << "OUT data of host " << h << " at its device";
  }
}
