// Sockets of the media layer: their options, the listening sockets of the
// sharing ports and of discovery, accepted connections' sockets, and closing
// them (out of the poll list first).
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dbg_printf.h"
#include "media.h"

// Builds bound stream sockets and wraps accepted ones, pairing the descriptor with a
// heap-allocated WSK_SOCKET record. A descriptor joins the poll list as the last step that can
// fail, and from then on the poll thread may report it. Closing runs the other way round: out of
// the poll list, then close, then the record is freed or marked with fd -1. The listeners are kept
// in the media context, up to listening_index, with the discovery listener held apart.
#define MLOG(level, ...) dbg_printf((level), UOIP_DBG_MEDIA, __VA_ARGS__)

// These are the Linux sizes of sockaddr_in6 (28) and sockaddr_in (16). A family other than
// AF_INET6 is measured as IPv4.
static socklen_t addr_len(const void *addr) {
  return static_cast<const sockaddr *>(addr)->sa_family == AF_INET6 ? 28 : 16;
}

void media_addr_text(const void *addr, char *buf, size_t n) {
  const sockaddr *sa = static_cast<const sockaddr *>(addr);
  // Leaves an empty string if inet_ntop fails, for instance when the buffer is too short, so n
  // must be at least 1.
  buf[0] = 0;
  if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, buf, socklen_t(n));
  else
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, buf, socklen_t(n));
}

const char *media_family_name(const void *addr) {
  return static_cast<const sockaddr *>(addr)->sa_family == AF_INET6 ? "IPv6" : "IPv4";
}

// Used for listening and accepted sockets alike. A refused option is not an error to the caller:
// keepalive and send timeout failures are logged and the socket is used as it is.
void media_set_default_socket_options(int fd) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0)
    MLOG(4, "set connection keepalive sucess \n");
  else
    MLOG(2, "set connection keepalive fail \n");
  // Limits blocking sends to 30 seconds. media_send_bounded sends with MSG_DONTWAIT and keeps its
  // own deadline, so this value does not govern it.
  struct timeval tv = {30, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0)
    MLOG(4, "set connection send time out sucess \n");
  else
    MLOG(2, "set connection send time out fail \n");
}

// Returns a record the caller owns and releases with media_destroy_socket. Failures after the
// descriptor is opened close it and free the record before returning null.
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
  // Must come before bind, because SO_REUSEADDR is consulted there; set later, it would not help
  // to reuse a port with old connections in TIME_WAIT.
  media_set_default_socket_options(fd);
  if (bind(fd, static_cast<const sockaddr *>(local_addr), addr_len(local_addr)) != 0) {
    perror("bind error \n");
    close(fd);
    free(s);
    return nullptr;
  }
  // The backlog of 24 is where connections wait while the poll thread holds back accepting because
  // too many accepts are queued.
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
  // The poll thread can accept on the descriptor as soon as this returns. It works from the
  // descriptor number and not from the record, so s->fd may be filled in afterwards.
  if (media_add_to_poll_list(ctx, fd, poll_kind) != 0) {
    close(fd);
    free(s);
    return nullptr;
  }
  s->fd = fd;
  return s;
}

// Here kind 1 means "call listen"; it is unrelated to the MEDIA_FD_ kind given to the poll list.
WSK_SOCKET *media_create_socket(media_context *ctx, const void *local_addr, int kind,
                                const void *remote_addr) {
  (void)remote_addr;
  return create_socket_common(ctx, local_addr, kind == 1, MEDIA_FD_LISTEN);
}

// The discovery kind makes the poll thread pass accepted connections to
// rxthread_accept_discovery_connections instead of the sharing path.
WSK_SOCKET *media_create_discovery_socket(media_context *ctx, const void *addr) {
  return create_socket_common(ctx, addr, true, MEDIA_FD_DISCOVERY);
}

// Takes over fd: it is closed on every failure, so the caller must not close it again. The record
// is returned and not stored in c, which is left to the caller.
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

// Must not be called with the poll mutex held or on the poll thread, since removing the last list
// entry takes that mutex and joins the thread.
uint32_t media_destroy_socket(media_context *ctx, WSK_SOCKET *s) {
  if (!s) {
    MLOG(1, "%s:invalid input argument \n", __func__);
    return STATUS_UNSUCCESSFUL;
  }
  int r = 0;
  // A record whose socket was already closed by media_close_connection_socket has fd -1, and then
  // just its memory is released.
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
    // Marks the socket as closed, so that a later close or send on this record cannot hit a reused
    // descriptor number.
    c->sock->fd = -1;
  }
}

// Shuts the stream down without closing it, so the number stays reserved and watched. The poll
// thread sees the hang-up once the descriptor is armed and queues the destroy event that leads to
// the real close.
void media_abort_connection(connection_handle *c) {
  if (c && c->sock && c->sock->fd >= 0) shutdown(c->sock->fd, SHUT_RDWR);
}

void media_close_listeners(media_context *ctx) {
  for (uint32_t i = 0; i < ctx->listening_index; ++i) {
    media_destroy_socket(ctx, ctx->listening[i]);
    ctx->listening[i] = nullptr;
  }
  // Lets media_start_listen fill the array from slot 0 again.
  ctx->listening_index = 0;
  if (ctx->discovery_listener) {
    media_destroy_socket(ctx, ctx->discovery_listener);
    ctx->discovery_listener = nullptr;
  }
}

uint32_t media_start_listen(media_interface *mi, const void *addr) {
  media_context *ctx = mi->pMediaContext;
  // Reading the port through sockaddr_in also works for IPv6, where it lies at the same offset.
  const sockaddr_in *sa = static_cast<const sockaddr_in *>(addr);
  MLOG(3, "++%s proto %s %s listenport: %d \n", __func__, media_family_name(addr),
       mi->params.protocol == MEDIA_PROTO_TCP ? "TCP" : "UDP", ntohs(sa->sin_port));
  MLOG(3, "pMediaContext->listening_index:%d\n", ctx->listening_index);
  if (ctx->listening_index < MEDIA_MAX_LISTEN) {
    WSK_SOCKET *s = media_create_socket(ctx, addr, 1, nullptr);
    if (s) {
      // The slot is used up after creation succeeds, so entries below listening_index are valid
      // sockets. A full array and a failed creation give the same status.
      ctx->listening[ctx->listening_index++] = s;
      return MEDIA_STATUS_SUCCESS;
    }
  }
  MLOG(1, "%s:create listening socket fail \n", __func__);
  return STATUS_UNSUCCESSFUL;
}

uint32_t media_stop_listen(media_interface *mi) {
  media_terminate_all_sockets(mi->pMediaContext);
  MLOG(3, "%s status %x \n", __func__, 0);
  return MEDIA_STATUS_SUCCESS;
}
