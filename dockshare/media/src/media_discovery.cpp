// Discovery service: the device-list report, hot-plug reports and claims.
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dbg_printf.h"
#include "media.h"
#include "uoip_uds.h"
#include "uoipme.h"

// Serves discovery clients over connections that share the table with data connections. A new
// client is sent the device list at once, later hot-plug reports go to all clients, and an 8-byte
// message from a client claims a device. The list and the claim are settled by notif_cb, which
// writes its answer into the notification passed to it. A granted claim reserves a table entry
// under the client's own address, where the data connection is later matched. Clients that miss
// part of a report are closed, because their stream would be out of step.
#define MLOG(level, ...) dbg_printf((level), UOIP_DBG_MEDIA, __VA_ARGS__)

#define DISC_MAGIC1 0x554F4950u
#define DISC_MAGIC2 0x4C554D4Fu
#define DISC_VERSION 0x00010000u
#define DISC_HDR_LEN 20u
#define DISC_MAX_RECORDS 16u
#define DISC_HOTPLUG_LEN (DISC_HDR_LEN + DISCOVERY_DEVICE_INFO_SIZE)
#define DISC_CLAIM_LEN 8u
#define DISC_CLAIM_OK 0x44430000u
#define DISC_CLAIM_FAILED 0x44430001u

// Writes the low byte first whatever the byte order of the machine: DISC_VERSION, 0x00010000, goes
// out as 00 00 01 00.
static void put32(uint8_t *p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = v >> 24;
}

// The 20-byte header of the dock's reports: the magic words, the version,
// then the words at bytes 12 and 16, whose order tells the reports apart.
static void put_header(uint8_t *rep, uint32_t word12, uint32_t word16) {
  // A device list with 3 records has its total length in word12 and 3 in word16; a hot-plug report
  // has 0 in word12 and its length in word16. A list's length is at least 20, so a word12 of 0 is
  // unambiguous.
  put32(rep, DISC_MAGIC1);
  put32(rep + 4, DISC_MAGIC2);
  put32(rep + 8, DISC_VERSION);
  put32(rep + 12, word12);
  put32(rep + 16, word16);
}

// Sends a whole message within the send deadline.
static bool send_whole(int fd, const void *buf, uint32_t len) {
  struct timespec deadline;
  media_deadline_in(&deadline, MEDIA_SEND_DEADLINE_MS);
  ssize_t sent = media_send_bounded(fd, buf, len, MSG_NOSIGNAL, &deadline);
  // The sign is tested first because -1 cast to unsigned would be a huge length. A partial send
  // counts as failure.
  return sent >= 0 && uint32_t(sent) == len;
}

// Drops the connected clients as well as the listener, so a restart through media_start_discovery
// makes them connect again. Data connections and waiting claims stay.
uint32_t media_stop_discovery(media_interface *mi) {
  media_context *ctx = mi->pMediaContext;
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
    connection_handle *c = &ctx->conns[i];
    if (c->active && c->sock && c->discovery) media_free_entry(ctx, c);
  }
  if (ctx->discovery_listener) {
    media_destroy_socket(ctx, ctx->discovery_listener);
    ctx->discovery_listener = nullptr;
  }
  MLOG(3, "--%s status %x \n", __func__, 0);
  return MEDIA_STATUS_SUCCESS;
}

uint32_t media_start_discovery(media_interface *mi, const void *addr) {
  media_context *ctx = mi->pMediaContext;
  MLOG(3, "++%s proto %s discovery port: %d \n", __func__, media_family_name(addr),
       ntohs(static_cast<const sockaddr_in *>(addr)->sin_port));
  if (ctx->discovery_listener) {
    MLOG(3, "%s already open discovery service, close first \n", __func__);
    media_stop_discovery(mi);
  }
  MLOG(4, "++%s -- create discovert socket\n", __func__);
  ctx->discovery_listener = media_create_discovery_socket(ctx, addr);
  uint32_t status = ctx->discovery_listener ? MEDIA_STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  if (!ctx->discovery_listener) MLOG(4, "%s create socket  fail\n", __func__);
  MLOG(3, "--%s status %x \n", __func__, status);
  return status;
}

// Poll thread: hands a client accepted on the discovery socket to the worker.
void rxthread_accept_discovery_connections(media_context *ctx, int fd, const uint8_t *addr) {
  MLOG(4, "%s -- sock %d \n", __func__, fd);
  media_set_default_socket_options(fd);
  char text[64];
  media_addr_text(addr, text, sizeof text);
  MLOG(4, "%s Connection from %s \n", media_family_name(addr), text);
  media_hand_accepted(ctx, MEDIAEVENT_DISCOVERY_CONNECTION, fd, addr);
}

