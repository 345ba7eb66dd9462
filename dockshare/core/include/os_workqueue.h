// One worker thread running queued work items in order.
#pragma once

#include <pthread.h>
#include <stdint.h>

typedef struct os_work_item os_work_item;
typedef void (*os_work_fn)(os_work_item *item);

// Head of every queued item; the producer owns the item, the queue links it.
struct os_work_item {
  os_work_item *next;
  os_work_item *prev;
  os_work_fn work;
};

typedef struct os_workqueue {
  os_work_item head;  // circular list head (next = first, prev = last)
  pthread_t thread;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t stop;
  int32_t running;
  int32_t waiting;  // the worker waits on cond; only then is it signalled
} os_workqueue;

// The dock's single queue.
extern os_workqueue g_wqueue;

int os_workqueue_start(os_workqueue *q);
int os_workqueue_stop(os_workqueue *q);
int os_workqueue_enqueue(os_workqueue *q, os_work_item *item);
void *os_worker_thread(void *q);

// 1 when called on the queue's worker thread: a caller that would wait for an
// item of this queue must not wait there.
int os_workqueue_on_worker(const os_workqueue *q);
