// Exported interface of libdockshare.so: bring the dock up and down, list the
// set's shareable USB devices, share them with remote hosts and take them back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define UOIP_EXPORT __attribute__((visibility("default")))
#else
#define UOIP_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Configuration ids of UoIP_config_data entries.
#define UOIP_CONFIG_MAX_DEVICES_SHARABLE 0u
#define UOIP_CONFIG_DISCOVERY_LISTENING_PORT 1u
#define UOIP_CONFIG_DEVICE_SHARING_PORTS 2u
#define UOIP_CONFIG_HID_SUPPORTED 3u
#define UOIP_CONFIG_DEFAULT_HOPLUG_HOSTADDR 4u

#define UOIP_CONFIG_MAX_ENTRIES 8
#define UOIP_MAX_SHARING_PORTS 8

typedef struct UoIP_config_data_entry {
  uint32_t id;
  void *value;
} UoIP_config_data_entry;

typedef struct UoIP_config_data {
  UoIP_config_data_entry entries[UOIP_CONFIG_MAX_ENTRIES];
  uint32_t count;
} UoIP_config_data;

// Value of UOIP_CONFIG_DEVICE_SHARING_PORTS.
typedef struct UoIP_port_list {
  uint32_t ports[UOIP_MAX_SHARING_PORTS];
  int32_t count;
} UoIP_port_list;

#define UOIP_DEVICE_NAME_LEN 515

// Device states.
#ifndef UOIP_PERIPH_S_LOCAL
#define UOIP_PERIPH_S_LOCAL 1
#define UOIP_PERIPH_S_REMOTE 2
#endif

typedef struct UoIP_device_info {
  uint32_t id;  // cache index in listed records
  uint32_t VID;
  uint32_t PID;
  uint8_t state;
  char name[UOIP_DEVICE_NAME_LEN];
} UoIP_device_info;

// Events for the host.
#define UOIP_EVENT_DEVICE_CONNECTED 0u
#define UOIP_EVENT_DEVICE_RETURNED 1u

#define UOIP_NOTIFICATION_SIZE 552u

typedef struct UoIP_notification {
  uint32_t event;
  int32_t status;
  uint32_t size;  // always UOIP_NOTIFICATION_SIZE
  uint32_t device_address;
  uint32_t VID;
  uint32_t PID;
  uint8_t reserved[UOIP_NOTIFICATION_SIZE - 24];
} UoIP_notification;

#ifdef __cplusplus
static_assert(sizeof(UoIP_device_info) == 528, "UoIP_device_info is 528 bytes");
static_assert(offsetof(UoIP_device_info, name) == 13, "UoIP_device_info layout");
static_assert(sizeof(UoIP_notification) == 552, "UoIP_notification is 552 bytes");
#else
_Static_assert(sizeof(UoIP_device_info) == 528, "UoIP_device_info is 528 bytes");
_Static_assert(sizeof(UoIP_notification) == 552, "UoIP_notification is 552 bytes");
#endif

// The host owns the record it receives and releases it with free().
typedef uint32_t (*UoIP_notification_callback)(UoIP_notification *notification);
typedef void (*UoIP_logging_callback)(const char *text, void *host_context, uint32_t level);

UOIP_EXPORT uint32_t UoIP_dock_initialize(UoIP_config_data *config);
UOIP_EXPORT uint32_t UoIP_dock_uninitialize(void);
UOIP_EXPORT uint32_t UoIP_dock_get_device_list(UoIP_device_info *devices, uint32_t buffer_bytes,
                                               uint32_t *count, uint32_t *bytes_needed);
UOIP_EXPORT uint32_t UoIP_dock_share_device(UoIP_device_info device, uint32_t host_addr);
UOIP_EXPORT uint32_t UoIP_dock_unshare_device(UoIP_device_info device);
UOIP_EXPORT uint32_t UoIP_dock_share_all_device(uint32_t host_addr);
UOIP_EXPORT uint32_t UoIP_dock_share_all_device_extended(uint32_t host_addr);
UOIP_EXPORT uint32_t UoIP_dock_unshare_all_device(void);
UOIP_EXPORT uint32_t UoIP_dock_RegisterForNotifications(UoIP_notification_callback callback);
UOIP_EXPORT uint32_t UoIP_dock_UnregisterNotifications(void);
UOIP_EXPORT uint32_t UoIP_dock_Sethotplugaddr(uint32_t *host_addr);
UOIP_EXPORT uint32_t UoIP_set_log_level(uint32_t level, UoIP_logging_callback callback,
                                        void *host_context);

#ifdef __cplusplus
}
#endif
