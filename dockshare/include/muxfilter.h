// UVC configuration filter: one camera (g_filter_pidvid) is shared offering
// only its MJPEG format, renumbered as format 1. The PAL server answers the
// host's configuration reads from the filtered copy and translates the
// format index of the probe and commit controls.
#pragma once

#include <libusb-1.0/libusb.h>
#include <stdint.h>

#include "uoip_dock_api.h"  // UOIP_EXPORT

#define MUXFILTER_MAX_CFG_SIZE 4096
// The configuration read is synchronous, on the worker thread.
#define MUXFILTER_READ_TIMEOUT_MS 1000

typedef struct muxfilter_device {
  uint32_t dev_format_index;   // 2: the camera's own index of its MJPEG format
  uint32_t host_format_index;  // 1: the index the host sees
  uint16_t vid;
  uint16_t pid;
  uint8_t filtered_cfg[MUXFILTER_MAX_CFG_SIZE];  // its wTotalLength gives the length
} muxfilter_device;

#ifdef __cplusplus
extern "C" {
#endif

// The filtered device as PID << 16 | VID.
extern UOIP_EXPORT uint32_t g_filter_pidvid;

int muxfilter_match_vid_pid(uint16_t vid, uint16_t pid);
muxfilter_device *muxfilter_create_device(libusb_device_handle *handle, uint16_t vid, uint16_t pid);
// Filters a configuration descriptor set (wTotalLength at most
// MUXFILTER_MAX_CFG_SIZE bytes) into out, which has room for as many.
// Returns the filtered length, or -1 when a descriptor is malformed.
int muxfilter_parse_config(const uint8_t *cfg, uint8_t *out);

#ifdef __cplusplus
}
#endif
