/*
 * Starts the binder daemon and thread pool through a gtest environment, and supplies the polling
 * and text counting helpers.
 */
#include "clienttesting/private_daemon.h"

#include <chrono>
#include <thread>

#include <binder/ProcessState.h>
#include <binder_testing/PrivateBinderd.h>

namespace clienttesting {
namespace {

binder_testing::PrivateBinderd* gDaemon = nullptr;

class PrivateDaemonEnv : public testing::Environment {
public:
    void SetUp() override {
        // Comes before ProcessState::self(), whose first call opens the binder driver.
        gDaemon = new binder_testing::PrivateBinderd(200);
        android::ProcessState::self()->startThreadPool();
    }
};

}  // namespace

testing::Environment* AddPrivateDaemon() {
    // gtest takes ownership of the environment, so nobody else may delete it.
    return testing::AddGlobalTestEnvironment(new PrivateDaemonEnv());
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Advancing by one character finds overlaps: "aa" stands twice in "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        // One last look, in case the condition came true during the final sleep.
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace clienttesting
