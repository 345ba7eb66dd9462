// Media layer: every socket of the dock (sharing-port listeners, the
// discovery listener, hosts' data connections, discovery connections), the
// poll thread that turns readiness into work, and the commands and sends that
// run on the work-queue worker.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <atomic>

#include "me_iface.h"
#include "os_workqueue.h"
#include "uoip_status.h"
#include "uoip_time.h"
#include "usbdmux_peripheral.h"

#define MEDIA_MAX_OPS 128
#define MEDIA_MAX_SEND_DESC 130
#define MEDIA_MAX_LISTEN 24
#define MEDIA_MAX_CONNECTIONS 24
#define MEDIA_MAX_POLL 25
#define MEDIA_SOCKADDR_LEN 28
#define MEDIA_PARAM_WORD 0x10014u
#define MEDIA_PROTO_TCP 1
// What the poll thread's epoll set says of its wake-up descriptor; of a
// watched one it says the descriptor and its kind (see media_poll_entry).
#define MEDIA_WAKE_TOKEN (~uint64_t(0))

// The one worker must never stall on a peer: a response or discovery message
// that has not gone out whole within this time ends its connection (the
// peer stopped reading).
#define MEDIA_SEND_DEADLINE_MS 2000
// A deferred disconnect is retried until the PAL server's transfers are back.
// Past this time it holds no one any more: a waiting disconnect command
// fails, and the retries go on until the transfers are back or the layer is
// taken down (see media_handle_dpc_events).
#define MEDIA_DPC_DEADLINE_MS 5000
// Discovery connections held at once; the oldest gives way to a new one, so
// anyone on the network cannot take the entries data connections need.
#define MEDIA_MAX_DISCOVERY_CONNECTIONS 8
// Accepted connections handed to the worker and not yet taken in; beyond
// this the poll thread leaves further ones in the listen backlog, so a burst
// of connections cannot use up the operation slots that sends need.
#define MEDIA_MAX_ACCEPTS_QUEUED 8

struct media_interface;
struct media_context;

// Callbacks of the owner: (media interface, 0, connection or buffer,
// 0 or length, status).
typedef uint32_t (*media_callback)(media_interface *mi, void *arg0, void *obj,
                                   uint32_t len, uint32_t status);

struct media_params {
  uint8_t protocol;  // 1 TCP; 0 until the first command sets it
  uint32_t param;
};

struct media_interface {
  media_params params;
  media_context *pMediaContext;
  void *owner;
  media_callback connect_cb;
  media_callback disconnect_cb;
  media_callback recv_cb;
  media_callback notif_cb;
  uint32_t dock_mode;
};

// A socket held by the layer; fd is -1 once closed.
struct WSK_SOCKET {
  int fd;
};

// One entry of the connection table. The first five fields also serve as
// the template that commands and deferred disconnects carry.
struct connection_handle {
  int32_t idx;
  usbdmux_peripheral *device;
  void *pDevContext;
  media_interface *pMediaInterface;
  uint8_t peer[MEDIA_SOCKADDR_LEN];
  WSK_SOCKET *sock;
  int32_t active;
  int32_t waiting;
  int32_t discovery;
  uint32_t discovery_seq;  // discovery entries: when last used (higher is later)
  int32_t given_up;        // its deferred disconnect waited past its bound
};

enum {
  MEDIAEVENT_INITIATE_CONNECTION_SOCKET = 0,
  MEDIAEVENT_DESTROY_CONNECTION_SOCKET = 1,
  MEDIAEVENT_DESTROY_ALL_SOCKETS = 2,
  MEDIAEVENT_READY_TO_READ = 3,
  MEDIAEVENT_DISCOVERY_CONNECTION = 4,
};

struct media_conn_request {
  uint32_t event;
  int32_t fds[MEDIA_MAX_CONNECTIONS];
  uint32_t num_fds;
  uint8_t addr[MEDIA_SOCKADDR_LEN];
};

enum {
  MEDIADPC_FOR_HOST_LOST = 0,
  MEDIADPC_FOR_DISCONNECT_CMD = 1,
  MEDIADPC_FOR_TERMINATE_ALL_SOCKET = 2,
};

