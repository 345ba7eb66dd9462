// Starts and stops the transport tests' server program.
#ifndef BINDER_TEST_SERVER_PROCESS_H
#define BINDER_TEST_SERVER_PROCESS_H

#include <binder/IServiceManager.h>
#include <binder_testing/PrivateBinderd.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Ends a child at once and reaps it.
inline void killAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class ServerProcess {
public:
    explicit ServerProcess(const std::string& name, int delayMs = 0)
        : ServerProcess(name, std::to_string(delayMs)) {}
    // The same program as a client that hangs in a call to `name`.
    static ServerProcess hangingClient(const std::string& name) { return ServerProcess("--hang-in", name); }
    ServerProcess(ServerProcess&& o) : mPid(o.mPid) { o.mPid = -1; }
    ~ServerProcess() { kill9(); }
    void kill9() {
        if (mPid > 0) {
            killAndReap(mPid);
            mPid = -1;
        }
    }
    pid_t pid() const { return mPid; }

private:
    ServerProcess(const std::string& a, const std::string& b) {
        mPid = fork();
        if (mPid == 0) {
            execl(TEST_SERVER_PATH, TEST_SERVER_PATH, a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    pid_t mPid;
};

// Runs the server program with `args` (one of its client modes, say).
inline pid_t spawnTestServer(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {TEST_SERVER_PATH};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(TEST_SERVER_PATH, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return pid;
}

// Waits up to `ms` for the child to end; false (child left running) on time-out.
inline bool waitExit(pid_t pid, int ms, int* status) {
    for (int waited = 0; waited <= ms; waited += 10) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(10000);
    }
    return false;
}

// Looks up the service `s` registers, giving its start a few seconds, then
// puts the tests' short lookup wait back.
inline android::sp<android::IBinder> startAndFind(ServerProcess& s, const char* name) {
    (void)s;
    binder_testing::setServiceWaitMs(5000);
    android::sp<android::IBinder> b = android::defaultServiceManager()->getService(android::String16(name));
    binder_testing::setServiceWaitMs(200);
    return b;
}

#endif
