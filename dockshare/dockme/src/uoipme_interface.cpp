// Dock manager interface: creation, routing of requests to the device server
// or the PAL server, the core, the keep-alive settings, the request builders
// with their completions and the socket-address builders.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "dbg_printf.h"
#include "os_workqueue.h"
#include "uoip_assert.h"
#include "uoip_pal_iface.h"
#include "uoip_time.h"
#include "uoip_uds.h"
#include "uoipme.h"

#define DOCK UOIP_DBG_DOCK

uoipme_core g_uoipme;

static const char *result_text(int rc) { return rc == 0 ? "Success" : rc == 1 ? "Pending" : "Fail"; }

int uoipme_init_interface(me_iface **result, void *owner_ctx) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  if (!result) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  bool core_made = false;
  if (g_uoipme.iface_count == 0) {
    int rc = uoipme_init_core(&g_uoipme);
    if (rc != 0) return rc;
    core_made = true;
  }
  if (g_uoipme.iface_count >= UOIPME_MAX_IFACES) return UOIP_STATUS_UNSUCCESSFUL;
  me_iface *iface = static_cast<me_iface *>(calloc(1, sizeof *iface));
  if (!iface) {
    if (core_made) uoipme_destroy_core(&g_uoipme);
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  iface->pContext = &g_uoipme;
  iface->me_context = owner_ctx;
  iface->submit_request = uoipme_submit_request;
  iface->abort_request = uoipme_abort_request;
  iface->destroy_interface = uoipme_destroy_interface;
  for (int i = 0; i < UOIPME_MAX_IFACES; i++)
    if (!g_uoipme.ifaces[i]) {
      g_uoipme.ifaces[i] = iface;
      break;
    }
  g_uoipme.iface_count++;
  *result = iface;
  dbg_printf(4, DOCK, "--%s %d \n", __func__, 0);
  return 0;
}

int uoipme_init_core(uoipme_core *core) {
  dbg_printf(4, DOCK, "++%s \n", __func__);
  if (!core) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  if (uoipme_set_keepalive() == UOIP_STATUS_UNSUCCESSFUL)
    dbg_printf(2, DOCK, "++%s:uoipme_set_keepaive fail\n", __func__);
  memset(core, 0, sizeof *core);
  dbg_printf(2, DOCK, "Registering the callback with UDS ----\n");
  uoip_uds_me_register_device_change_callback(handle_uds_event_device_list_changed);
  int rc = uoip_uds_me_init_interface(&core->uds_iface, core);
  if (rc != 0) {
    fprintf(stderr, "uoip_uds_me_init_interface %d failed \n", rc);
    // Take down what the device server made before its mux failed.
    if (core->uds_iface) core->uds_iface->destroy_interface(core->uds_iface);
    core->uds_iface = nullptr;
    return rc;
  }
  rc = palserver_init_interface(&core->pal_iface, core);
  if (rc != 0) {
    fprintf(stderr, "palserver_init_interface %d failed \n", rc);
    core->pal_iface = nullptr;
    core->uds_iface->destroy_interface(core->uds_iface);
    core->uds_iface = nullptr;
    return rc;
  }
  dbg_printf(3, DOCK, "%s: set pal me callback\n", __func__);
  if (core->pal_iface->register_notifications)
    core->pal_iface->register_notifications(core->pal_iface, ME_pal_notifcallback);
  dbg_printf(5, DOCK, "--%s\n", __func__);
  return 0;
}

int uoipme_destroy_core(uoipme_core *core) {
  if (!core) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  int rc = UOIP_STATUS_UNSUCCESSFUL;
  if (core->pal_iface) {
    rc = core->pal_iface->destroy_interface(core->pal_iface);
    core->pal_iface = nullptr;
  }
  if (core->uds_iface) {
    rc = core->uds_iface->destroy_interface(core->uds_iface);
    core->uds_iface = nullptr;
  }
  return rc;
}

