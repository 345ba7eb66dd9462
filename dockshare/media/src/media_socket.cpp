// Sockets, the poll list and poll thread, the connection table, connection
// events and deferred disconnects.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "dbg_printf.h"
#include "media.h"

#define MLOG(level, ...) dbg_printf((level), UOIP_DBG_MEDIA, __VA_ARGS__)

const char *media_op_event(uint32_t ev) {
  switch (ev) {
    case MEDIAEVENT_INITIATE_CONNECTION_SOCKET: return "MEDIAEVENT_INITIATE_CONNECTION_SOCKET";
    case MEDIAEVENT_DESTROY_CONNECTION_SOCKET: return "MEDIAEVENT_DESTROY_CONNECTION_SOCKET";
    case MEDIAEVENT_DESTROY_ALL_SOCKETS: return "MEDIAEVENT_DESTROY_ALL_SOCKETS";
    case MEDIAEVENT_READY_TO_READ: return "MEDIAEVENT_READY_TO_READ";
    default: return "unknown";
  }
}

static socklen_t addr_len(const void *addr) {
  return static_cast<const sockaddr *>(addr)->sa_family == AF_INET6 ? 28 : 16;
}

void media_addr_text(const void *addr, char *buf, size_t n) {
  const sockaddr *sa = static_cast<const sockaddr *>(addr);
  buf[0] = 0;
  if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, buf, socklen_t(n));
  else
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, buf, socklen_t(n));
}

const char *media_family_name(const void *addr) {
  return static_cast<const sockaddr *>(addr)->sa_family == AF_INET6 ? "IPv6" : "IPv4";
}

void media_set_default_socket_options(int fd) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0)
    MLOG(4, "set connection keepalive sucess \n");
  else
    MLOG(2, "set connection keepalive fail \n");
  struct timeval tv = {30, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0)
    MLOG(4, "set connection send time out sucess \n");
  else
    MLOG(2, "set connection send time out fail \n");
}

// ---- poll list and thread ----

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
  e->events = POLLIN | POLLRDHUP;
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

void media_hand_accepted(media_context *ctx, uint32_t event, int fd, const uint8_t *addr) {
  media_conn_request *req =
      static_cast<media_conn_request *>(calloc(1, sizeof(media_conn_request)));
  if (!req) {
    fprintf(stderr, "cannot create req for notifying connection \n");
    close(fd);
    return;
  }
  req->event = event;
  req->fds[0] = fd;
  req->num_fds = 1;
  memcpy(req->addr, addr, MEDIA_SOCKADDR_LEN);
  ctx->accepts_queued++;
  int r = media_enqueue_connection_management(ctx, req);
  if (r != 1) {
    ctx->accepts_queued--;
    fprintf(stderr, "media_enqueue_connection_management error %d \n", r);
    free(req);
    close(fd);
  }
}

// Queues the error report of a connection; false when it could not be
// queued.
static bool rxthread_connection_error(media_context *ctx, int fd) {
  MLOG(4, "%s -- sock %d rev %x \n", __func__, fd, 0);
  media_conn_request *req =
      static_cast<media_conn_request *>(calloc(1, sizeof(media_conn_request)));
  int r = 2;
  if (req) {
    req->event = MEDIAEVENT_DESTROY_CONNECTION_SOCKET;
    req->fds[0] = fd;
    req->num_fds = 1;
    r = media_enqueue_connection_management(ctx, req);
    if (r != 1) free(req);
  }
  if (r != 1) {
    fprintf(stderr, "media_enqueue_connection_management error %d \n", r);
    return false;
  }
  return true;
}

