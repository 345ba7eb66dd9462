// For tests talking to services in other processes: a private binder
// daemon for the whole test program, and small waits.
#ifndef CLIENTTESTING_PRIVATE_DAEMON_H
#define CLIENTTESTING_PRIVATE_DAEMON_H

#include <stddef.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <utils/Mutex.h>

namespace clienttesting {

// Registers a test environment that, before the first test, starts a
// private binder daemon and this process's binder thread pool. The daemon
// is left to the end of the process: binder threads may still be talking
// to it. Use once per program, at namespace scope.
testing::Environment* AddPrivateDaemon();

// How many times `what` stands in `text` (overlapping ones too).
size_t Count(const std::string& text, const std::string& what);

// Polls `done` until it holds or timeout_ms pass; returns its last answer.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 5000);

// Reads a client wrapper class's cached service object.
template <typename Wrapper>
class CacheProbe : public Wrapper {
public:
    static bool cached() {
        android::Mutex::Autolock _l(Wrapper::mLock);
        return Wrapper::sService != nullptr;
    }
};

}  // namespace clienttesting

#endif
