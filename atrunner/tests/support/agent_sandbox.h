// Runs a program (by default the real atrunner) as the set would start it:
// in a private mount namespace with a throw-away root made of bind mounts of
// this machine's root, its own /proc/cmdline and its own /Customer directory,
// and its standard output and error on a pseudo-terminal like the set's
// console. Needs root. Nothing outside the sandbox's temporary directory is
// touched.
#ifndef ATRUNNER_TESTS_AGENT_SANDBOX_H
#define ATRUNNER_TESTS_AGENT_SANDBOX_H

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace atrtest {

struct SandboxOptions {
    std::string cmdline = "console=ttyS0 autotest=true quiet\n";  // /proc/cmdline
    bool customer = true;              // provide /Customer
    std::string program;               // default: the atrunner of this build
    std::vector<std::string> args;     // argv[1...]
    std::vector<std::string> env;      // extra "NAME=value" entries
    bool output_pipe = false;          // standard output and error on a pipe, not a terminal
    bool shell_writers = false;        // Exchange writes as a plain shell writer
};

class AgentSandbox {
public:
    explicit AgentSandbox(SandboxOptions options = SandboxOptions());
    ~AgentSandbox();
    AgentSandbox(const AgentSandbox&) = delete;
    AgentSandbox& operator=(const AgentSandbox&) = delete;

    static bool Supported();  // root and mount namespaces available

    bool Start();
    pid_t pid() const { return pid_; }
    const std::string& customer_dir() const { return customer_dir_; }
    std::string pipe_path() const { return customer_dir_ + "/testpipe"; }

    // Everything the program printed so far.
    std::string Output();
    // Waits until the output holds text (from offset `from` on).
    bool WaitForOutput(const std::string& text, int timeout_ms = 10000, size_t from = 0);
    size_t OutputSize();

    // One writer: waits until the agent is blocked opening the pipe, opens
    // it, writes bytes in one write and closes. An empty text opens and
    // closes only.
    bool SendCommand(const std::string& bytes, int timeout_ms = 10000);
    // Sends a command and reads the first line after it that holds `marker`,
    // from the marker to the line's end, into *line; *before, when given,
    // gets the output between the send and the marker. False, with *line
    // "(not sent)" or "(no result)", when either wait runs out.
    bool Exchange(const std::string& command, const std::string& marker, int timeout_ms,
                  std::string* line, std::string* before = nullptr);
    // Waits until the agent is blocked in its open of the pipe.
    bool WaitUntilOpening(int timeout_ms = 10000);

    // Plain shell writers, as a harness runs them: `sh -c script` with the
    // pipe's path in $PIPE and `args` in $1...; they open, write and close
    // without waiting for the agent's open. Started in the background; the
    // ones still running go with the sandbox.
    pid_t StartShellWriter(const std::string& script, const std::vector<std::string>& args = {});
    // Exit status of a writer (as from waitpid), or -1 when it did not end
    // in time (it is killed then).
    int WaitShellWriter(pid_t writer, int timeout_ms = 10000);
    // Writes bytes with one shell writer (printf '%s' ... > $PIPE) and waits
    // for it to end.
    bool ShellSend(const std::string& bytes, int timeout_ms = 10000);

    // Exit status (as from waitpid) or -1 when it did not end in time.
    int WaitExit(int timeout_ms = 10000);
    void Kill(int sig);

private:
    void ReadLoop();

    SandboxOptions options_;
    std::string dir_, root_, customer_dir_, cmdline_file_;
    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::vector<pid_t> writers_;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string output_;
    bool eof_ = false;
};

// The line the agent prints once its command loop reads the pipe.
extern const char kLoopStart[];

// Path of the atrunner built with the tests.
std::string AtrunnerPath();

// How many times `what` stands in `text` (overlapping ones too).
size_t Count(const std::string& text, const std::string& what);

}  // namespace atrtest

#endif