// Queues one read report for the connections; false when it could not be
// queued.
static bool rxthread_read_data(media_context *ctx, const int *fds, int count) {
  media_conn_request *req =
      static_cast<media_conn_request *>(calloc(1, sizeof(media_conn_request)));
  int r = 2;
  if (req) {
    req->event = MEDIAEVENT_READY_TO_READ;
    for (int i = 0; i < count && i < MEDIA_MAX_CONNECTIONS; ++i) req->fds[i] = fds[i];
    req->num_fds = uint32_t(count < MEDIA_MAX_CONNECTIONS ? count : MEDIA_MAX_CONNECTIONS);
    r = media_enqueue_connection_management(ctx, req);
    if (r != 1) free(req);
  } else {
    MLOG(1, "%s: allocate req fail \n", __func__);
  }
  if (r != 1) {
    if (req) fprintf(stderr, "media_enqueue_connection_management error %d \n", r);
    return false;
  }
  return true;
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
      if (!rxthread_connection_error(ctx, failed[i])) {
        rxthread_rearm(ctx, failed + i, 1);
        unqueued = true;
      }
    }
    if (nready > 0 && !rxthread_read_data(ctx, ready, nready)) {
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

// ---- sockets ----

static WSK_SOCKET *create_socket_common(media_context *ctx, const void *local_addr,
                                        bool listening, int poll_kind) {
  WSK_SOCKET *s = static_cast<WSK_SOCKET *>(calloc(1, sizeof(WSK_SOCKET)));
  if (!s) {
    MLOG(1, "%s:allocate WSK_SOCKET fail \n", __func__);
    return nullptr;
  }
  int family = static_cast<const sockaddr *>(local_addr)->sa_family;
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("cannot create socket \n");
    free(s);
    return nullptr;
  }
  media_set_default_socket_options(fd);
  if (bind(fd, static_cast<const sockaddr *>(local_addr), addr_len(local_addr)) != 0) {
    perror("bind error \n");
    close(fd);
    free(s);
    return nullptr;
  }
  if (listening && listen(fd, 24) != 0) {
    perror("listen failed");
    close(fd);
    free(s);
    return nullptr;
  }
  // The poll thread accepts under the poll lock: a connection gone before
  // the accept must not leave it waiting there. Accepted sockets do not
  // take this flag over.
  if (listening) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (media_add_to_poll_list(ctx, fd, poll_kind) != 0) {
    close(fd);
    free(s);
    return nullptr;
  }
  s->fd = fd;
  return s;
}

WSK_SOCKET *media_create_socket(media_context *ctx, const void *local_addr, int kind,
                                const void *remote_addr) {
  (void)remote_addr;
  return create_socket_common(ctx, local_addr, kind == 1, MEDIA_FD_LISTEN);
}

WSK_SOCKET *media_create_discovery_socket(media_context *ctx, const void *addr) {
  return create_socket_common(ctx, addr, true, MEDIA_FD_DISCOVERY);
}

WSK_SOCKET *media_wrap_accepted(media_context *ctx, const connection_handle *c, int fd, const char *caller) {
  if (!c) {
    fprintf(stderr, "No matching connections for fd %d \n", fd);
    close(fd);
    return nullptr;
  }
  MLOG(3, "%s: CONNECT %d \n", caller, c->idx);
  WSK_SOCKET *s = static_cast<WSK_SOCKET *>(calloc(1, sizeof(WSK_SOCKET)));
  if (!s) {
    fprintf(stderr, "cannot create new_sock \n");
    close(fd);
    return nullptr;
  }
  s->fd = fd;
  if (media_add_to_poll_list(ctx, fd, MEDIA_FD_CONN) != 0) {
    close(fd);
    free(s);
    return nullptr;
  }
  return s;
}

uint32_t media_destroy_socket(media_context *ctx, WSK_SOCKET *s) {
  if (!s) {
    MLOG(1, "%s:invalid input argument \n", __func__);
    return STATUS_UNSUCCESSFUL;
  }
  int r = 0;
  if (s->fd >= 0) {
    // Out of the poll list first, so the poll thread never meets a closed
    // (and possibly reused) descriptor.
    media_remove_from_poll_list(ctx, s->fd);
    r = close(s->fd);
  }
  free(s);
  return uint32_t(r);
}

// Closes the socket but keeps the record: the entry stays "kept" (not free)
// until its disconnect has finished.
void media_close_connection_socket(media_context *ctx, connection_handle *c) {
  if (c->sock && c->sock->fd >= 0) {
    media_remove_from_poll_list(ctx, c->sock->fd);
    close(c->sock->fd);
    c->sock->fd = -1;
  }
}

