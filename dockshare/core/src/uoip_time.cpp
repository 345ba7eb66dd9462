// Timespec arithmetic behind every deadline of the dock.
#include "uoip_time.h"

// Turns relative times into absolute timespecs and tests them. A deadline is a clock's reading
// plus some milliseconds, and it counts as passed once that clock reads the same or later, so both
// steps must use the same clock.
void uoip_timespec_add_ns(struct timespec *t, int64_t ns) {
  int64_t n = int64_t(t->tv_nsec) + ns % UOIP_NSEC_PER_SEC;
  int64_t s = int64_t(t->tv_sec) + ns / UOIP_NSEC_PER_SEC;
  if (n >= UOIP_NSEC_PER_SEC) {
    n -= UOIP_NSEC_PER_SEC;
    s++;
  } else if (n < 0) {
    // Division truncates toward zero, so a negative ns can borrow: 0.2 s minus 500 ms gives n =
    // -300000000, which becomes 700000000 with s one lower.
    n += UOIP_NSEC_PER_SEC;
    s--;
  }
  t->tv_sec = time_t(s);
  t->tv_nsec = long(n);
}

int64_t uoip_timespec_diff_ns(const struct timespec *a, const struct timespec *b) {
  return (int64_t(a->tv_sec) - int64_t(b->tv_sec)) * UOIP_NSEC_PER_SEC + (int64_t(a->tv_nsec) - int64_t(b->tv_nsec));
}

void uoip_deadline_in(struct timespec *t, clockid_t clock, int64_t ms) {
  clock_gettime(clock, t);
  uoip_timespec_add_ns(t, ms * UOIP_NSEC_PER_MS);
}

bool uoip_deadline_passed(const struct timespec *t, clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return uoip_timespec_diff_ns(&now, t) >= 0;
}

void uoip_cond_init_monotonic(pthread_cond_t *cond) {
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &ca);
  pthread_condattr_destroy(&ca);
}
