// One clock for the tests that read the simulated timer manager's time
// through a client: the scenario line that sets it, and the check that a
// struct tm read back carries it field by field.
#ifndef CLIENTTESTING_SIM_CLOCK_H
#define CLIENTTESTING_SIM_CLOCK_H

#include <time.h>

#include <gtest/gtest.h>

namespace clienttesting {

// sec min hour mday mon year wday, as the timer service's scenario takes them.
constexpr char kSimClockScenario[] = "timer.clock = 5 6 7 8 9 126 3\n";

// The fields getClkTime fills, against kSimClockScenario.
inline void ExpectSimClock(const struct tm& t) {
    EXPECT_EQ(t.tm_sec, 5);
    EXPECT_EQ(t.tm_min, 6);
    EXPECT_EQ(t.tm_hour, 7);
    EXPECT_EQ(t.tm_mday, 8);
    EXPECT_EQ(t.tm_mon, 9);
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_wday, 3);
}

}  // namespace clienttesting

#endif