int uoipme_submit_request(me_iface *iface, uoipme_request *req) {
  if (!iface || !req) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  UOIP_ASSERT(iface->pContext == &g_uoipme);
  req->status = UOIP_STATUS_IN_PROGRESS;
  uint32_t c = req->command;
  me_iface *to = nullptr;
  if (c >= 1 && c <= 31 && ((0x4C000000u >> (31 - c)) & 1u)) {  // commands 1, 4, 5
    to = g_uoipme.uds_iface;
  } else if (c >= 1 && c <= 31 && ((0x30DC0000u >> (31 - c)) & 1u)) {  // 2, 3, 8, 9, 11, 12, 13
    to = g_uoipme.pal_iface;
  } else {
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  if (!to) return UOIP_STATUS_UNSUCCESSFUL;
  return to->submit_request(to, req);
}

int uoipme_abort_request(me_iface *iface, uoipme_request *req) {
  if (!iface || !req) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  req->status = UOIP_STATUS_ABORTED;
  return UOIP_STATUS_UNSUCCESSFUL;
}

int uoipme_destroy_interface(me_iface *iface) {
  if (!iface) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  UOIP_ASSERT(iface->pContext == &g_uoipme);
  int rc = UOIP_STATUS_UNSUCCESSFUL;
  // Every slot is searched: after an earlier destroy the interfaces in use
  // need not be the first count slots.
  int slot = -1;
  for (int i = 0; i < UOIPME_MAX_IFACES && slot < 0; i++)
    if (g_uoipme.ifaces[i] == iface) slot = i;
  if (slot >= 0) {
    g_uoipme.ifaces[slot] = nullptr;
    g_uoipme.iface_count--;
    rc = 0;
    // The layers below still call through this interface while they are
    // taken down (completions of pending disconnects), so the core goes
    // first and the interface is freed last.
    if (g_uoipme.iface_count == 0) rc = uoipme_destroy_core(&g_uoipme);
    free(iface);
  }
  dbg_printf(4, DOCK, "--%s %d \n", __func__, rc);
  return rc;
}

int uoipme_set_para(const char *path, int value) {
  dbg_printf(4, DOCK, "++%s \n", __func__);
  if (!path) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  int rc = UOIP_STATUS_UNSUCCESSFUL;
  char buf[10];
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    dbg_printf(4, DOCK, "%s: open file error is %s\n", __func__, strerror(errno));
    return rc;
  }
  do {
    memset(buf, 0, sizeof buf);
    if (read(fd, buf, 9) <= 0) {
      dbg_printf(4, DOCK, "%s: read old parameter error error is %s\n", __func__, strerror(errno));
      break;
    }
    dbg_printf(4, DOCK, "%s: old parameter is %d\n", __func__, atoi(buf));
    // The kernel ignores a write at a non-zero offset of these files, so the
    // new value goes to offset 0.
    int len = snprintf(buf, sizeof buf, "%d", value);
    if (len < 0 || len > 9) break;
    if (pwrite(fd, buf, (size_t)len, 0) <= 0) {
      dbg_printf(4, DOCK, "%s: write keepalive time fail %s\n", __func__, strerror(errno));
      break;
    }
    if (ftruncate(fd, len) != 0) {
      // Kernel parameter files cannot be truncated; their value is replaced.
    }
    memset(buf, 0, sizeof buf);
    if (pread(fd, buf, 9, 0) <= 0) {
      dbg_printf(4, DOCK, "%s: read new parameter error error is %s\n", __func__, strerror(errno));
      break;
    }
    int now = atoi(buf);
    dbg_printf(4, DOCK, "%s: new keepalive time is %d\n", __func__, now);
    if (now != value) {
      dbg_printf(4, DOCK, "%s: set parameter fail\n", __func__);
      break;
    }
    rc = 0;
  } while (0);
  close(fd);
  dbg_printf(4, DOCK, "--%s\n", __func__);
  return rc;
}

int uoipme_set_keepalive(void) {
  int rc = uoipme_set_para("/proc/sys/net/ipv4/tcp_keepalive_time", 60);
  if (rc != UOIP_STATUS_UNSUCCESSFUL) rc = uoipme_set_para("/proc/sys/net/ipv4/tcp_keepalive_intvl", 30);
  if (rc != UOIP_STATUS_UNSUCCESSFUL) rc = uoipme_set_para("/proc/sys/net/ipv4/tcp_keepalive_probes", 3);
  return rc;
}

static me_iface *me_ctx() { return __atomic_load_n(&g_me_ctx, __ATOMIC_ACQUIRE); }

// A synchronous media command is executed by the work-queue worker; sent from
// that worker, its wait would never end. The request builders refuse it
// unsent, so it is not executed, as one given up: UOIP_STATUS_ABORTED, and
// nothing has changed.
bool uoipme_refused_on_worker(const char *fn) {
  if (!os_workqueue_on_worker(&g_wqueue)) return false;
  dbg_printf(1, DOCK, "%s: not possible on the work-queue worker\n", fn);
  return true;
}

