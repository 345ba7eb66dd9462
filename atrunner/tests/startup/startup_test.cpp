// The real atrunner started as the set starts it, in a throw-away root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "agent_sandbox.h"

namespace {

using atrtest::AgentSandbox;
using atrtest::Count;
using atrtest::SandboxOptions;

// The complete start text, in order. Tests compare it from its first line onward, so anything
// printed before that is ignored.
const char kStartLines[] =
    "make autotest fifo OK \n"
    "\n*KV*\nKVSTART\n%%KV%%\n"
    "Uart Auto Test Start\n"
    "######auto test loop start##########\n";

// Options shared by the tests here: the given kernel command line, plus the trace setting that
// makes the "[AT] RECV n" lines appear which many of them check.
SandboxOptions WithCmdline(const std::string& cmdline) {
    SandboxOptions o;
    o.cmdline = cmdline;
    o.env.push_back("CMDHOST_TRACE=1");  // the framework reports the byte count
    return o;
}

// Only does the skip check. Each test builds its own AgentSandbox because the options differ.
class AgentStartup : public ::testing::Test {
protected:
    void SetUp() override {
        if (!AgentSandbox::Supported()) GTEST_SKIP() << "needs root and mount namespaces";
    }
};

struct CmdlineCase {
    const char* name;
    const char* cmdline;
    bool starts;
};

class AgentCmdline : public AgentStartup, public ::testing::WithParamInterface<CmdlineCase> {};

TEST_P(AgentCmdline, StartsOnlyWithTheMarker) {
    AgentSandbox agent(WithCmdline(GetParam().cmdline));
    ASSERT_TRUE(agent.Start());
    if (GetParam().starts) {
        ASSERT_TRUE(agent.WaitForOutput("######auto test loop start##########\n"));
        std::string out = agent.Output();
        size_t at = out.find("make autotest fifo");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at), kStartLines);
        struct stat st;
        ASSERT_EQ(stat(agent.pipe_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        // The mask keeps the special bits as well, so the mode must be exactly 0777, neither
        // narrowed by a umask nor carrying a sticky or set-id bit.
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        // -1 means that the agent had not exited within 300 ms. With no writer on the pipe it has
        // to keep waiting.
        EXPECT_EQ(agent.WaitExit(300), -1) << "the agent must wait for commands";
    } else {
        // Without the marker the agent leaves quietly: status 0, no output at all and no pipe
        // created.
        int st = agent.WaitExit();
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_EQ(agent.Output(), "");
        struct stat sb;
        EXPECT_NE(stat(agent.pipe_path().c_str(), &sb), 0) << "no pipe without the marker";
    }
}

// The marker is matched as a plain substring, so "xautotest=trueish" starts the agent too, while
// "autotest=tru" falls one letter short. A trailing newline is not needed.
INSTANTIATE_TEST_SUITE_P(
    Cmdlines, AgentCmdline,
    ::testing::Values(CmdlineCase{"AmongOptions", "console=ttyS0 autotest=true quiet\n", true},
                      CmdlineCase{"Alone", "autotest=true", true},
                      CmdlineCase{"InsideAWord", "mem=512M xautotest=trueish root=/dev/mmc\n", true},
                      CmdlineCase{"Absent", "console=ttyS0 quiet\n", false},
                      CmdlineCase{"NearMiss", "autotest=false autotest=tru\n", false},
                      CmdlineCase{"EmptyFile", "", false}),
    [](const ::testing::TestParamInfo<CmdlineCase>& info) { return std::string(info.param.name); });

// The newline is passed on and not trimmed: "17 99" is 5 bytes, the newline makes the 6 in RECV,
// and the echoed command is followed by an empty line.
TEST_F(AgentStartup, CommandWithNewlineReachesTheFrameworkWhole) {
    AgentSandbox agent(WithCmdline("autotest=true"));
    ASSERT_TRUE(agent.Start());
    ASSERT_TRUE(agent.SendCommand("17 99\n"));
    ASSERT_TRUE(agent.WaitForOutput("[AT] 17 99 FAIL\n"));
    std::string out = agent.Output();
    EXPECT_NE(out.find("get command 17 99\n\n[AT] RECV 6\n[AT] 17 99 FAIL\n"), std::string::npos) << out;
}

TEST_F(AgentStartup, OnlyTheFirst128BytesOfAWriteCount) {
    AgentSandbox agent(WithCmdline("autotest=true"));
    ASSERT_TRUE(agent.Start());
    // 5 + 123 = 128 bytes fill the limit exactly and the 72 X's lie wholly beyond it, so a single
    // X in the output would mean that excess bytes got through.
    std::string text = "17 99" + std::string(123, ' ') + std::string(72, 'X');
    ASSERT_EQ(text.size(), 200u);
    ASSERT_TRUE(agent.SendCommand(text));
    ASSERT_TRUE(agent.WaitForOutput("[AT] 17 99 FAIL\n"));
    // The next writer's text is its own: the rest of the first one is gone.
    ASSERT_TRUE(agent.SendCommand("17 98"));
    ASSERT_TRUE(agent.WaitForOutput("[AT] 17 98 FAIL\n"));
    std::string out = agent.Output();
    EXPECT_NE(out.find("get command 17 99" + std::string(123, ' ') + "\n[AT] RECV 128\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find('X'), std::string::npos) << out;
    EXPECT_NE(out.find("get command 17 98\n[AT] RECV 5\n[AT] 17 98 FAIL\n"), std::string::npos);
}

TEST_F(AgentStartup, EmptyWriterAndSuccessiveWriters) {
    AgentSandbox agent(WithCmdline("autotest=true"));
    ASSERT_TRUE(agent.Start());
    ASSERT_TRUE(agent.WaitForOutput("loop start"));
    // Everything after this offset is compared exactly, so the empty writer must leave no trace,
    // not even a "get command" line.
    size_t before = agent.OutputSize();
    ASSERT_TRUE(agent.SendCommand(""));  // opens and closes without writing
    ASSERT_TRUE(agent.SendCommand("17 97"));
    ASSERT_TRUE(agent.SendCommand("17 96"));
    ASSERT_TRUE(agent.WaitForOutput("[AT] 17 96 FAIL\n", 10000, before));
    EXPECT_EQ(agent.Output().substr(before),
              "get command 17 97\n[AT] RECV 5\n[AT] 17 97 FAIL\n"
              "get command 17 96\n[AT] RECV 5\n[AT] 17 96 FAIL\n");
}

TEST_F(AgentStartup, StartLinesReachAHarnessReadingAPipe) {
    // Standard output is a pipe, not a terminal: nothing is sent before the
    // start line has come.
    SandboxOptions o = WithCmdline("autotest=true");
    // The C library fully buffers a stream that goes to a pipe, so the start line arrives in time
    // only if the agent pushes it out before it waits for commands.
    o.output_pipe = true;
    AgentSandbox agent(o);
    ASSERT_TRUE(agent.Start());
    ASSERT_TRUE(agent.WaitForOutput("######auto test loop start##########\n")) << agent.Output();
    EXPECT_NE(agent.Output().find(kStartLines), std::string::npos) << agent.Output();
    ASSERT_TRUE(agent.ShellSend("17 97\n"));
    EXPECT_TRUE(agent.WaitForOutput("get command 17 97\n\n[AT] RECV 6\n[AT] 17 97 FAIL\n"))
        << agent.Output();
}

TEST_F(AgentStartup, TwoShellWritersInARowAreTwoCommands) {
    AgentSandbox agent(WithCmdline("autotest=true"));
    ASSERT_TRUE(agent.Start());
    ASSERT_TRUE(agent.WaitForOutput("loop start"));
    // The second writer opens as soon as the first has closed, whatever the
    // agent is doing; a few rounds, since the timing varies.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // A fresh offset for each round, because every round prints the same text and an earlier
        // "17 96" result would satisfy the wait at once.
        const size_t before = agent.OutputSize();
        const pid_t writer =
            agent.StartShellWriter("echo '17 97' > \"$PIPE\"; echo '17 96' > \"$PIPE\"");
        ASSERT_GT(writer, 0);
        EXPECT_EQ(agent.WaitShellWriter(writer), 0) << "a writer failed";
        ASSERT_TRUE(agent.WaitForOutput("[AT] 17 96 FAIL\n", 10000, before))
            << agent.Output().substr(before);
        // Exact equality rules out a lost command as well as two writes read as one, which would
        // show as a single command of 12 bytes.
        EXPECT_EQ(agent.Output().substr(before),
                  "get command 17 97\n\n[AT] RECV 6\n[AT] 17 97 FAIL\n"
                  "get command 17 96\n\n[AT] RECV 6\n[AT] 17 96 FAIL\n");
    }
}

TEST_F(AgentStartup, LongWriteWhoseWriterClosesLateIsOneCommand) {
    AgentSandbox agent(WithCmdline("autotest=true"));
    ASSERT_TRUE(agent.Start());
    ASSERT_TRUE(agent.WaitForOutput("loop start"));
    // Same layout as in the 128-byte test above: the command and its padding end at byte 128 and
    // the X's follow. Here the writer stays open for another 1.5 seconds after its one write.
    const std::string text = "17 99" + std::string(123, ' ') + std::string(72, 'X');
    ASSERT_EQ(text.size(), 200u);
    // One write of 200 bytes, then the writer keeps the pipe open a while.
    const pid_t writer =
        agent.StartShellWriter("{ printf '%s' \"$1\"; sleep 1.5; } > \"$PIPE\"", {text});
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(agent.WaitForOutput("[AT] 17 99 FAIL\n"));
    // The first writer must be finished before the next command is sent, so that the two do not
    // have the pipe open together.
    EXPECT_EQ(agent.WaitShellWriter(writer), 0);
    ASSERT_TRUE(agent.ShellSend("17 98"));
    ASSERT_TRUE(agent.WaitForOutput("[AT] 17 98 FAIL\n"));
    const std::string out = agent.Output();
    EXPECT_NE(out.find("get command 17 99" + std::string(123, ' ') + "\n[AT] RECV 128\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find('X'), std::string::npos) << out;
    // Two in total, one per writer: neither the 72 left-over bytes nor the late close may count as
    // a command.
    EXPECT_EQ(Count(out, "get command"), 2u) << out;
}

// The agent may not wait for the writer to close or fall silent, since each space comes after only
// 100 ms. It has to stop collecting by itself, run "17 99" and then take the next writer's
// command.
TEST_F(AgentStartup, WriterTricklingBytesDoesNotHoldBackTheNextCommand) {
    AgentSandbox agent(WithCmdline("autotest=true"));
    ASSERT_TRUE(agent.Start());
    ASSERT_TRUE(agent.WaitForOutput("loop start"));
    // A space every 100 ms for up to 30 s, each well inside the quiet wait;
    // the writer stops once the agent has let go of its pipe.
    const pid_t writer = agent.StartShellWriter(
        "{ printf '17 99'; i=0; while [ $i -lt 300 ] && sleep 0.1 && printf ' '; do i=$((i+1)); done; }"
        " > \"$PIPE\"");
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(agent.WaitForOutput("[AT] 17 99 FAIL\n")) << agent.Output();
    ASSERT_TRUE(agent.ShellSend("17 98"));
    EXPECT_TRUE(agent.WaitForOutput("[AT] 17 98 FAIL\n")) << agent.Output();
    // The status is not checked because the way the writer ends depends on when the agent closes
    // the pipe: its printf may fail or a signal may stop it. The wait makes sure it has finished
    // before the commands are counted.
    agent.WaitShellWriter(writer);
    EXPECT_EQ(Count(agent.Output(), "get command"), 2u) << agent.Output();
}

// Without the directory, making the pipe and changing its mode both fail, but the agent only
// reports this and goes on to print its start lines. It stops when opening the pipe fails.
TEST_F(AgentStartup, MissingCustomerDirectoryEndsTheAgent) {
    SandboxOptions o = WithCmdline("autotest=true\n");
    o.customer = false;
    AgentSandbox agent(o);
    ASSERT_TRUE(agent.Start());
    int st = agent.WaitExit();
    ASSERT_TRUE(WIFEXITED(st));
    // The exit status is 0 here as well, so only the output tells this failure from a normal end.
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::string out = agent.Output();
    size_t at = out.find("failed to make autotest fifo");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at),
              "failed to make autotest fifo \n"
              "failed to chmode! \n"
              "\n*KV*\nKVSTART\n%%KV%%\n"
              "Uart Auto Test Start\n"
              "######auto test loop start##########\n"
              "pipe file open failed! \n"
              "AUTO TEST READ FAIL.........Break\n");
}

}  // namespace
