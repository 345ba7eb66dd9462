// Virtual USB devices that live inside the dock: stored descriptors, one pipe
// with a transfer queue per endpoint, and hooks through which the device
// answers class requests, alternate settings and pipe changes. Transfers have
// libusb's layout, so callers fill them with libusb's helpers; the device
// handle of a transfer is the vusb_device itself.
#pragma once

#include <libusb-1.0/libusb.h>
#include <pthread.h>
#include <stdint.h>

#define VUSB_MAX_DEVICES 8
#define VUSB_MAX_CONFIG 4096
#define VUSB_MAX_STRINGS 8
#define VUSB_STRING_SIZE 512
#define VUSB_MAX_IFACES 8
#define VUSB_MAX_PIPES 32

typedef struct vusb_transfer vusb_transfer;

typedef struct vusb_pipe {
  uint8_t ep_addr;
  uint8_t attributes;
  uint16_t max_packet;
  vusb_transfer *head;  // oldest first
  vusb_transfer *tail;
  pthread_mutex_t mutex;  // guards the queue
} vusb_pipe;

// Two list links, then the libusb transfer handed out to callers.
struct vusb_transfer {
  vusb_transfer *next;
  vusb_transfer *prev;
  struct libusb_transfer xfer;  // ends with the isochronous packet descriptors
};

typedef struct vusb_device vusb_device;

struct vusb_device {
  uint8_t dev_desc[18];
  uint8_t bus_no;
  uint8_t dev_addr;
  uint8_t config[VUSB_MAX_CONFIG];  // wTotalLength in bytes 2-3
  uint32_t string_count;
  uint8_t strings[VUSB_MAX_STRINGS][VUSB_STRING_SIZE];  // slot i: string descriptor i
  uint32_t active_config;
  uint32_t alt_setting[VUSB_MAX_IFACES];
  vusb_pipe *pipes[VUSB_MAX_PIPES];  // 0 control, n OUT endpoint n, n + 16 IN endpoint n
  pthread_mutex_t mutex;             // guards the pipe table
  int (*destroy)(vusb_device *dev);
  int (*control_transfer)(vusb_device *dev, vusb_pipe *pipe, struct libusb_transfer *xfer);  // length or -1
  int (*set_interface)(vusb_device *dev, int interface_no, int alt_setting);
  int (*pipe_created)(vusb_device *dev, uint8_t ep_addr, uint8_t attributes, uint16_t max_packet);
  int (*pipe_destroyed)(vusb_device *dev, uint8_t ep_addr, uint8_t attributes, uint16_t max_packet);
};

// The device list: slot 0 holds the webcam; the list ends at the first empty slot.
extern vusb_device *pg_vdev_list[VUSB_MAX_DEVICES];

int vusb_init(void);
int vusb_destroy(void);
int vusb_get_device_list(vusb_device ***list);
void vusb_free_device_list(vusb_device **list);
void vusb_close(vusb_device *dev);

int vusb_get_device_descriptor(vusb_device *dev, uint8_t out[18]);
int vusb_get_string_descriptor(vusb_device *dev, uint32_t index, uint16_t langid, uint8_t *buf, int length);
int vusb_get_string_descriptor_ascii(vusb_device *dev, uint32_t index, uint8_t *out, int length);
int vusb_get_active_config_descriptor(vusb_device *dev, struct libusb_config_descriptor **config);
void vusb_free_config_descriptor(struct libusb_config_descriptor *config);

uint32_t vusb_pipe_index(uint8_t ep_addr);
int vusb_pipe_create(vusb_device *dev, uint8_t ep_addr, uint8_t attributes, uint16_t max_packet);
int vusb_pipe_destroy(vusb_device *dev, uint8_t ep_addr, uint8_t attributes, uint16_t max_packet);
// Oldest queued transfer of the pipe, unlinked; the caller holds the pipe mutex.
struct libusb_transfer *vusb_pipe_dequeue_locked(vusb_pipe *pipe);

struct libusb_transfer *vusb_alloc_transfer(int iso_packets);
void vusb_free_transfer(struct libusb_transfer *xfer);
int vusb_submit_transfer(struct libusb_transfer *xfer);
int vusb_cancel_transfer(struct libusb_transfer *xfer);
int vusb_handle_control_transfer(vusb_device *dev, vusb_pipe *pipe, struct libusb_transfer *xfer);

int vusb_clear_halt(vusb_device *dev, uint8_t endpoint);
int vusb_set_configuration(vusb_device *dev, int value);
int vusb_set_interface(vusb_device *dev, int interface_no, int alt_setting);

// Transfers allocated and not yet freed (tests and diagnostics).
int vusb_live_transfers(void);