void media_abort_connection(connection_handle *c) {
  if (c && c->sock && c->sock->fd >= 0) shutdown(c->sock->fd, SHUT_RDWR);
}

void media_close_listeners(media_context *ctx) {
  for (uint32_t i = 0; i < ctx->listening_index; ++i) {
    media_destroy_socket(ctx, ctx->listening[i]);
    ctx->listening[i] = nullptr;
  }
  ctx->listening_index = 0;
  if (ctx->discovery_listener) {
    media_destroy_socket(ctx, ctx->discovery_listener);
    ctx->discovery_listener = nullptr;
  }
}

void media_free_entry(media_context *ctx, connection_handle *c) {
  int idx = c->idx;
  if (c->sock) media_destroy_socket(ctx, c->sock);
  memset(c, 0, sizeof *c);
  c->idx = idx;
}

uint32_t media_start_listen(media_interface *mi, const void *addr) {
  media_context *ctx = mi->pMediaContext;
  const sockaddr_in *sa = static_cast<const sockaddr_in *>(addr);
  MLOG(3, "++%s proto %s %s listenport: %d \n", __func__, media_family_name(addr),
       mi->params.protocol == MEDIA_PROTO_TCP ? "TCP" : "UDP", ntohs(sa->sin_port));
  MLOG(3, "pMediaContext->listening_index:%d\n", ctx->listening_index);
  if (ctx->listening_index < MEDIA_MAX_LISTEN) {
    WSK_SOCKET *s = media_create_socket(ctx, addr, 1, nullptr);
    if (s) {
      ctx->listening[ctx->listening_index++] = s;
      return MEDIA_STATUS_SUCCESS;
    }
  }
  MLOG(1, "%s:create listening socket fail \n", __func__);
  return STATUS_UNSUCCESSFUL;
}

// Asks the PAL server to finish the entry's device context: UOIP_STATUS_PENDING
// while transfers are still at the device.
static uint32_t pal_disconnect(media_interface *mi, connection_handle *c) {
  return mi->disconnect_cb ? mi->disconnect_cb(mi, nullptr, c, 0, STATUS_PIPE_DISCONNECTED) : uint32_t(STATUS_SUCCESS);
}

void media_terminate_all_sockets(media_context *ctx) {
  media_interface *mi = ctx->pMediaInterface;
  bool pending = false;
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
    connection_handle *c = &ctx->conns[i];
    if (!c->active && c->sock && c->given_up) {
      // Kept by a disconnect that gave up waiting for its transfers: one
      // more try now, then in the deferred step below.
      uint32_t r = pal_disconnect(mi, c);
      if (r == UOIP_STATUS_PENDING)
        pending = true;
      else
        media_free_entry(ctx, c);
      continue;
    }
    if (!c->active || !c->sock) continue;
    if (c->discovery) {
      media_free_entry(ctx, c);
      continue;
    }
    if (media_destroy_connection(ctx, i) == STATUS_PENDING) pending = true;
  }
  if (pending) {
    MLOG(1, "%s:terminate ALL connection return pending queue DPC\n", __func__);
    int q = media_queue_dpc(ctx, MEDIADPC_FOR_TERMINATE_ALL_SOCKET, nullptr, nullptr);
    if (q != 1) MLOG(1, "%s: queue DPC fail %d \n", __func__, q);
  }
  media_close_listeners(ctx);
  MLOG(3, "terminate all sockets \n");
}

uint32_t media_stop_listen(media_interface *mi) {
  media_terminate_all_sockets(mi->pMediaContext);
  MLOG(3, "%s status %x \n", __func__, 0);
  return MEDIA_STATUS_SUCCESS;
}

// ---- connection table ----

int media_get_connection_index(media_context *ctx, const connection_handle *tmpl,
                               const WSK_SOCKET *s) {
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
    const connection_handle *c = &ctx->conns[i];
    if (tmpl && tmpl->device && c->device == tmpl->device) return i;
    if (s && c->sock == s) return i;
  }
  return -1;
}

static bool entry_free(const connection_handle *c) { return !c->active && !c->sock; }

