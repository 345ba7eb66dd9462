// Media context, operation slots, commands and the send path.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dbg_printf.h"
#include "media.h"
#include "uoip_uds.h"

// Owns the media context's life and runs its work on a shared work queue. Commands and responses
// take one of a fixed set of operation slots, fill it and enqueue it; the handler gives the slot
// back before it calls the completion. If enqueueing fails, the slot goes back at once and the
// caller gets an error instead of a completion. Teardown depends on its order: close the sockets,
// drain and stop the queue, join the poll thread, then free the context.
extern os_workqueue g_wqueue;

#define MLOG(level, ...) dbg_printf((level), UOIP_DBG_MEDIA, __VA_ARGS__)

const char *media_me_event(uint32_t cmd) {
  switch (cmd) {
    case UOIPME_CMD_CONNECT: return "UOIPME_CMD_CONNECT";
    case UOIPME_CMD_DISCONNECT: return "UOIPME_CMD_DISCONNECT";
    case UOIPME_CMD_START_LISTEN: return "UOIPME_CMD_START_LISTEN";
    case UOIPME_CMD_STOP_LISTEN: return "UOIPME_CMD_STOP_LISTEN";
    case UOIPME_CMD_START_DISCOVERY: return "UOIPME_CMD_START_DISCOVERY";
    case UOIPME_CMD_STOP_DISCOVERY: return "UOIPME_CMD_STOP_DISCOVERY";
    case UOIPME_CMD_DEV_PLUGIN: return "UOIPME_CMD_DEV_PLUGIN";
    default: return "unknown";
  }
}

// Gives the time left in whole milliseconds, in the form poll takes, held between 0 and 60000. It
// rounds down: with 0.9 ms left the result is 0, which media_send_bounded treats as expired. The
// deadline must be on the monotonic clock.
static int ms_until(const struct timespec *deadline) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ms = uoip_timespec_diff_ns(deadline, &now) / UOIP_NSEC_PER_MS;
  return ms < 0 ? 0 : ms > 60000 ? 60000 : int(ms);
}

// Returns the bytes sent, which can be fewer than len, so callers must compare. If 600 of 1000
// bytes go out before the deadline, the result is 600 with errno ETIMEDOUT; -1 means that nothing
// went out. A length of 0 returns 0 without a send.
ssize_t media_send_bounded(int fd, const void *buf, size_t len, int flags,
                           const struct timespec *deadline) {
  const uint8_t *p = static_cast<const uint8_t *>(buf);
  size_t done = 0;
  while (done < len) {
    // MSG_DONTWAIT moves the waiting into the poll below, where the deadline applies, although
    // connection sockets are blocking. MSG_NOSIGNAL turns a broken connection into EPIPE instead
    // of a SIGPIPE that would end the process.
    ssize_t n = send(fd, p + done, len - done, flags | MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    // The deadline is looked at just when the socket takes no more data. If poll wakes for an
    // error or hang-up, the next send reports the actual errno.
    int left = ms_until(deadline);
    struct pollfd pf = {fd, POLLOUT, 0};
    int r = left > 0 ? poll(&pf, 1, left) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      errno = ETIMEDOUT;
      break;
    }
  }
  if (done == 0 && len > 0) return -1;
  return ssize_t(done);
}

// The queue and the interface are borrowed, not owned. calloc leaves the connection table, the
// listeners and the counters at zero.
media_context *media_allocate_context(os_workqueue *wq, media_interface *mi) {
  media_context *ctx = static_cast<media_context *>(calloc(1, sizeof(media_context)));
  if (!ctx) {
    MLOG(1, "%s: allocate context fail\n", __func__);
    return nullptr;
  }
  ctx->wq = wq;
  ctx->pMediaInterface = mi;
  ctx->poll_stop.store(0);
  ctx->accepts_queued.store(0);
  ctx->terminating.store(0);
  ctx->poll_running = 0;
  pthread_mutex_init(&ctx->ops_mutex, nullptr);
  pthread_mutex_init(&ctx->poll_mutex, nullptr);
  // Default attributes make timed waits use the real-time clock, which rxthread_back_off relies on
  // for its deadline; change both together or its 100 ms pause goes wrong.
  pthread_cond_init(&ctx->poll_cond, nullptr);
  // Non-blocking, because the poll thread reads it while holding the poll mutex and must not get
  // stuck there.
  ctx->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ctx->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  // Lets the poll thread tell a wake-up from a socket report before it decodes the token into
  // descriptor and kind. The wake descriptor is not in poll_list, so it does not keep poll_count
  // above zero.
  ev.data.u64 = MEDIA_WAKE_TOKEN;
  // The locks are already initialised and both descriptors have been tried, so media_free_context
  // can undo any partial result; it skips a negative descriptor.
  if (ctx->wake_fd < 0 || ctx->epoll_fd < 0 ||
      epoll_ctl(ctx->epoll_fd, EPOLL_CTL_ADD, ctx->wake_fd, &ev) != 0) {
    MLOG(1, "%s: allocate context fail\n", __func__);
    media_free_context(ctx);
    return nullptr;
  }
  for (int i = 0; i < MEDIA_MAX_OPS; ++i) {
    ctx->ops[i].pMediaContext = ctx;
    ctx->ops[i].fIsBusy.store(0);
  }
  // A table entry carries its own position, while templates built for lookups use idx -1.
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) ctx->conns[i].idx = i;
  return ctx;
}