// Any client on the network may connect: at most
// MEDIA_MAX_DISCOVERY_CONNECTIONS hold an entry, and when a new one comes the
// one idle longest is closed, so the table keeps room for data connections.
static void make_room_for_discovery(media_context *ctx) {
  int held = 0;
  connection_handle *idlest = nullptr;
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
    connection_handle *e = &ctx->conns[i];
    if (!e->active || !e->sock || !e->discovery) continue;
    held++;
    // The signed difference keeps the order right when the counter wraps: 2 against 0xFFFFFFFE
    // gives 4, so 2 is the later one.
    if (!idlest || int32_t(e->discovery_seq - idlest->discovery_seq) < 0) idlest = e;
  }
  if (held < MEDIA_MAX_DISCOVERY_CONNECTIONS || !idlest) return;
  MLOG(3, "%s: %d discovery connections, closing the idlest (entry %d)\n", __func__, held, idlest->idx);
  media_free_entry(ctx, idlest);
}

void media_handle_discovery_connection_request(media_context *ctx, media_conn_request *req) {
  int fd = req->fds[0];
  connection_handle *c = nullptr;
  // Comes before the search so that the slot it frees can be found. With 8 held, one is closed and
  // the new client makes 8 again.
  make_room_for_discovery(ctx);
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
    if (!ctx->conns[i].active && !ctx->conns[i].sock) {
      c = &ctx->conns[i];
      break;
    }
  }
  // With a full table c is null and the call closes the descriptor. Watching starts here, but a
  // read event has to wait for this worker, so the entry is complete by then.
  WSK_SOCKET *s = media_wrap_accepted(ctx, c, fd, __func__);
  if (!s) return;
  int idx = c->idx;
  memset(c, 0, sizeof *c);
  c->idx = idx;
  memcpy(c->peer, req->addr, sizeof c->peer);
  c->sock = s;
  c->active = 1;
  c->discovery = 1;
  c->discovery_seq = ++ctx->discovery_seq;
  uint32_t r = media_discovery_report(ctx, fd);
  if (r != MEDIA_STATUS_SUCCESS) {
    MLOG(4, "%s:report discovery info error %x\n", __func__, r);
    media_free_entry(ctx, c);
  }
}

// The callback answers inside n, which stays the caller's to free. Callers go by n->status and not
// by the return value; they preset it to a non-zero value, so a missing callback reads as a
// refusal.
static uint32_t notify(media_context *ctx, uoipme_notification *n) {
  media_interface *mi = ctx->pMediaInterface;
  return mi->notif_cb ? mi->notif_cb(mi, n, nullptr, 0, 0) : uint32_t(UOIP_STATUS_UNSUCCESSFUL);
}

