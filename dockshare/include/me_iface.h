// The function table by which each layer of the dock drives the one below it,
// the request handed to submit_request and the notification sent upwards.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "uoip_periph_info.h"
#include "uoip_status.h"

// Request commands.
enum {
  UOIPME_CMD_LIST_PERIPHERALS = 1,
  UOIPME_CMD_CONNECT = 2,
  UOIPME_CMD_DISCONNECT = 3,
  UOIPME_CMD_SWITCH_TO_REMOTE = 4,
  UOIPME_CMD_SWITCH_TO_LOCAL = 5,
  UOIPME_CMD_START_LISTEN = 8,
  UOIPME_CMD_STOP_LISTEN = 9,
  UOIPME_CMD_START_DISCOVERY = 11,
  UOIPME_CMD_STOP_DISCOVERY = 12,
  UOIPME_CMD_DEV_PLUGIN = 13,
};

// Notification codes (PAL server / media layer to the dock manager).
enum {
  UOIPME_NOTIF_CONNECT = 17,
  UOIPME_NOTIF_DISCONNECT = 20,
  UOIPME_NOTIF_DISCOVERY_QUERY = 21,
  UOIPME_NOTIF_DISCOVERY_CLAIM = 22,
  UOIPME_NOTIF_DEVICE_GONE = 23,
};

// Socket addresses cross the layers in buffers of this size (room for IPv6).
#define UOIPME_SOCKADDR_LEN 28u
// CONNECT / DISCONNECT buffer: the device record, then the remote address.
#define UOIPME_CONNECT_BUF_LEN (UOIP_PERIPH_INFO_SIZE + UOIPME_SOCKADDR_LEN)

typedef struct uoipme_request uoipme_request;
// The sender's own function: called once, on the layer's worker thread, by a
// layer that answered UOIP_STATUS_PENDING, after it has set the status. It
// frees the request or wakes the thread that waits on it.
typedef void (*uoipme_completion_fn)(uoipme_request *req);

struct uoipme_request {
  uint32_t command;
  uint32_t attrib;  // argument word; for media commands the protocol (low byte)
  uint32_t spare;
  uint32_t buf_len;
  void *buf;
  uoipme_completion_fn completion;
  int32_t status;
  uint32_t out_len;   // bytes produced (list command)
  uint32_t list_len;  // bytes of list_buf (list command)
  void *list_buf;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t is_sync;  // 1 when a thread waits for the completion
  int32_t done;     // set by the completion of a synchronous request
  // Under the mutex: set by the layer that starts executing the request, and
  // by a sender that stopped waiting before that (the request is then
  // dropped unexecuted and freed by its completion).
  int32_t started;
  int32_t abandoned;
};

// Header of a notification; the payload follows at byte 12.
typedef struct uoipme_notification {
  uint32_t code;
  int32_t status;
  uint32_t length;  // length or count, see the code
  uint8_t payload[];
} uoipme_notification;

static_assert(sizeof(uoipme_notification) == 12, "payload starts at byte 12");

#define UOIPME_NOTIF_HDR_LEN ((uint32_t)sizeof(uoipme_notification))

typedef struct me_iface me_iface;
// The owner's answer goes into the notification's status (and payload, by
// code); the returned status is for the log.
typedef int (*me_notif_callback)(void *owner_ctx, uoipme_notification *notif);

// One table per layer instance, made by the layer's init function and owned
// by that layer until destroy_interface. Every slot returns a status of
// uoip_status.h (0 done).
struct me_iface {
  void *pContext;    // the implementing layer's own context
  void *me_context;  // the owner's context, handed back to notif_callback
  // The owner's, stored by register_notifications. Only the PAL server calls
  // it, on the work-queue worker; the notification stays the sender's, valid
  // during the call. It must return soon and send no synchronous media
  // command (the worker would wait for itself).
  me_notif_callback notif_callback;
  // Any thread. Either finished at once (0 or a failure, the status set, no
  // completion: the device server and the muxes, whose USB work runs here,
  // up to 8 s for a virtual device a host still uses), or
  // UOIP_STATUS_PENDING (the PAL server, which only queues and never
  // blocks): the request and its buffers are then the layer's until its
  // completion runs. The sender owns them otherwise.
  int (*submit_request)(me_iface *iface, uoipme_request *req);
  // Any thread, never blocks: sets the status to UOIP_STATUS_ABORTED and
  // cancels nothing. 2 (the PAL server: 0).
  int (*abort_request)(me_iface *iface, uoipme_request *req);
  // Stores the owner's callback, at set-up before any request; 0. Empty in
  // the dock manager's table.
  int (*register_notifications)(me_iface *iface, me_notif_callback cb);
  // The owner's thread, never the worker: takes the layer and those below it
  // down. Blocks until their threads have ended; the PAL server first lets
  // its worker run what is queued (a send gives up after 2 s, a deferred
  // disconnect after 5 s). The table is not to be used afterwards. 0, or the
  // status of the last layer taken down.
  int (*destroy_interface)(me_iface *iface);
};