// The queue is started first and stopped again if no context can be made. The context is returned
// and not stored in mi->pMediaContext here.
media_context *media_init_context(media_interface *mi) {
  if (os_workqueue_start(&g_wqueue) != 0) {
    MLOG(1, "%s: os_workqueue_start fail\n", __func__);
    return nullptr;
  }
  media_context *ctx = media_allocate_context(&g_wqueue, mi);
  if (!ctx) {
    MLOG(1, "%s: media_allocate_context fail\n", __func__);
    os_workqueue_stop(&g_wqueue);
    return nullptr;
  }
  MLOG(3, "init context %p \n", (void *)ctx);
  return ctx;
}

// Closes the epoll and wake descriptors but no sockets, and does not stop threads. The queue and
// the poll thread must have ended before, or they would use freed memory.
void media_free_context(media_context *ctx) {
  if (!ctx) return;
  if (ctx->epoll_fd >= 0) close(ctx->epoll_fd);
  if (ctx->wake_fd >= 0) close(ctx->wake_fd);
  pthread_cond_destroy(&ctx->poll_cond);
  pthread_mutex_destroy(&ctx->poll_mutex);
  pthread_mutex_destroy(&ctx->ops_mutex);
  free(ctx);
}

// Searches from next_op round the array and returns null when all slots are busy. With next_op at
// 5 and slots 5 and 6 busy, slot 7 is taken and next_op becomes 6. The mask wraps the index
// correctly only if MEDIA_MAX_OPS is a power of two.
media_op_context *media_alloc_op_context(media_context *ctx) {
  media_op_context *op = nullptr;
  pthread_mutex_lock(&ctx->ops_mutex);
  for (uint32_t i = 0; i < MEDIA_MAX_OPS; ++i) {
    media_op_context *c = &ctx->ops[(ctx->next_op + i) & (MEDIA_MAX_OPS - 1)];
    if (!c->fIsBusy.load()) {
      c->fIsBusy.store(1);
      ctx->next_op++;
      op = c;
      break;
    }
  }
  pthread_mutex_unlock(&ctx->ops_mutex);
  return op;
}

// Takes no lock, so another thread can claim the slot right after the store. Copy what is still
// needed out of the slot before calling this.
void media_free_op_context(media_op_context *op) { op->fIsBusy.store(0); }

// Returns 0 when queued. On failure the slot still belongs to the caller, which must free it. A
// slot that is not taken, or is from another context, is a programming error and aborts the
// process.
int media_enqueue_ops(media_context *ctx, media_op_context *op,
                      void (*fn)(os_work_item *)) {
  if (!op->fIsBusy.load() || op->pMediaContext != ctx) {
    fprintf(stderr, "%s:%d: operation slot not taken from this context\n",
            __FILE__, __LINE__);
    abort();
  }
  op->item.work = fn;
  op->arg = op;
  return os_workqueue_enqueue(ctx->wq, &op->item);
}

