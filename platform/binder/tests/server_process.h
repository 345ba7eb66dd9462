// Starts and stops the transport tests' server program.
#ifndef BINDER_TEST_SERVER_PROCESS_H
#define BINDER_TEST_SERVER_PROCESS_H

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class ServerProcess {
public:
    explicit ServerProcess(const std::string& name, int delayMs = 0) {
        const std::string delay = std::to_string(delayMs);
        mPid = fork();
        if (mPid == 0) {
            execl(TEST_SERVER_PATH, TEST_SERVER_PATH, name.c_str(), delay.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~ServerProcess() { kill9(); }
    void kill9() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }
    pid_t pid() const { return mPid; }

private:
    pid_t mPid;
};

#endif