int uoipmerequest_list_peripherals(uoip_periph_info *records) {
  me_iface *ctx = me_ctx();
  if (!ctx || !records) return 0;
  uoipme_request req;
  memset(&req, 0, sizeof req);
  req.command = UOIPME_CMD_LIST_PERIPHERALS;
  req.list_len = UOIP_PERIPH_LIST_BYTES;
  req.list_buf = records;
  int rc = ctx->submit_request(ctx, &req);
  if (rc != 0) {
    fprintf(stderr, "uoipmerequest_list_peripherals failed %d \n", rc);
    return -1;
  }
  int n = (int)req.attrib;
  return n > UOIP_MAX_PERIPHS ? UOIP_MAX_PERIPHS : n;
}

static int switch_peripheral(uoip_periph_info *record, uint32_t command) {
  me_iface *ctx = me_ctx();
  if (!ctx) return -1;
  if (!record) return UOIP_STATUS_INVALID_PARAMETERS;
  uoipme_request req;
  memset(&req, 0, sizeof req);
  req.command = command;
  req.attrib = record->is_virtual;
  req.buf_len = UOIP_PERIPH_INFO_SIZE;
  req.buf = record;
  return ctx->submit_request(ctx, &req);
}

int uoipmerequest_switch_peripheral_to_remote(uoip_periph_info *record) {
  int rc = switch_peripheral(record, UOIPME_CMD_SWITCH_TO_REMOTE);
  dbg_printf(4, DOCK, "%s %s %d\t\n", __func__, rc == 0 ? "Success" : "Fail", rc);
  return rc;
}

void uoipme_raise_host_event(uint32_t event, int32_t status, uint32_t addr, uint32_t vid, uint32_t pid) {
  UoIP_notification_callback cb = __atomic_load_n(&g_me_callback, __ATOMIC_ACQUIRE);
  if (!cb) return;
  UoIP_notification *n = static_cast<UoIP_notification *>(calloc(1, sizeof *n));
  if (!n) return;
  n->event = event;
  n->status = status;
  n->size = UOIP_NOTIFICATION_SIZE;
  n->device_address = addr;
  n->VID = vid;
  n->PID = pid;
  cb(n);
}

int uoipmerequest_switch_peripheral_to_local(uoip_periph_info *record) {
  if (!me_ctx()) return -1;
  int rc = switch_peripheral(record, UOIPME_CMD_SWITCH_TO_LOCAL);
  if (record) uoipme_raise_host_event(UOIP_EVENT_DEVICE_RETURNED, rc, record->dev_addr, record->vid, record->pid);
  dbg_printf(4, DOCK, "%s %s %d\t\n", __func__, rc == 0 ? "Success" : "Fail", rc);
  return rc;
}

int uoipme_release_claim(const uoip_periph_info *record) {
  if (!record) return UOIP_STATUS_INVALID_PARAMETERS;
  uoip_periph_info copy = *record;
  int rc = switch_peripheral(&copy, UOIPME_CMD_SWITCH_TO_LOCAL);
  dbg_printf(3, DOCK, "%s: device %d (%04x|%04x) back to local %d\n", __func__, copy.dev_addr, copy.vid,
             copy.pid, rc);
  return rc;
}

// Waits for a synchronous media command. A command the worker has not
// started within UOIPME_SYNC_WAIT_MS is given up: it will not be executed,
// and its completion frees it (false). A command already started is waited
// for to its end; what the worker does for it is bounded.
static bool wait_done(uoipme_request *req) {
  struct timespec deadline;
  uoip_deadline_in(&deadline, CLOCK_MONOTONIC, UOIPME_SYNC_WAIT_MS);
  pthread_mutex_lock(&req->mutex);
  while (!req->done) {
    int r = pthread_cond_timedwait(&req->cond, &req->mutex, &deadline);
    if (r == ETIMEDOUT && !req->done && !req->started) {
      // Once marked and let go, the request may be freed by the worker at
      // any moment: what the log needs is read first.
      int command = (int)req->command;
      req->abandoned = 1;
      pthread_mutex_unlock(&req->mutex);
      dbg_printf(1, DOCK, "%s: request %d not served within %d ms, given up\n", __func__, command,
                 UOIPME_SYNC_WAIT_MS);
      return false;
    }
    if (r == ETIMEDOUT) {
      // Running: wait on in steps, the end is near.
      uoip_timespec_add_ns(&deadline, UOIP_NSEC_PER_SEC);
    }
  }
  pthread_mutex_unlock(&req->mutex);
  return true;
}