// UOIP_STATUS_PENDING means the handler has taken over the request. UOIP_STATUS_IN_PROGRESS means
// it was not queued, for a missing argument, no free slot or a refused enqueue; its completion is
// not called and the request stays with the caller.
int media_enqueue_ioctl(media_interface *mi, uoipme_request *req) {
  media_context *ctx = mi ? mi->pMediaContext : nullptr;
  media_op_context *op = ctx && req ? media_alloc_op_context(ctx) : nullptr;
  if (!op) {
    MLOG(1, "%s: invalid parameter pMediaContext %p req %p\n", __func__, (void *)ctx,
         (void *)req);
    return UOIP_STATUS_IN_PROGRESS;
  }
  op->u.me_req = req;
  if (media_enqueue_ops(ctx, op, media_op_handle_ioctl) != 0) {
    media_free_op_context(op);
    return UOIP_STATUS_IN_PROGRESS;
  }
  return UOIP_STATUS_PENDING;
}

static void complete_me_request(uoipme_request *req, uint32_t status) {
  if (req->completion) {
    // Reduces the status to two outcomes: a failure code chosen in the handler, such as
    // STATUS_INSUFFICIENT_RESOURCES, reaches the sender as UOIP_STATUS_DEVICE_ERROR.
    req->status = status == MEDIA_STATUS_SUCCESS ? STATUS_SUCCESS
                                                 : UOIP_STATUS_DEVICE_ERROR;
    req->completion(req);
  }
}

// Unlike complete_me_request, this releases the request's buffer and passes the status on
// unmapped. The completion comes last, so the request is not touched after it.
void media_fail_me_request(uoipme_request *req, int32_t status) {
  free(req->buf);
  req->buf = nullptr;
  req->status = status;
  if (req->completion) req->completion(req);
}

// A synchronous request whose sender stopped waiting before it ran is not
// executed: its sender has already answered a failure. Once started, the
// sender waits for it to finish.
static bool take_request(uoipme_request *req) {
  if (!req->is_sync) return true;
  // Checking abandoned and setting started under one lock settles the race with a sender that
  // gives up: either the request is skipped or the sender can see that it has started.
  pthread_mutex_lock(&req->mutex);
  bool run = !req->abandoned;
  if (run) req->started = 1;
  pthread_mutex_unlock(&req->mutex);
  return run;
}

// Runs one command on the work queue. A request is completed once: here, through
// media_fail_me_request when abandoned, or by the deferred disconnect when one was queued.
void media_op_handle_ioctl(os_work_item *item) {
  // The cast requires the work item to be the first member of media_op_context.
  media_op_context *op = reinterpret_cast<media_op_context *>(item);
  media_context *ctx = op->pMediaContext;
  media_interface *mi = ctx->pMediaInterface;
  uoipme_request *req = op->u.me_req;
  // Remains in place for an unknown command, which is therefore completed as a failure.
  uint32_t status = STATUS_INVALID_DEVICE_REQUEST;
  bool deferred = false;
  if (!take_request(req)) {
    MLOG(1, "%s: %s given up by its sender, not executed\n", __func__, media_me_event(req->command));
    media_free_op_context(op);
    media_fail_me_request(req, UOIP_STATUS_ABORTED);
    return;
  }

  switch (req->command) {
    case UOIPME_CMD_CONNECT:
    case UOIPME_CMD_DISCONNECT: {
      // The buffer holds the peripheral record followed, at UOIP_PERIPH_INFO_SIZE, by the peer
      // address, so its length is checked before either part is read.
      if (!req->buf || req->buf_len < UOIPME_CONNECT_BUF_LEN) {
        status = STATUS_UNSUCCESSFUL;
        break;
      }
      const uoip_periph_info *rec = static_cast<const uoip_periph_info *>(req->buf);
      connection_handle tmpl;
      memset(&tmpl, 0, sizeof tmpl);
      tmpl.idx = -1;
      // Outside dock mode the template's device stays null.
      if (mi->dock_mode) {
        tmpl.device = uoip_uds_get_device_handle(rec);
        if (!tmpl.device) {
          fprintf(stderr, "ME CMI unknown periphearl \n");
          status = STATUS_UNSUCCESSFUL;
          break;
        }
      }
      memcpy(tmpl.peer, static_cast<const uint8_t *>(req->buf) + UOIP_PERIPH_INFO_SIZE,
             MEDIA_SOCKADDR_LEN);
      if (req->command == UOIPME_CMD_CONNECT) {
        // The low byte of attrib is the protocol. The first request fixes it for the interface and
        // later ones must match: after attrib 0x106 sets 6, one whose low byte is 0x11 is refused.
        if (mi->params.protocol == 0) mi->params.protocol = req->attrib & 0xFF;
        if (mi->params.protocol != (req->attrib & 0xFF)) {
          status = STATUS_UNSUCCESSFUL;
          break;
        }
        status = media_initiate_connection(mi, &tmpl, nullptr);
      } else {
        status = media_terminate_connection(mi, &tmpl);
        if (status == STATUS_PENDING) {
          MLOG(1, "%s:UOIPME_CMD_DISCONNECT terminate connection return pending queue DPC\n",
               __func__);
          // The disconnect is still under way, so the request goes along with the deferred work
          // and must not be completed here as well. media_queue_dpc signals success with 1, not 0.
          int q = media_queue_dpc(ctx, MEDIADPC_FOR_DISCONNECT_CMD, &tmpl, req);
          if (q == 1) {
            deferred = true;
          } else {
            MLOG(1, "%s: queue DPC fail %d \n", __func__, q);
            // With nothing queued, no later step would answer the sender, so the request is
            // completed now, as a success.
            status = MEDIA_STATUS_SUCCESS;
          }
        }
      }
      break;
    }
    case UOIPME_CMD_START_LISTEN:
      if (mi->params.protocol == 0) mi->params.protocol = req->attrib & 0xFF;
      if (!req->buf || mi->params.protocol != (req->attrib & 0xFF)) {
        status = STATUS_UNSUCCESSFUL;
        break;
      }
      status = media_start_listen(mi, req->buf);
      break;
    case UOIPME_CMD_STOP_LISTEN:
      status = media_stop_listen(mi);
      break;
    case UOIPME_CMD_START_DISCOVERY:
      status = req->buf ? media_start_discovery(mi, req->buf) : STATUS_UNSUCCESSFUL;
      break;
    case UOIPME_CMD_STOP_DISCOVERY:
      status = media_stop_discovery(mi);
      break;
    case UOIPME_CMD_DEV_PLUGIN:
      status = req->buf && req->buf_len >= DISCOVERY_DEVICE_INFO_SIZE
                   ? media_discovery_report_hotplug(mi, req->buf)
                   : STATUS_INSUFFICIENT_RESOURCES;
      break;
    default:
      MLOG(1, "%s: unknow command %d\n", __func__, req->command);
      break;
  }
  // Given back before the completion runs, so that a completion which queues further work can find
  // this slot free.
  media_free_op_context(op);
  if (!deferred) complete_me_request(req, status);
}

