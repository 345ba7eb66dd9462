// Test support: a private binder daemon on a private socket for one test
// program (or a main job), torn down with the object.
//
//   binder_testing::PrivateBinderd daemon;   // before any binder use
//   ... fork/exec servers, run the code under test ...
//
// The constructor makes a fresh temporary directory, starts `binderd` on a
// socket inside it and waits until it accepts connections. It points this
// process and every child started afterwards at that socket
// (BINDER_SOCKET) and sets the getService wait (BINDER_SERVICE_WAIT_MS).
// The destructor stops the daemon and removes the directory.
#ifndef BINDER_TESTING_PRIVATEBINDERD_H
#define BINDER_TESTING_PRIVATEBINDERD_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace binder_testing {

class PrivateBinderd {
public:
    // serviceWaitMs: how long getService waits for a name (shortened from
    // the usual 5 s so that a missing service fails fast).
    // daemonArgs: further binderd options, such as {"--allow-uid", "65534"}.
    explicit PrivateBinderd(int32_t serviceWaitMs = 200, const std::vector<std::string>& daemonArgs = {});
    ~PrivateBinderd();
    PrivateBinderd(const PrivateBinderd&) = delete;
    PrivateBinderd& operator=(const PrivateBinderd&) = delete;

    const std::string& socketPath() const { return mSocket; }
    const std::string& directory() const { return mDir; }
    pid_t pid() const { return mPid; }

private:
    std::string mDir;
    std::string mSocket;
    pid_t mPid;
};

// Shortens (or restores) the getService wait of this process and of the
// children it starts afterwards.
void setServiceWaitMs(int32_t ms);

// Path of the daemon program built with this tree.
const char* binderdPath();

}  // namespace binder_testing

#endif