static void free_sync_request(uoipme_request *req) {
  pthread_cond_destroy(&req->cond);
  pthread_mutex_destroy(&req->mutex);
  free(req);
}

// A request that its sender waits on until the worker completes it, with a
// zero-filled buffer of len bytes; null when memory is short.
static uoipme_request *new_sync_request(uint32_t command, uint8_t protocol, uint32_t len,
                                        uoipme_completion_fn completion) {
  uoipme_request *req = static_cast<uoipme_request *>(calloc(1, sizeof *req));
  void *buf = calloc(1, len);
  if (!req || !buf) {
    free(req);
    free(buf);
    return nullptr;
  }
  req->command = command;
  req->attrib = protocol;
  req->buf_len = len;
  req->buf = buf;
  req->is_sync = 1;
  pthread_mutex_init(&req->mutex, nullptr);
  uoip_cond_init_monotonic(&req->cond);
  req->completion = completion;
  return req;
}

// Submits a request from new_sync_request and waits for its completion; the
// result is the request's status. A request answered at once gets no
// completion: the answer is the result, `refused` (when given) does for its
// buffer what the completion would have, and request and buffer are freed
// here. A request given up unexecuted answers UOIP_STATUS_ABORTED; its late
// completion frees it.
static int submit_and_wait(me_iface *ctx, uoipme_request *req, void (*refused)(const void *buf)) {
  void *buf = req->buf;
  int answer = ctx->submit_request(ctx, req);
  if (answer != UOIP_STATUS_PENDING) {
    if (refused) refused(buf);
    free(buf);
    free_sync_request(req);
    return answer;
  }
  if (!wait_done(req)) return UOIP_STATUS_ABORTED;
  int rc = req->status;
  free_sync_request(req);
  return rc;
}

// Gives the device of a disconnect's buffer back to local use.
static void give_device_back(const void *buf) {
  uoip_periph_info rec;
  memcpy(&rec, buf, sizeof rec);
  if (uoipmerequest_switch_peripheral_to_local(&rec) != 0)
    dbg_printf(1, DOCK, "%s uoipmerequest_switch_peripheral_to_local fail\n", __func__);
}

int uoipmerequest_connect_or_disconnect(const uoip_periph_info *record, const void *remote_addr, uint32_t command,
                                        uint8_t protocol) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  int rc = -1;
  me_iface *ctx = me_ctx();
  if (!ctx || !record || !remote_addr) return rc;
  if (uoipme_refused_on_worker(__func__)) return UOIP_STATUS_ABORTED;
  uoipme_request *req = new_sync_request(
      command, protocol, UOIPME_CONNECT_BUF_LEN,
      command == UOIPME_CMD_CONNECT ? uoipme_request_completion : uoipme_disconnect_request_completion);
  if (!req) return rc;
  uint8_t *buf = static_cast<uint8_t *>(req->buf);
  memcpy(buf, record, UOIP_PERIPH_INFO_SIZE);
  memcpy(buf + UOIP_PERIPH_INFO_SIZE, remote_addr, UOIPME_SOCKADDR_LEN);
  // A disconnect that was not accepted still gives the device back, as its
  // completion would have.
  rc = submit_and_wait(ctx, req, command == UOIPME_CMD_DISCONNECT ? give_device_back : nullptr);
  dbg_printf(4, DOCK, "%s %s %d  \n", __func__, result_text(rc), rc);
  return rc;
}

