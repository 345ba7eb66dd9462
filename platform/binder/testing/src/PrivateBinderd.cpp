/*
 * Runs the daemon program as a forked child and learns over a pipe whether it came up: the
 * constructor blocks until a byte arrives, the child is gone or the time runs out. Only after
 * success are the socket path and the wait published, both in the environment for later children
 * and in binder_settings for this process. The destructor signals the child and reaps it before it
 * removes the socket and directory.
 */
#include <binder_testing/PrivateBinderd.h>

#include <binder/BinderSettings.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace binder_testing {

namespace {
constexpr int kStartTimeoutMs = 10000;
}

const char* binderdPath() {
    const char* env = getenv("BINDERD_PROGRAM");
    return env != nullptr && *env != '\0' ? env : BINDERD_PATH;
}

void setServiceWaitMs(int32_t ms) {
    const std::string v = std::to_string(ms);
    setenv("BINDER_SERVICE_WAIT_MS", v.c_str(), 1);
    android::binder_settings::setServiceWaitMs(ms);
}

PrivateBinderd::PrivateBinderd(int32_t serviceWaitMs, const std::vector<std::string>& daemonArgs)
    : mPid(-1) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/binderd.XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) throw std::runtime_error("binderd: cannot make a directory");
    mDir = tmpl;
    mSocket = mDir + "/binder.sock";

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("binderd: pipe");
    // Everything the child needs is made before fork: the caller may run threads.
    const std::string fd = std::to_string(ready[1]);
    const char* prog = binderdPath();
    std::vector<const char*> argv = {prog, "-s", mSocket.c_str(), "--ready-fd", fd.c_str(),
                                     "--exit-with-parent"};
    for (const std::string& a : daemonArgs) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("binderd: fork");
    if (pid == 0) {
        // Keep only the write end, open across exec.
        close(ready[0]);
        // Cleared only in the child, so a program started meanwhile by another thread does not
        // inherit the write end.
        const int fl = fcntl(ready[1], F_GETFD);
        fcntl(ready[1], F_SETFD, fl & ~FD_CLOEXEC);
        execv(prog, const_cast<char* const*>(argv.data()));
        fprintf(stderr, "cannot run %s: %s\n", prog, strerror(errno));
        _exit(127);
    }
    // With the parent's copy left open, a child that died early would never give end of file, and
    // poll would wait the full 10 s.
    close(ready[1]);
    mPid = pid;
    struct pollfd pfd = {ready[0], POLLIN, 0};
    int r;
    do {
        r = poll(&pfd, 1, kStartTimeoutMs);
    } while (r < 0 && errno == EINTR);
    char c = 0;
    // poll also returns 1 when the child exits and the pipe closes; read then gives 0, so only a
    // '1' byte counts as started.
    const bool ok = r == 1 && read(ready[0], &c, 1) == 1 && c == '1';
    close(ready[0]);
    if (!ok) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        rmdir(mDir.c_str());
        throw std::runtime_error("binderd did not start");
    }
    setenv("BINDER_SOCKET", mSocket.c_str(), 1);
    android::binder_settings::setSocketPath(mSocket.c_str());
    setServiceWaitMs(serviceWaitMs);
}

PrivateBinderd::~PrivateBinderd() {
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        int st;
        while (waitpid(mPid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    // rmdir removes only an empty directory, so the socket file goes first.
    unlink(mSocket.c_str());
    rmdir(mDir.c_str());
}

}  // namespace binder_testing
