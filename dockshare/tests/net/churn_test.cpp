// Many connections coming and going leave the dock accepting new ones, with
// no descriptor or thread left behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include "pal_harness.h"
#include "remotehost/client.h"

using namespace remotehost;

// The count takes in the "." and ".." entries and the descriptor opendir itself holds, so only the
// difference between two counts means anything.
static int countFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TEST(Churn, HundredDataConnectionsThenOneMore) {
  SoftUsb dev(SoftUsb::Hid);
  PalDock dock;
  ASSERT_EQ(dock.listen(5000), 0);
  ASSERT_EQ(dock.startDiscovery(56000), 0);
  int fds = -1;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(dock.share(dev, "127.0.0.1", 5000), 0u) << i;
    PalClient c;
    ASSERT_TRUE(c.connect("127.0.0.1", 5000)) << i;
    ASSERT_TRUE(c.devOpen().has_value()) << i;
    ASSERT_TRUE(c.control({0x80, 6, 0x0100, 0, 18})) << i;
    c.close();
    // The dock lives through all the rounds, so the count to wait for grows with them: 1 in the
    // first, 100 in the last. Waiting here ends one connection before the next share on the same
    // port.
    ASSERT_TRUE(dock.waitCode(UOIPME_NOTIF_DISCONNECT, 3000, i + 1)) << i;
    DiscoveryClient d;
    ASSERT_TRUE(d.connect("127.0.0.1", 56000)) << i;
    ASSERT_TRUE(d.readReport()) << i;
    // The baseline comes after ten rounds, so descriptors opened once early on are already in it.
    // One leaked per round would add 90 by the end, far over the 2 allowed.
    if (i == 9) fds = countFds();
  }
  EXPECT_LE(countFds(), fds + 2);
  ASSERT_EQ(dock.share(dev, "127.0.0.1", 5000), 0u);
  PalClient last;
  ASSERT_TRUE(last.connect("127.0.0.1", 5000));
  EXPECT_TRUE(last.devOpen().has_value());
}

TEST(Churn, UnmatchedConnectionsAreClosed) {
  PalDock dock;
  ASSERT_EQ(dock.listen(5000), 0);
  for (int i = 0; i < 100; ++i) {
    PalClient c;
    ASSERT_TRUE(c.connect("127.0.0.1", 5000)) << i;
    // Nothing is shared yet, so no connection has a device to match. Waiting for each close keeps
    // the refused connections from piling up.
    ASSERT_TRUE(c.closedByPeer(2000)) << i;
  }
  SoftUsb dev(SoftUsb::Hid);
  ASSERT_EQ(dock.share(dev, "127.0.0.1", 5000), 0u);
  PalClient ok;
  ASSERT_TRUE(ok.connect("127.0.0.1", 5000));
  EXPECT_TRUE(ok.devOpen().has_value());
  ok.close();
  EXPECT_TRUE(dock.waitCode(UOIPME_NOTIF_DISCONNECT, 3000));
}
