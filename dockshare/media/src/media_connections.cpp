// The connection table: entries that wait for a host's data connection, are
// connected, or are kept while the PAL server finishes; connection events
// and deferred disconnects, run on the worker.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "dbg_printf.h"
#include "media.h"

// Runs the table of data connections from claim to clean-up. A claim reserves an entry with the
// host's address but no socket; a connection accepted from that address supplies the socket, and
// connect_cb and notif_cb are told. On loss the socket is closed first, then the PAL server is
// asked to finish; while it answers pending, the inactive entry keeps its slot and a deferred
// disconnect asks again until it can be freed. The table is changed here without a lock, so the
// code relies on the single worker that runs the event and deferred handlers.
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

void media_free_entry(media_context *ctx, connection_handle *c) {
  int idx = c->idx;
  if (c->sock) media_destroy_socket(ctx, c->sock);
  // Leaves active and sock both zero, the pair entry_free tests, so the slot can be reused at
  // once. Whoever still needs the device or peer must copy it before the call.
  memset(c, 0, sizeof *c);
  c->idx = idx;
}

// Asks the PAL server to finish the entry's device context: UOIP_STATUS_PENDING
// while transfers are still at the device.
static uint32_t pal_disconnect(media_interface *mi, connection_handle *c) {
  // Without a callback the disconnect counts as finished. The callers treat any result other than
  // UOIP_STATUS_PENDING as finished too, errors included, and free the entry.
  return mi->disconnect_cb ? mi->disconnect_cb(mi, nullptr, c, 0, STATUS_PIPE_DISCONNECTED) : uint32_t(STATUS_SUCCESS);
}

// Goes through the table once, then closes the listeners without waiting for pending entries. A
// claim still waiting for its host has no socket and is passed over, as is an inactive entry not
// marked given_up. Whatever stays pending shares one deferred step, which scans the table itself
// and so needs no template.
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

// ---- connection table ----

int media_get_connection_index(media_context *ctx, const connection_handle *tmpl,
                               const WSK_SOCKET *s) {
  // Inactive entries match too: a deferred disconnect needs this to find its entry again, and
  // media_initiate_connection to refuse a device whose last disconnect is still pending. A null
  // device in the template is not compared, as it would match the free entries.
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
    const connection_handle *c = &ctx->conns[i];
    if (tmpl && tmpl->device && c->device == tmpl->device) return i;
    if (s && c->sock == s) return i;
  }
  return -1;
}

// A socket object alone, even with fd -1, keeps an inactive entry from being reused; an active
// entry without one is a claim.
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
  // Set until connect_cb has run for the entry. media_handle_connection_request searches for the
  // flag, and media_destroy_connection leaves the PAL server out while it is set.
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

// Finds the entry by device alone, as no socket is passed. On STATUS_PENDING the entry is still in
// the table and the caller has to queue the deferred disconnect.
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
  // A claim whose host never came has not been through connect_cb, so the PAL server has nothing
  // to finish and the entry is freed at once.
  if (!c->waiting) {
    uint32_t r = pal_disconnect(mi, c);
    if (r == UOIP_STATUS_PENDING) {
      MLOG(1, "%s DPC: idx %d callback pal reutrn UOIP_STATUS_PENDING, evoke DPC PATH  \n",
           __func__, idx);
      status = STATUS_PENDING;
      // With active now 0, a null sock would make the entry look free, and a new claim could
      // overwrite it while its device context is still in use. The empty socket object holds the
      // slot.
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

// Returns 1 when queued, 2 when not. The payload passes to the work function only on 1; on 2 the
// caller still has to free it, while the operation context is given back here.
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

// The template may be a local of the caller, since the step runs later on its own copy. On 2 the
// request has not been completed and remains the caller's to deal with.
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
  // Freed once the callback returns, so the callback has to take what it needs during the call.
  free(n);
}

static uoipme_notification *make_disconnect_notification(const usbdmux_peripheral *dev) {
  uoipme_notification *n = media_alloc_notification(UOIPME_NOTIF_DISCONNECT, 0, 0,
                                                    sizeof(usbdmux_periph_id));
  if (n && dev) memcpy(n->payload, &dev->id, sizeof(usbdmux_periph_id));
  return n;
}

// Port and address must both agree; the IPv6 scope and flow fields do not count. An IPv4 address
// and its IPv6-mapped form differ in family and so never match.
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

// Pairs an accepted connection with its claim. A claim made through discovery holds the peer of
// the discovery connection, port included: a host that claimed from port 50000 is recognised only
// if its data connection also comes from port 50000.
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
  // c is null when no claim matches, and the call then closes the descriptor. The entry is changed
  // only after success, so a failed wrap leaves the claim waiting.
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
  // Built before the terminate call, which may clear the entry and its device pointer; the
  // template is copied for the same reason. If the disconnect is deferred, this one is discarded
  // and the deferred step builds its own.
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
    // Comparing with c also covers a descriptor number that now belongs to another entry. Without
    // the re-arm a one-shot watch would stay silent for good.
    if (find_by_fd(ctx, fds[i]) == c) media_rearm_connection(ctx, fds[i]);
  }
}

