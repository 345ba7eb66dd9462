// The work queue: a worker thread that runs items in the order queued.
#include "os_workqueue.h"

#include <stdio.h>
#include <string.h>

#include "dbg_printf.h"
#include "uoip_time.h"

os_workqueue g_wqueue;

static bool list_empty(const os_workqueue *q) { return q->head.next == &q->head; }

void *os_worker_thread(void *arg) {
  os_workqueue *q = static_cast<os_workqueue *>(arg);
  pthread_mutex_lock(&q->mutex);
  for (;;) {
    if (list_empty(q) && !q->stop) {
      struct timespec ts;
      uoip_deadline_in(&ts, CLOCK_REALTIME, 1000);
      q->waiting = 1;
      pthread_cond_timedwait(&q->cond, &q->mutex, &ts);
      q->waiting = 0;
    }
    while (!list_empty(q)) {
      os_work_item *item = q->head.next;
      q->head.next = item->next;
      item->next->prev = &q->head;
      item->next = item->prev = nullptr;
      pthread_mutex_unlock(&q->mutex);
      item->work(item);
      pthread_mutex_lock(&q->mutex);
    }
    if (q->stop) break;
  }
  // Cleared under the mutex with the list empty, so no item is accepted that
  // would never run.
  q->running = 0;
  pthread_mutex_unlock(&q->mutex);
  return nullptr;
}

int os_workqueue_start(os_workqueue *q) {
  if (!q) return -1;
  memset(q, 0, sizeof *q);
  pthread_mutex_init(&q->mutex, nullptr);
  pthread_cond_init(&q->cond, nullptr);
  q->head.next = q->head.prev = &q->head;
  q->running = 1;
  int rc = pthread_create(&q->thread, nullptr, os_worker_thread, q);
  if (rc != 0) {
    q->running = 0;
    fprintf(stderr, "%s pthread_create failed %d \n", "os_workqueue_start", rc);
    pthread_cond_destroy(&q->cond);
    pthread_mutex_destroy(&q->mutex);
    return rc;
  }
  dbg_printf(4, UOIP_DBG_UTIL, "--%s\n", __func__);
  return 0;
}

int os_workqueue_stop(os_workqueue *q) {
  if (!q) return -1;
  pthread_mutex_lock(&q->mutex);
  int running = q->running;
  q->stop = 1;
  pthread_cond_signal(&q->cond);
  pthread_mutex_unlock(&q->mutex);
  if (!running) return 0;  // never started or stopped already
  pthread_join(q->thread, nullptr);
  // The mutex and condition stay usable: producers on other threads (USB
  // completions) may still try to queue and must be refused, not crash.
  // The next start initialises them afresh.
  return 0;
}

int os_workqueue_enqueue(os_workqueue *q, os_work_item *item) {
  if (!q || !item) return -1;
  pthread_mutex_lock(&q->mutex);
  if (!q->running) {
    pthread_mutex_unlock(&q->mutex);
    return -1;
  }
  item->next = &q->head;
  item->prev = q->head.prev;
  q->head.prev->next = item;
  q->head.prev = item;
  // A worker that is not waiting looks at the list before it waits again.
  // The signal follows the unlock, so the woken worker does not block on
  // the mutex still held here.
  int wake = q->waiting;
  pthread_mutex_unlock(&q->mutex);
  if (wake) pthread_cond_signal(&q->cond);
  return 0;
}

int os_workqueue_on_worker(const os_workqueue *q) {
  if (!q) return 0;
  os_workqueue *mq = const_cast<os_workqueue *>(q);
  pthread_mutex_lock(&mq->mutex);
  int on = q->running && pthread_equal(pthread_self(), q->thread);
  pthread_mutex_unlock(&mq->mutex);
  return on;
}
