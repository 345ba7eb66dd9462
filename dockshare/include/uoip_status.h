// Status numbers shared by every layer of the dock, and the log module masks.
#pragma once

#include <stdint.h>

// Results of the interface layers (me_iface operations, dock manager, API) and
// the values of a request's status field.
enum {
  STATUS_SUCCESS = 0,
  UOIP_STATUS_PENDING = 1,
  UOIP_STATUS_UNSUCCESSFUL = 2,
  UOIP_STATUS_INVALID_PARAMETERS = 3,
  UOIP_STATUS_IN_PROGRESS = 4,
  UOIP_STATUS_DEVICE_ERROR = 5,
  UOIP_STATUS_NO_MEMORY = 7,
  UOIP_STATUS_BUFFER_TOO_SMALL = 8,
  UOIP_STATUS_ABORTED = 9,
  UOIP_STATUS_POLICY_DENIED = 10,
  UOIP_STATUS_MAX_DEVICES = 12,
};

// Status words of the media layer (its own numbering).
#define MEDIA_STATUS_SUCCESS 0x00000000u
#define STATUS_PENDING 0x00000103u
#define STATUS_UNSUCCESSFUL 0xC0000001u
#define STATUS_INVALID_DEVICE_REQUEST 0xC0000010u
#define STATUS_INSUFFICIENT_RESOURCES 0xC000009Au
#define STATUS_PIPE_DISCONNECTED 0xC00000B0u
#define STATUS_PIPE_CONNECTED 0xC00000B2u

// Module masks of dbg_printf.
#define UOIP_DBG_UTIL 0x1u
#define UOIP_DBG_MEDIA 0x2u
#define UOIP_DBG_PAL 0x4u
#define UOIP_DBG_UDS 0x8u
#define UOIP_DBG_MUX 0x10u
#define UOIP_DBG_DOCK 0x20u
#define UOIP_DBG_VMUX 0x100u
#define UOIP_DBG_VCAM 0x200u
#define UOIP_DBG_PROTO 0x80000000u
