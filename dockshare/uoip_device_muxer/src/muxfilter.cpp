// UVC configuration filter: reads the camera's configuration once and builds
// a copy without the uncompressed format (its frames and colour matching),
// the MJPEG format renumbered as 1. Traces go to standard output, failures
// to standard error.
#include "muxfilter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

uint32_t g_filter_pidvid = 0x0821046Du;

enum {
  DESC_INTERFACE = 0x04,
  DESC_CS_INTERFACE = 0x24,
  VS_INPUT_HEADER = 0x01,
  VS_FORMAT_UNCOMPRESSED = 0x04,
  VS_FORMAT_MJPEG = 0x06,
  VS_COLORFORMAT = 0x0D,
};

static uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
static void put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

int muxfilter_match_vid_pid(uint16_t vid, uint16_t pid) {
  return ((uint32_t(pid) << 16) | vid) == g_filter_pidvid ? 0 : -1;
}

// Every length below is a uint32_t compared against what is left, so
// nothing wraps: the output never runs ahead of the input (at most
// MUXFILTER_MAX_CFG_SIZE bytes), and a descriptor that does not fit is a
// configuration that does not parse (shared unfiltered).
int muxfilter_parse_config(const uint8_t *in, uint8_t *out) {
  const uint32_t total = get16(in + 2);
  printf("++%s %d \n", __func__, total);
  if (total < 9 || total > MUXFILTER_MAX_CFG_SIZE) {
    fprintf(stderr, "%s: wTotalLength %d out of range \n", __func__, total);
    return -1;
  }
  // The output's wTotalLength is written into its first descriptor.
  if (in[0] < 9 || in[1] != LIBUSB_DT_CONFIG) {
    fprintf(stderr, "%s: first descriptor bLength %d type %02x is no configuration \n", __func__, in[0], in[1]);
    return -1;
  }
  bool in_vs = false, header_seen = false, header_out = false, dropping = false;
  uint32_t offset = 0, out_len = 0, dropped = 0, header_at = 0, header_cut = 0;
  while (offset < total) {
    const uint8_t *d = in + offset;
    const uint32_t len = d[0];
    // The walk goes by each descriptor's own length: one that is empty or
    // runs past the configuration leaves nothing to trust.
    if (len < 2 || len > total - offset) {
      fprintf(stderr, "%s: descriptor at %d bLength %d runs past wTotalLength %d \n", __func__, offset,
              len, total);
      return -1;
    }
    const uint8_t type = d[1], subtype = len > 2 ? d[2] : 0;
    bool ends_drop = false;
    uint8_t *o = out + out_len;
    uint32_t out_desc_len = len;
    if (!dropping) memcpy(o, d, len);
    if (in_vs && type == DESC_CS_INTERFACE) {
      if (subtype == VS_INPUT_HEADER) {
        // 13 fixed bytes, then one control byte for each format.
        const uint32_t num_formats = len >= 13 ? d[3] : 0;
        if (len < 13 || (num_formats > 1 && len < 13 + num_formats)) {
          fprintf(stderr, "%s: input header bLength %d bNumFormats %d \n", __func__, len, d[3]);
          return -1;
        }
        printf("UVC_VS_INPUT_HEADER bNumFormats: %d wTotalLength: %d \n", num_formats, get16(d + 4));
        if (!dropping) {
          if (num_formats > 1) {
            o[13] = d[14];
            out_desc_len = len - (num_formats - 1u);
            header_cut = num_formats - 1u;
            o[0] = uint8_t(out_desc_len);
          }
          header_at = out_len;
          header_out = true;
        }
        header_seen = true;
      } else if (header_seen) {
        if (subtype == VS_FORMAT_MJPEG && len >= 4) {
          printf("MJPEG format idx %d \n", d[3]);
          if (!dropping) o[3] = 1;
        } else if (subtype == VS_FORMAT_UNCOMPRESSED && !dropping) {
          printf("Filter Start \n");
          dropping = true;
        } else if (subtype == VS_COLORFORMAT && dropping) {
          ends_drop = true;
        }
      }
    }
    if (type == DESC_INTERFACE && len >= 7) in_vs = d[5] == 14 && d[6] == 2;
    if (dropping) {
      dropped += len;
      printf("bLen %d bDescType: %02x SubType: %02x \n", len, type, subtype);
      if (ends_drop) dropping = false;
    } else {
      out_len += out_desc_len;
    }
    offset += len;
  }
  if (header_out) {
    out[header_at + 3] = 1;
    // The header's total counts the class-specific bytes that follow it,
    // so the control bytes it lost are taken off as well. A header that
    // counted fewer bytes than went is left counting only itself.
    const uint32_t removed = dropped + header_cut, own = out[header_at];
    const uint32_t vs_total = get16(out + header_at + 4);
    put16(out + header_at + 4, uint16_t(vs_total >= own + removed ? vs_total - removed : own));
  }
  put16(out + 2, uint16_t(out_len));
  printf("--%s offset %d filter_length %d orig: %d \n", __func__, out_len, dropped, total);
  return int(out_len);
}

muxfilter_device *muxfilter_create_device(libusb_device_handle *handle, uint16_t vid, uint16_t pid) {
  printf("++%s VID: %04x PID: %04x \n", __func__, vid, pid);
  if (!handle) return nullptr;
  muxfilter_device *f = static_cast<muxfilter_device *>(calloc(1, sizeof(muxfilter_device)));
  if (!f) {
    fprintf(stderr, "%s: calloc failed \n", __func__);
    return nullptr;
  }
  f->dev_format_index = 2;
  f->host_format_index = 1;
  f->vid = vid;
  f->pid = pid;
  uint8_t buf[MUXFILTER_MAX_CFG_SIZE];
  memset(buf, 0, sizeof buf);
  int r = libusb_control_transfer(handle, 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0200, 0, buf,
                                  MUXFILTER_MAX_CFG_SIZE, MUXFILTER_READ_TIMEOUT_MS);
  if (r < 9) {
    fprintf(stderr, "%s: configuration read failed %d \n", __func__, r);
    free(f);
    return nullptr;
  }
  const int total = get16(buf + 2);
  if (total > MUXFILTER_MAX_CFG_SIZE) {
    fprintf(stderr, "MUXFILTER_MAX_CFG_SIZE (%d) exceeded wTotalLength %d \n", MUXFILTER_MAX_CFG_SIZE, total);
    free(f);
    return nullptr;
  }
  if (r < total) {
    fprintf(stderr, "%s: configuration read %d of wTotalLength %d \n", __func__, r, total);
    free(f);
    return nullptr;
  }
  if (muxfilter_parse_config(buf, f->filtered_cfg) < 0) {
    free(f);
    return nullptr;
  }
  printf("--%s \n", __func__);
  return f;
}
