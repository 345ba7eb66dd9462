// Scenario keys: the table of keys the services read, the README's list of
// them, and the refusal of a scenario holding any other key.
#include <stdlib.h>

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "scenario.h"
#include "sim_process.h"

namespace {

// The names in backquotes in the first column of the README's key table.
std::set<std::string> ReadmeKeys() {
    // If the README can't be opened, getline fails at once and the set comes back empty, so the
    // comparison with a filled key table fails.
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
        // Takes the text between the first two bars: for "| `a` | x" the second bar is at index 6,
        // so 5 characters from index 1 give " `a` ".
        const std::string first = line.substr(1, line.find('|', 1) - 1);
        // One cell may name several keys. Each pass takes one pair of backquotes and moves past
        // the closing one, so that the next search finds an opening quote.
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
    // The table ends with a null pointer, not a count.
    for (const char* const* k = simmw::kScenarioKeys; *k; ++k) table.insert(*k);
    // Comparing sets checks both directions, a key missing from the README and one listed there
    // but not in the table, whatever their order.
    EXPECT_EQ(ReadmeKeys(), table);
}

TEST(ScenarioKeys, AServiceKnowsOnlyItsOwnKeys) {
    // Near misses sit beside valid keys: a numbered key needs an integer after its last dot, which
    // may be negative, while tv.source takes no number at all.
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
    // Only its scenario file is used; the service is not started.
    simmw_testing::SimProcess file("tv", dir.path());
    file.SetScenario("tv.source = 23  # HDMI\ntv.route = 1\n");
    simmw::Scenario scenario(file.scenario_path(), "tv");
    EXPECT_TRUE(scenario.UnknownKeys().empty());
    EXPECT_EQ(scenario.GetInt("tv.source", 28), 23);
    // The same Scenario object stays in use, so the checks below pass only if it picks up the
    // rewritten file.
    file.SetScenario("tv.source = 24\ntv.rute = 2\nplayer.refuse = 1\n");
    // The expected order is alphabetical, not that of the file, where tv.rute comes first.
    EXPECT_EQ(scenario.UnknownKeys(), (std::vector<std::string>{"player.refuse", "tv.rute"}));
    EXPECT_EQ(scenario.GetInt("tv.source", 28), 24);
    // The first version set tv.route to 1; with the key gone, the default must return, not the old
    // value.
    EXPECT_EQ(scenario.GetInt("tv.route", 0), 0);
}

TEST(ScenarioKeysDeathTest, ReadingAKeyMissingFromTheTableAborts) {
    simmw::Scenario scenario("", "tv");
    // The statement runs in a child process, so the abort doesn't end the test run; the text is
    // matched as a regular expression against the child's stderr.
    EXPECT_DEATH(scenario.Get("tv.volume", ""), "reads scenario key 'tv.volume', which the key table lacks");
}

TEST(ScenarioKeys, UnknownKeyIsRefusedAtStartUp) {
    simmw_testing::ScratchDir dir("simmw_scenario");
    ASSERT_FALSE(dir.path().empty());
    // No daemon: a service that gets past its scenario fails to publish.
    setenv("BINDER_SOCKET", (dir.path() + "/no-daemon").c_str(), 1);
    // Declared after dir, so it is destroyed before the directory it uses.
    simmw_testing::SimProcess sim("channel", dir.path());
    sim.SetScenario("channel.count.2 = 3\nchannel.frist_service = 0\n");
    ASSERT_TRUE(sim.Start(false));
    EXPECT_EQ(sim.WaitExit(), 2);
    // The whole output is compared, so the valid channel.count.2 must not be reported and nothing
    // else may be printed.
    EXPECT_EQ(sim.Output(), "simmw: unknown scenario key 'channel.frist_service' in " +
                                sim.scenario_path() + "\n");
}

}  // namespace
