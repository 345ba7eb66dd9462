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
typedef int (*me_notif_callback)(void *owner_ctx, uoipme_notification *notif);

struct me_iface {
  void *pContext;    // the implementing layer's own context
  void *me_context;  // the owner's context
  me_notif_callback notif_callback;
  int (*submit_request)(me_iface *iface, uoipme_request *req);
  int (*abort_request)(me_iface *iface, uoipme_request *req);
  int (*register_notifications)(me_iface *iface, me_notif_callback cb);
  int (*destroy_interface)(me_iface *iface);
};
