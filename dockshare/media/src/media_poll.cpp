// The poll list and the poll thread: the watched descriptors in an epoll set,
// connections accepted off the listeners, and readiness turned into
// connection events for the worker.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dbg_printf.h"
#include "media.h"

#define MLOG(level, ...) dbg_printf((level), UOIP_DBG_MEDIA, __VA_ARGS__)

static void wake_poll_thread(media_context *ctx) {
  uint64_t one = 1;
  if (write(ctx->wake_fd, &one, sizeof one) < 0) { /* the wait times out */ }
}

// Data connections report once and are then disarmed until the worker has
// served the report; listening sockets report as long as they are ready.
static uint32_t watch_events(int kind) {
  return kind == MEDIA_FD_CONN ? EPOLLIN | EPOLLRDHUP | EPOLLONESHOT : EPOLLIN;
}

static uint64_t watch_token(int fd, int kind) { return uint32_t(fd) | (uint64_t(uint32_t(kind)) << 32); }

static int watch(media_context *ctx, int op, int fd, int kind) {
  struct epoll_event ev = {};
  ev.events = watch_events(kind);
  ev.data.u64 = watch_token(fd, kind);
  return epoll_ctl(ctx->epoll_fd, op, fd, &ev);
}

static void *rx_poll_thread(void *arg);

int media_add_to_poll_list(media_context *ctx, int fd, int kind) {
  bool start = false;
  pthread_mutex_lock(&ctx->poll_mutex);
  MLOG(3, "%s -- socket %d \n", __func__, fd);
  if (ctx->poll_count >= MEDIA_MAX_POLL || watch(ctx, EPOLL_CTL_ADD, fd, kind) != 0) {
    pthread_mutex_unlock(&ctx->poll_mutex);
    MLOG(1, "%s: poll list full, socket %d refused\n", __func__, fd);
    return -1;
  }
  media_poll_entry *e = &ctx->poll_list[ctx->poll_count++];
  e->fd = fd;
  e->kind = kind;
  if (ctx->poll_count == 1 && !ctx->poll_running) start = true;
  pthread_mutex_unlock(&ctx->poll_mutex);
  if (start) {
    ctx->poll_stop.store(0);
    int r = pthread_create(&ctx->poll_thread, nullptr, rx_poll_thread, ctx);
    if (r != 0)
      fprintf(stderr, "%s pthread_create failed %d \n", __func__, r);
    pthread_mutex_lock(&ctx->poll_mutex);
    ctx->poll_running = r == 0;
    pthread_mutex_unlock(&ctx->poll_mutex);
  }
  return 0;
}

