// End to end: each direct command sent to the real atrunner, started as the
// set starts it, against the six simulated services (each its own process)
// over the real binder transport. One table of scenarios: the command, what
// the services answer, the lines the agent prints in order, the result line
// and the transactions each service received.
#include <ctype.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <binder_testing/PrivateBinderd.h>

#include "agent_sandbox.h"
#include "sim_process.h"

namespace {

using atrtest::AgentSandbox;
using atrtest::kLoopStart;
using atrtest::SandboxOptions;
using simmw_testing::ScratchDir;
using simmw_testing::SimProcess;

// The keys in a scenario's services, absent, killed and received must be spelled as here. SetUp
// starts processes by walking this list, so a misspelt key in services is never looked up and its
// answers are silently ignored.
const char* const kKinds[] = {"rm", "scan", "tv", "player", "channel", "timer"};

// The recorded transactions of one service with one code (the first word of
// the line: "62", "svc:1"), as whole lines; "*" stands for any line.
struct Received {
    // One of kKinds. For a kind that was not started Lines() returns nothing, so an entry with no
    // lines then holds trivially.
    std::string kind;
    // Compared with the whole first word, not as a prefix: "3" picks "3 1 4" but not "32" or "37
    // 6875 2 0 0 0 0".
    std::string code;
    // Run requires exactly this many lines with the code, in this order. An empty list therefore
    // asserts that the transaction never arrived, and four "*" assert four arrivals whatever their
    // arguments. Codes that a scenario does not list are not checked, nor is the order between
    // different codes or services.
    std::vector<std::string> lines;
};

// An aggregate filled by position in kScenarios. The members with default initializers stay last
// so that most rows can stop after received; a row that needs during has to write {} for killed to
// reach it. A new member in the middle would shift the values of the existing rows.
struct Scenario {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    const char* command;
    // Settings are "key = value" lines, and several records in one value are separated by ";". A
    // kind with no entry here is still started; leaving a service out takes an entry in absent. As
    // an example, player.dtv_scan = 8 34 100 5 2 1 80 90 578000 7 comes back in the agent's output
    // in the same order: enScanStatus = 8, u8CurrRFCh = 34, u8ScanPercentageNum = 100, and so on
    // to u32UsrData = 7.
    std::map<std::string, std::string> services;  // kind -> scenario text
    // Missing from the agent's start-up on, which gives other messages than killed: GetDTVRoute
    // reports "client missing" when tv is absent, but "service not reachable" when tv was killed.
    // Start-up connects scan, tv, player, channel, timer in that order and stops at the first one
    // missing, so without player neither channel nor timer receives svc:1.
    std::vector<std::string> absent;              // kinds not started
    // Leaving this empty is itself a check: Run then requires that no "Fail to connect" was
    // printed, so a row with a kind that start-up misses has to name the message here.
    std::vector<std::string> startup;             // printed before the loop starts, in order
    // Each entry is a piece of text, not necessarily a full line, and other output may stand
    // between two entries. Its first "%ld" matches a decimal number; see FindPattern.
    std::vector<std::string> lines;               // printed by the command, in order
    // Plain text looked for anywhere in the command's output, with no "%ld" and with case
    // respected. The ATV scenario relies on the case: it expects "Incorrect Service number: 1"
    // while ruling out "Incorrect service number:".
    std::vector<std::string> never;               // not printed by the command
    // The full result line without its newline, compared for equality. A value follows OK where
    // the command returns one: with tv.route = 2, GetDTVRoute ends in "[AT] 17 6 OK 2".
    const char* result;
    std::vector<Received> received;
    // These kinds must not be in absent as well: Run reaches them through services_[kind], which
    // would create a null pointer for a kind that was never started.
    std::vector<std::string> killed = {};  // kinds killed once the agent runs, before the command
    // A second command, written by another writer 2 s after the first, and
    // its result line: it must come after the first command.
    const char* during = nullptr;
    // Searched for in the output instead of being compared with a returned line, so it carries the
    // newline that marks where the line ends. It must be set whenever during is.
    const char* during_result = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Scenario. Without it a failing parameter would be printed as raw bytes instead of by name.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Finds `pattern` in `text` from `from`; "%ld" in the pattern stands for a
// decimal number. Returns the end of the match or npos.
size_t FindPattern(const std::string& text, const std::string& pattern, size_t from) {
    // Only the first "%ld" is a hole; a second one would be searched for literally as part of the
    // tail.
    const size_t hole = pattern.find("%ld");
    if (hole == std::string::npos) {
        const size_t at = text.find(pattern, from);
        return at == std::string::npos ? at : at + pattern.size();
    }
    const std::string head = pattern.substr(0, hole);
    const std::string tail = pattern.substr(hole + 3);
    // An occurrence of the head with no digits or the wrong tail after it is not the end of the
    // search: it resumes one character further on. With "[%ld] : Unmute", a text "[x] [12] :
    // Unmute" fails at the first bracket and matches at the second.
    for (size_t at = text.find(head, from); at != std::string::npos;
         at = text.find(head, at + 1)) {
        size_t p = at + head.size();
        // Remembers where the number must begin, to tell an empty run of digits from a real one. A
        // sign is not accepted, so "-5" does not fill the hole.
        const size_t digits = p;
        while (p < text.size() && isdigit(static_cast<unsigned char>(text[p]))) ++p;
        if (p == digits) continue;
        // All digits have been consumed by now, so a pattern ending in "%ld" matches the whole
        // number and the next search cannot begin in the middle of it.
        if (tail.empty()) return p;
        if (text.compare(p, tail.size(), tail) == 0) return p + tail.size();
    }
    return std::string::npos;
}

// Checks that every line appears, in order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t end = FindPattern(text, line, at);
        ASSERT_NE(end, std::string::npos) << "missing, or out of order: " << line << "\n--- output:\n"
                                          << text;
        // Continuing behind the match makes repeated entries demand repeated output: three kDtvZap
        // entries need three separate zap lines. It also means that "serviceNum=3" followed by
        // "DTV serviceNum=3" cannot both be met by the one DTV line.
        at = end;
    }
}