uint32_t media_discovery_report(media_context *ctx, int fd) {
  MLOG(3, "++%s  \n", __func__);
  const uint32_t cap = DISC_MAX_RECORDS * DISCOVERY_DEVICE_INFO_SIZE;
  uoipme_notification *n = media_alloc_notification(UOIPME_NOTIF_DISCOVERY_QUERY, -1, cap, cap);
  if (!n) {
    MLOG(1, "allocate notification fail\n");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  notify(ctx, n);
  if (n->status != 0) {
    MLOG(1, "query device list fail\n");
    free(n);
    return STATUS_UNSUCCESSFUL;
  }
  // length went in as the room in bytes and is read back as a number of records. An answer of 20
  // would be cut to 16; 0 gives a report of the header alone.
  uint32_t count = n->length;
  if (count > DISC_MAX_RECORDS) count = DISC_MAX_RECORDS;  // never beyond the room given
  uint32_t total = DISC_HDR_LEN + count * DISCOVERY_DEVICE_INFO_SIZE;
  uint8_t *rep = static_cast<uint8_t *>(malloc(total));
  if (!rep) {
    MLOG(1, "allocate report space fail\n");
    free(n);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  put_header(rep, total, count);
  memcpy(rep + DISC_HDR_LEN, n->payload, count * DISCOVERY_DEVICE_INFO_SIZE);
  free(n);
  uint32_t status = MEDIA_STATUS_SUCCESS;
  if (!send_whole(fd, rep, total)) {
    perror("send failed");
    status = STATUS_UNSUCCESSFUL;
  }
  free(rep);
  return status;
}

uint32_t media_discovery_report_hotplug(media_interface *mi, const void *rec) {
  media_context *ctx = mi->pMediaContext;
  MLOG(3, "++%s  \n", __func__);
  if (!rec) {
    MLOG(1, "%s:allocate notification fail\n", __func__);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  uint8_t *rep = static_cast<uint8_t *>(malloc(DISC_HOTPLUG_LEN));
  if (!rep) {
    MLOG(1, "%s:allocate report space fail\n", __func__);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  put_header(rep, 0, DISC_HOTPLUG_LEN);
  memcpy(rep + DISC_HDR_LEN, rec, DISCOVERY_DEVICE_INFO_SIZE);
  uint32_t status = MEDIA_STATUS_SUCCESS;
  // One time limit for the whole round, however many clients do not read.
  struct timespec deadline;
  media_deadline_in(&deadline, MEDIA_SEND_DEADLINE_MS);
  for (int i = 0; i < MEDIA_MAX_CONNECTIONS; ++i) {
    connection_handle *c = &ctx->conns[i];
    if (!c->discovery || !c->sock || c->sock->fd < 0) continue;
    ssize_t sent = media_send_bounded(c->sock->fd, rep, DISC_HOTPLUG_LEN, MSG_NOSIGNAL, &deadline);
    if (sent == ssize_t(DISC_HOTPLUG_LEN)) {
      printf("%s:discovery hotplug event notif on socket %d\n", __func__, c->sock->fd);
      continue;
    }
    // Saved first, since the logging calls below may change errno before it is tested.
    int err = errno;
    MLOG(1, "%s:discovery hotplug event send fail at %d \n", __func__, i);
    perror("send failed");
    // A client gone, or one that does not read (a report cut short would
    // leave its stream out of step), is closed.
    if (sent >= 0 || err == EPIPE || err == ECONNRESET || err == ETIMEDOUT) media_free_entry(ctx, c);
    // One failed client makes the whole result a failure, though the round goes on and others may
    // have had the report.
    status = STATUS_UNSUCCESSFUL;
  }
  free(rep);
  MLOG(3, "--%s status is %d \n", __func__, status);
  return status;
}

static void send_answer(int fd, uint32_t word) {
  uint8_t b[4];
  put32(b, word);
  if (!send_whole(fd, b, sizeof b))
    perror(word == DISC_CLAIM_OK ? "send claim failed" : "send claim result failed");
}

void media_discovery_rev(media_context *ctx, connection_handle *c) {
  media_interface *mi = ctx->pMediaInterface;
  int fd = c->sock->fd;
  c->discovery_seq = ++ctx->discovery_seq;
  // Refusal is the starting value, so a path has to complete the claim to answer anything else.
  uint32_t answer = DISC_CLAIM_FAILED;
  uoipme_notification *n = media_alloc_notification(
      UOIPME_NOTIF_DISCOVERY_CLAIM, 0x0FFFFFFF, 20, UOIP_PERIPH_INFO_SIZE + 8);
  if (!n) {
    MLOG(4, "%s: STATUS_INSUFFICIENT_RESOURCES \n", __func__);
    send_answer(fd, answer);
    return;
  }
  // MSG_DONTWAIT keeps the worker from blocking on a client. An error or fewer than 8 bytes leads
  // to the refusal below.
  ssize_t got = recv(fd, n->payload, DISC_CLAIM_LEN, MSG_DONTWAIT);
  if (got == DISC_CLAIM_LEN) {
    uint16_t vid = uint16_t(n->payload[0] | (n->payload[1] << 8));
    uint16_t pid = uint16_t(n->payload[2] | (n->payload[3] << 8));
    MLOG(3, "claim device: device id %d PID %x VID %x \n", n->payload[6], pid, vid);
    notify(ctx, n);
    if (n->status != 0) {
      MLOG(4, "%s: claim device fail \n", __func__);
    } else {
      uoip_periph_info rec;
      memcpy(&rec, n->payload, sizeof rec);
      connection_handle tmpl;
      memset(&tmpl, 0, sizeof tmpl);
      tmpl.idx = -1;
      tmpl.device = uoip_uds_get_device_handle(&rec);
      socklen_t len = sizeof tmpl.peer;
      // The peer of this discovery connection becomes the address the claim waits for; the 28
      // bytes of peer have room for an IPv6 address.
      bool ok = tmpl.device &&
                getpeername(fd, reinterpret_cast<sockaddr *>(tmpl.peer), &len) == 0;
      if (ok) {
        char text[64];
        media_addr_text(tmpl.peer, text, sizeof text);
        MLOG(4, "%s Connection from %s \n", __func__, text);
        // No socket exists yet, so null is passed. This fails when the device already has an
        // entry, even one still disconnecting, or when the table is full.
        ok = media_initiate_connection(mi, &tmpl, nullptr) == MEDIA_STATUS_SUCCESS;
        if (!ok) MLOG(4, "%s: initiate connection fail \n", __func__);
      }
      if (ok) {
        answer = DISC_CLAIM_OK;
      } else {
        // The device was switched to remote use for this claim; it must not
        // stay claimed with no way for anyone to reach it.
        uoipme_release_claim(&rec);
      }
    }
  } else if (got == 0) {
    // The host closed the connection; the poll thread reports the hang-up.
    free(n);
    // The entry is left in place so that media_handle_read_events re-arms the descriptor; the
    // hang-up event can then reach handle_connection_lost, which frees it.
    return;
  }
  free(n);
  // Sent last, when it is known whether the entry was made, so a host is not told of success for a
  // claim that then fails.
  send_answer(fd, answer);
}
