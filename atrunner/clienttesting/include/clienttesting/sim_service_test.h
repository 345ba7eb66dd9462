// A test fixture with one simulated middleware service (simmw <kind>) in a
// scratch directory of its own: the service is made, not started, before
// each test and killed after it. Link simmw_testing to use it.
#ifndef CLIENTTESTING_SIM_SERVICE_TEST_H
#define CLIENTTESTING_SIM_SERVICE_TEST_H

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "sim_process.h"

namespace clienttesting {

class SimServiceTest : public testing::Test {
protected:
    // kind: the service's simmw kind; dir_prefix: names the scratch directory.
    SimServiceTest(std::string kind, const std::string& dir_prefix)
        : kind_(std::move(kind)), dir_(dir_prefix) {}

    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        sim_ = std::make_unique<simmw_testing::SimProcess>(kind_, dir_.path());
    }
    void TearDown() override { sim_.reset(); }

    // Kills the service; its own output holds no sanitizer report.
    void ExpectNoSanitizerReport() {
        sim_->Kill();
        const std::string out = sim_->Output();
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    }

    const std::string kind_;
    simmw_testing::ScratchDir dir_;
    std::unique_ptr<simmw_testing::SimProcess> sim_;
};

}  // namespace clienttesting

#endif
