// Starts atrunner as the set would (see agent_sandbox.h), writes each
// --command to its pipe as one writer, waiting for the framework's result
// line, and echoes the agent's output as it comes. Stops the agent at the
// end.
//   atr_sandbox_run [--cmdline TEXT] [--env NAME=VALUE]... [--command TEXT]...
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent_sandbox.h"

namespace {

size_t g_shown = 0;

void ShowNew(atrtest::AgentSandbox& agent) {
    std::string out = agent.Output();
    if (out.size() > g_shown) {
        fwrite(out.data() + g_shown, 1, out.size() - g_shown, stdout);
        fflush(stdout);
        g_shown = out.size();
    }
}

// Waits for a result line of the framework that starts after `from`.
bool WaitResult(atrtest::AgentSandbox& agent, size_t from, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        ShowNew(agent);
        std::string out = agent.Output();
        size_t at = out.find("[AT] ", from);
        if (at != std::string::npos && out.find('\n', at) != std::string::npos &&
            out.compare(at, 10, "[AT] RECV ") != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    atrtest::SandboxOptions options;
    options.cmdline = "console=ttyS0 autotest=true\n";
    std::vector<std::string> commands;
    int timeout_ms = 60000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            fprintf(stderr, "missing value after %s\n", a.c_str());
            return 2;
        }
        if (a == "--cmdline")
            options.cmdline = argv[++i];
        else if (a == "--env")
            options.env.push_back(argv[++i]);
        else if (a == "--command")
            commands.push_back(argv[++i]);
        else if (a == "--timeout-ms")
            timeout_ms = atoi(argv[++i]);
        else {
            fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!atrtest::AgentSandbox::Supported()) {
        fprintf(stderr, "needs root and mount namespaces\n");
        return 1;
    }
    atrtest::AgentSandbox agent(options);
    if (!agent.Start()) {
        fprintf(stderr, "cannot start the agent\n");
        return 1;
    }
    int status = 0;
    for (const std::string& c : commands) {
        size_t from = agent.OutputSize();
        if (!agent.SendCommand(c, timeout_ms) || !WaitResult(agent, from, timeout_ms)) {
            fprintf(stderr, "no result for command '%s'\n", c.c_str());
            status = 1;
            break;
        }
    }
    ShowNew(agent);
    agent.Kill(SIGTERM);
    agent.WaitExit(5000);
    ShowNew(agent);
    return status;
}