std::string FirstWord(const std::string& line) {
    // Stream extraction skips leading white space and splits at any white space; an empty line
    // gives an empty word, which equals no code in the table.
    std::istringstream words(line);
    std::string first;
    words >> first;
    return first;
}

// Each scenario gets its own binder daemon, scratch directory, services and agent, so a service
// killed or a source changed by one cannot affect the next.
class Commands : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        // Skipping ends SetUp, and GoogleTest then leaves out the test body but still calls
        // TearDown, with all four pointers empty.
        if (!AgentSandbox::Supported()) GTEST_SKIP() << "needs root and mount namespaces";
        daemon_.reset(new binder_testing::PrivateBinderd(300));
        dir_.reset(new ScratchDir("e2ecmd"));
        ASSERT_FALSE(dir_->path().empty());
        const Scenario& s = GetParam();
        for (const char* kind : kKinds) {
            bool absent = false;
            // a is a std::string, so this compares the characters and not the pointers.
            for (const std::string& a : s.absent) absent = absent || a == kind;
            if (absent) continue;
            auto p = std::make_unique<SimProcess>(kind, dir_->path());
            auto it = s.services.find(kind);
            // The answers are in place before the process starts, and all processes start before
            // the agent, because the agent already calls them while connecting.
            p->SetScenario(it == s.services.end() ? "" : it->second);
            ASSERT_TRUE(p->Start()) << kind;
            // Ownership passes to the fixture only after a successful start. If the start fails, p
            // ends its own process object on return and TearDown handles those stored earlier.
            services_[kind] = std::move(p);
        }
        SandboxOptions options;
        options.shell_writers = true;  // commands go in as a harness writes them
        agent_.reset(new AgentSandbox(options));
        ASSERT_TRUE(agent_->Start());
        // Commands may be sent only from here on. The wait also lets Run cut the output at
        // kLoopStart and treat what precedes it as start-up text.
        ASSERT_TRUE(agent_->WaitForOutput(kLoopStart, 30000)) << agent_->Output();
    }
    void TearDown() override {
        // Reverse order of construction: the agent is a client of the services, and the services
        // need the binder daemon and the directory until they are gone. Resetting an empty pointer
        // does nothing, so this also works after a SetUp that stopped halfway.
        agent_.reset();
        services_.clear();
        daemon_.reset();
        dir_.reset();
    }

    // Sends one command; returns its output and, in `result`, the
    // framework's result line.
    std::string Command(const std::string& text, std::string* result, int timeout_ms = 60000) {
        std::string line, out;
        // On failure result is left as the caller passed it. Run passes an empty string, so its
        // comparison with the expected result line fails and shows the text returned here.
        if (!agent_->Exchange(text, "[AT] 17 ", timeout_ms, &line, &out)) return line;
        *result = line;
        return out;
    }

    std::vector<std::string> Lines(const std::string& kind, const std::string& code) {
        std::vector<std::string> out;
        auto it = services_.find(kind);
        if (it == services_.end()) return out;
        // The record covers the service's whole life, start-up included. That is why svc:1 can be
        // checked after the command, and why an expected count must include any transaction with
        // the same code made while connecting.
        for (const std::string& line : it->second->Record())
            if (FirstWord(line) == code) out.push_back(line);
        return out;
    }

    std::unique_ptr<binder_testing::PrivateBinderd> daemon_;
    std::unique_ptr<ScratchDir> dir_;
    std::map<std::string, std::unique_ptr<SimProcess>> services_;
    std::unique_ptr<AgentSandbox> agent_;
};

