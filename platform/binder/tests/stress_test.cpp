// A few client processes, each with a few threads, calling a server for a
// few seconds while clients and the server are killed and started again:
// no wrong answer, no hang, and the daemon ends with the descriptors it
// started with.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <binder_testing/PrivateBinderd.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server_process.h"
#include "test_codes.h"

using namespace android;

namespace {

binder_testing::PrivateBinderd* gDaemon = nullptr;

constexpr int kClients = 4;
constexpr int kThreads = 4;
constexpr int kSeconds = 4;
constexpr const char* kName = "stress.echo";

int openDescriptors(pid_t pid) {
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Waits up to ms for the daemon to hold `count` descriptors.
bool descriptorsBackTo(int count, int ms) {
    for (int waited = 0; waited <= ms; waited += 20) {
        if (openDescriptors(gDaemon->pid()) == count) return true;
        usleep(20000);
    }
    return false;
}

pid_t startClient(int seconds) {
    return spawnTestServer({"--stress", kName, std::to_string(seconds), std::to_string(kThreads)});
}

TEST(Stress, ClientsAndServerKilledUnderLoad) {
    // This process keeps its one connection per thread throughout.
    ASSERT_EQ(ProcessState::self()->getContextObject(nullptr)->pingBinder(), NO_ERROR);
    const int atStart = openDescriptors(gDaemon->pid());
    ASSERT_GT(atStart, 0);

    auto server = std::make_unique<ServerProcess>(kName);
    ASSERT_NE(startAndFind(*server, kName), nullptr);
    std::vector<pid_t> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(startClient(kSeconds));

    std::mt19937 rng(12345);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(kSeconds);
    bool serverRestarted = false;
    int kills = 0;
    while (std::chrono::steady_clock::now() < end) {
        usleep(400000);
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
        // Kill a client in the middle of its calls and start another.
        pid_t& victim = clients[rng() % clients.size()];
        killAndReap(victim);
        ++kills;
        victim = startClient(left.count() > 1 ? static_cast<int>(left.count()) : 1);
        if (!serverRestarted && std::chrono::steady_clock::now() > start + std::chrono::seconds(kSeconds / 2)) {
            server->kill9();
            server = std::make_unique<ServerProcess>(kName);
            serverRestarted = true;
        }
    }
    EXPECT_GT(kills, 3);
    for (pid_t c : clients) {
        int st = 0;
        const bool ended = waitExit(c, 30000, &st);
        EXPECT_TRUE(ended) << "a client hangs";
        if (!ended) {
            killAndReap(c);
            continue;
        }
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a client got a wrong answer";
    }
    // The restarted server answers right.
    const sp<IBinder> b = startAndFind(*server, kName);
    ASSERT_NE(b, nullptr);
    Parcel d, r;
    d.writeInterfaceToken(String16(testcodes::kDescriptor));
    d.writeInt32(41);
    ASSERT_EQ(b->transact(testcodes::ADD_ONE, d, &r), NO_ERROR);
    EXPECT_EQ(r.readInt32(), 42);
    server->kill9();
    EXPECT_TRUE(descriptorsBackTo(atStart, 5000))
        << "the daemon holds " << openDescriptors(gDaemon->pid()) << " descriptors, " << atStart << " at the start";
}

}  // namespace

int main(int argc, char** argv) {
    binder_testing::PrivateBinderd daemon(200);
    gDaemon = &daemon;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
