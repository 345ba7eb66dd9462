// A test suite: the object the command manager hands one parsed command to.
#ifndef AT_TESTSUITE_H
#define AT_TESTSUITE_H

#include "AT_Types.h"

class TestSuite {
public:
    // Carries the command out before it returns; true when it passed.
    virtual bool ProcessATCommand(AT_CMD& cmd) = 0;

protected:
    ~TestSuite() = default;
};

#endif