int uoipmerequest_start_or_stop_listening(const void *addr, uint32_t command, uint8_t protocol) {
  me_iface *ctx = me_ctx();
  if (!ctx) return UOIP_STATUS_UNSUCCESSFUL;
  if (uoipme_refused_on_worker(__func__)) return UOIP_STATUS_ABORTED;
  uoipme_request *req = new_sync_request(command, protocol, UOIPME_SOCKADDR_LEN, uoipme_request_completion);
  if (!req) {
    dbg_printf(1, DOCK, "%s:%d:Malloc Failed\n", __func__, __LINE__);
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  if (addr) memcpy(req->buf, addr, UOIPME_SOCKADDR_LEN);
  int rc = submit_and_wait(ctx, req, nullptr);
  dbg_printf(4, DOCK, "%s %s %d  \n", __func__, result_text(rc), rc);
  dbg_printf(4, DOCK, "--%s %s %d  \n", __func__, result_text(rc), rc);
  return rc;
}

int uoipmerequest_dev_plugin(const discovery_device_info *record) {
  dbg_printf(4, DOCK, "%s: device info is %p\n", __func__, (const void *)record);
  int rc = UOIP_STATUS_UNSUCCESSFUL;
  me_iface *ctx = me_ctx();
  if (!record) return UOIP_STATUS_INVALID_PARAMETERS;
  if (ctx) {
    uoipme_request *req = static_cast<uoipme_request *>(calloc(1, sizeof *req));
    discovery_device_info *copy = static_cast<discovery_device_info *>(malloc(sizeof *copy));
    if (!req || !copy) {
      dbg_printf(1, DOCK, "%s:%d:Malloc Failed\n", __func__, __LINE__);
      free(req);
      free(copy);
    } else {
      memcpy(copy, record, sizeof *copy);
      req->command = UOIPME_CMD_DEV_PLUGIN;
      req->buf_len = DISCOVERY_DEVICE_INFO_SIZE;
      req->buf = copy;
      req->completion = uoipme_request_completion;
      rc = ctx->submit_request(ctx, req);
      if (rc != UOIP_STATUS_PENDING) {
        free(copy);
        free(req);
      }
    }
  }
  printf("%s:device Id = %d vendor id = %04x  product id =%04x \n", "uoipmerequest_dev_plugin", record->dev_addr,
         record->vid, record->pid);
  printf("%s: product string %s vendor string %s \n", "uoipmerequest_dev_plugin", record->product,
         record->manufacturer);
  printf("%s: listening port number is  %d \n", "uoipmerequest_dev_plugin", record->port);
  dbg_printf(4, DOCK, "%s %s %d  \n", __func__, result_text(rc), rc);
  return rc;
}

static void finish_request(uoipme_request *req) {
  if (req->is_sync) {
    pthread_mutex_lock(&req->mutex);
    if (req->abandoned) {
      // Its sender has gone: the late completion frees it.
      pthread_mutex_unlock(&req->mutex);
      free_sync_request(req);
      return;
    }
    req->done = 1;
    pthread_cond_signal(&req->cond);
    pthread_mutex_unlock(&req->mutex);
  } else {
    free(req);
  }
}

void uoipme_request_completion(uoipme_request *req) {
  if (!req) return;
  dbg_printf(4, DOCK, "Req %d completed Status %d \n", (int)req->command, req->status);
  free(req->buf);
  req->buf = nullptr;
  finish_request(req);
}

void uoipme_disconnect_request_completion(uoipme_request *req) {
  if (!req) return;
  dbg_printf(4, DOCK, "%s: Req %d completed Status %d \n", __func__, (int)req->command, req->status);
  if (req->buf) {
    dbg_printf(4, DOCK, "%s: redirect device to local \n", __func__);
    give_device_back(req->buf);
    free(req->buf);
    req->buf = nullptr;
  }
  finish_request(req);
}

void gather_remote_addr(void *buf, uint32_t host_addr, uint32_t port) {
  if (!buf) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return;
  }
  memset(buf, 0, UOIPME_SOCKADDR_LEN);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  sa.sin_addr.s_addr = htonl(host_addr);
  memcpy(buf, &sa, sizeof sa);
}

int gather_listen_addr(void *buf, uint32_t port) {
  if (!buf) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  dbg_printf(3, DOCK, "%s,Listening Port No%d\n", __func__, (int)port);
  if (port == 0) {
    dbg_printf(1, DOCK, "Port No Error\n");
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  gather_remote_addr(buf, INADDR_ANY, port);
  return 0;
}

void gather_discovery_addr(void *buf) {
  uint32_t port = g_discovery_listening_port & 0xFFFFu;
  gather_remote_addr(buf, INADDR_ANY, port ? port : UOIP_DEFAULT_DISCOVERY_PORT);
}

int start_listen(uint32_t port) {
  uint8_t addr[UOIPME_SOCKADDR_LEN];
  int rc = gather_listen_addr(addr, port);
  if (rc == 0) rc = uoipmerequest_start_or_stop_listening(addr, UOIPME_CMD_START_LISTEN, uoipme_protocol());
  dbg_printf(4, DOCK, "--%s %d\n", __func__, rc);
  return rc;
}
