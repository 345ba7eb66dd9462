// Times and deadlines for every layer of the dock: a timespec some time after
// another or after now, how far apart two are, and whether one has come.
// Results are always normalised (0 <= tv_nsec < 1 s).
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#define UOIP_NSEC_PER_SEC 1000000000LL
#define UOIP_NSEC_PER_MS 1000000LL

// Moves *t by ns (either sign).
void uoip_timespec_add_ns(struct timespec *t, int64_t ns);
// a - b in nanoseconds.
int64_t uoip_timespec_diff_ns(const struct timespec *a, const struct timespec *b);
// The time ms from now on the clock: the deadline of a timed wait on that
// clock (pthread_cond_timedwait on a condition made for that clock).
void uoip_deadline_in(struct timespec *t, clockid_t clock, int64_t ms);
// Whether the time on the clock has come.
bool uoip_deadline_passed(const struct timespec *t, clockid_t clock);
// Makes a condition whose timed waits take a deadline on CLOCK_MONOTONIC,
// which a change of the wall clock does not move.
void uoip_cond_init_monotonic(pthread_cond_t *cond);
