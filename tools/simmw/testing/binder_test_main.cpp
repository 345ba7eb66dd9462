// main() for tests whose process runs a binder thread pool: the pool's
// threads run to the end of the process, so the test leaves without running
// static destructors under them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