TEST_P(Commands, Run) {
    const Scenario& s = GetParam();
    const std::string all = agent_->Output();
    // Taken before the command is sent, so nothing the command prints can satisfy a start-up
    // expectation.
    const std::string startup = all.substr(0, all.find(kLoopStart));
    ExpectInOrder(startup, s.startup);
    if (s.startup.empty()) {
        EXPECT_EQ(startup.find("Fail to connect"), std::string::npos) << startup;
    }

    // SetUp has waited for the loop, so the agent was connected to these services and now holds
    // clients whose process is dead.
    for (const std::string& kind : s.killed) services_[kind]->Kill();
    // Started before the first command because that call blocks until its result. The sleep makes
    // the second write land while the first command is still running. The command text is passed
    // as an argument and printed with '%s', so the shell does not interpret it.
    const pid_t second =
        s.during ? agent_->StartShellWriter("sleep 2; printf '%s' \"$1\" > \"$PIPE\"", {s.during})
                 : -1;

    std::string result;
    const std::string out = Command(s.command, &result);
    // A mismatch does not stop the test, so the checks below still show which line or transaction
    // went wrong.
    EXPECT_EQ(result, s.result) << out;
    if (s.during) {
        EXPECT_TRUE(agent_->WaitForOutput(s.during_result, 30000)) << agent_->Output();
        EXPECT_EQ(agent_->WaitShellWriter(second), 0);
        // The "get command" line shows when the second command was taken up, not just when it
        // finished. Finding it behind the first result proves that the two did not overlap. The
        // full output is needed here because out belongs to the first command.
        ExpectInOrder(agent_->Output(),
                      {s.result, std::string("get command ") + s.during, s.during_result});
    }
    ExpectInOrder(out, s.lines);
    for (const std::string& text : s.never)
        EXPECT_EQ(out.find(text), std::string::npos) << "printed: " << text << "\n" << out;

    for (const Received& r : s.received) {
        // Failures inside the loop would otherwise show only the lines, not which service and code
        // they belong to.
        SCOPED_TRACE(r.kind + " " + r.code);
        const std::vector<std::string> got = Lines(r.kind, r.code);
        // Has to stop the test on a mismatch, since the loop below indexes r.lines by the size of
        // got.
        ASSERT_EQ(got.size(), r.lines.size()) << ::testing::PrintToString(got);
        for (size_t i = 0; i < got.size(); ++i)
            if (r.lines[i] != "*") {
                EXPECT_EQ(got[i], r.lines[i]);
            }
    }
}

// Channel lists: "number type frequency stable name; ...".
const char kThreeStable[] =
    "channel.count.2 = 3\n"
    "channel.list = 1 1 474000 1 One; 2 1 482000 1 Two; 3 1 490000 1 Three\n";
// Differs from kThreeStable in one digit, the stable flag of channel 2. The run visits index 1,
// then 2, then 0, so the failure comes first and the scenario shows that the other two channels
// are still visited.
const char kSecondUnstable[] =
    "channel.count.2 = 3\n"
    "channel.list = 1 1 474000 1 One; 2 1 482000 0 Two; 3 1 490000 1 Three\n";
// The ATV counterpart: the count sits under key 1, matching transaction "17 1", and the type
// column is 0, which is printed as iPreServiceType=0. One unstable channel out of three ends the
// DTV command in FAIL but the ATV command in OK.
const char kAtvSecondUnstable[] =
    "channel.count.1 = 3\n"
    "channel.list = 1 0 48250 1 A; 2 0 55250 0 B; 3 0 62250 1 C\n";

