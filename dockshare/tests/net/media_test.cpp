// The media layer's own rules: commands it takes, send arguments, operation
// slots, listening sockets and the poll thread's life.
#include <dirent.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "pal_harness.h"
#include "remotehost/client.h"

static int countThreads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// A joined thread may linger in /proc for a moment after its join.
static bool threadsBecome(int n) {
  for (int i = 0; i < 200; ++i) {
    if (countThreads() == n) return true;
    usleep(10 * 1000);
  }
  return countThreads() == n;
}

TEST(Media, OnlyMediaCommandsAreTaken) {
  PalDock dock;
  for (uint32_t cmd : {1u, 4u, 5u, 6u, 7u, 10u, 14u}) {
    uoipme_request req{};
    req.command = cmd;
    EXPECT_EQ(dock.iface->submit_request(dock.iface, &req), UOIP_STATUS_IN_PROGRESS) << cmd;
    EXPECT_EQ(req.status, UOIP_STATUS_IN_PROGRESS) << cmd;
  }
  uoipme_request req{};
  EXPECT_EQ(dock.iface->abort_request(dock.iface, &req), 0);
  EXPECT_EQ(req.status, UOIP_STATUS_ABORTED);
  EXPECT_EQ(dock.iface->submit_request(dock.iface, nullptr), UOIP_STATUS_INVALID_PARAMETERS);
}

TEST(Media, SendArgumentsAndSlots) {
  PalDock dock;
  media_interface* mi = &dock.pal->mi;
  connection_handle conn{};
  struct iovec d[131];
  memset(d, 0, sizeof d);
  EXPECT_EQ(media_send(mi, &conn, d, 0, nullptr, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(media_send(mi, &conn, d, 131, nullptr, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(media_send(mi, nullptr, d, 1, nullptr, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  // All 128 slots busy: nothing more is queued.
  media_context* ctx = mi->pMediaContext;
  std::vector<media_op_context*> taken;
  while (media_op_context* op = media_alloc_op_context(ctx)) taken.push_back(op);
  EXPECT_EQ(taken.size(), 128u);
  EXPECT_EQ(media_send(mi, &conn, d, 1, nullptr, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  uoipme_request req{};
  req.command = UOIPME_CMD_STOP_DISCOVERY;
  EXPECT_EQ(dock.iface->submit_request(dock.iface, &req), UOIP_STATUS_IN_PROGRESS);
  for (auto* op : taken) media_free_op_context(op);
  // A send to an inactive connection completes with 0 bytes, disconnected.
  struct Seen {
    uint32_t bytes = 1, status = 0;
  };
  static Seen seen;
  seen = Seen{};
  uint8_t b[4] = {};
  d[0].iov_base = b;
  d[0].iov_len = 4;
  ASSERT_EQ(media_send(mi, &conn, d, 1, nullptr,
                       [](media_interface*, void*, connection_handle*, uint32_t n, uint32_t st) {
                         seen.bytes = n;
                         seen.status = st;
                       }),
            STATUS_PENDING);
  dock.onWorker([] {});
  EXPECT_EQ(seen.bytes, 0u);
  EXPECT_EQ(seen.status, STATUS_PIPE_DISCONNECTED);
}

TEST(Media, ListeningSocketsAndThePollThread) {
  usleep(100 * 1000);  // threads of earlier tests have left /proc
  const int base = countThreads();
  {
    PalDock dock;
    const int withWorker = base + 1;
    EXPECT_TRUE(threadsBecome(withWorker));  // the worker; no poll thread yet
    ASSERT_EQ(dock.listen(6000), 0);
    EXPECT_TRUE(threadsBecome(withWorker + 1));  // the poll thread
    for (uint16_t p = 6001; p < 6024; ++p) ASSERT_EQ(dock.listen(p), 0) << p;
    EXPECT_EQ(dock.listen(6024), int(UOIP_STATUS_DEVICE_ERROR));  // a 25th
    // Stopping closes every socket; the poll thread ends with the last one.
    uint8_t a[28] = {};
    ASSERT_EQ(dock.command(UOIPME_CMD_STOP_LISTEN, a, 28), 0);
    EXPECT_TRUE(threadsBecome(withWorker));
    EXPECT_FALSE(remotehost::PalClient().connect("127.0.0.1", 6000));
    // A new first socket starts a new poll thread that serves it.
    ASSERT_EQ(dock.startDiscovery(56000), 0);
    EXPECT_TRUE(threadsBecome(withWorker + 1));
    remotehost::DiscoveryClient c;
    ASSERT_TRUE(c.connect("127.0.0.1", 56000));
    EXPECT_TRUE(c.readReport());
  }
  EXPECT_TRUE(threadsBecome(base));  // worker and poll thread joined
}