int media_create_connection(media_context *ctx, const connection_handle *tmpl, WSK_SOCKET *s) {
  int i = 0;
  while (i < MEDIA_MAX_CONNECTIONS && !entry_free(&ctx->conns[i])) ++i;
  if (i == MEDIA_MAX_CONNECTIONS) {
    MLOG(1, "%s: reach max support connection\n", __func__);
    return -1;
  }
  connection_handle *c = &ctx->conns[i];
  memset(c, 0, sizeof *c);
  c->device = tmpl->device;
  c->pDevContext = tmpl->pDevContext;
  c->pMediaInterface = tmpl->pMediaInterface;
  memcpy(c->peer, tmpl->peer, sizeof c->peer);
  c->idx = i;
  c->active = 1;
  c->sock = s;
  MLOG(3, "%s: CONNECT idx is %d \n", __func__, i);
  MLOG(3, "%s: waiting on port %d \n", __func__,
       ntohs(reinterpret_cast<const sockaddr_in *>(c->peer)->sin_port));
  if (ctx->pMediaInterface->dock_mode) c->waiting = 1;
  return i;
}

uint32_t media_initiate_connection(media_interface *mi, const connection_handle *tmpl,
                                   WSK_SOCKET *s) {
  media_context *ctx = mi->pMediaContext;
  if (media_get_connection_index(ctx, tmpl, nullptr) >= 0) {
    MLOG(1, "%s:connect has been created\n", __func__);
    return STATUS_UNSUCCESSFUL;
  }
  return media_create_connection(ctx, tmpl, s) >= 0 ? MEDIA_STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

uint32_t media_terminate_connection(media_interface *mi, const connection_handle *tmpl) {
  media_context *ctx = mi->pMediaContext;
  int idx = media_get_connection_index(ctx, tmpl, nullptr);
  if (idx < 0) {
    MLOG(1, "%s:connect has been destroyed\n", __func__);
    return STATUS_UNSUCCESSFUL;
  }
  return media_destroy_connection(ctx, idx);
}

uint32_t media_destroy_connection(media_context *ctx, int idx) {
  MLOG(3, "++%s idx %d \n", __func__, idx);
  if (idx < 0 || idx >= MEDIA_MAX_CONNECTIONS) {
    MLOG(1, "%s: idx %d out of range \n", __func__, idx);
    return STATUS_UNSUCCESSFUL;
  }
  media_interface *mi = ctx->pMediaInterface;
  connection_handle *c = &ctx->conns[idx];
  uint32_t status = MEDIA_STATUS_SUCCESS;
  media_close_connection_socket(ctx, c);
  c->active = 0;
  if (!c->waiting) {
    uint32_t r = pal_disconnect(mi, c);
    if (r == UOIP_STATUS_PENDING) {
      MLOG(1, "%s DPC: idx %d callback pal reutrn UOIP_STATUS_PENDING, evoke DPC PATH  \n",
           __func__, idx);
      status = STATUS_PENDING;
      if (!c->sock) c->sock = static_cast<WSK_SOCKET *>(calloc(1, sizeof(WSK_SOCKET)));
      if (c->sock) c->sock->fd = -1;
    } else {
      MLOG(1, "%s DPC:idx %d callback pal reutrn STATUS_SUCCESS, clean up connection list right now  \n",
           __func__, idx);
    }
  }
  if (status == MEDIA_STATUS_SUCCESS) {
    MLOG(3, "%s clean up connection %d list right now  \n", __func__, idx);
    media_free_entry(ctx, c);
  }
  MLOG(3, "--%s status %x \n", __func__, status);
  return status;
}

static int enqueue_op(media_context *ctx, void *payload, bool dpc) {
  if (!ctx || !payload) {
    MLOG(1, "%s: invalid param pMediaContext %p pReqContext %p\n", __func__, (void *)ctx,
         payload);
    return 2;
  }
  media_op_context *op = media_alloc_op_context(ctx);
  if (!op) {
    MLOG(1, "%s: can not allocate OP context \n", __func__);
    return 2;
  }
  if (dpc)
    op->u.dpc = static_cast<media_dpc_context *>(payload);
  else
    op->u.conn_req = static_cast<media_conn_request *>(payload);
  if (media_enqueue_ops(ctx, op, dpc ? media_handle_dpc_events : media_handle_connection_events) != 0) {
    media_free_op_context(op);
    return 2;
  }
  return 1;
}

int media_enqueue_connection_management(media_context *ctx, media_conn_request *req) {
  return enqueue_op(ctx, req, false);
}

int media_enqueue_dpc(media_context *ctx, media_dpc_context *dpc) {
  return enqueue_op(ctx, dpc, true);
}

int media_queue_dpc(media_context *ctx, uint32_t kind, const connection_handle *tmpl, uoipme_request *req) {
  media_dpc_context *dpc = static_cast<media_dpc_context *>(calloc(1, sizeof(media_dpc_context)));
  if (!dpc) return 2;
  dpc->kind = kind;
  if (tmpl) dpc->tmpl = *tmpl;
  dpc->req = req;
  int q = media_enqueue_dpc(ctx, dpc);
  if (q != 1) free(dpc);
  return q;
}

// ---- connection events (worker) ----

static void send_notification(media_interface *mi, uoipme_notification *n) {
  if (!n) return;
  if (mi->notif_cb) mi->notif_cb(mi, n, nullptr, 0, 0);
  free(n);
}

static uoipme_notification *make_disconnect_notification(const usbdmux_peripheral *dev) {
  uoipme_notification *n = media_alloc_notification(UOIPME_NOTIF_DISCONNECT, 0, 0,
                                                    sizeof(usbdmux_periph_id));
  if (n && dev) memcpy(n->payload, &dev->id, sizeof(usbdmux_periph_id));
  return n;
}

static bool same_peer(const uint8_t *a, const uint8_t *b) {
  const sockaddr *sa = reinterpret_cast<const sockaddr *>(a);
  const sockaddr *sb = reinterpret_cast<const sockaddr *>(b);
  if (sa->sa_family != sb->sa_family) return false;
  if (sa->sa_family == AF_INET6) {
    const sockaddr_in6 *x = reinterpret_cast<const sockaddr_in6 *>(a);
    const sockaddr_in6 *y = reinterpret_cast<const sockaddr_in6 *>(b);
    return x->sin6_port == y->sin6_port && memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
  }
  const sockaddr_in *x = reinterpret_cast<const sockaddr_in *>(a);
  const sockaddr_in *y = reinterpret_cast<const sockaddr_in *>(b);
  return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
}

static void media_handle_connection_request(media_context *ctx, media_conn_request *req) {
  media_interface *mi = ctx->pMediaInterface;
  int fd = req->fds[0];
  connection_handle *c = nullptr;
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
    connection_handle *e = &ctx->conns[i];
    if (e->active && e->waiting && !e->sock && !e->discovery && same_peer(e->peer, req->addr)) {
      c = e;
      break;
    }
  }
  WSK_SOCKET *s = media_wrap_accepted(ctx, c, fd, __func__);
  if (!s) return;
  c->sock = s;
  c->waiting = 0;
  if (mi->connect_cb) mi->connect_cb(mi, nullptr, c, 0, STATUS_PIPE_CONNECTED);
  uoipme_notification *n =
      media_alloc_notification(UOIPME_NOTIF_CONNECT, 0, UOIPME_NOTIF_HDR_LEN + UOIP_PERIPH_INFO_SIZE,
                               UOIP_PERIPH_INFO_SIZE);
  if (n && c->device) {
    uoip_periph_info *p = reinterpret_cast<uoip_periph_info *>(n->payload);
    p->vid = c->device->id.vid;
    p->pid = c->device->id.pid;
    p->dev_addr = c->device->id.dev_addr;
    p->bus_no = c->device->id.bus_no;
  }
  send_notification(mi, n);
}