struct media_dpc_context {
  uint32_t kind;
  connection_handle tmpl;
  uoipme_request *req;
  struct timespec give_up;  // CLOCK_MONOTONIC; set when first run
  int32_t give_up_set;
  int32_t waited_out;  // past give_up: retried without holding anyone
};

typedef void (*media_send_complete_fn)(media_interface *mi, void *request,
                                       connection_handle *conn,
                                       uint32_t bytes_sent, uint32_t status);

struct media_op_context {
  os_work_item item;  // must stay first: the work queue links it
  void *arg;
  std::atomic<int> fIsBusy;
  media_context *pMediaContext;
  union {
    uoipme_request *me_req;
    media_conn_request *conn_req;
    media_dpc_context *dpc;
    void *pal_req;
  } u;
  media_send_complete_fn send_cb;
  connection_handle *conn;
  struct iovec desc[MEDIA_MAX_SEND_DESC];
  uint32_t num_desc;
};

// Kinds of watched descriptors; the poll thread classifies what it is told
// is ready by these.
enum { MEDIA_FD_CONN = 0, MEDIA_FD_LISTEN = 1, MEDIA_FD_DISCOVERY = 2 };

struct media_poll_entry {
  int fd;
  int kind;
};

struct media_context {
  media_op_context ops[MEDIA_MAX_OPS];
  uint32_t next_op;
  pthread_mutex_t ops_mutex;

  WSK_SOCKET *listening[MEDIA_MAX_LISTEN];
  uint32_t listening_index;

  connection_handle conns[MEDIA_MAX_CONNECTIONS];

  media_interface *pMediaInterface;
  os_workqueue *wq;

  // poll state, under poll_mutex. Data connections are watched one-shot:
  // a readiness report disarms the connection until the worker has served
  // it and re-arms it, so each has at most one read or error report pending
  // and the poll thread never waits for the worker.
  media_poll_entry poll_list[MEDIA_MAX_POLL];
  int poll_count;
  pthread_t poll_thread;
  pthread_mutex_t poll_mutex;
  pthread_cond_t poll_cond;  // signalled when an accepted connection is taken in
  std::atomic<int> poll_stop;
  int poll_running;
  int epoll_fd;  // the watched descriptors and wake_fd
  int wake_fd;   // eventfd that interrupts the poll thread's wait
  std::atomic<int> accepts_queued;  // see MEDIA_MAX_ACCEPTS_QUEUED

  WSK_SOCKET *discovery_listener;
  uint32_t discovery_seq;  // worker only
  std::atomic<int> terminating;  // set when the context is being destroyed
};

// Binding (PAL server side).
uint32_t palserver_media_set_params(media_interface *mi, uint32_t param,
                                    uint32_t protocol);

// Context and operations.
media_context *media_init_context(media_interface *mi);
media_context *media_allocate_context(os_workqueue *wq, media_interface *mi);
void media_destroy_context(media_context *ctx);
void media_free_context(media_context *ctx);
media_op_context *media_alloc_op_context(media_context *ctx);
void media_free_op_context(media_op_context *op);
int media_enqueue_ops(media_context *ctx, media_op_context *op,
                      void (*fn)(os_work_item *));
int media_enqueue_ioctl(media_interface *mi, uoipme_request *req);
uint32_t media_send(media_interface *mi, connection_handle *conn,
                    const struct iovec *desc, uint32_t count, void *request,
                    media_send_complete_fn cb);
const char *media_me_event(uint32_t cmd);
// The deadlines of the media layer and the PAL server are on CLOCK_MONOTONIC:
// the time ms from now, and whether it has come.
static inline void media_deadline_in(struct timespec *ts, int ms) { uoip_deadline_in(ts, CLOCK_MONOTONIC, ms); }
static inline bool media_deadline_passed(const struct timespec *ts) {
  return uoip_deadline_passed(ts, CLOCK_MONOTONIC);
}
// Sends len bytes without blocking past the deadline: the bytes sent, or -1
// when nothing could be sent (errno set; ETIMEDOUT at the deadline).
ssize_t media_send_bounded(int fd, const void *buf, size_t len, int flags,
                           const struct timespec *deadline);
const char *media_op_event(uint32_t ev);

// Sockets.
WSK_SOCKET *media_create_socket(media_context *ctx, const void *local_addr,
                                int kind, const void *remote_addr);
