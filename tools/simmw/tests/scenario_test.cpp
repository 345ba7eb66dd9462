// Scenario keys: the table of keys the services read, the README's list of
// them, and the refusal of a scenario holding any other key.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "scenario.h"
#include "sim_process.h"

namespace {

void WriteFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".new";
    std::ofstream(tmp, std::ios::trunc) << text;
    rename(tmp.c_str(), path.c_str());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The names in backquotes in the first column of the README's key table.
std::set<std::string> ReadmeKeys() {
    std::ifstream in(SIMMW_README);
    std::set<std::string> keys;
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.rfind("| key |", 0) == 0) {
            in_table = true;
            continue;
        }
        if (!in_table || line.rfind("|---", 0) == 0) continue;
        if (line.rfind("|", 0) != 0) break;
        const std::string first = line.substr(1, line.find('|', 1) - 1);
        for (size_t at = first.find('`'); at != std::string::npos; at = first.find('`', at)) {
            const size_t end = first.find('`', at + 1);
            keys.insert(first.substr(at + 1, end - at - 1));
            at = end + 1;
        }
    }
    return keys;
}

TEST(ScenarioKeys, ReadmeListsEveryKeyTheServicesRead) {
    std::set<std::string> table;
    for (const char* const* k = simmw::kScenarioKeys; *k; ++k) table.insert(*k);
    EXPECT_EQ(ReadmeKeys(), table);
}

TEST(ScenarioKeys, AServiceKnowsOnlyItsOwnKeys) {
    const struct {
        const char* kind;
        const char* key;
        bool known;
    } cases[] = {
        {"tv", "tv.source", true},
        {"tv", "tv.sourc", false},
        {"tv", "tv.source.1", false},
        {"tv", "tv", false},
        {"player", "tv.source", false},
        {"channel", "channel.number", true},
        {"channel", "channel.event_on_up", true},
        {"channel", "channel.count.2", true},
        {"channel", "channel.count.-1", true},
        {"channel", "channel.count.", false},
        {"channel", "channel.count.two", false},
        {"scan", "scan.publish_delay_ms", true},
        {"scan", "tv.publish_delay_ms", false},
        {"timer", "timer.zone", true},
    };
    for (const auto& c : cases) EXPECT_EQ(simmw::IsScenarioKey(c.kind, c.key), c.known) << c.kind << " " << c.key;
}

TEST(ScenarioKeys, EachVersionOfTheFileIsChecked) {
    simmw_testing::ScratchDir dir("simmw_scenario");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/tv.scenario";
    WriteFile(path, "tv.source = 23  # HDMI\ntv.route = 1\n");
    simmw::Scenario scenario(path, "tv");
    EXPECT_TRUE(scenario.UnknownKeys().empty());
    EXPECT_EQ(scenario.GetInt("tv.source", 28), 23);
    WriteFile(path, "tv.source = 24\ntv.rute = 2\nplayer.refuse = 1\n");
    EXPECT_EQ(scenario.UnknownKeys(), (std::vector<std::string>{"player.refuse", "tv.rute"}));
    EXPECT_EQ(scenario.GetInt("tv.source", 28), 24);
    EXPECT_EQ(scenario.GetInt("tv.route", 0), 0);
}

TEST(ScenarioKeysDeathTest, ReadingAKeyMissingFromTheTableAborts) {
    simmw::Scenario scenario("", "tv");
    EXPECT_DEATH(scenario.Get("tv.volume", ""), "reads scenario key 'tv.volume', which the key table lacks");
}

// Runs simmw with its output in `out`; the exit status, or -1 when it did
// not end within 10 s (it is killed then).
int RunSimmw(const std::string& kind, const std::string& scenario, const std::string& out) {
    const std::string program = simmw_testing::SimmwPath();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // No daemon: a service that gets past its scenario fails to publish.
        setenv("BINDER_SOCKET", (out + ".no-daemon").c_str(), 1);
        execl(program.c_str(), program.c_str(), kind.c_str(), "--scenario", scenario.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ScenarioKeys, UnknownKeyIsRefusedAtStartUp) {
    simmw_testing::ScratchDir dir("simmw_scenario");
    ASSERT_FALSE(dir.path().empty());
    const std::string scenario = dir.path() + "/channel.scenario";
    const std::string out = dir.path() + "/channel.out";
    WriteFile(scenario, "channel.count.2 = 3\nchannel.frist_service = 0\n");
    EXPECT_EQ(RunSimmw("channel", scenario, out), 2);
    EXPECT_EQ(ReadFile(out), "simmw: unknown scenario key 'channel.frist_service' in " + scenario + "\n");
}

}  // namespace
