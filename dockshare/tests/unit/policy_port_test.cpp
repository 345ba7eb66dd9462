// Sharing policy (file texts and decisions) and the sharing port pool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "uoip_policy.h"
#include "uoipme.h"
#include "uoipme_port_manager.h"

namespace {

// Equality makes two vectors of these comparable, so a test checks a whole policy list, its length
// and order included, in one EXPECT_EQ.
struct Pair {
  uint32_t vid, pid;
  bool operator==(const Pair& o) const { return vid == o.vid && pid == o.pid; }
};
// One sharing combination as four counts. The initialisers in the tables follow this member order,
// so {1, 0, 1, 0} is one hid and one isoc.
struct Rule {
  int hid, msd, isoc, vendor;
  bool operator==(const Rule& o) const {
    return hid == o.hid && msd == o.msd && isoc == o.isoc && vendor == o.vendor;
  }
};

// Copies the linked list from its head on, keeping its order. A null head gives an empty vector,
// which is how the tables express an absent list.
std::vector<Pair> pairs(const vid_pid_node* n) {
  std::vector<Pair> v;
  for (; n; n = n->next) v.push_back({n->vid, n->pid});
  return v;
}
std::vector<Rule> rules(const policy_manager_combination_info* r) {
  std::vector<Rule> v;
  for (; r; r = r->next) v.push_back({r->hid, r->msd, r->isoc, r->vendor});
  return v;
}

struct PolicyCase {
  const char* name;
  const char* text;  // nullptr: no file
  int devices;
  // Slots the text leaves unfilled are expected as 0, so each row lists all four.
  std::vector<uint32_t> classes;  // 4 slots
  std::vector<Pair> black, white;
  std::vector<Rule> rules;
};

class PolicyFile : public ::testing::TestWithParam<PolicyCase> {};

// Loads one policy text and compares each part of the global g_policy_data with the row. The
// teardown is checked too, because the next case loads into the same global.
TEST_P(PolicyFile, Parsed) {
  const PolicyCase& c = GetParam();
  TempDir dir;
  // The directory is new, so missing.txt does not exist in it. Initialising must still return 0
  // and install a default policy, unlike an empty file, which gives zeros and empty lists.
  std::string path = c.text ? dir.file("policy.txt", c.text) : dir.path + "/missing.txt";
  ASSERT_EQ(policy_manager_initialize(path.c_str()), 0);
  ASSERT_NE(g_policy_data, nullptr);
  EXPECT_EQ(g_policy_data->devices_at_once, c.devices);
  std::vector<uint32_t> cls(g_policy_data->classes, g_policy_data->classes + 4);
  EXPECT_EQ(cls, c.classes);
  EXPECT_EQ(pairs(g_policy_data->blacklist), c.black);
  EXPECT_EQ(pairs(g_policy_data->whitelist), c.white);
  EXPECT_EQ(rules(g_policy_data->rules), c.rules);
  EXPECT_EQ(policy_manager_uninitialize(), 0);
  EXPECT_EQ(g_policy_data, nullptr);
}

const std::vector<Pair> kDefaultWhite = {{0x046D, 0x0821}, {0x046D, 0x082D}, {0x045E, 0x028E}, {0x045E, 0x0719}};
const std::vector<Rule> kDefaultRules = {{2, 0, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}};

INSTANTIATE_TEST_SUITE_P(
    Table, PolicyFile,
    ::testing::Values(
        PolicyCase{"missing_file_defaults", nullptr, 2, {3, 14, 255, 0}, {}, kDefaultWhite, kDefaultRules},
        PolicyCase{"empty_file", "", 0, {0, 0, 0, 0}, {}, {}, {}},
        PolicyCase{"full", "#N <2>\n#D <HIV>\n#W <46d,821>\n#B <0x1234, 0xabcd>\n#R <HI>\n", 2, {3, 14, 255, 0},
                   {{0x1234, 0xABCD}}, {{0x46D, 0x821}}, {{1, 0, 1, 0}}},
        PolicyCase{"no_brackets_and_blanks", " N 3\n D HV\n W   45e,28e\n", 3, {3, 255, 0, 0}, {}, {{0x45E, 0x28E}},
                   {}},
        PolicyCase{"last_N_counts", "xN<2>\nxN<3>\n", 3, {0, 0, 0, 0}, {}, {}, {}},
        PolicyCase{"rule_limited_by_N", "xN<1>\nxR<HH>\n", 1, {0, 0, 0, 0}, {}, {}, {{1, 0, 0, 0}}},
        PolicyCase{"rule_before_N_counts_nothing", "xR<HH>\nxN<2>\n", 2, {0, 0, 0, 0}, {}, {}, {{0, 0, 0, 0}}},
        PolicyCase{"rule_invalid_char", "xN<3>\nxR<HXV>\n", 3, {0, 0, 0, 0}, {}, {}, {{1, 0, 0, 1}}},
        PolicyCase{"class_blank_ends_field", "xD<H I>\n", 0, {3, 0, 0, 0}, {}, {}, {}},
        PolicyCase{"class_slots_across_lines", "xD<HI>\nxD<VHI>\n", 0, {3, 14, 255, 3}, {}, {}, {}},
        PolicyCase{"class_invalid_skipped", "xD<HQV>\n", 0, {3, 255, 0, 0}, {}, {}, {}},
        PolicyCase{"list_without_comma_adds_nothing", "xW<46d 821>\nxB<12>\n", 0, {0, 0, 0, 0}, {}, {}, {}},
        PolicyCase{"list_without_closing", "xW<46d,82d\n", 0, {0, 0, 0, 0}, {}, {{0x46D, 0x82D}}, {}},
        PolicyCase{"lists_keep_file_order", "xW<1,2>\nxW<3,4>\nxB<5,6>\n", 0, {0, 0, 0, 0}, {{5, 6}},
                   {{1, 2}, {3, 4}}, {}},
        PolicyCase{"first_char_not_examined_other_kinds_ignored", "NN<4>\nAX<9>\nN\n", 4, {0, 0, 0, 0}, {}, {},
                   {}},
        PolicyCase{"long_line_in_pieces",
                   "xW<1,2>                                          xN<2>\n", 2, {0, 0, 0, 0}, {},
                   {{1, 2}}, {}}),
    [](const ::testing::TestParamInfo<PolicyCase>& i) { return std::string(i.param.name); });

// Decisions.
UoIP_dock_cache make_cache(std::vector<std::pair<uint32_t, uint8_t>> devs) {  // class, state
  UoIP_dock_cache c;
  // Zeroing starts total and both counters at 0, which the loop below relies on.
  memset(&c, 0, sizeof c);
  for (auto& d : devs) {
    // The old total is the index of the new entry, so entries fill from 0 without gaps. The list
    // passed in must fit the entries array.
    UoIP_dock_device& e = c.entries[c.total++];
    e.dev_class = d.first;
    e.state = d.second;
    // The counters are kept in step with the entry states. Any state other than remote counts as
    // local.
    if (d.second == UOIP_PERIPH_S_REMOTE)
      c.remote_count++;
    else
      c.local_count++;
  }
  return c;
}

// Builds the device asking to be shared. It is local, as it is not shared yet, and all fields not
// set here are zero.
uoip_periph_info candidate(uint8_t cls, uint16_t vid, uint16_t pid) {
  uoip_periph_info r;
  memset(&r, 0, sizeof r);
  r.dev_class = cls;
  r.vid = vid;
  r.pid = pid;
  r.state = UOIP_PERIPH_S_LOCAL;
  return r;
}

struct ShareCase {
  const char* name;
  const char* text;  // nullptr: defaults
  std::vector<std::pair<uint32_t, uint8_t>> cache;
  uint8_t cls;
  uint16_t vid, pid;
  // 0 means the device may be shared. The refusals in the table are 12 when the device limit is
  // reached and 10 for the other reasons.
  int result;
  // Text the decision must log; nullptr leaves the log unchecked.
  const char* log;
};

class Shareable : public ::testing::TestWithParam<ShareCase> {};

constexpr uint8_t R = UOIP_PERIPH_S_REMOTE, L = UOIP_PERIPH_S_LOCAL;

TEST_P(Shareable, Decision) {
  const ShareCase& c = GetParam();
  TempDir dir;
  std::string path = c.text ? dir.file("p.txt", c.text) : dir.path + "/none";
  ASSERT_EQ(policy_manager_initialize(path.c_str()), 0);
  // Made after the policy is loaded, so the text looked for belongs to the decision and not to the
  // loading.
  LogCapture log;
  UoIP_dock_cache cache = make_cache(c.cache);
  uoip_periph_info rec = candidate(c.cls, c.vid, c.pid);
  EXPECT_EQ(is_device_shareable(&cache, &rec), c.result);
  if (c.log) {
    EXPECT_TRUE(log.contains(c.log)) << c.log;
  }
  policy_manager_uninitialize();
}

// The default policy allows two devices, and only remote ones count: two remote entries give 12,
// while two local and one remote still give 0. A second video device is below that limit but fits
// no default rule, hence 10. Without an N line the limit is 0, so even the first device gets 12.
// Class 0 passes in the last row because it equals the unused zero slots.
INSTANTIATE_TEST_SUITE_P(
    Table, Shareable,
    ::testing::Values(
        ShareCase{"hid_first", nullptr, {}, 3, 1, 2, 0, nullptr},
        ShareCase{"hid_second", nullptr, {{3, R}}, 3, 1, 2, 0, nullptr},
        ShareCase{"third_gives_max", nullptr, {{3, R}, {3, R}}, 3, 1, 2, 12, "\nMax devices Reached"},
        ShareCase{"local_devices_do_not_count", nullptr, {{3, L}, {3, L}, {3, R}}, 3, 1, 2, 0, nullptr},
        ShareCase{"video_whitelisted_beside_hid", nullptr, {{3, R}}, 14, 0x046D, 0x0821, 0, nullptr},
        ShareCase{"video_unlisted", nullptr, {}, 14, 0x1111, 0x2222, 10, "Unsupported ISOC device, vid = 0x1111"},
        ShareCase{"two_video", nullptr, {{14, R}}, 14, 0x046D, 0x082D, 10,
                  "\n Device Sharing combination returned false...."},
        ShareCase{"game_controller", nullptr, {}, 255, 0x045E, 0x028E, 0, nullptr},
        ShareCase{"vendor_unlisted", nullptr, {}, 255, 0x1234, 0x5678, 10, "Microsoft Game Controller"},
        ShareCase{"mass_storage", nullptr, {}, 8, 0x0781, 0x5567, 10, "\nDevice Class Not Supported"},
        ShareCase{"no_N_line", "xD<H>\nxR<H>\n", {}, 3, 1, 2, 12, nullptr},
        ShareCase{"blacklisted_hid", "xN<2>\nxD<H>\nxB<dead,beef>\nxR<HH>\n", {}, 3, 0xDEAD, 0xBEEF, 10,
                  "Unsupported HID device"},
        ShareCase{"no_rule", "xN<2>\nxD<H>\n", {}, 3, 1, 2, 10, nullptr},
        ShareCase{"remote_msd_blocks_all", "xN<3>\nxD<H>\nxR<HHH>\n", {{8, R}}, 3, 1, 2, 10,
                  "\nNot Supporting More than 1 MSD"},
        ShareCase{"empty_class_slot_matches_class_0", "xN<1>\nxD<H>\nxR<H>\n", {}, 0, 1, 2, 0, nullptr}),
    [](const ::testing::TestParamInfo<ShareCase>& i) { return std::string(i.param.name); });

// Relies on the tests before it having released their policy, since the state is global.
TEST(PolicyTest, UninitialiseWithoutPolicy) { EXPECT_EQ(policy_manager_uninitialize(), 2); }

// Port pool.
TEST(PortPool, GivesConfiguredPortsInOrderThenZero) {
  // Only three ports are named; the other five elements are zero, yet the pool is still given
  // eight entries.
  uint32_t ports[8] = {5001, 5002, 5003};
  ASSERT_EQ(port_manager_init(ports, 8), 0);
  std::vector<uint32_t> got;
  uint32_t p;
  for (int i = 0; i < 8; i++) {
    ASSERT_EQ(port_manager_get_available_port(&p, 0x100 + i, 0x200, 0x7F000001), 0);
    got.push_back(p);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{5001, 5002, 5003, 0, 0, 0, 0, 0}));
  // The ninth request finds no entry left and returns 2. That differs from the requests above that
  // succeeded with port 0, so the return value and the port must both be looked at.
  EXPECT_EQ(port_manager_get_available_port(&p, 1, 2, 3), 2);
  port_manager_deinit();
}

