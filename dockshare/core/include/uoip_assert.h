// Internal invariants: checked in every build; a broken one names the
// condition, the source file and the line, and stops the process.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#define UOIP_ASSERT(cond)                                                                     \
  do {                                                                                        \
    if (!(cond)) {                                                                            \
      fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", #cond, __FILE__, __LINE__); \
      abort();                                                                                \
    }                                                                                         \
  } while (0)
