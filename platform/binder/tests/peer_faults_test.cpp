// The daemon under faults and hostile peers: peers dying inside call chains,
// name takeover, long names, silent connections, descriptor exhaustion, a
// second daemon on the same path, lookups racing a death.
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <binder_testing/PrivateBinderd.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "binder_wire.h"
#include "server_process.h"
#include "test_codes.h"

using namespace android;

namespace {

binder_testing::PrivateBinderd* gDaemon = nullptr;
// A user the daemon lets publish, and one it does not.
constexpr uid_t kAllowedUid = 65534;
constexpr uid_t kStrangerUid = 65533;

// Ends a daemon the test started, however the test ends.
struct DaemonProcess {
    pid_t pid = -1;
    ~DaemonProcess() { stop(); }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int st;
        if (!waitExit(pid, 5000, &st)) killAndReap(pid);
        pid = -1;
    }
};

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') out.insert(e->d_name);
        }
        closedir(d);
    }
    return out;
}

long cpuTicks(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return -1;
    char buf[1024] = {};
    const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char* p = strrchr(buf, ')');
    long utime = 0, stime = 0;
    // Fields after the name: state, then 10 more before utime and stime.
    if (p == nullptr || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

int rawConnect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the daemon closes its end of fd within ms.
bool closedWithin(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// A new peer says hello as a process and hears the daemon's welcome.
bool welcomed(const std::string& path) {
    const int fd = rawConnect(path);
    if (fd < 0) return false;
    const uint32_t hello[4] = {8, binderwire::BC_HELLO_PROCESS, binderwire::kProtocolVersion, 15};
    bool ok = send(fd, hello, sizeof(hello), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(hello));
    struct pollfd p = {fd, POLLIN, 0};
    uint32_t answer[3] = {};
    ok = ok && poll(&p, 1, 5000) == 1 && recv(fd, answer, sizeof(answer), MSG_WAITALL) == sizeof(answer) &&
         answer[1] == binderwire::BR_WELCOME;
    close(fd);
    return ok;
}

// A daemon of its own on `path`; *ready tells whether it came up.
pid_t startDaemon(const std::string& path, bool* ready, rlim_t maxFds = 0) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const std::string fd = std::to_string(pipeFds[1]);
    const char* prog = binder_testing::binderdPath();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        if (maxFds > 0) {
            const struct rlimit rl = {maxFds, maxFds};
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        execl(prog, prog, "-s", path.c_str(), "--ready-fd", fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    struct pollfd p = {pipeFds[0], POLLIN, 0};
    char c = 0;
    *ready = poll(&p, 1, 10000) == 1 && read(pipeFds[0], &c, 1) == 1 && c == '1';
    close(pipeFds[0]);
    return pid;
}

std::string tempDir() {
    char tmpl[] = "/tmp/binderd-faults.XXXXXX";
    return mkdtemp(tmpl) != nullptr ? tmpl : "";
}

status_t addOne(const sp<IBinder>& b, int32_t v, int32_t* out) {
    Parcel d, r;
    d.writeInterfaceToken(String16(testcodes::kDescriptor));
    d.writeInt32(v);
    const status_t err = b->transact(testcodes::ADD_ONE, d, &r);
    *out = r.readInt32();
    return err;
}

TEST(PeerDeath, ClientDyingDeepInACallChainLeavesTheServerWhole) {
    ServerProcess s("faults.nest");
    const sp<IBinder> b = startAndFind(s, "faults.nest");
    ASSERT_NE(b, nullptr);
    int32_t v = 0;
    ASSERT_EQ(addOne(b, 0, &v), NO_ERROR);
    const std::string tasks = "/proc/" + std::to_string(s.pid()) + "/task";
    const std::set<std::string> before = entries(tasks);
    for (int depth : {1, 2, 3}) {
        SCOPED_TRACE("killed at depth " + std::to_string(depth));
        const pid_t client = spawnTestServer({"--nest-and-die", "faults.nest", std::to_string(depth)});
        int st = 0;
        ASSERT_TRUE(waitExit(client, 10000, &st));
        ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);  // died inside the chain
        usleep(300000);  // the server unwinds its side of the chain
        ASSERT_EQ(addOne(b, depth, &v), NO_ERROR);
        EXPECT_EQ(v, depth + 1);
        const std::set<std::string> now = entries(tasks);
        for (const std::string& tid : before) EXPECT_TRUE(now.count(tid)) << "server thread " << tid << " ended";
    }
}

// Publishing as other users needs root to switch users.
class Publish : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to publish as other users";
    }
    // Publishes `name` as `uid` in a process of its own: true when it went
    // through (the process then serves it), false when refused with
    // PERMISSION_DENIED.
    bool publishAs(uid_t uid, const std::string& name, pid_t* server) {
        const pid_t pid = spawnTestServer({"--publish-as", std::to_string(uid), name});
        int st = 0;
        if (waitExit(pid, 3000, &st)) {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3) << "publishing failed otherwise";
            return false;
        }
        *server = pid;
        return true;
    }
    static bool isLocal(const char* name) {
        const sp<IBinder> b = defaultServiceManager()->checkService(String16(name));
        return b != nullptr && b->localBinder() != nullptr;
    }
};

