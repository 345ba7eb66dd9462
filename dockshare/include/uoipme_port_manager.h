// Pool of sharing ports: one TCP port per shared device.
#pragma once

#include <stdint.h>

#define PORT_MANAGER_MAX_PORTS 8

typedef struct port_info {
  uint32_t port_no;
  int32_t in_use;  // -1 free, 0 given out
  uint32_t vid;    // -1 while free
  uint32_t pid;    // -1 while free
  uint32_t spare;
  uint32_t remote_host;  // IPv4, host byte order; 0 while free
} port_info;

int port_manager_init(const uint32_t *ports, int max_num_ports);
int port_manager_deinit(void);
int port_manager_get_available_port(uint32_t *output_port_num, uint32_t pid, uint32_t vid, uint32_t remote_host);
int port_manager_free_given_port(uint32_t port);
int port_manager_lookup_port_no(uint32_t *output_port_num, uint32_t pid, uint32_t vid);
int port_manager_lookup_ip_addr(uint32_t *ip_addr, uint32_t pid, uint32_t vid);