// Sends one queued response: every piece but the last carries MSG_MORE. A
// piece that does not go out whole is a failure and the connection is ended,
// since the host's byte stream would be out of step; so is a response that
// has not gone out within MEDIA_SEND_DEADLINE_MS (a host that stopped
// reading must not hold the worker).
void media_op_handle_send(os_work_item *item) {
  media_op_context *op = reinterpret_cast<media_op_context *>(item);
  media_interface *mi = op->pMediaContext->pMediaInterface;
  connection_handle *c = op->conn;
  uint32_t sent = 0;
  uint32_t status = MEDIA_STATUS_SUCCESS;
  // The request and the callback are copied out because the slot is freed before the callback is
  // called.
  void *request = op->u.pal_req;
  media_send_complete_fn cb = op->send_cb;

  // The connection can end while the response waits in the queue. The callback still runs, with 0
  // bytes sent, so the request's owner learns that it is finished.
  if (!c->active || !c->sock || c->sock->fd < 0) {
    MLOG(2, "%s: connection is inactive \n", __func__);
    media_free_op_context(op);
    if (cb) cb(mi, request, c, 0, STATUS_PIPE_DISCONNECTED);
    return;
  }
  struct timespec deadline;
  // One deadline covers the whole response; it does not start afresh for a further piece.
  media_deadline_in(&deadline, MEDIA_SEND_DEADLINE_MS);
  for (uint32_t i = 0; i < op->num_desc; ++i) {
    int flags = MSG_NOSIGNAL | (i + 1 < op->num_desc ? MSG_MORE : 0);
    size_t len = op->desc[i].iov_len;
    ssize_t n = media_send_bounded(c->sock->fd, op->desc[i].iov_base, len, flags, &deadline);
    // Counts partial pieces too: with pieces of 48 and 512 bytes where the second stops after 100,
    // the callback gets 148 and STATUS_UNSUCCESSFUL.
    if (n > 0) sent += uint32_t(n);
    if (n < 0 || size_t(n) != len) {
      if (errno == ETIMEDOUT || errno == EAGAIN || errno == EWOULDBLOCK)
        MLOG(1, "%s: send time out!  \n", __func__);
      else
        perror("send failed");
      status = STATUS_UNSUCCESSFUL;
      media_abort_connection(c);
      break;
    }
  }
  media_free_op_context(op);
  if (cb) cb(mi, request, c, sent, status);
}