TEST_F(Publish, OnlyPrivilegedUsersPublishAndALiveNameStaysWithItsUser) {
    pid_t p1 = -1, p2 = -1, p3 = -1;
    // Not on the allow-list: refused.
    EXPECT_FALSE(publishAs(kStrangerUid, "faults.stranger", &p3));
    EXPECT_EQ(defaultServiceManager()->checkService(String16("faults.stranger")), nullptr);

    // A root service cannot be taken over by another user.
    const sp<IBinder> mine = new BBinder();
    ASSERT_EQ(defaultServiceManager()->addService(String16("faults.root"), mine), NO_ERROR);
    EXPECT_FALSE(publishAs(kAllowedUid, "faults.root", &p3));
    EXPECT_TRUE(isLocal("faults.root"));

    // An allowed user publishes, and may replace its own live name...
    ASSERT_TRUE(publishAs(kAllowedUid, "faults.user", &p1));
    ASSERT_TRUE(publishAs(kAllowedUid, "faults.user", &p2));
    // ...which nobody else may, root included.
    EXPECT_EQ(defaultServiceManager()->addService(String16("faults.user"), mine), PERMISSION_DENIED);
    killAndReap(p1);
    EXPECT_EQ(defaultServiceManager()->addService(String16("faults.user"), mine), PERMISSION_DENIED);
    // Once the holder is gone the name is free again.
    killAndReap(p2);
    EXPECT_EQ(defaultServiceManager()->addService(String16("faults.user"), mine), NO_ERROR);
    EXPECT_TRUE(isLocal("faults.user"));
    if (p3 > 0) killAndReap(p3);
}

TEST(Names, LongestNameIsTakenLongerIsRefused) {
    const sp<IBinder> obj = new BBinder();
    const String16 longest(std::string(127, 'n').c_str());
    const String16 tooLong(std::string(128, 'n').c_str());
    EXPECT_EQ(defaultServiceManager()->addService(longest, obj), NO_ERROR);
    EXPECT_EQ(defaultServiceManager()->checkService(longest), obj);
    EXPECT_EQ(defaultServiceManager()->addService(tooLong, obj), BAD_VALUE);
    EXPECT_EQ(defaultServiceManager()->checkService(tooLong), nullptr);
}

TEST(Connections, SilentConnectionIsClosed) {
    const int fd = rawConnect(gDaemon->socketPath());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedWithin(fd, 10000));
    close(fd);
}

TEST(Connections, OutOfDescriptorsTheDaemonNeitherSpinsNorStarvesNewPeers) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/binder.sock";
    bool ready = false;
    DaemonProcess daemon;
    daemon.pid = startDaemon(path, &ready, 32);
    ASSERT_TRUE(ready);
    const long cpu0 = cpuTicks(daemon.pid);
    std::vector<int> silent;
    for (int i = 0; i < 60; ++i) {
        const int fd = rawConnect(path);
        if (fd >= 0) silent.push_back(fd);
    }
    EXPECT_EQ(silent.size(), 60u);
    sleep(1);
    const long cpu1 = cpuTicks(daemon.pid);
    EXPECT_LT(cpu1 - cpu0, sysconf(_SC_CLK_TCK) / 2) << "the daemon spins while out of descriptors";
    // Each silent peer is let go: at once when no descriptor was left for
    // it, after the hello time otherwise.
    for (int fd : silent) {
        EXPECT_TRUE(closedWithin(fd, 10000));
        close(fd);
    }
    EXPECT_TRUE(welcomed(path));
    daemon.stop();
    rmdir(dir.c_str());
}

