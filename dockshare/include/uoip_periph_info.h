// One shareable USB device as the layers exchange it (fixed 1040-byte layout;
// list buffers are counted in whole records), and one offered device of the
// discovery service (fixed 1032-byte wire layout).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define UOIP_PERIPH_S_LOCAL 1
#define UOIP_PERIPH_S_REMOTE 2

#define UOIP_PERIPH_STR_LEN 512
#define UOIP_MAX_PERIPHS 8

typedef struct uoip_periph_info {
  uint8_t state;     // UOIP_PERIPH_S_LOCAL or UOIP_PERIPH_S_REMOTE
  uint8_t dev_class;
  uint8_t subclass;
  uint8_t protocol;
  uint16_t vid;
  uint16_t pid;
  uint8_t bus_no;
  uint8_t dev_addr;
  uint8_t is_virtual;  // 1 only for devices of the virtual device mux
  uint8_t spare;
  uint16_t bcd_device;
  uint16_t bcd_usb;
  char manufacturer[UOIP_PERIPH_STR_LEN];
  char product[UOIP_PERIPH_STR_LEN];
} uoip_periph_info;

static_assert(sizeof(uoip_periph_info) == 1040, "uoip_periph_info is 1040 bytes");
static_assert(offsetof(uoip_periph_info, bcd_device) == 12, "layout");
static_assert(offsetof(uoip_periph_info, manufacturer) == 16, "layout");
static_assert(offsetof(uoip_periph_info, product) == 528, "layout");

#define UOIP_PERIPH_INFO_SIZE ((uint32_t)sizeof(uoip_periph_info))

// Device list buffer of the list command: 8 records.
#define UOIP_PERIPH_LIST_BYTES (UOIP_MAX_PERIPHS * UOIP_PERIPH_INFO_SIZE)

// One offered device in the discovery reports (little-endian on the wire).
typedef struct discovery_device_info {
  uint16_t port;  // sharing port of the device's data connection
  uint16_t vid;
  uint16_t pid;
  uint8_t dev_addr;
  uint8_t zero;
  char manufacturer[UOIP_PERIPH_STR_LEN];
  char product[UOIP_PERIPH_STR_LEN];
} discovery_device_info;

static_assert(sizeof(discovery_device_info) == 1032, "discovery_device_info is 1032 bytes");
static_assert(offsetof(discovery_device_info, manufacturer) == 8, "layout");
static_assert(offsetof(discovery_device_info, product) == 520, "layout");

#define DISCOVERY_DEVICE_INFO_SIZE ((uint32_t)sizeof(discovery_device_info))