WSK_SOCKET *media_create_discovery_socket(media_context *ctx, const void *addr);
// Wraps a descriptor accepted for entry c and watches it. Without an entry,
// or when that fails, the descriptor is closed and the result is null; the
// log names the caller.
WSK_SOCKET *media_wrap_accepted(media_context *ctx, const connection_handle *c,
                                int fd, const char *caller);
void media_set_default_socket_options(int fd);
uint32_t media_destroy_socket(media_context *ctx, WSK_SOCKET *s);
// Closes every listening socket and the discovery listener.
void media_close_listeners(media_context *ctx);
uint32_t media_start_listen(media_interface *mi, const void *addr);
uint32_t media_stop_listen(media_interface *mi);
void media_terminate_all_sockets(media_context *ctx);
// An address as text for the log, and its family's name ("IPv4", "IPv6").
void media_addr_text(const void *addr, char *buf, size_t n);
const char *media_family_name(const void *addr);

// Poll list and thread.
int media_add_to_poll_list(media_context *ctx, int fd, int kind);
void media_remove_from_poll_list(media_context *ctx, int fd);
// Watches a served data connection again (worker).
void media_rearm_connection(media_context *ctx, int fd);
// Poll thread: hands a descriptor accepted with its peer address to the
// worker as a connection event (closed when it cannot be queued).
void media_hand_accepted(media_context *ctx, uint32_t event, int fd, const uint8_t *addr);
// The worker has taken in an accepted connection (or dropped it).
void media_accept_taken(media_context *ctx);

// Connections.
int media_get_connection_index(media_context *ctx, const connection_handle *tmpl,
                               const WSK_SOCKET *s);
int media_create_connection(media_context *ctx, const connection_handle *tmpl,
                            WSK_SOCKET *s);
uint32_t media_initiate_connection(media_interface *mi,
                                   const connection_handle *tmpl, WSK_SOCKET *s);
uint32_t media_terminate_connection(media_interface *mi,
                                    const connection_handle *tmpl);
uint32_t media_destroy_connection(media_context *ctx, int idx);
int media_enqueue_connection_management(media_context *ctx,
                                        media_conn_request *req);
int media_enqueue_dpc(media_context *ctx, media_dpc_context *dpc);
// Makes a deferred disconnect of the kind (a copy of the template, the
// request a disconnect command completes) and queues it: 1, or 2 when it
// cannot be made or queued.
int media_queue_dpc(media_context *ctx, uint32_t kind, const connection_handle *tmpl,
                    uoipme_request *req);
void media_close_connection_socket(media_context *ctx, connection_handle *c);
// Frees an entry: its socket closed and out of the poll list, its fields
// cleared but for its index.
void media_free_entry(media_context *ctx, connection_handle *c);
// Closes a connection whose peer can no longer be served (a short send, a
// data connection without a device context): the hang-up then runs the
// ordinary disconnect path.
void media_abort_connection(connection_handle *c);

// Discovery.
uint32_t media_start_discovery(media_interface *mi, const void *addr);
uint32_t media_stop_discovery(media_interface *mi);
// Poll thread: a client accepted on the discovery listener.
void rxthread_accept_discovery_connections(media_context *ctx, int fd, const uint8_t *addr);
void media_handle_discovery_connection_request(media_context *ctx,
                                               media_conn_request *req);
uint32_t media_discovery_report(media_context *ctx, int fd);
uint32_t media_discovery_report_hotplug(media_interface *mi, const void *rec);
void media_discovery_rev(media_context *ctx, connection_handle *c);

// Work functions.
void media_op_handle_ioctl(os_work_item *item);
// Completes a command of the dock manager that has not done its work: its
// buffer freed first (so a disconnect's completion gives no device back),
// then the status set and the completion run.
void media_fail_me_request(uoipme_request *req, int32_t status);
void media_op_handle_send(os_work_item *item);
void media_handle_connection_events(os_work_item *item);
void media_handle_dpc_events(os_work_item *item);

// Notification helper: allocates code/status/length + payload (zeroed).
uoipme_notification *media_alloc_notification(uint32_t code, int32_t status,
                                              uint32_t length,
                                              uint32_t payload_len);
