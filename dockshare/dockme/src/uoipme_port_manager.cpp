// Sharing port pool. Used from host threads, the hot-plug thread and the
// work-queue worker, so every operation runs under one lock.
#include "uoipme_port_manager.h"

#include <pthread.h>
#include <stdlib.h>

#include "dbg_printf.h"
#include "uoip_assert.h"

#define DOCK UOIP_DBG_DOCK

// Slots keep the order given to port_manager_init. Array and length change together under
// g_port_lock; a length of 0 means no pool, so the loops below touch nothing.
static port_info *port_info_arr;
static int max_num_ports_;
static pthread_mutex_t g_port_lock = PTHREAD_MUTEX_INITIALIZER;

int port_manager_init(const uint32_t *ports, int max_num_ports) {
  dbg_printf(4, DOCK, "++%s \n", __func__);
  UOIP_ASSERT(0 != max_num_ports);
  UOIP_ASSERT(8 >= max_num_ports);
  UOIP_ASSERT(max_num_ports > 0 && ports != nullptr);
  port_info *arr = static_cast<port_info *>(calloc((size_t)max_num_ports, sizeof *arr));
  if (!arr) {
    dbg_printf(1, DOCK, "Failed to allocate memory for port info array\n");
    return 7;
  }
  for (int i = 0; i < max_num_ports; i++) {
    arr[i].port_no = ports[i];
    // -1 marks a free slot and 0 a taken one, so the zero fill of calloc alone would leave every
    // port taken.
    arr[i].in_use = -1;
    arr[i].vid = (uint32_t)-1;
    arr[i].pid = (uint32_t)-1;
    arr[i].spare = (uint32_t)-1;
    arr[i].remote_host = 0;
    dbg_printf(4, DOCK, "port_info_arr[%d].port_no = %u\n", i, arr[i].port_no);
  }
  // The new array is filled before the lock is taken. A repeated init drops all reservations of
  // the old pool, while a failed allocation above leaves that pool in place.
  pthread_mutex_lock(&g_port_lock);
  free(port_info_arr);
  port_info_arr = arr;
  max_num_ports_ = max_num_ports;
  pthread_mutex_unlock(&g_port_lock);
  dbg_printf(4, DOCK, "--%s \n", __func__);
  return 0;
}

int port_manager_deinit(void) {
  pthread_mutex_lock(&g_port_lock);
  free(port_info_arr);
  port_info_arr = nullptr;
  max_num_ports_ = 0;
  pthread_mutex_unlock(&g_port_lock);
  return 0;
}

// Reserves the first free slot: with ports {7001, 7002}, two calls give 7001 and 7002, and a third
// returns 2 with the output untouched. Once 7001 is freed, the next call gives 7001 again.
int port_manager_get_available_port(uint32_t *output_port_num, uint32_t pid, uint32_t vid, uint32_t remote_host) {
  UOIP_ASSERT(((void *)0) != output_port_num);
  int rc = 2;
  pthread_mutex_lock(&g_port_lock);
  for (int i = 0; i < max_num_ports_; i++) {
    port_info *p = &port_info_arr[i];
    if (p->in_use != -1) continue;
    *output_port_num = p->port_no;
    p->pid = pid;
    p->vid = vid;
    p->remote_host = remote_host;
    p->in_use = 0;
    rc = 0;
    break;
  }
  pthread_mutex_unlock(&g_port_lock);
  return rc;
}

// Freeing a port that is already free still returns 0; 2 means the port is not in the pool.
int port_manager_free_given_port(uint32_t port) {
  int rc = 2;
  pthread_mutex_lock(&g_port_lock);
  for (int i = 0; i < max_num_ports_; i++) {
    port_info *p = &port_info_arr[i];
    if (p->port_no != port) continue;
    if (p->in_use != -1) {
      p->in_use = -1;
      // Clearing the IDs stops lookup from finding the released slot, since it does not check
      // in_use.
      p->vid = p->pid = p->spare = (uint32_t)-1;
      p->remote_host = 0;
    }
    rc = 0;
    break;
  }
  pthread_mutex_unlock(&g_port_lock);
  return rc;
}

// The lowest slot with both IDs wins. Free slots hold 0xFFFFFFFF in both, so 16-bit IDs never
// match them. Either output may be null, and both stay unchanged when 2 is returned.
static int lookup(uint32_t pid, uint32_t vid, uint32_t *port, uint32_t *host) {
  int rc = 2;
  pthread_mutex_lock(&g_port_lock);
  for (int i = 0; i < max_num_ports_; i++) {
    port_info *p = &port_info_arr[i];
    if (p->pid == pid && p->vid == vid) {
      if (port) *port = p->port_no;
      if (host) *host = p->remote_host;
      rc = 0;
      break;
    }
  }
  pthread_mutex_unlock(&g_port_lock);
  return rc;
}

int port_manager_lookup_port_no(uint32_t *output_port_num, uint32_t pid, uint32_t vid) {
  UOIP_ASSERT(((void *)0) != output_port_num);
  return lookup(pid, vid, output_port_num, nullptr);
}

int port_manager_lookup_ip_addr(uint32_t *ip_addr, uint32_t pid, uint32_t vid) {
  UOIP_ASSERT(((void *)0) != ip_addr);
  return lookup(pid, vid, nullptr, ip_addr);
}