// STATUS_PENDING promises a later call of cb, if one was given; with any other result cb is not
// called.
uint32_t media_send(media_interface *mi, connection_handle *conn,
                    const struct iovec *desc, uint32_t count, void *request,
                    media_send_complete_fn cb) {
  media_context *ctx = mi ? mi->pMediaContext : nullptr;
  if (!ctx || !conn || !desc || count < 1 || count > MEDIA_MAX_SEND_DESC) {
    MLOG(1, "%s:invalid input argument \n", __func__);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  media_op_context *op = media_alloc_op_context(ctx);
  if (!op) {
    MLOG(1, "%s:media_alloc_op_context fail \n", __func__);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Copies the descriptors but not the data they point to, so those buffers and the connection
  // must stay valid until the callback.
  memcpy(op->desc, desc, count * sizeof(struct iovec));
  op->num_desc = count;
  op->u.pal_req = request;
  op->conn = conn;
  op->send_cb = cb;
  if (media_enqueue_ops(ctx, op, media_op_handle_send) != 0) {
    media_free_op_context(op);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_PENDING;
}

// Can run twice during teardown: closed connections have fd -1 and destroyed listeners are
// cleared, so a second pass skips them.
static void destroy_all_fallback(media_context *ctx) {
  // The worker is gone or refuses work: close every socket here.
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
    connection_handle *c = &ctx->conns[i];
    if (c->sock) media_close_connection_socket(ctx, c);
  }
  media_close_listeners(ctx);
}

void media_destroy_context(media_context *ctx) {
  if (!ctx) return;
  // Deferred disconnects past their bound stop retrying (the worker's stop
  // runs everything queued).
  ctx->terminating.store(1);
  media_conn_request *req =
      static_cast<media_conn_request *>(calloc(1, sizeof(media_conn_request)));
  bool queued = false;
  if (req) {
    req->event = MEDIAEVENT_DESTROY_ALL_SOCKETS;
    // A result of 1 hands the request over to the queue; otherwise it is still owned here and is
    // freed.
    queued = media_enqueue_connection_management(ctx, req) == 1;
    if (!queued) free(req);
  }
  if (!queued) destroy_all_fallback(ctx);
  // Runs everything still queued, deferred disconnects included.
  os_workqueue_stop(ctx->wq);
  // The last removal from the poll list stops the thread; make sure it has
  // ended before the context goes away, whatever is left in the list.
  pthread_mutex_lock(&ctx->poll_mutex);
  // Read under the lock, since media_remove_from_poll_list may already have joined the thread and
  // cleared the flag; joining a second time is undefined.
  int running = ctx->poll_running;
  ctx->poll_stop.store(1);
  pthread_cond_broadcast(&ctx->poll_cond);
  pthread_mutex_unlock(&ctx->poll_mutex);
  if (running) {
    // Without this wake-up the join could wait until the 2000 ms epoll timeout. The stop flag is
    // set before the write, so the woken thread sees it.
    uint64_t one = 1;
    if (write(ctx->wake_fd, &one, sizeof one) < 0) { /* poll times out */ }
    pthread_join(ctx->poll_thread, nullptr);
    // Must be cleared before the fallback below: removing the last list entry with the flag still
    // set would join the ended thread again.
    ctx->poll_running = 0;
  }
  // Sockets the worker could not close (nothing else runs now).
  destroy_all_fallback(ctx);
  media_free_context(ctx);
}

// payload_len sets the zeroed space after the header, while length is merely stored, so the two
// may differ. Returns null without memory; otherwise the caller owns the block.
uoipme_notification *media_alloc_notification(uint32_t code, int32_t status,
                                              uint32_t length,
                                              uint32_t payload_len) {
  uoipme_notification *n = static_cast<uoipme_notification *>(
      calloc(1, UOIPME_NOTIF_HDR_LEN + payload_len));
  if (!n) return nullptr;
  n->code = code;
  n->status = status;
  n->length = length;
  return n;
}