void media_remove_from_poll_list(media_context *ctx, int fd) {
  bool stop = false;
  pthread_mutex_lock(&ctx->poll_mutex);
  int i = 0;
  while (i < ctx->poll_count && ctx->poll_list[i].fd != fd) ++i;
  if (i == ctx->poll_count) {
    pthread_mutex_unlock(&ctx->poll_mutex);
    MLOG(1, "%s: cannot find the fd to remove\n", __func__);
    return;
  }
  epoll_ctl(ctx->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  memmove(&ctx->poll_list[i], &ctx->poll_list[i + 1],
          sizeof(media_poll_entry) * size_t(ctx->poll_count - i - 1));
  ctx->poll_count--;
  if (ctx->poll_count == 0 && ctx->poll_running) {
    ctx->poll_stop.store(1);
    pthread_cond_broadcast(&ctx->poll_cond);
    stop = true;
  }
  pthread_mutex_unlock(&ctx->poll_mutex);
  if (stop) {
    wake_poll_thread(ctx);
    pthread_join(ctx->poll_thread, nullptr);
    pthread_mutex_lock(&ctx->poll_mutex);
    ctx->poll_running = 0;
    pthread_mutex_unlock(&ctx->poll_mutex);
    MLOG(4, "rx poll thread terminated \n");
  }
}

// Called on the worker once it has served a report of the connection: the
// connection is the worker's to close, so its descriptor is still the one
// that was reported. Data already waiting is reported at once.
void media_rearm_connection(media_context *ctx, int fd) {
  if (watch(ctx, EPOLL_CTL_MOD, fd, MEDIA_FD_CONN) != 0)
    MLOG(1, "%s: cannot watch socket %d again\n", __func__, fd);
}

// Takes a connection off a listening socket; called with the poll mutex
// held, so the listening socket cannot be closed (and its number reused)
// between the poll and the accept. Returns -1 when there was none.
static int rxthread_accept(int lfd, uint8_t *addr) {
  memset(addr, 0, MEDIA_SOCKADDR_LEN);
  socklen_t len = MEDIA_SOCKADDR_LEN;
  int fd = accept4(lfd, reinterpret_cast<sockaddr *>(addr), &len, SOCK_CLOEXEC);
  if (fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK) perror("accept \n");
  return fd;
}

static void rxthread_accept_connections(media_context *ctx, int fd, const uint8_t *addr_in) {
  uint8_t addr[MEDIA_SOCKADDR_LEN];
  memcpy(addr, addr_in, sizeof addr);
  media_set_default_socket_options(fd);
  // Responses are small and many: do not let Nagle hold them back behind
  // the host's delayed acknowledgements. The bytes on the wire are the same.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  uint8_t local[MEDIA_SOCKADDR_LEN];
  memset(local, 0, sizeof local);
  socklen_t llen = sizeof local;
  // The accepted socket's local port is the listening port.
  getsockname(fd, reinterpret_cast<sockaddr *>(local), &llen);
  uint16_t port_n = reinterpret_cast<sockaddr_in *>(local)->sin_port;  // same offset for IPv6
  reinterpret_cast<sockaddr_in *>(addr)->sin_port = port_n;
  char text[64];
  media_addr_text(addr, text, sizeof text);
  MLOG(4, "%s Connection from %s to port %d\n", media_family_name(addr), text, ntohs(port_n));
  media_hand_accepted(ctx, MEDIAEVENT_INITIATE_CONNECTION_SOCKET, fd, addr);
}

// Queues a connection event for the worker: the descriptors and, for an
// accepted one, its peer address. False when it could not be queued.
static bool queue_connection_event(media_context *ctx, uint32_t event, const int *fds, int count,
                                   const uint8_t *addr) {
  media_conn_request *req =
      static_cast<media_conn_request *>(calloc(1, sizeof(media_conn_request)));
  if (!req) {
    MLOG(1, "%s: allocate req fail \n", __func__);
    return false;
  }
  req->event = event;
  if (count > MEDIA_MAX_CONNECTIONS) count = MEDIA_MAX_CONNECTIONS;
  for (int i = 0; i < count; ++i) req->fds[i] = fds[i];
  req->num_fds = uint32_t(count);
  if (addr) memcpy(req->addr, addr, MEDIA_SOCKADDR_LEN);
  int r = media_enqueue_connection_management(ctx, req);
  if (r != 1) {
    fprintf(stderr, "media_enqueue_connection_management error %d \n", r);
    free(req);
    return false;
  }
  return true;
}

void media_hand_accepted(media_context *ctx, uint32_t event, int fd, const uint8_t *addr) {
  ctx->accepts_queued++;
  if (!queue_connection_event(ctx, event, &fd, 1, addr)) {
    ctx->accepts_queued--;
    close(fd);
  }
}

// Waits up to 100 ms on the poll condition while cond holds, so that the
// thread does not spin on readiness it cannot hand on yet.
static void rxthread_back_off(media_context *ctx, bool (*cond)(media_context *)) {
  struct timespec ts;
  uoip_deadline_in(&ts, CLOCK_REALTIME, 100);  // poll_cond waits on the real-time clock
  pthread_mutex_lock(&ctx->poll_mutex);
  while (cond(ctx) && !ctx->poll_stop.load())
    if (pthread_cond_timedwait(&ctx->poll_cond, &ctx->poll_mutex, &ts) == ETIMEDOUT) break;
  pthread_mutex_unlock(&ctx->poll_mutex);
}

static bool accepts_full(media_context *ctx) {
  return ctx->accepts_queued.load() >= MEDIA_MAX_ACCEPTS_QUEUED;
}

static bool always(media_context *) { return true; }

static const media_poll_entry *find_watched(const media_context *ctx, int fd, int kind) {
  for (int i = 0; i < ctx->poll_count; ++i)
    if (ctx->poll_list[i].fd == fd && ctx->poll_list[i].kind == kind) return &ctx->poll_list[i];
  return nullptr;
}

// Arms connections whose report was not queued. The worker may have
// removed one meanwhile, so only what is still watched is armed.
static void rxthread_rearm(media_context *ctx, const int *fds, int count) {
  pthread_mutex_lock(&ctx->poll_mutex);
  for (int i = 0; i < count; ++i)
    if (find_watched(ctx, fds[i], MEDIA_FD_CONN)) media_rearm_connection(ctx, fds[i]);
  pthread_mutex_unlock(&ctx->poll_mutex);
}

static void *rx_poll_thread(void *arg) {
  media_context *ctx = static_cast<media_context *>(arg);
  struct epoll_event evs[MEDIA_MAX_POLL + 1];
  for (;;) {
    if (ctx->poll_stop.load()) break;
    int r = epoll_wait(ctx->epoll_fd, evs, MEDIA_MAX_POLL + 1, 2000);
    if (r == 0) continue;
    if (r < 0) {
      if (errno != EINTR) perror("poll error\n");
      continue;
    }
    // What is reported is checked against the list as it is now: a
    // descriptor removed meanwhile (and possibly closed, its number reused)
    // is no longer in it under the kind it was watched as, and its report
    // is dropped. Listening sockets are accepted on under the same lock, as
    // their removal waits for it.
    struct accepted {
      int kind;
      int fd;
      uint8_t addr[MEDIA_SOCKADDR_LEN];
    } acc[MEDIA_MAX_POLL];
    int nacc = 0;
    int ready[MEDIA_MAX_POLL], failed[MEDIA_MAX_POLL];
    int nready = 0, nfailed = 0;
    bool throttled = false;
    pthread_mutex_lock(&ctx->poll_mutex);
    if (ctx->poll_count == 0) {
      pthread_mutex_unlock(&ctx->poll_mutex);
      break;
    }
    for (int i = 0; i < r; ++i) {
      if (evs[i].data.u64 == MEDIA_WAKE_TOKEN) {
        uint64_t v;
        if (read(ctx->wake_fd, &v, sizeof v) < 0) { /* nothing to drain */ }
        continue;
      }
      int fd = int(uint32_t(evs[i].data.u64));
      int kind = int(evs[i].data.u64 >> 32);
      if (!find_watched(ctx, fd, kind)) continue;
      uint32_t rev = evs[i].events;
      bool error = (rev & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0;
      if (kind == MEDIA_FD_CONN) {
        if (error)
          failed[nfailed++] = fd;
        else if (rev & EPOLLIN)
          ready[nready++] = fd;
        continue;
      }
      if (error || !(rev & EPOLLIN)) continue;
      if (ctx->accepts_queued.load() + nacc >= MEDIA_MAX_ACCEPTS_QUEUED) {
        throttled = true;  // stays in the backlog until the worker catches up
        continue;
      }
      int afd = rxthread_accept(fd, acc[nacc].addr);
      if (afd < 0) continue;
      acc[nacc].kind = kind;
      acc[nacc].fd = afd;
      ++nacc;
    }
    pthread_mutex_unlock(&ctx->poll_mutex);
    for (int i = 0; i < nacc; ++i) {
      if (acc[i].kind == MEDIA_FD_LISTEN)
        rxthread_accept_connections(ctx, acc[i].fd, acc[i].addr);
      else
        rxthread_accept_discovery_connections(ctx, acc[i].fd, acc[i].addr);
    }
    // Connection descriptors go to the worker as numbers; it closes them
    // itself and resolves each number against its connection table. A
    // report that cannot be queued arms its connection again, to be seen
    // once more after a pause.
    bool unqueued = false;
    for (int i = 0; i < nfailed; ++i) {
      if (!queue_connection_event(ctx, MEDIAEVENT_DESTROY_CONNECTION_SOCKET, failed + i, 1, nullptr)) {
        rxthread_rearm(ctx, failed + i, 1);
        unqueued = true;
      }
    }
    if (nready > 0 && !queue_connection_event(ctx, MEDIAEVENT_READY_TO_READ, ready, nready, nullptr)) {
      rxthread_rearm(ctx, ready, nready);
      unqueued = true;
    }
    if (unqueued) rxthread_back_off(ctx, always);
    else if (throttled) rxthread_back_off(ctx, accepts_full);
  }
  return nullptr;
}

void media_accept_taken(media_context *ctx) {
  pthread_mutex_lock(&ctx->poll_mutex);
  ctx->accepts_queued--;
  pthread_cond_broadcast(&ctx->poll_cond);
  pthread_mutex_unlock(&ctx->poll_mutex);
}