static connection_handle *find_by_fd(media_context *ctx, int fd) {
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
    connection_handle *c = &ctx->conns[i];
    if (c->active && c->sock && c->sock->fd == fd) return c;
  }
  return nullptr;
}

static void handle_connection_lost(media_context *ctx, int fd) {
  media_interface *mi = ctx->pMediaInterface;
  connection_handle *c = find_by_fd(ctx, fd);
  if (!c) return;
  if (c->discovery) {
    media_free_entry(ctx, c);
    return;
  }
  uoipme_notification *n = make_disconnect_notification(c->device);
  if (!n) MLOG(2, "%s: fail allocate notify to direct device to local\n", __func__);
  connection_handle tmpl = *c;
  uint32_t r = media_terminate_connection(mi, &tmpl);
  bool finished = true;
  if (r == STATUS_PENDING) {
    MLOG(1, "%s: DPC allocate DPC ctx and do DPC for idx %d\n", __func__, tmpl.idx);
    int q = media_queue_dpc(ctx, MEDIADPC_FOR_HOST_LOST, &tmpl, nullptr);
    if (q == 1) {
      printf("%s:DISCONNET FROM HOST: terminate connection return pending queue DPC\n", __func__);
      finished = false;
    } else {
      MLOG(1, "%s: queue DPC fail %d \n", __func__, q);
    }
  }
  if (finished) {
    MLOG(1, "%s: notify ME right now\n", __func__);
    send_notification(mi, n);
  } else {
    MLOG(1, "%s: notify ME will happen in DPC\n", __func__);
    free(n);
  }
}