TEST(TwoDaemons, SecondDaemonLeavesALiveOneAlone) {
    bool ready = true;
    DaemonProcess second;
    second.pid = startDaemon(gDaemon->socketPath(), &ready);
    EXPECT_FALSE(ready);
    int st = 0;
    ASSERT_TRUE(waitExit(second.pid, 5000, &st));
    second.pid = -1;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    EXPECT_EQ(ProcessState::self()->getContextObject(nullptr)->pingBinder(), NO_ERROR);
    EXPECT_TRUE(welcomed(gDaemon->socketPath()));
}

TEST(TwoDaemons, ExitRemovesOnlyTheSocketItBound) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/binder.sock";
    bool ready = false;
    DaemonProcess first, second;
    first.pid = startDaemon(path, &ready);
    ASSERT_TRUE(ready);
    // Someone moves the first daemon's socket away; a second one takes the path.
    ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
    second.pid = startDaemon(path, &ready);
    ASSERT_TRUE(ready);
    first.stop();
    EXPECT_TRUE(welcomed(path));
    second.stop();
    struct stat sb;
    EXPECT_NE(lstat(path.c_str(), &sb), 0);  // the second removed its own
    unlink((path + ".old").c_str());
    rmdir(dir.c_str());
}

TEST(Handles, NumbersOfDroppedProxiesAreGivenAgain) {
    // Short-lived servers one after another; this process drops their
    // proxies each time, so its handle numbers do not climb.
    int32_t firstRound = 0, highest = 0;
    for (int round = 0; round < 6; ++round) {
        ServerProcess s("faults.handles");
        const sp<IBinder> b = startAndFind(s, "faults.handles");
        ASSERT_NE(b, nullptr);
        Parcel d, r;
        d.writeInterfaceToken(String16(testcodes::kDescriptor));
        ASSERT_EQ(b->transact(testcodes::MAKE_TOKEN, d, &r), NO_ERROR);
        const sp<IBinder> token = r.readStrongBinder();
        ASSERT_NE(token, nullptr);
        highest = std::max({highest, b->remoteBinder()->handle(), token->remoteBinder()->handle()});
        if (round == 0) firstRound = highest;
    }
    EXPECT_EQ(highest, firstRound);
}

TEST(PeerDeath, LookupAnsweredAfterTheDeathNeverGivesTheDeadObject) {
    ServerProcess s("faults.gone");
    ASSERT_NE(startAndFind(s, "faults.gone"), nullptr);
    // A lookup already sent when the service dies, read by the daemon before
    // it reads the dead process's own hang-up.
    std::atomic<int> stage{0};
    sp<IBinder> found;
    std::thread asker([&] {
        ProcessState::self()->getContextObject(nullptr)->pingBinder();  // connect this thread
        stage = 1;
        while (stage != 2) usleep(1000);
        found = defaultServiceManager()->checkService(String16("faults.gone"));
        stage = 3;
    });
    while (stage != 1) usleep(1000);
    ASSERT_EQ(kill(gDaemon->pid(), SIGSTOP), 0);
    stage = 2;
    usleep(200000);  // the lookup is in the daemon's socket
    s.kill9();
    kill(gDaemon->pid(), SIGCONT);
    asker.join();
    EXPECT_EQ(found, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    binder_testing::PrivateBinderd daemon(200, {"--allow-uid", std::to_string(kAllowedUid)});
    gDaemon = &daemon;
    // Other users' processes reach the daemon too.
    chmod(daemon.directory().c_str(), 0755);
    ProcessState::self()->startThreadPool();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