TEST(PortPool, ReleaseAndLookups) {
  uint32_t ports[8] = {6001, 6002};
  ASSERT_EQ(port_manager_init(ports, 8), 0);
  uint32_t p, host;
  ASSERT_EQ(port_manager_get_available_port(&p, 0x28E, 0x45E, 0x0A000001), 0);
  EXPECT_EQ(p, 6001u);
  // The same device again (shared after its host went away) takes a second
  // entry; lookups find the first.
  ASSERT_EQ(port_manager_get_available_port(&p, 0x28E, 0x45E, 0x0A000002), 0);
  EXPECT_EQ(p, 6002u);
  ASSERT_EQ(port_manager_lookup_port_no(&p, 0x28E, 0x45E), 0);
  EXPECT_EQ(p, 6001u);
  // The address is that of the first entry, not of the later one ending in 2.
  ASSERT_EQ(port_manager_lookup_ip_addr(&host, 0x28E, 0x45E), 0);
  EXPECT_EQ(host, 0x0A000001u);
  EXPECT_EQ(port_manager_lookup_port_no(&p, 0x45E, 0x28E), 2);  // PID before VID
  EXPECT_EQ(port_manager_free_given_port(6001), 0);
  // With the first entry released, the same lookup now reaches the second.
  ASSERT_EQ(port_manager_lookup_port_no(&p, 0x28E, 0x45E), 0);
  EXPECT_EQ(p, 6002u);
  EXPECT_EQ(port_manager_free_given_port(6001), 0);  // free already: no change
  EXPECT_EQ(port_manager_free_given_port(7777), 2);  // not in the pool
  // Port 0 releases the first entry holding port 0.
  ASSERT_EQ(port_manager_get_available_port(&p, 1, 1, 1), 0);
  // The released first entry is taken again before the unused ones behind it.
  EXPECT_EQ(p, 6001u);
  ASSERT_EQ(port_manager_get_available_port(&p, 9, 9, 9), 0);
  // Both named ports are in use now, so the third entry, whose port is 0, is handed out.
  EXPECT_EQ(p, 0u);
  EXPECT_EQ(port_manager_free_given_port(0), 0);
  // The third entry is the first with port 0, so the release above hit the device 9, 9 and its
  // lookup fails.
  EXPECT_EQ(port_manager_lookup_port_no(&p, 9, 9), 2);
  port_manager_deinit();
}

