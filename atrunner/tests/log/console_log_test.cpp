/*
 * Checks the text that the Android log calls write to standard output in their console form. Calls
 * that return run inside Capture, which points descriptor 1 at a temporary file for a while; the
 * assert call ends its process, so InChild runs it in a fork and reads a pipe. Expected lines are
 * built from the caller's own process and thread ids, so they must be computed in the process and
 * thread that logs. Both helpers flush stdout before redirecting, or text buffered earlier would
 * show up in the result.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utils/Printer.h>

#include <string>

#include "console_log.h"

namespace {

// Runs fn with standard output going to a temporary file; returns what it
// printed.
template <typename Fn>
std::string Capture(Fn fn) {
    fflush(stdout);
    char path[] = "/tmp/consolelog.XXXXXX";
    int fd = mkstemp(path);
    // The open descriptor keeps the file usable after its name is gone, so nothing stays in /tmp
    // even if the test dies.
    unlink(path);
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    // Must come before descriptor 1 is put back, or output still in the stdio buffer would go to
    // the real standard output and be missing here.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buf[4096];
    // fd and descriptor 1 share one file offset, which the writes left at the end; without the
    // rewind the read would return nothing.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// Prefix of a line of this thread: "<letter>/<tag>( <pid> <tid>): ".
std::string Prefix(char letter, const std::string& tag8) {
    return std::string(1, letter) + "/" + tag8 + "( " + std::to_string(getpid()) + " " +
           std::to_string(gettid()) + "): ";
}

struct WriteCase {
    const char* name;
    int prio;
    const char* tag;
    std::string text;
    std::string expected;  // '@' stands for the prefix
};

std::string Expand(const WriteCase& c) {
    // Priorities 2 to 7 index the letters from 0, so 6 gives index 4, 'E'. Anything outside that
    // range gets 'X'.
    char letter = (c.prio >= 2 && c.prio <= 7) ? "VDIWEF"[c.prio - 2] : 'X';
    std::string tag = c.tag ? c.tag : "";
    // Short tags are padded on the left to 8 characters, so "Tag" gets five spaces and a null tag
    // becomes eight. Longer tags are kept whole.
    if (tag.size() < 8) tag = std::string(8 - tag.size(), ' ') + tag;
    std::string out;
    for (char ch : c.expected) {
        if (ch == '@')
            out += Prefix(letter, tag);
        else
            out += ch;
    }
    return out;
}

class ConsoleWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWrite, FormatsLines) {
    const WriteCase& c = GetParam();
    EXPECT_EQ(Capture([&] { __android_log_write(c.prio, c.tag, c.text.c_str()); }), Expand(c));
    // The buffer variant ignores its buffer id.
    EXPECT_EQ(Capture([&] { __android_log_buf_write(3, c.prio, c.tag, c.text.c_str()); }), Expand(c));
}

const std::string k300(300, 'a');
const std::string k200(200, 'b');

// Each line is cut to 127 characters and the rest is dropped, not wrapped: of 200 characters 73
// vanish and the next line still starts after the newline. Empty text prints nothing, a lone
// newline prints a bare prefix, and a trailing newline adds no extra line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleWrite,
    ::testing::Values(
        WriteCase{"Verbose", 2, "Tag", "hello", "@hello\n"},
        WriteCase{"Debug", 3, "Tag", "hello", "@hello\n"},
        WriteCase{"Info", 4, "Tag", "hello", "@hello\n"},
        WriteCase{"Warn", 5, "Tag", "hello", "@hello\n"},
        WriteCase{"Error", 6, "TvManager", "TvManager setInputSource1111\n",
                  "@TvManager setInputSource1111\n"},
        WriteCase{"Fatal", 7, "Tag", "hello", "@hello\n"},
        WriteCase{"PrioZero", 0, "Tag", "x", "@x\n"},
        WriteCase{"PrioOne", 1, "Tag", "x", "@x\n"},
        WriteCase{"PrioEight", 8, "Tag", "x", "@x\n"},
        WriteCase{"PrioNegative", -1, "Tag", "x", "@x\n"},
        WriteCase{"NullTag", 3, nullptr, "x", "@x\n"},
        WriteCase{"LongTag", 4, "AVeryLongTagName", "x", "@x\n"},
        WriteCase{"Cut127", 4, "T", k300, "@" + k300.substr(0, 127) + "\n"},
        WriteCase{"LongFirstLine", 4, "T", k200 + "\nsecond",
                  "@" + k200.substr(0, 127) + "\n@second\n"},
        WriteCase{"Empty", 4, "T", "", ""},
        WriteCase{"OnlyNewline", 4, "T", "\n", "@\n"},
        WriteCase{"DoubleNewline", 4, "T", "a\n\nb", "@a\n@\n@b\n"},
        WriteCase{"LeadingNewline", 4, "T", "\na", "@\n@a\n"},
        WriteCase{"TrailingNewline", 4, "T", "a\nb\n", "@a\n@b\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(ConsoleLog, NullTextPrintsNothing) {
    EXPECT_EQ(Capture([] { __android_log_write(4, "T", nullptr); }), "");
}

TEST(ConsoleLog, PrintFormatsAndCutsAt1023) {
    std::string p = Prefix('I', "       T");
    EXPECT_EQ(Capture([] { __android_log_print(4, "T", "%d-%s", 7, "x"); }), p + "7-x\n");
    // 1100 characters formatted in lines of 100: cut at 1023 before splitting.
    std::string line(99, 'c');
    // Eleven lines of 99 characters plus newline make 1100. The first 1023 hold ten whole lines
    // and 23 characters of the eleventh. At 99 each, no line reaches the 127 limit, so only the
    // overall cut shows.
    std::string text;
    for (int i = 0; i < 11; ++i) text += line + "\n";
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += p + line + "\n";
    expected += p + std::string(23, 'c') + "\n";
    EXPECT_EQ(Capture([&] { __android_log_print(4, "T", "%s", text.c_str()); }), expected);
    EXPECT_EQ(Capture([&] { __android_log_buf_print(1, 4, "T", "%s", text.c_str()); }), expected);
}

TEST(ConsoleLog, NullFormatPrintsNothing) {
    EXPECT_EQ(Capture([] { __android_log_print(4, "T", nullptr); }), "");
}

int CallVprint(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(5, "V", fmt, ap);
    va_end(ap);
    return r;
}

TEST(ConsoleLog, VprintFormats) {
    // Starts at -1 so that the 0 checked below can only come from the call.
    int r = -1;
    EXPECT_EQ(Capture([&] { r = CallVprint("a%cb", 'Z'); }), Prefix('W', "       V") + "aZb\n");
    EXPECT_EQ(r, 0);
}

// Runs fn in a child whose standard output is a pipe; returns the output
// and the wait status.
template <typename Fn>
std::string InChild(Fn fn, int* status) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        fn();
        // _exit skips the exit handlers and stdio flushing that the child inherited from the test
        // program.
        _exit(0);
    }
    // The parent's copy of the write end has to be closed, or the read loop would never see end of
    // file. The child is waited for only after the pipe is drained, since a child blocked on a
    // full pipe could not exit.
    close(fds[1]);
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, status, 0);
    return out;
}

struct AssertCase {
    const char* name;
    const char* cond;
    const char* fmt;
    const char* expected_text;
};

class ConsoleAssert : public ::testing::TestWithParam<AssertCase> {};

TEST_P(ConsoleAssert, WritesAtPriority7AndAborts) {
    const AssertCase& c = GetParam();
    int status = 0;
    std::string out = InChild(
        [&] {
            if (c.fmt)
                __android_log_assert(c.cond, "Asrt", c.fmt, 42);
            else
                __android_log_assert(c.cond, "Asrt", nullptr);
        },
        &status);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    // The child's ids differ from ours: compare around them.
    ASSERT_EQ(out.rfind("F/    Asrt( ", 0), 0u) << out;
    size_t colon = out.find("): ");
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(out.substr(colon + 3), std::string(c.expected_text) + "\n");
}

// Shows the order of choice: a format wins over the condition, the condition is used when there is
// no format, and a fixed text when both are null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleAssert,
    ::testing::Values(AssertCase{"Format", "x > 0", "value %d", "value 42"},
                      AssertCase{"Condition", "x > 0", nullptr, "Assertion failed: x > 0"},
                      AssertCase{"Neither", nullptr, nullptr, "Unspecified assertion failed"}),
    [](const ::testing::TestParamInfo<AssertCase>& info) { return std::string(info.param.name); });

TEST(ConsoleLog, LibutilsLogsComeOutInConsoleFormat) {
    // LogPrinter lives in libutils and logs with __android_log_print.
    std::string out = Capture([] {
        android::LogPrinter printer("UtilsTag", ANDROID_LOG_INFO);
        printer.printLine("from libutils");
    });
    // "UtilsTag" is exactly 8 characters long, so it needs no padding.
    EXPECT_EQ(out, Prefix('I', "UtilsTag") + "from libutils\n");
}

}  // namespace