void media_handle_connection_events(os_work_item *item) {
  media_op_context *op = reinterpret_cast<media_op_context *>(item);
  media_context *ctx = op->pMediaContext;
  media_conn_request *req = op->u.conn_req;
  // Gives the slot back before the work starts, so a handler that queues a deferred disconnect can
  // take it. op must not be read after this, hence the copies above.
  media_free_op_context(op);
  MLOG(5, "%s: event %s \n", __func__, media_op_event(req->event));
  switch (req->event) {
    case MEDIAEVENT_INITIATE_CONNECTION_SOCKET:
      media_handle_connection_request(ctx, req);
      // Needed also when the connection was turned away. Each missed call would leave
      // accepts_queued one too high, and at 8 the poll thread stops accepting.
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
    media_fail_me_request(dpc->req, UOIP_STATUS_DEVICE_ERROR);
    // Keeps the end of media_handle_dpc_events from completing the request a second time.
    dpc->req = nullptr;
  }
  dpc->kind = MEDIADPC_FOR_HOST_LOST;
  dpc->waited_out = 1;
}

// Makes one attempt and queues the same context again while transfers are pending. For a
// disconnect command whose transfers take 6 s, the command fails after about 5 s, the retries
// continue as for a lost host, and at about 6 s the notification goes out and the entry is freed.
void media_handle_dpc_events(os_work_item *item) {
  media_op_context *op = reinterpret_cast<media_op_context *>(item);
  media_context *ctx = op->pMediaContext;
  media_interface *mi = ctx->pMediaInterface;
  media_dpc_context *dpc = op->u.dpc;
  media_free_op_context(op);
  MLOG(3, "%s: event %d \n", __func__, dpc->kind);
  // Set on the first pass only; renewing it on each retry would move the deadline ahead forever.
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
  } else if (dpc->kind == MEDIADPC_FOR_TERMINATE_ALL_SOCKET) {
    // Covers inactive entries that have a deferred disconnect of their own as well. When one is
    // freed here, that other step finds no entry, stops retrying and completes its command.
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
    // A terminate-all step ends at its deadline, the other kinds only once the context is being
    // destroyed. Otherwise end is false and the retries go on after stop_waiting.
    bool end = dpc->kind == MEDIADPC_FOR_TERMINATE_ALL_SOCKET || ctx->terminating.load();
    if (dpc->kind != MEDIADPC_FOR_TERMINATE_ALL_SOCKET && !dpc->waited_out)
      stop_waiting(ctx, dpc);
    else if (end)
      MLOG(1, "%s: transfers still pending, disconnect %d given up\n", __func__, dpc->kind);
    if (end) {
      // No command is left unanswered: stop_waiting has failed it in this pass or an earlier one,
      // and a terminate-all step is queued without a request.
      free(dpc);
      return;
    }
  }
  if (again) {
    // Transfers are still coming back from the device; give them a moment
    // instead of spinning the worker.
    struct timespec ts = {0, 1000 * 1000};
    // 1000 * 1000 ns is 1 ms, which allows at most about 5000 attempts within the 5000 ms
    // deadline.
    nanosleep(&ts, nullptr);
    if (media_enqueue_dpc(ctx, dpc) == 1) return;
    MLOG(1, "%s: queue DPC fail %d \n", __func__, 2);
  }
  // A disconnect command is always completed, also when its entry has been
  // cleaned up meanwhile (by the terminate-all path) or it cannot be retried:
  // its sender waits.
  if (dpc->kind == MEDIADPC_FOR_DISCONNECT_CMD && dpc->req) {
    dpc->req->status = STATUS_SUCCESS;
    if (dpc->req->completion) dpc->req->completion(dpc->req);
  }
  MLOG(3, "%s: free DPC context\n", __func__);
  free(dpc);
}