// Each connection served is watched again, unless serving it closed it.
static void media_handle_read_events(media_context *ctx, const int32_t *fds, uint32_t count) {
  media_interface *mi = ctx->pMediaInterface;
  for (uint32_t i = 0; i < count; ++i) {
    connection_handle *c = find_by_fd(ctx, fds[i]);
    if (!c) {
      MLOG(1, "%s: connection is not in connection list\n", __func__);
      continue;
    }
    if (c->discovery)
      media_discovery_rev(ctx, c);
    else if (mi->recv_cb)
      mi->recv_cb(mi, c->sock, c, 0, 0);
    if (find_by_fd(ctx, fds[i]) == c) media_rearm_connection(ctx, fds[i]);
  }
}

void media_handle_connection_events(os_work_item *item) {
  media_op_context *op = reinterpret_cast<media_op_context *>(item);
  media_context *ctx = op->pMediaContext;
  media_conn_request *req = op->u.conn_req;
  media_free_op_context(op);
  MLOG(5, "%s: event %s \n", __func__, media_op_event(req->event));
  switch (req->event) {
    case MEDIAEVENT_INITIATE_CONNECTION_SOCKET:
      media_handle_connection_request(ctx, req);
      media_accept_taken(ctx);
      break;
    case MEDIAEVENT_DESTROY_CONNECTION_SOCKET:
      handle_connection_lost(ctx, req->fds[0]);
      break;
    case MEDIAEVENT_DESTROY_ALL_SOCKETS:
      media_terminate_all_sockets(ctx);
      break;
    case MEDIAEVENT_READY_TO_READ:
      media_handle_read_events(ctx, req->fds, req->num_fds);
      break;
    case MEDIAEVENT_DISCOVERY_CONNECTION:
      media_handle_discovery_connection_request(ctx, req);
      media_accept_taken(ctx);
      break;
    default:
      break;
  }
  free(req);
}

// A disconnect whose transfers have not come back within MEDIA_DPC_DEADLINE_MS
// stops holding anyone: a waiting disconnect command fails now, without the
// device given back to local use (freeing the device context or releasing
// the device under transfers still at it would be worse). The retries go on
// as for a host that left, so when the transfers are back at last the
// device context goes and the disconnect notification gives the device back;
// they end when the layer is taken down, whose own deferred step then takes
// the entry over (it is marked for that).
static void stop_waiting(media_context *ctx, media_dpc_context *dpc) {
  MLOG(1, "%s: transfers still pending after %d ms, disconnect %d given up waiting\n", __func__,
       MEDIA_DPC_DEADLINE_MS, dpc->kind);
  int idx = media_get_connection_index(ctx, &dpc->tmpl, nullptr);
  if (idx >= 0) ctx->conns[idx].given_up = 1;
  if (dpc->kind == MEDIADPC_FOR_DISCONNECT_CMD && dpc->req) {
    free(dpc->req->buf);
    dpc->req->buf = nullptr;
    dpc->req->status = UOIP_STATUS_DEVICE_ERROR;
    if (dpc->req->completion) dpc->req->completion(dpc->req);
    dpc->req = nullptr;
  }
  dpc->kind = MEDIADPC_FOR_HOST_LOST;
  dpc->waited_out = 1;
}

