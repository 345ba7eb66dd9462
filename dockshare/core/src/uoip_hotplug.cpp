// Hot-plug thread. A periodic timer on the real-time clock (a timerfd) wakes
// the thread, which runs the handler itself; an eventfd beside it lets a stop
// end the wait at once instead of at the next expiry.
#include "uoip_hotplug.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>

#include "dbg_printf.h"
#include "uoip_time.h"
#include "uoipme.h"

#define DOCK UOIP_DBG_DOCK

typedef struct uoipme_hotplug {
  pthread_t thread;
  int period_ms;
  int timer_fd;  // -1 while no timer exists
  hotplug_handler_fn handler;
} uoipme_hotplug;

static uoipme_hotplug g_uoipme_hotplug = {pthread_t(), 0, -1, nullptr};
static std::atomic<int> hotplug_stop_flag{0};
static int g_thread_started;
static int g_wake_fd = -1;

static void timer_callback() {
  hotplug_handler_fn h = g_uoipme_hotplug.handler;
  if (h) h(0);
}

// Guards the timer descriptor between the hot-plug thread and the stopper.
static pthread_mutex_t g_timer_lock = PTHREAD_MUTEX_INITIALIZER;

static void delete_timer() {
  pthread_mutex_lock(&g_timer_lock);
  if (g_uoipme_hotplug.timer_fd >= 0) {  // never delete a timer that was not created
    if (close(g_uoipme_hotplug.timer_fd) != 0) dbg_printf(1, DOCK, "Failed to delete timer\n");
    g_uoipme_hotplug.timer_fd = -1;
  }
  pthread_mutex_unlock(&g_timer_lock);
}

static void *start_timer(void *) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  uoipme_hotplug *hp = &g_uoipme_hotplug;
  // Non-blocking: a stop may disarm the timer between the poll and the read.
  int fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) {
    dbg_printf(1, DOCK, "Failed to create timer\n");
    return nullptr;
  }
  pthread_mutex_lock(&g_timer_lock);
  hp->timer_fd = fd;
  pthread_mutex_unlock(&g_timer_lock);
  struct itimerspec its;
  memset(&its, 0, sizeof its);
  uoip_timespec_add_ns(&its.it_value, hp->period_ms * UOIP_NSEC_PER_MS);
  its.it_interval = its.it_value;
  dbg_printf(3, DOCK, "scan interval = %lu secs %lu nsecs\n", (unsigned long)its.it_value.tv_sec,
             (unsigned long)its.it_value.tv_nsec);
  if (timerfd_settime(fd, 0, &its, nullptr) != 0) {
    dbg_printf(1, DOCK, "Failed to start timer\n");
    delete_timer();
    return nullptr;
  }
  while (!hotplug_stop_flag.load()) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {g_wake_fd, POLLIN, 0}};
    int r = poll(p, 2, UOIP_HOTPLUG_PERIOD_MS);
    if (hotplug_stop_flag.load()) break;
    if (r > 0 && (p[0].revents & POLLIN)) {
      uint64_t expiries;
      if (read(fd, &expiries, sizeof expiries) == (ssize_t)sizeof expiries) timer_callback();
    }
  }
  delete_timer();
  dbg_printf(4, DOCK, "--%s\n", __func__);
  return nullptr;
}

static void stop_timer() {
  struct itimerspec zero;
  memset(&zero, 0, sizeof zero);
  pthread_mutex_lock(&g_timer_lock);
  if (g_uoipme_hotplug.timer_fd < 0 || timerfd_settime(g_uoipme_hotplug.timer_fd, 0, &zero, nullptr) != 0)
    dbg_printf(1, DOCK, "Failed to stop timer\n");
  pthread_mutex_unlock(&g_timer_lock);
}

int hotplug_init(int period_ms, hotplug_handler_fn handler) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  if (g_thread_started) return 0;
  g_uoipme_hotplug.period_ms = period_ms > 0 ? period_ms : UOIP_HOTPLUG_PERIOD_MS;
  g_uoipme_hotplug.handler = handler;
  // A dock initialised again after an uninitialise runs its checks again.
  hotplug_stop_flag = 0;
  g_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g_wake_fd < 0) return UOIP_STATUS_UNSUCCESSFUL;
  int rc = pthread_create(&g_uoipme_hotplug.thread, nullptr, start_timer, nullptr);
  if (rc != 0) {
    dbg_printf(1, DOCK, "%s pthread_create failed %d \n", __func__, rc);
    close(g_wake_fd);
    g_wake_fd = -1;
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  g_thread_started = 1;
  dbg_printf(4, DOCK, "--%s\n", __func__);
  return 0;
}

int hotplug_deinit(void) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  if (!g_thread_started) return 0;
  stop_timer();
  hotplug_stop_flag = 1;
  uint64_t one = 1;
  ssize_t w = write(g_wake_fd, &one, sizeof one);
  (void)w;
  // The thread ends at once unless a check runs; then after that check.
  int rc = pthread_join(g_uoipme_hotplug.thread, nullptr);
  g_thread_started = 0;
  close(g_wake_fd);
  g_wake_fd = -1;
  dbg_printf(4, DOCK, "--%s\n", __func__);
  return rc;
}

void hotplug_timer_handler(int) {
  dbg_printf(5, DOCK, "++%s \n", __func__);
  handle_uds_event_device_list_changed(2, 0);
  dbg_printf(5, DOCK, "--%s \n", __func__);
}