// Matched byte for byte, colour codes and repeated spaces included; only the number in brackets
// may vary.
const char kDtvZap[] = "\033[0;35m[DTV channel change][%ld] Zapping  start   \033[0m\n";
const char kDtvUnmute[] = "\033[0;31m[DTV channel change][%ld] : Unmute\033[0;39m\n";
const char kAtvZap[] = "\033[0;35m[AUTO_TEST][ATV channel change][%ld] : Start Change\033[0m\n";
const char kAtvUnmute[] = "\033[0;31m[AUTO_TEST][ATV channel change][%ld] : Unmute\033[0;39m\n";
// A scan that stops waiting gives one of three reasons. Keeping the texts apart lets a scenario
// pin down which one was noticed, as the result line is FAIL in each case.
const char kPlayerGone[] = "Scan end event can no longer arrive (player service gone)\n";
const char kScanGone[] = "Scan end event can no longer arrive (scan service gone)\n";
const char kNotServed[] =
    "Scan end event can no longer arrive (events are not served: not every service connected at "
    "start-up)\n";

// n must not be negative, as the cast would turn it into a huge size. Used in received, Times(3,
// "11 0") demands exactly three such lines.
std::vector<std::string> Times(int n, const std::string& line) {
    return std::vector<std::string>(static_cast<size_t>(n), line);
}