TEST(PortPool, AfterDeinitEverythingAnswersTwo) {
  uint32_t ports[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(port_manager_init(ports, 8), 0);
  uint32_t p;
  // Takes an entry first, so that the pool is torn down with one in use.
  ASSERT_EQ(port_manager_get_available_port(&p, 1, 2, 3), 0);
  EXPECT_EQ(port_manager_deinit(), 0);
  EXPECT_EQ(port_manager_get_available_port(&p, 1, 2, 3), 2);
  EXPECT_EQ(port_manager_lookup_port_no(&p, 1, 2), 2);
  EXPECT_EQ(port_manager_lookup_ip_addr(&p, 1, 2), 2);
  // Port 1 was configured, but after the teardown it is as unknown as any other.
  EXPECT_EQ(port_manager_free_given_port(1), 2);
}

TEST(PortPoolDeathTest, CountOutsideOneToEight) {
  // Nine elements, so that the array really holds the count of 9 passed below.
  uint32_t ports[9] = {};
  // The pattern is searched for in the standard error of the dying child process, so it must
  // follow the wording of the check in port_manager_init.
  EXPECT_DEATH(port_manager_init(ports, 0), "0 != max_num_ports");
  EXPECT_DEATH(port_manager_init(ports, 9), "8 >= max_num_ports");
}

}  // namespace
