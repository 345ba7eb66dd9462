// PAL server core: the dock manager's interface, the media binding, and the
// receive path that splits a data connection's bytes into PAL messages.
#include <errno.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "dbg_printf.h"
#include "pal_server.h"
#include "uoip_pal_iface.h"
#include "uoip_time.h"

#define PLOG(level, ...) dbg_printf((level), UOIP_DBG_PAL, __VA_ARGS__)

// ---- media binding ----

uint32_t palserver_media_set_params(media_interface *mi, uint32_t param, uint32_t protocol) {
  mi->params.param = param;
  // Only the low eight bits are kept: 0x106 would be stored as 6.
  mi->params.protocol = uint8_t(protocol & 0xFF);
  return 0;
}

// The context pointer doubles as the sign that the media layer is up: it stays null when
// media_init_context fails, and palserver_media_destroy_interface refuses an interface without
// one.
uint32_t palserver_media_init_interface(media_interface *mi) {
  mi->pMediaContext = media_init_context(mi);
  if (!mi->pMediaContext) {
    PLOG(1, "%s: media_init_context fail \n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  return 0;
}

uint32_t palserver_media_destroy_interface(media_interface *mi) {
  if (!mi || !mi->pMediaContext) return UOIP_STATUS_INVALID_PARAMETERS;
  media_destroy_context(mi->pMediaContext);
  // Cleared so that a second destroy is refused instead of handing the same context to
  // media_destroy_context again.
  mi->pMediaContext = nullptr;
  return 0;
}

// Fills in the callbacks and the owner before the context is made, because media_init_context is
// handed this same interface. The order matters to anyone adding a field that the media layer
// reads.
uint32_t palserver_init_media(media_interface *mi, pal_context *pal) {
  mi->dock_mode = 1;
  mi->connect_cb = palserver_media_connect_callback;
  mi->disconnect_cb = palserver_media_disconnect_callback;
  mi->recv_cb = palserver_media_recv_callback;
  mi->notif_cb = palserver_media_notification_callback;
  // The callbacks below receive only the media_interface and get back to their pal_context through
  // this pointer.
  mi->owner = pal;
  uint32_t r = palserver_media_init_interface(mi);
  if (r != 0) {
    PLOG(1, "%s: palserver_media_init_interface \n", __func__);
    return r;
  }
  palserver_media_set_params(mi, MEDIA_PARAM_WORD, 0);
  return 0;
}

uint32_t palserver_media_submit_request(media_interface *mi, uoipme_request *req) {
  if (!mi || !req) return UOIP_STATUS_INVALID_PARAMETERS;
  // Set before the request is queued, so that this store cannot overwrite a status written by
  // whoever serves it.
  req->status = UOIP_STATUS_IN_PROGRESS;
  PLOG(4, "%s: event is %s \n", __func__, media_me_event(req->command));
  uint32_t r;
  switch (req->command) {
    case UOIPME_CMD_CONNECT:
    case UOIPME_CMD_DISCONNECT:
    case UOIPME_CMD_START_LISTEN:
    case UOIPME_CMD_STOP_LISTEN:
    case UOIPME_CMD_START_DISCOVERY:
    case UOIPME_CMD_STOP_DISCOVERY:
    case UOIPME_CMD_DEV_PLUGIN:
      // From here the request is in the hands of the queue. Both 0 and UOIP_STATUS_PENDING count
      // as accepted, so a caller must not read pending as a failure.
      r = uint32_t(media_enqueue_ioctl(mi, req));
      break;
    default:
      r = UOIP_STATUS_IN_PROGRESS;
      break;
  }
  if (r != 0 && r != UOIP_STATUS_PENDING) PLOG(1, "--%s: media_enqueue_ioctl failed \n", __func__);
  return r;
}

// ---- letting a device go ----

// The PAL server that is up (the dock has one: it has one work queue), for a
// provider that takes a device away.
static pthread_mutex_t g_live_mutex = PTHREAD_MUTEX_INITIALIZER;
// Read and written only under g_live_mutex. Null means that no server is up, and then a device
// counts as let go without further work.
static pal_context *g_live_pal;

static void set_live(pal_context *pal) {
  pthread_mutex_lock(&g_live_mutex);
  g_live_pal = pal;
  pthread_mutex_unlock(&g_live_mutex);
}

// Once this returns no provider waits on the server; one waiting now is
// served first.
static void clear_live(pal_context *pal) {
  // palserver_release_peripheral keeps this mutex for its whole wait, so taking it here is what
  // holds back the shutdown until that wait is over.
  pthread_mutex_lock(&g_live_mutex);
  // The comparison keeps the shutdown of one server from withdrawing another that has been
  // published since.
  if (g_live_pal == pal) g_live_pal = nullptr;
  pthread_mutex_unlock(&g_live_mutex);
}

namespace {
// Ends the use of one device on the worker, tried again (as a deferred
// disconnect is) while its transfers are still coming back.
struct release_job {
  os_work_item item;  // must stay first: the work queue links it
  media_context *ctx;
  usbdmux_peripheral *periph;
  struct timespec give_up;  // CLOCK_MONOTONIC
  // Guards result and refs. The condition is signalled once, when result leaves 1.
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int result;  // 1 while running, then 0 let go or -1 given up
  int refs;    // the waiting thread and the worker
};
}  // namespace

// Drops one of the two references; whoever brings the count to 0 frees the job. If the waiting
// thread times out first, the count goes from 2 to 1 and the worker frees the job later. The mutex
// is unlocked before it is destroyed, and after this call the caller must not touch the job.
static void release_job_put(release_job *j) {
  pthread_mutex_lock(&j->mutex);
  bool last = --j->refs == 0;
  pthread_mutex_unlock(&j->mutex);
  if (!last) return;
  pthread_cond_destroy(&j->cond);
  pthread_mutex_destroy(&j->mutex);
  free(j);
}

// One attempt on the worker at closing the device's connection. When transfers are still out it
// puts itself back on the queue instead of looping here, which gives other queued work a turn
// between attempts.
static void release_step(os_work_item *item) {
  release_job *j = reinterpret_cast<release_job *>(item);
  media_context *ctx = j->ctx;
  connection_handle tmpl;
  memset(&tmpl, 0, sizeof tmpl);
  // Zero would be a valid connection index, so -1 marks the template as having none; the lookup
  // has just the device to go by.
  tmpl.idx = -1;
  tmpl.device = j->periph;
  int result = 0;
  // A waiting share is dropped at once; a connection is closed and its
  // device context destroyed, or kept while transfers are still out.
  int idx = media_get_connection_index(ctx, &tmpl, nullptr);
  // A negative index means that no connection uses the device: result stays 0 and the device
  // counts as let go.
  if (idx >= 0 && media_destroy_connection(ctx, idx) == STATUS_PENDING) {
    if (!media_deadline_passed(&j->give_up)) {
      // One million nanoseconds is 1 ms, enough to keep the requeued job from spinning the worker.
      struct timespec ts = {0, 1000 * 1000};  // transfers are coming back
      nanosleep(&ts, nullptr);
      // Once queued again, the job belongs to the next run together with the worker's reference,
      // so nothing here may touch it any more. If queuing fails, the code falls through and gives
      // up, which still wakes the waiting thread.
      if (os_workqueue_enqueue(ctx->wq, &j->item) == 0) return;
    }
    PLOG(1, "%s: connection %d still has transfers out, not let go\n", __func__, idx);
    ctx->conns[idx].given_up = 1;  // tried again when all sockets go
    result = -1;
  }
  // The result is stored under the mutex before the broadcast, so the waiter cannot miss it
  // between its test and its wait. The worker's reference goes last, because the waiter may
  // already have left and this put may free the job.
  pthread_mutex_lock(&j->mutex);
  j->result = result;
  pthread_cond_broadcast(&j->cond);
  pthread_mutex_unlock(&j->mutex);
  release_job_put(j);
}

// Queues the job and waits for it, beyond the worker's own limit by the
// time the worker may take to reach it. Called with g_live_mutex held.
static int release_on_worker(media_context *ctx, usbdmux_peripheral *periph) {
  // The worker would be waiting for a job that only it can run, so the call is refused at once.
  if (os_workqueue_on_worker(ctx->wq)) {
    PLOG(1, "%s: a device cannot be let go of on the worker\n", __func__);
    return -1;
  }
  release_job *j = static_cast<release_job *>(calloc(1, sizeof(release_job)));
  if (!j) return -1;
  j->item.work = release_step;
  j->ctx = ctx;
  j->periph = periph;
  j->result = 1;
  // Both references must be counted before the job is queued, since the worker may run it and drop
  // its own before os_workqueue_enqueue returns.
  j->refs = 2;
  pthread_mutex_init(&j->mutex, nullptr);
  uoip_cond_init_monotonic(&j->cond);
  media_deadline_in(&j->give_up, MEDIA_DPC_DEADLINE_MS);
  if (os_workqueue_enqueue(ctx->wq, &j->item) != 0) {
    // No worker: nothing serves the device any more.
    j->result = 0;
    // The worker will never drop its reference, so just the one of this thread is left and the put
    // at the end frees the job.
    j->refs = 1;
  }
  struct timespec deadline;
  // The job gives up by itself after MEDIA_DPC_DEADLINE_MS; the extra 3000 ms let its own answer
  // arrive before this thread stops waiting.
  media_deadline_in(&deadline, MEDIA_DPC_DEADLINE_MS + 3000);
  pthread_mutex_lock(&j->mutex);
  // Looping on result covers spurious wake-ups. The deadline is meant for the monotonic clock the
  // condition was set up with.
  while (j->result == 1 && pthread_cond_timedwait(&j->cond, &j->mutex, &deadline) != ETIMEDOUT) {
  }
  // A timeout leaves result at 1, which is reported as -1 just like a job that gave up.
  const int result = j->result == 0 ? 0 : -1;
  pthread_mutex_unlock(&j->mutex);
  release_job_put(j);
  return result;
}

// Blocks until the worker has closed the connection that uses the device or has given up. A result
// of 0 means the device is no longer in use, also when no server is up; on -1 a connection may
// still be using it. It must not be called on the worker.
int palserver_release_peripheral(usbdmux_peripheral *periph) {
  if (!periph) return 0;
  pthread_mutex_lock(&g_live_mutex);
  // The context stays valid through the wait because palserver_deinit has to take g_live_mutex
  // before it destroys it.
  media_context *ctx = g_live_pal ? g_live_pal->mi.pMediaContext : nullptr;
  const int result = ctx ? release_on_worker(ctx, periph) : 0;
  pthread_mutex_unlock(&g_live_mutex);
  if (result != 0) PLOG(1, "%s: device %04x:%04x still in use\n", __func__, periph->id.vid, periph->id.pid);
  return result;
}

// ---- set-up and interface ----

int palserver_init(pal_context **result) {
  void *mem = nullptr;
  int r = uoip_allocate_memory(sizeof(pal_context), &mem);
  if (r != 0 || !mem) {
    PLOG(1, "%s:  pal %p status :%d\n", __func__, mem, r);
    return UOIP_STATUS_NO_MEMORY;
  }
  memset(mem, 0, sizeof(pal_context));
  // The allocator returns raw memory, so the object is constructed in place before its members are
  // used.
  pal_context *pal = new (mem) pal_context();
  uint32_t s = palserver_init_media(&pal->mi, pal);
  if (s != 0) {
    PLOG(1, "%s:palserver_init_media fail status :%d\n", __func__, s);
    pal->mi.pMediaContext = nullptr;
    uoip_free_memory(pal);
    return int(s);
  }
  *result = pal;
  // Published only after the media context exists, because palserver_release_peripheral goes
  // straight to mi.pMediaContext.
  set_live(pal);
  return 0;
}

int palserver_deinit(pal_context *pal) {
  if (!pal) return UOIP_STATUS_INVALID_PARAMETERS;
  // The order is fixed: withdraw the server so that no provider can find it, then destroy the
  // media context, whose callbacks reach pal through mi.owner, and free the memory last.
  clear_live(pal);
  uint32_t r = palserver_media_destroy_interface(&pal->mi);
  if (r != 0) {
    PLOG(1, "%s:palserver_media_destroy_interface fail status %d \n", __func__, r);
    return int(r);
  }
  int f = uoip_free_memory(pal);
  if (f != 0) PLOG(1, "%s:uoip_free_memory fail status %d \n", __func__, f);
  return f;
}

int palserver_submit_request(me_iface *iface, uoipme_request *req) {
  if (!iface || !req || !iface->pContext) return UOIP_STATUS_INVALID_PARAMETERS;
  pal_context *pal = static_cast<pal_context *>(iface->pContext);
  int r = int(palserver_media_submit_request(&pal->mi, req));
  // UOIP_STATUS_PENDING is not 0 either, so this line is also logged for requests that were queued
  // normally.
  if (r != 0) PLOG(1, "%s: palserver_media_submit_request failed  or pending \n", __func__);
  return r;
}

int palserver_abort_request(me_iface *iface, uoipme_request *req) {
  if (!iface || !req) return UOIP_STATUS_INVALID_PARAMETERS;
  req->status = UOIP_STATUS_ABORTED;
  return 0;
}

int palserver_register_notifications(me_iface *iface, me_notif_callback cb) {
  if (!iface || !cb) return UOIP_STATUS_INVALID_PARAMETERS;
  // There is one slot, so a later registration replaces the earlier one. Until it is filled,
  // palserver_notification answers UOIP_STATUS_UNSUCCESSFUL.
  iface->notif_callback = cb;
  return 0;
}

int palserver_destroy_interface(me_iface *iface) {
  if (!iface) return UOIP_STATUS_INVALID_PARAMETERS;
  // The interface is embedded in the pal_context that is freed here, so after success the iface
  // pointer is dangling as well.
  return palserver_deinit(static_cast<pal_context *>(iface->pContext));
}

// Creates the server and returns a pointer to the interface inside it. The caller must not free
// that pointer but end it through destroy_interface. owner_ctx is stored and comes back as the
// first argument of the notification callback.
int palserver_init_interface(me_iface **result, void *owner_ctx) {
  if (!result || !owner_ctx) {
    PLOG(1, "%s: INVALID input parameter \n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  pal_context *pal = nullptr;
  int r = palserver_init(&pal);
  if (r != 0) {
    PLOG(1, "%s: palserver_init failed errorcode =%d \n", __func__, r);
    return r;
  }
  pal->iface.pContext = pal;
  pal->iface.me_context = owner_ctx;
  pal->iface.submit_request = palserver_submit_request;
  pal->iface.abort_request = palserver_abort_request;
  pal->iface.register_notifications = palserver_register_notifications;
  pal->iface.destroy_interface = palserver_destroy_interface;
  *result = &pal->iface;
  return 0;
}

// ---- media callbacks (worker) ----

uint32_t palserver_media_connect_callback(media_interface *mi, void *, void *conn, uint32_t,
                                          uint32_t status) {
  if (!mi || !conn || (status != STATUS_PIPE_CONNECTED && status != STATUS_PIPE_DISCONNECTED))
    return UOIP_STATUS_INVALID_PARAMETERS;
  connection_handle *c = static_cast<connection_handle *>(conn);
  pal_context *pal = static_cast<pal_context *>(mi->owner);
  PLOG(3, "%s -- CONNECT %d \n", __func__, c->idx);
  // No failure is reported from here. A connection left without a device context is ended by
  // palserver_handle_recv when data arrives on it.
  palserver_uoipdev_create(pal, c);
  return 0;
}

uint32_t palserver_media_disconnect_callback(media_interface *mi, void *, void *conn, uint32_t,
                                             uint32_t) {
  if (!mi || !conn) return UOIP_STATUS_INVALID_PARAMETERS;
  connection_handle *c = static_cast<connection_handle *>(conn);
  pal_context *pal = static_cast<pal_context *>(mi->owner);
  PLOG(3, "%s -- CONNECT %d \n", __func__, c->idx);
  // The device context exists only if the connect callback managed to create one, so a connection
  // can get here without it.
  if (!c->pDevContext) {
    PLOG(1, "%s:pConnectionHandle->pDevContext = NULL \n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  int r = palserver_uoipdev_destroy(pal, static_cast<uoipdev *>(c->pDevContext));
  if (r != 0) PLOG(3, "%s: status is %d\n", __func__, r);
  return uint32_t(r);
}

uint32_t palserver_media_recv_callback(media_interface *mi, void *sock, void *conn, uint32_t,
                                       uint32_t status) {
  if (!mi || !sock || !conn || status != 0) return UOIP_STATUS_INVALID_PARAMETERS;
  palserver_handle_recv(mi, static_cast<WSK_SOCKET *>(sock), static_cast<connection_handle *>(conn));
  return 0;
}

uint32_t palserver_media_notification_callback(media_interface *mi, void *notif, void *, uint32_t,
                                               uint32_t) {
  return uint32_t(palserver_notification(mi, static_cast<uoipme_notification *>(notif)));
}

int palserver_notification(media_interface *mi, uoipme_notification *n) {
  if (!mi || !n) return UOIP_STATUS_INVALID_PARAMETERS;
  pal_context *pal = static_cast<pal_context *>(mi->owner);
  if (!pal) return UOIP_STATUS_UNSUCCESSFUL;
  // Notifications can occur before the owner has registered its callback; they are answered as
  // unsuccessful and not kept for later.
  if (!pal->iface.notif_callback) return UOIP_STATUS_UNSUCCESSFUL;
  int r = pal->iface.notif_callback(pal->iface.me_context, n);
  PLOG(3, "%s: notification %u answered %d\n", __func__, n->code, r);
  return r;
}

void paldebug_print_hdr(const uint8_t *m, uint32_t len) {
  // The accessors below read the whole header, so a shorter buffer is not printed.
  if (len < PAL_HDR_LEN) return;
  dbg_printf(3, UOIP_DBG_PROTO,
             "ptype: %04x handle: %04xreqid: %02x size: %dsid: %04x status: %02xrsvd: %02x -- datalen: %d\n",
             pal_hdr_ptype(m), pal_hdr_handle(m), pal_hdr_reqid(m), pal_hdr_size(m), pal_hdr_sid(m), pal_hdr_status(m),
             pal_hdr_rsvd(m),
             len);
}

// ---- receive path (worker) ----

int palserver_handle_recv(media_interface *mi, WSK_SOCKET *sock, connection_handle *conn) {
  (void)mi;
  uoipdev *dev = static_cast<uoipdev *>(conn->pDevContext);
  if (!dev) {
    // Nothing would ever read this connection: end it instead of letting
    // the poll thread report it readable forever.
    PLOG(1, "%s:dev = NULL or pMediaInterface or pPrivateData is NULL\n", __func__);
    media_abort_connection(conn);
    return 0;
  }
  // Each round reads into two pool blocks, parses them and gives them back. Only a read that
  // filled both blocks goes round again, since a shorter one has emptied the socket for now.
  for (;;) {
    struct iovec blks[2];
    // With no blocks free, the unread bytes stay in the socket for a later call.
    if (uoipmm_alloc_blks(&dev->rx_mm_blk, blks, 2) != 0) return 0;
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = blks;
    msg.msg_iovlen = 2;
    // The worker serves other connections and jobs too, so it must not block here when the socket
    // turns out to be empty.
    ssize_t n = recvmsg(sock->fd, &msg, MSG_DONTWAIT);
    int full = 0;
    if (n > 0)
      full = palserver_parse_recv(dev, uint32_t(n), blks);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      perror("readv failed");
    uoipmm_free_blk_array(&dev->rx_mm_blk, blks, 2);
    if (!full) return 0;
  }
}

// Feeds the filled part of each block, in order, to palserver_consume, which copes with messages
// that straddle blocks. Returns 1 when both blocks were full. With two blocks of 4096 bytes, a
// count of 5000 is passed on as 4096 and 904 and gives 0; a count of 8192 gives 1.
int palserver_parse_recv(uoipdev *dev, uint32_t count, struct iovec *blks) {
  uint32_t left = count;
  for (int b = 0; b < 2 && left > 0; ++b) {
    uint32_t usable = left < blks[b].iov_len ? left : uint32_t(blks[b].iov_len);
    palserver_consume(dev, static_cast<const uint8_t *>(blks[b].iov_base), usable);
    left -= usable;
  }
  return count == blks[0].iov_len + blks[1].iov_len;
}

// Bytes that belong to a message after its header: `size`, except for a
// data-plane request to an IN pipe, which carries none.
static uint32_t msg_payload_len(const uint8_t *h) {
  uint16_t pt = pal_hdr_ptype(h);
  // For an IN request, size is the length wanted from the device. Counting it as payload would
  // swallow that many bytes of the messages that follow.
  if ((pt & PAL_PTYPE_DATA) && !(pt & PAL_PTYPE_RESPONSE) && pal_hdr_pipe_index(h) >= 17) return 0;
  return pal_hdr_size(h);
}

// Control-plane messages and control transfers are processed whole.
static bool needs_whole(const uint8_t *h) {
  uint16_t pt = pal_hdr_ptype(h);
  // Other data-plane messages can start from the header alone: IN requests have no payload, and
  // OUT data is passed on as it arrives.
  return !(pt & PAL_PTYPE_DATA) || pal_hdr_pipe_index(h) == 0;
}

static int dispatch(uoipdev *dev, const uint8_t *p, uint32_t avail);
static uint32_t out_continue(uoipdev *dev, const uint8_t *p, uint32_t n);

// Skips a message that will not be served so that the stream stays in step. Bytes in the carry
// have already been taken off the input, so only the rest is owed: with a 12-byte header, 100
// bytes of payload and 12 bytes held, skip becomes 100. Taken straight from the input with 50
// bytes there, it uses up those 50 and skip becomes 62.
static void drop(uoipdev *dev, const uint8_t *h, uint32_t have, const uint8_t **p, uint32_t *n,
                 bool from_carry) {
  uint32_t total = PAL_HDR_LEN + msg_payload_len(h);
  PLOG(2, "%s: request ptype %04x handle %04x dropped (%u bytes)\n", __func__, pal_hdr_ptype(h),
       pal_hdr_handle(h), total);
  fprintf(stderr, "unhandled req \n");
  if (from_carry) {
    dev->skip = total > have ? total - have : 0;
    return;
  }
  uint32_t take = total < *n ? total : *n;
  *p += take;
  *n -= take;
  dev->skip = total - take;
}

// Works as a state machine whose state lives in dev, so a message may be cut anywhere between
// reads. Each turn first finishes what is owed: bytes to skip, then data for the current OUT
// request, then a message being collected. Only with none of these pending is the next byte the
// start of a header.
void palserver_consume(uoipdev *dev, const uint8_t *p, uint32_t n) {
  while (n > 0) {
    if (dev->skip) {
      uint32_t k = dev->skip < n ? dev->skip : n;
      dev->skip -= k;
      p += k;
      n -= k;
      continue;
    }
    if (dev->cur_req) {
      uint32_t k = out_continue(dev, p, n);
      p += k;
      n -= k;
      continue;
    }
    if (dev->carry_len > 0 || n < PAL_HDR_LEN) {
      // Complete a split header or message from the bytes that follow.
      uint32_t need = PAL_HDR_LEN;
      // The target grows in two steps, first the header, then the whole message once the header
      // tells its size. Take a 20-byte message with a 12-byte header arriving as 5 and 15 bytes: 5
      // are kept, 7 complete the header, the target becomes 20, and the last 8 complete the
      // message.
      if (dev->carry_len >= PAL_HDR_LEN && needs_whole(dev->carry))
        need = PAL_HDR_LEN + pal_hdr_size(dev->carry);
      uint32_t k = need - dev->carry_len;
      if (k > n) k = n;
      memcpy(dev->carry + dev->carry_len, p, k);
      dev->carry_len += k;
      p += k;
      n -= k;
      // The input ran out; what has been collected stays in the carry for the next read.
      if (dev->carry_len < need) continue;
      if (need == PAL_HDR_LEN && needs_whole(dev->carry)) {
        uint32_t whole = PAL_HDR_LEN + pal_hdr_size(dev->carry);
        // Tested as soon as the size is known and before any payload is copied, because the carry
        // is not meant to hold more than this.
        if (whole > PAL_CARRY_MAX) {
          uint32_t have = dev->carry_len;
          // Resetting the length leaves the bytes in place, so drop can still read the header from
          // the carry.
          dev->carry_len = 0;
          drop(dev, dev->carry, have, &p, &n, true);
          continue;
        }
        // A message of size 0 is complete with its header and must go on to dispatch; another turn
        // would have nothing to copy and make no progress.
        if (whole > PAL_HDR_LEN) continue;  // go on collecting
      }
      uint32_t have = dev->carry_len;
      dev->carry_len = 0;
      // The returned count is not needed, as these bytes have already left the input. For an OUT
      // message only the header is here; its data follows through cur_req.
      if (dispatch(dev, dev->carry, have) < 0) drop(dev, dev->carry, have, &p, &n, true);
      continue;
    }
    // A message that lies complete in the read buffer is processed there without being copied to
    // the carry.
    uint32_t need = needs_whole(p) ? PAL_HDR_LEN + pal_hdr_size(p) : PAL_HDR_LEN;
    // The limit applies even when the whole message is at hand, so that acceptance does not depend
    // on how the bytes were split between reads.
    if (need > PAL_CARRY_MAX) {
      drop(dev, p, 0, &p, &n, false);
      continue;
    }
    if (n < need) {
      // At least a full header is present at this point, so the next call can work out the target
      // length from the carry right away.
      memcpy(dev->carry, p, n);
      dev->carry_len = n;
      return;
    }
    int r = dispatch(dev, p, n);
    if (r < 0) {
      drop(dev, p, 0, &p, &n, false);
      continue;
    }
    // A successful dispatch consumes at least the header, so the loop moves forward on each turn.
    p += r;
    n -= uint32_t(r);
  }
}

// OUT data of the current request, possibly over several reads. Whatever
// becomes of the transfer, exactly the bytes the message declared are
// consumed: what this read lacks is skipped in the next ones.
static uint32_t out_continue(uoipdev *dev, const uint8_t *p, uint32_t n) {
  pipe_request *req = dev->cur_req;
  pal_pipe *pipe = req->pipe;
  uint32_t owed = req->xfer_length - req->cur_offset;
  int taken = palserver_process_epX(dev, pipe, req, p, n);
  if (taken < 0) {
    // Cleared before the request is freed, so that later bytes are not routed to it. With 300
    // bytes owed and 200 in this read, 200 are consumed and the remaining 100 are skipped.
    dev->cur_req = nullptr;
    palserver_pipe_free_request(dev, pipe, req);
    fprintf(stderr, "unhandled req \n");
    uint32_t k = owed < n ? owed : n;
    dev->skip = owed - k;
    return k;
  }
  // The declared data is complete, so the next byte begins a new header.
  if (req->cur_offset >= req->xfer_length) dev->cur_req = nullptr;
  return uint32_t(taken);
}

static int take_prefetched(uoipdev *dev, pal_pipe *pipe, const uint8_t *p);

// Starts one request from the message at p and returns how many bytes it used, or -1 if it was not
// taken. On failure the request, if one was allocated, has been returned by then, and the caller
// has only to pass the message's bytes to drop.
static int dispatch(uoipdev *dev, const uint8_t *p, uint32_t avail) {
  uint16_t pt = pal_hdr_ptype(p);
  uint32_t size = pal_hdr_size(p);
  // Control-plane messages carry no pipe of their own here and are served on pipe 0.
  uint32_t idx = (pt & PAL_PTYPE_DATA) ? pal_hdr_pipe_index(p) : 0;
  if (pt & (PAL_PTYPE_RESPONSE | PAL_PTYPE_UNSUPPORTED)) {
    paldebug_print_hdr(p, avail);
    return -1;
  }
  if (idx >= PAL_MAX_PIPES || !dev->pipes[idx]) return -1;
  pal_pipe *pipe = dev->pipes[idx];
  bool iso = pal_pipe_is_iso(pipe);

  if ((pt & PAL_PTYPE_DATA) && idx != 0 && dev->kind == PAL_DEV_MSD) {
    // Tried before a request is allocated, because a match reuses one that is already out. A
    // result of 0 goes on as an ordinary request.
    int r = take_prefetched(dev, pipe, p);
    if (r != 0) return r;
  }
  // Isochronous pipes take no requests by message, as their stream sends data unasked; larger
  // transfers than PAL_SEG_DATA are refused too.
  if ((pt & PAL_PTYPE_DATA) && idx != 0 && (iso || size > PAL_SEG_DATA)) return -1;

  pipe_request *req = palserver_pipe_alloc_request(dev, pipe);
  if (!req) return -1;
  // p points into a read block or the carry, both of which are reused, while the request needs the
  // header later.
  memcpy(req->hdr, p, PAL_HDR_LEN);
  // Marks the request as asked for by the host, which is how take_prefetched tells it from one the
  // dock started ahead.
  req->flags |= PIPE_REQ_FLAG_HOST;
  req->size = size;

  int consumed;
  if (!(pt & PAL_PTYPE_DATA)) {
    req->xfer_length = 0;
    if (palserver_allocate_resources(dev, pipe, req) != 0 ||
        palserver_process_control(dev, pipe, req, p) != 0) {
      palserver_pipe_free_request(dev, pipe, req);
      return -1;
    }
    consumed = int(PAL_HDR_LEN + size);
  } else if (idx == 0) {
    // Negative and positive results both lead to -1, so the message is skipped either way; they
    // differ only in who returns the request, and freeing it after a positive one would return it
    // twice.
    int r = palserver_process_ep0(dev, pipe, req, p);
    if (r != 0) {
      if (r < 0) palserver_pipe_free_request(dev, pipe, req);  // > 0: returned already
      return -1;
    }
    consumed = int(PAL_HDR_LEN + size);
  } else if (pipe->params.bEndPointAddress & 0x80) {
    req->xfer_length = size;
    if (palserver_allocate_resources(dev, pipe, req) != 0 ||
        palserver_process_epX(dev, pipe, req, nullptr, 0) < 0) {
      palserver_pipe_free_request(dev, pipe, req);
      return -1;
    }
    consumed = int(PAL_HDR_LEN);
  } else {
    req->xfer_length = size;
    req->cur_offset = 0;
    if (palserver_allocate_resources(dev, pipe, req) != 0) {
      fprintf(stderr, "cannot allocate resourcesOUT request size %d\n", size);
      palserver_pipe_free_request(dev, pipe, req);
      return -1;
    }
    // avail reaches to the end of the read and can include later messages, so the consumed length
    // has to come from taken. From the carry it is just the header, and 0 data bytes are passed.
    int taken = palserver_process_epX(dev, pipe, req, p + PAL_HDR_LEN, avail - PAL_HDR_LEN);
    if (taken < 0) {
      palserver_pipe_free_request(dev, pipe, req);
      return -1;
    }
    // The rest comes with later reads through out_continue. If 212 of 512 bytes are here, 12 + 212
    // = 224 are consumed and cur_req stays set for the other 300.
    if (req->cur_offset < req->xfer_length) dev->cur_req = req;
    consumed = int(PAL_HDR_LEN) + taken;
  }
  return consumed;
}

// A host IN request on the mass-storage IN pipe picks up the transfer the
// dock started ahead of it. Returns 12 when it did, 0 when it is an ordinary
// request.
static int take_prefetched(uoipdev *dev, pal_pipe *pipe, const uint8_t *p) {
  msddev *msd = static_cast<msddev *>(dev->kind_ctx);
  if (!msd || palserver_pipe_index(pipe->params.bEndPointAddress) != msd->in_idx) return 0;
  pipe_request *req = nullptr;
  pthread_mutex_lock(&msd->mutex);
  // The requested size decides which transfer is meant: 4096 picks the data one, while 512 or less
  // picks the status one.
  if (msd->prefetch_active)
    req = pal_hdr_size(p) > 512 ? msd->prefetch_data_req : msd->prefetch_status_req;
  pthread_mutex_unlock(&msd->mutex);
  if (!req) return 0;
  bool respond = false;
  pthread_mutex_lock(&pipe->mutex);
  // Checked again under the pipe mutex, since the request may have been freed or claimed after the
  // other mutex was released. An earlier host request has set the host flag, so the same transfer
  // is not handed out twice.
  if (req->status != PIPE_REQUEST_STATUS_FREE && !(req->flags & PIPE_REQ_FLAG_HOST)) {
    memcpy(req->hdr, p, PAL_HDR_LEN);
    req->flags |= PIPE_REQ_FLAG_HOST;
    // A transfer that finished before the host asked has no completion still to come, so its
    // response must be sent from here, after the mutex is released.
    respond = (req->flags & PIPE_REQ_FLAG_DONE) != 0;
  } else {
    req = nullptr;
  }
  pthread_mutex_unlock(&pipe->mutex);
  if (!req) return 0;
  if (respond) {
    struct libusb_transfer *x = req->xfers[0];
    palserver_ep0_generate_response(req, x ? x->actual_length : 0, x ? int(x->status) : 0);
  }
  return int(PAL_HDR_LEN);
}