// Rows often come in pairs around a limit. An ATV scan goes on at 99 percent with 876250 kHz, but
// ends at 100 percent, or at 50 percent once the frequency is 876251. A percent byte of 200 is
// read as signed, 200 - 256 = -56, and so does not count as finished. A DTV scan ends on status 8
// and not on 9. When changing such a limit, change both sides.
const std::vector<Scenario> kScenarios = {
    // Signal check.
    {"HaveSignalHdmiAsksThePlayer", "HaveSignal 23", {{"player", "player.signal_stable = 1\n"}},
     {}, {}, {}, {"serviceNum="}, "[AT] 17 3 OK",
     {{"player", "12", {"12"}}, {"channel", "17", {}}, {"tv", "30", {}}}},
    {"HaveSignalHdmiNotStable", "HaveSignal 23", {{"player", "player.signal_stable = 0\n"}}, {},
     {}, {}, {"serviceNum="}, "[AT] 17 3 FAIL", {{"player", "12", {"12"}}}},
    {"HaveSignalNoChannels", "HaveSignal 28", {{"channel", "channel.count.2 = 0\n"}}, {}, {},
     {"serviceNum=0\n", "No service available!!\n"}, {"DTV serviceNum"}, "[AT] 17 3 FAIL",
     {{"channel", "17", {"17 2"}}, {"channel", "11", {}}, {"tv", "30", {}}}},
    {"HaveSignalNegativeCount", "HaveSignal 28", {{"channel", "channel.count.2 = -3\n"}}, {}, {},
     {"serviceNum=-3\n", "No service available!!\n"}, {"DTV serviceNum"}, "[AT] 17 3 FAIL",
     {{"tv", "30", {}}}},
    {"HaveSignalAbsurdCount", "HaveSignal 28", {{"channel", "channel.count.2 = 70000\n"}}, {},
     {}, {"serviceNum=70000\n", "No service available!!\n"}, {"DTV serviceNum"},
     "[AT] 17 3 FAIL", {{"tv", "30", {}}, {"channel", "11", {}}}},
    {"HaveSignalDtvThreeStable",
     "HaveSignal 28",
     {{"channel", kThreeStable}},
     {},
     {},
     {"serviceNum=3\n", "DTV serviceNum=3\n",
      kDtvZap, "iPreServiceType=1\n", "iPreServiceNumr=1\n", kDtvUnmute,
      "<CI><Current Program Info><Name>[1] :Two\n",
      "<CI><Current Program Info><Frequency>[1] :482000\n",
      kDtvZap, "iPreServiceType=1\n", "iPreServiceNumr=2\n", kDtvUnmute,
      "<CI><Current Program Info><Name>[2] :Three\n",
      "<CI><Current Program Info><Frequency>[2] :490000\n",
      kDtvZap, "iPreServiceType=1\n", "iPreServiceNumr=3\n", kDtvUnmute,
      "<CI><Current Program Info><Name>[0] :One\n",
      "<CI><Current Program Info><Frequency>[0] :474000\n",
      "HaveSignal() OK\n\n", "<CI><CheckDigitalTV>[0] :0\n", "<CI><CheckDigitalTV>[1] :0\n",
      "<CI><CheckDigitalTV>[2] :0\n", "Total Service number: 3\n",
      "Incorrect Service number: 0\n"},
     {"SignalStable() fail"},
     "[AT] 17 3 OK",
     {{"channel", "11", Times(3, "11 0")},
      {"channel", "6", Times(4, "*")},
      {"player", "12", Times(3, "12")},
      {"tv", "30", {"30 28"}}}},
    {"HaveSignalDtvSecondNotStable",
     "HaveSignal 28",
     {{"channel", kSecondUnstable}},
     {},
     {},
     {"DTV serviceNum=3\n", kDtvZap, "u32Number: 2 SignalStable() fail *****\n",
      "<CI><Current Program Info><Name>[1] :Two\n", kDtvZap, kDtvUnmute,
      "<CI><Current Program Info><Name>[2] :Three\n", kDtvZap, kDtvUnmute,
      "<CI><Current Program Info><Name>[0] :One\n", "Incorrect service number: 1(3)*****\n"},
     {"Total Service number", "HaveSignal() OK", "CheckDigitalTV"},
     "[AT] 17 3 FAIL",
     {{"channel", "11", Times(3, "11 0")}, {"player", "12", Times(3, "12")}}},
    {"HaveSignalAtvSecondNotStable",
     "HaveSignal 1",
     {{"channel", kAtvSecondUnstable}},
     {},
     {},
     {"serviceNum=3\n", "ATV serviceNum=3\n", kAtvZap, "iPreServiceType=0\n",
      "iPreServiceNumr=1\n", "u32Number: 2 SignalStable() fail *****\n",
      "<CI><Current Program Info><Name>[1] :B\n",
      "<CI><Current Program Info><Frequency>[1] :55250\n", kAtvZap, kAtvUnmute,
      "<CI><Current Program Info><Name>[2] :C\n", kAtvZap, kAtvUnmute,
      "<CI><Current Program Info><Name>[0] :A\n", "Total Service number: 3\n",
      "Incorrect Service number: 1\n"},
     {"HaveSignal() OK", "CheckDigitalTV", "Incorrect service number:"},
     "[AT] 17 3 OK",
     {{"channel", "17", {"17 1"}}, {"channel", "11", Times(3, "11 0")}, {"tv", "30", {"30 1"}}}},
    {"HaveSignalOneChannelPollsSixTimes",
     "HaveSignal 28",
     {{"channel", "channel.count.2 = 1\nchannel.list = 7 1 474000 1 Only\n"}},
     {},
     {},
     {"DTV serviceNum=1\n", kDtvZap, "iPreServiceNumr=7\n",
      "GetCurrProgramInfo is over Retry times, u8iCountNum 6\n"},
     {"Unmute", "Total Service number"},
     "[AT] 17 3 FAIL",
     {{"channel", "11", {"11 0"}}, {"channel", "6", Times(7, "*")}, {"player", "12", {}}}},
    {"HaveSignalChangeSeenOnlyBySixthPoll",
     "HaveSignal 28",
     {{"channel", std::string(kThreeStable) + "channel.zap_seen_on_read = 6\n"}},
     {},
     {},
     {"DTV serviceNum=3\n", kDtvZap, "GetCurrProgramInfo is over Retry times, u8iCountNum 6\n"},
     {"Unmute"},
     "[AT] 17 3 FAIL",
     {{"channel", "6", Times(7, "*")}}},

    // Routes and counts.
    {"GetDTVRouteDtmb", "GetDTVRoute", {{"tv", "tv.route = 2\n"}}, {}, {}, {"DTMB\n"}, {},
     "[AT] 17 6 OK 2", {{"tv", "35", {"35"}}}},
    {"GetDTVRouteUnknown", "GetDTVRoute", {{"tv", "tv.route = 3\n"}}, {}, {}, {},
     {"DTMB\n", "DVBT\n", "DVBC\n"}, "[AT] 17 6 FAIL", {{"tv", "35", {"35"}}}},
    {"SwitchDTVRouteDtmb", "SwitchDTVRoute 2", {}, {}, {}, {"E_ROUTE_DVBT\n"}, {},
     "[AT] 17 7 OK", {{"player", "59", {"59 2"}}}},
    {"SwitchDTVRouteDvbc", "SwitchDTVRoute 1", {}, {}, {}, {"E_ROUTE_DVBC\n"}, {},
     "[AT] 17 7 OK", {{"player", "59", {"59 1"}}}},
    {"SwitchDTVRouteFrameworkDtmbBit", "SwitchDTVRoute 128", {}, {}, {},
     {"Error SYS route type\n"}, {"E_ROUTE_"}, "[AT] 17 7 FAIL", {{"player", "59", {}}}},
    {"SwitchDTVRouteRefused", "SwitchDTVRoute 0", {{"player", "player.refuse = 1\n"}}, {}, {},
     {"E_ROUTE_DVBT\n"}, {}, "[AT] 17 7 FAIL", {{"player", "59", {"59 0"}}}},
    {"GetTVChannelCountUnsupportedType", "GetTVChannelCount 1", {}, {}, {},
     {"SourceType 1 not support \n"}, {"serviceNum="}, "[AT] 17 8 FAIL",
     {{"channel", "17", {}}}},
    {"GetTVChannelCountDtv", "GetTVChannelCount 4", {{"channel", "channel.count.2 = 5\n"}}, {},
     {}, {"serviceNum=5\n"}, {}, "[AT] 17 8 OK 5", {{"channel", "17", {"17 2"}}}},
    {"GetTVChannelCountAtvNone", "GetTVChannelCount 0", {{"channel", "channel.count.1 = 0\n"}},
     {}, {}, {"serviceNum=0\n"}, {}, "[AT] 17 8 OK 0", {{"channel", "17", {"17 1"}}}},
    {"GetInputSourceFirst", "GetInputSource", {{"tv", "tv.source = 28\n"}}, {}, {}, {}, {},
     "[AT] 17 2 OK 28", {{"tv", "30", {"30 28"}}}},

    // Scans.
    {"DtvScanUnknownRoute",
     "StartDTVAutoTuning 9",
     {{"tv", "tv.route = 5\n"}},
     {},
     {},
     {},
     {"###before lock", "Set Country Failed"},
     "[AT] 17 5 FAIL",
     {{"player", "62", {"62 9"}},
      {"scan", "27", {}},
      {"scan", "29", {}},
      {"scan", "37", {}},
      {"tv", "30", {"30 28"}}}},
    {"DtvScanEndEventBeforeTheFirstPoll",
     "StartDTVAutoTuning 9",
     {{"player", "player.scan_pace_ms = 0\nplayer.dtv_scan = 8 34 100 5 2 1 80 90 578000 7\n"}},
     {},
     {},
     {"enScanStatus = 8\n", "u8CurrRFCh = 34\n", "u8ScanPercentageNum = 100\n",
      "u16DTVSrvCount = 5\n", "u16RadioSrvCount = 2\n", "u16DataSrvCount = 1\n",
      "u16SignalQuality = 80\n", "u16SignalStrength = 90\n", "u32CurrFrequency = 578000\n",
      "u32UsrData = 7\n", "###before lock\n", "###after lock\n"},
     {"DTV Scan Waiting Event..."},
     "[AT] 17 5 OK",
     {{"player", "62", {"62 9"}},
      {"scan", "27", {"27"}},
      {"scan", "32", {"32"}},
      {"channel", "3", {"3 1 4"}},
      {"tv", "30", {"30 28"}}}},
    {"DtvScanStatus9DoesNotEndIt",
     "StartDTVAutoTuning 9",
     {{"player", "player.scan_pace_ms = 1500\nplayer.dtv_scan = 9 21 100 5 2 1 80 90 474000 0; "
                 "8 34 100 5 2 1 80 90 578000 0\n"}},
     {},
     {},
     {"###before lock\n", "DTV Scan Waiting Event...\n", "enScanStatus = 9\n",
      "DTV Scan Waiting Event...\n", "enScanStatus = 8\n", "###after lock\n"},
     {},
     "[AT] 17 5 OK",
     {{"scan", "27", {"27"}}, {"scan", "32", {"32"}}, {"channel", "3", {"3 1 4"}}}},
    {"DvbcScanWithRefusals",
     "StartDTVAutoTuning 9",
     {{"tv", "tv.route = 1\n"},
      {"scan", "scan.refuse_param = 1\n"},
      {"player", "player.refuse_country = 1\nplayer.scan_pace_ms = 0\n"}},
     {},
     {},
     {"Set Country Failed\n", "setScanParam Failed\n", "enScanStatus = 8\n",
      "###before lock\n", "###after lock\n"},
     {},
     "[AT] 17 5 OK",
     {{"scan", "37", {"37 6875 2 0 0 0 0"}},
      {"scan", "29", {"29"}},
      {"scan", "27", {}},
      {"scan", "32", {"32"}}}},
    {"AtvScanPercent99And876250DoNotEndIt",
     "StartATVAutoTuning 9",
     {{"player", "player.scan_pace_ms = 1500\nplayer.atv_scan = 99 876250 5 4 1; 100 876250 12 12 0\n"}},
     {},
     {},
     {"###before lock\n", "u8Percent = 99\n", "u32FrequencyKHz = 876250\n",
      "u16ScannedChannelNum = 5\n", "u16CurScannedChannel = 4\n", "bIsScaningEnable = 1\n",
      "u8Percent = 100\n", "bIsScaningEnable = 0\n", "###after lock\n"},
     {},
     "[AT] 17 4 OK",
     {{"scan", "8", {"8 500000 45200 876250 0"}}, {"scan", "5", {"5"}}, {"tv", "30", {"30 1"}}}},
    {"AtvScanFrequency876251EndsIt",
     "StartATVAutoTuning 9",
     {{"player", "player.atv_scan = 50 876251 3 3 1\n"}},
     {},
     {},
     {"###before lock\n", "u8Percent = 50\n", "u32FrequencyKHz = 876251\n", "###after lock\n"},
     {},
     "[AT] 17 4 OK",
     {{"scan", "5", {"5"}}}},
    {"AtvScanPercentByte200IsNegative",
     "StartATVAutoTuning 9",
     {{"player", "player.scan_pace_ms = 1500\nplayer.atv_scan = 200 450000 1 1 1; 100 876250 2 2 0\n"}},
     {},
     {},
     {"u8Percent = -56\n", "u8Percent = 100\n", "###after lock\n"},
     {},
     "[AT] 17 4 OK",
     {{"scan", "5", {"5"}}}},
    {"AtvScanPlayerDies",
     "StartATVAutoTuning 9",
     {{"player", "player.atv_scan = 50 450000 3 2 1\nplayer.scan_die = 1\n"}},
     {},
     {},
     {"###before lock\n", "u8Percent = 50\n", kPlayerGone},
     {"###after lock"},
     "[AT] 17 4 FAIL",
     {{"scan", "5", {"5"}}}},
    {"DtvScanPlayerDies",
     "StartDTVAutoTuning 9",
     {{"player", "player.dtv_scan = 1 21 50 2 1 0 80 90 474000 0\nplayer.scan_die = 1\n"}},
     {},
     {},
     {"###before lock\n", "enScanStatus = 1\n", kPlayerGone},
     {"###after lock"},
     "[AT] 17 5 FAIL",
     {{"scan", "32", {"32"}}, {"channel", "3", {}}}},

    {"DtvScanScanServiceDies",
     "StartDTVAutoTuning 9",
     {{"player", "player.dtv_scan = 1 21 50 2 1 0 80 90 474000 0\n"},
      {"scan", "scan.die_after_ms = 1500\n"}},
     {},
     {},
     {"###before lock\n", "enScanStatus = 1\n", kScanGone},
     {"###after lock"},
     "[AT] 17 5 FAIL",
     {{"channel", "3", {}}}},
    {"AtvScanWithoutTheTimerServiceAtStartUp",
     "StartATVAutoTuning 9",
     {},
     {"timer"},
     {"Fail to connect to TimerManager service."},
     {"###before lock\n", kNotServed},
     {"###after lock"},
     "[AT] 17 4 FAIL",
     {{"scan", "8", {"8 500000 45200 876250 0"}}, {"scan", "5", {"5"}}}},
    {"GetInputSourceOutOfRange", "GetInputSource", {{"tv", "tv.source = 99\n"}}, {}, {},
     {"GetInputSource: source 99 out of range\n"}, {}, "[AT] 17 2 FAIL",
     {{"tv", "9", {"9"}}, {"tv", "30", {}}}},
    {"SetInputSourceOutsideTheResourceEngine", "SetInputSource 41", {}, {}, {},
     {"SetInputSource: source 41 out of range\n"}, {"TvManager setInputSource1111"},
     "[AT] 17 1 FAIL",
     {{"tv", "30", {}}, {"tv", "9", {}}, {"rm", "1", {}}, {"rm", "9", {}}}},

    // Services gone: zeros are no answer.
    {"SetInputSourceVgaTvServiceGone", "SetInputSource 0", {}, {}, {},
     {"setInputSource: TvManager service not reachable\n"}, {"getCurrentInputSource"},
     "[AT] 17 1 FAIL", {}, {"tv"}},
    {"GetDTVRouteTvServiceGone", "GetDTVRoute", {}, {}, {},
     {"getCurrentDtvRoute: TvManager service not reachable\n"}, {"DVBT", "DVBC", "DTMB"},
     "[AT] 17 6 FAIL", {}, {"tv"}},
    {"GetDTVRouteTvMissingAtStartUp", "GetDTVRoute", {}, {"tv"},
     {"Fail to connect to TvManager service."},
     {"getCurrentDtvRoute: TvManager client missing\n"},
     {"DVBT", "Can't get zelto.TvManager service!"}, "[AT] 17 6 FAIL", {}},
    {"DtvScanTvServiceGone", "StartDTVAutoTuning 9", {}, {}, {},
     {"getCurrentDtvRoute: TvManager service not reachable\n"}, {"###before lock"},
     "[AT] 17 5 FAIL", {{"scan", "27", {}}, {"scan", "29", {}}}, {"tv"}},
    {"GetTVChannelCountChannelServiceGone", "GetTVChannelCount 4",
     {{"channel", "channel.count.2 = 5\n"}}, {}, {},
     {"getProgramCount: ChannelManager service not reachable\n", "serviceNum=0\n"}, {},
     "[AT] 17 8 FAIL", {}, {"channel"}},
    {"GetTVChannelCountNegative", "GetTVChannelCount 4", {{"channel", "channel.count.2 = -5\n"}},
     {}, {}, {"serviceNum=-5\n", "GetTVChannelCount: count -5 is not a channel count\n"}, {},
     "[AT] 17 8 FAIL", {{"channel", "17", {"17 2"}}}},

    // A writer who comes while a command runs waits for its turn.
    {"HaveSignalWithAWriterDuringIt", "HaveSignal 28", {{"channel", kThreeStable}}, {}, {},
     {"DTV serviceNum=3\n", "HaveSignal() OK\n\n"}, {}, "[AT] 17 3 OK", {}, {}, "GetDTVRoute",
     "[AT] 17 6 OK 0\n"},

    // Start-up.
    {"AllFiveServicesConnect",
     "GetTVChannelCount 0",
     {{"channel", "channel.count.1 = 2\n"}},
     {},
     {},
     {"serviceNum=2\n"},
     {},
     "[AT] 17 8 OK 2",
     {{"scan", "svc:1", {"*"}},
      {"tv", "svc:1", {"*"}},
      {"player", "svc:1", {"*"}},
      {"channel", "svc:1", {"*"}},
      {"timer", "svc:1", {"*"}}}},
    {"ScanManagerMissingStopsStartUpFirst",
     "GetTVChannelCount 1",
     {},
     {"scan"},
     {"Fail to connect to ScanManagerImpl service."},
     {},
     {},
     "[AT] 17 8 FAIL",
     {{"tv", "svc:1", {}}, {"player", "svc:1", {}}, {"channel", "svc:1", {}}, {"timer", "svc:1", {}}}},
    {"PlayerMissingAfterScanAndTv",
     "GetTVChannelCount 1",
     {},
     {"player"},
     {"Fail to connect to pPlayerImpl service."},
     {},
     {},
     "[AT] 17 8 FAIL",
     {{"scan", "svc:1", {"*"}}, {"tv", "svc:1", {"*"}}, {"channel", "svc:1", {}}, {"timer", "svc:1", {}}}},
    {"ChannelManagerMissing",
     "GetTVChannelCount 4",
     {},
     {"channel"},
     {"Fail to connect to atvplayer service."},
     {"getProgramCount: ChannelManager client missing\n", "serviceNum=0\n"},
     {},
     "[AT] 17 8 FAIL",
     {{"scan", "svc:1", {"*"}},
      {"tv", "svc:1", {"*"}},
      {"player", "svc:1", {"*"}},
      {"timer", "svc:1", {}}}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, Commands, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             // Replaces the default numeric suffix, so a single scenario can be
                             // selected by name with a test filter.
                             return std::string(info.param.name);
                         });

}  // namespace