void media_handle_dpc_events(os_work_item *item) {
  media_op_context *op = reinterpret_cast<media_op_context *>(item);
  media_context *ctx = op->pMediaContext;
  media_interface *mi = ctx->pMediaInterface;
  media_dpc_context *dpc = op->u.dpc;
  media_free_op_context(op);
  MLOG(3, "%s: event %d \n", __func__, dpc->kind);
  if (!dpc->give_up_set) {
    media_deadline_in(&dpc->give_up, MEDIA_DPC_DEADLINE_MS);
    dpc->give_up_set = 1;
  }
  bool again = false;
  if (dpc->kind == MEDIADPC_FOR_HOST_LOST || dpc->kind == MEDIADPC_FOR_DISCONNECT_CMD) {
    int idx = media_get_connection_index(ctx, &dpc->tmpl, nullptr);
    if (idx >= 0) {
      connection_handle *c = &ctx->conns[idx];
      uint32_t r = pal_disconnect(mi, c);
      if (r == UOIP_STATUS_PENDING) {
        MLOG(3, "%s: still can not finish disconnect with success. queue DPC again \n", __func__);
        again = true;
      } else {
        if (dpc->kind == MEDIADPC_FOR_HOST_LOST) {
          MLOG(3, "%s:finish disconnect with success and notify ME\n", __func__);
          uoipme_notification *n = make_disconnect_notification(c->device);
          if (!n) MLOG(1, "%s:allocate notify data structure fail\n", __func__);
          send_notification(mi, n);
        } else {
          MLOG(3, "%s: finish disconnect with success. complete ME request %d \n", __func__,
               dpc->req->command);
        }
        MLOG(3, "%s:clean up connection list for idx %d\n", __func__, idx);
        media_free_entry(ctx, c);
      }
    }
    // A disconnect command is always completed, also when its entry has been
    // cleaned up meanwhile (by the terminate-all path): its sender waits.
    if (!again && dpc->kind == MEDIADPC_FOR_DISCONNECT_CMD && dpc->req) {
      dpc->req->status = STATUS_SUCCESS;
      if (dpc->req->completion) dpc->req->completion(dpc->req);
    }
  } else if (dpc->kind == MEDIADPC_FOR_TERMINATE_ALL_SOCKET) {
    for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
      connection_handle *c = &ctx->conns[i];
      if (c->discovery || c->active || !c->sock) continue;
      uint32_t r = pal_disconnect(mi, c);
      if (r == UOIP_STATUS_PENDING) {
        MLOG(3, "%s:MEDIADPC_FOR_TERMINATE_ALL_SOCKET idx %d still disconnect with UOIP_STATUS_PENDING\n",
             __func__, i);
        again = true;
      } else {
        media_free_entry(ctx, c);
      }
    }
  }
  if (again && media_deadline_passed(&dpc->give_up)) {
    bool end = dpc->kind == MEDIADPC_FOR_TERMINATE_ALL_SOCKET || ctx->terminating.load();
    if (dpc->kind != MEDIADPC_FOR_TERMINATE_ALL_SOCKET && !dpc->waited_out)
      stop_waiting(ctx, dpc);
    else if (end)
      MLOG(1, "%s: transfers still pending, disconnect %d given up\n", __func__, dpc->kind);
    if (end) {
      free(dpc);
      return;
    }
  }
  if (again) {
    // Transfers are still coming back from the device; give them a moment
    // instead of spinning the worker.
    struct timespec ts = {0, 1000 * 1000};
    nanosleep(&ts, nullptr);
    if (media_enqueue_dpc(ctx, dpc) == 1) return;
    MLOG(1, "%s: queue DPC fail %d \n", __func__, 2);
    if (dpc->kind == MEDIADPC_FOR_DISCONNECT_CMD && dpc->req) {
      dpc->req->status = STATUS_SUCCESS;
      if (dpc->req->completion) dpc->req->completion(dpc->req);
    }
  }
  MLOG(3, "%s: free DPC context\n", __func__);
  free(dpc);
}
