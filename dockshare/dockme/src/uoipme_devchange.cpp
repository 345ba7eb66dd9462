// Reaction to a changed set of attached USB devices: unplugged shared devices
// are taken back, newly plugged ones are shared with the hot-plug host and
// announced to the discovery clients.
#include <string.h>

#include "dbg_printf.h"
#include "uoipme.h"
#include "uoipme_port_manager.h"

#define DOCK UOIP_DBG_DOCK

// Change list of `records` against the cache contents `snap`.
static int changed_against(const UoIP_dock_cache *snap, const uoip_periph_info *records, int count,
                           uoipme_change_list *changes, int direction) {
  int total = snap->total > UOIP_DOCK_MAX_DEVICES ? UOIP_DOCK_MAX_DEVICES : snap->total;
  if (total < 0) total = 0;
  if (count > UOIP_MAX_PERIPHS) count = UOIP_MAX_PERIPHS;
  changes->count = 0;
  if (direction == 0) {
    for (int j = 0; j < count; j++) {
      bool known = false;
      for (int i = 0; i < total && !known; i++)
        known = snap->entries[i].PID == records[j].pid && snap->entries[i].VID == records[j].vid;
      if (!known) changes->index[changes->count++] = j;
    }
  } else if (direction == 1) {
    for (int i = 0; i < total; i++) {
      bool present = false;
      for (int j = 0; j < count && !present; j++)
        present = snap->entries[i].PID == records[j].pid && snap->entries[i].VID == records[j].vid;
      if (!present) changes->index[changes->count++] = i;
    }
  }
  return changes->count != 0;
}

int find_all_changed_element_index(const uoip_periph_info *records, int count, uoipme_change_list *changes,
                                   int direction) {
  if (!records || !changes) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return 0;
  }
  UoIP_dock_cache snap;
  uoipme_cache_snapshot(&snap);
  return changed_against(&snap, records, count, changes, direction);
}

int notify_client_for_discovery(const uoip_periph_info *record) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  if (!record) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  uint32_t port;
  if (port_manager_lookup_port_no(&port, record->pid, record->vid) != 0) {
    dbg_printf(4, DOCK, "Can not find port number assigned to device.\n");
    dbg_printf(4, DOCK, "--%s %d\n", __func__, 2);
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  discovery_device_info d;
  memset(&d, 0, sizeof d);
  d.port = (uint16_t)port;
  d.vid = record->vid;
  d.pid = record->pid;
  d.dev_addr = record->dev_addr;
  uoip_copy_str(d.product, sizeof d.product, record->product, sizeof record->product);
  uoip_copy_str(d.manufacturer, sizeof d.manufacturer, record->manufacturer, sizeof record->manufacturer);
  uoipmerequest_dev_plugin(&d);
  dbg_printf(4, DOCK, "--%s\n", __func__);
  return 0;
}

// Takes back one shared device that is gone: disconnects its host (the
// disconnect gives the device back to local use), releases its sharing port
// and clears its connected-device record.
static void take_back(int index, const uoip_periph_info &rec) {
  dbg_printf(4, DOCK, "Index = %d, VID = 0x%x, PID = 0x%x", index, rec.vid, rec.pid);
  uint32_t port = 0, host = 0;
  if (port_manager_lookup_port_no(&port, rec.pid, rec.vid) != 0)
    dbg_printf(1, DOCK, "Can not find port number for this device\n");
  if (port_manager_lookup_ip_addr(&host, rec.pid, rec.vid) != 0)
    dbg_printf(1, DOCK, "Can not find port number for this device\n");
  uint8_t addr[UOIPME_SOCKADDR_LEN];
  gather_remote_addr(addr, host, port);
  if (uoipmerequest_connect_or_disconnect(&rec, addr, UOIPME_CMD_DISCONNECT, uoipme_protocol()) ==
      UOIP_STATUS_ABORTED) {
    // Given up unexecuted: the device keeps its port and the next check
    // takes it back.
    dbg_printf(1, DOCK, "%s: disconnect given up, device %d (%04x|%04x) taken back later\n", __func__, rec.dev_addr,
               rec.vid, rec.pid);
    uoipme_note_gone_shared(&rec);
    return;
  }
  if (port_manager_free_given_port(port) != 0) dbg_printf(1, DOCK, "Can not free the give number: %u", port);
  uoipme_clear_shared_slot(rec.vid, rec.pid, 0, 0);
  uoipme_forget_gone_shared(rec.vid, rec.pid);  // a refresh may have noted it meanwhile
}

// Takes back a removed shared device, described by the entry and list
// record of the check's own snapshot: the live cache may have been refreshed
// meanwhile and its indexes name other devices by now.
static void take_back_removed(int index, const UoIP_dock_device &e, const uoip_periph_info &listed) {
  uoip_periph_info rec;
  uoipme_entry_record(&e, &listed, &rec);
  take_back(index, rec);
}

void handle_uds_event_device_list_changed(int event, int) {
  dbg_printf(5, DOCK, "++%s\n", __func__);
  if (event != 1 && event != 2) return;
  uoip_periph_info records[UOIP_MAX_PERIPHS];
  int n = uoipmerequest_list_peripherals(records);
  if (n < 0) return;
  // Shared devices that a refresh (a host's device-list call) dropped from
  // the cache before this check could see them go.
  uoip_periph_info gone[UOIP_MAX_PERIPHS];
  int ngone = uoipme_take_gone_shared(gone);
  for (int k = 0; k < ngone; k++) {
    bool back = false;
    for (int j = 0; j < n && !back; j++) back = records[j].vid == gone[k].vid && records[j].pid == gone[k].pid;
    if (back) continue;  // plugged in again meanwhile
    dbg_printf(5, DOCK, "Removed Device was Remote\n");
    take_back(-1, gone[k]);
  }
  // One snapshot serves the whole check: comparison and take-back alike.
  UoIP_dock_cache snap;
  uoip_periph_info snap_records[UOIP_MAX_PERIPHS];
  uoipme_cache_snapshot_with_records(&snap, snap_records);
  dbg_printf(4, DOCK, "New Cache Count = %d,\n", n);
  dbg_printf(4, DOCK, "Old Cache Count = %d\n", snap.total);
  // Compared as sets, not by count: a shared device swapped for another
  // between two checks is taken back too, instead of staying claimed.
  uoipme_change_list removed, added;
  bool any_removed = changed_against(&snap, records, n, &removed, 1);
  bool any_added = changed_against(&snap, records, n, &added, 0);
  if (!any_removed && !any_added) {
    if (n < snap.total) {
      dbg_printf(4, DOCK, "The device removed\n");
      dbg_printf(4, DOCK, "was a Local Device : State = %d\n", n > 0 ? records[0].state : 0);
    }
    dbg_printf(5, DOCK, "--%s\n", __func__);
    return;
  }
  if (any_removed) {
    dbg_printf(5, DOCK, "Found Removed devices:%d\n", removed.count);
    for (int k = 0; k < removed.count; k++) {
      int i = removed.index[k];
      dbg_printf(5, DOCK, "Inside The Loop, Index = %d", i);
      if (snap.entries[i].state == UOIP_PERIPH_S_REMOTE) {
        dbg_printf(5, DOCK, "Removed Device was Remote\n");
        take_back_removed(i, snap.entries[i], snap_records[i]);
      }
      dbg_printf(4, DOCK, "Exiting The Loop, Index = %d", i);
    }
    update_device_list();
  }
  if (any_added) {
    dbg_printf(5, DOCK, "Found Added devices:%d\n", added.count);
    for (int k = 0; k < added.count; k++) {
      const uoip_periph_info *r = &records[added.index[k]];
      dbg_printf(4, DOCK, "Index = %d, VID = 0x%x, PID = 0x%x", added.index[k], r->vid, r->pid);
      uint32_t host = __atomic_load_n(&g_latest_ip_addr, __ATOMIC_ACQUIRE);
      if (host == 0) {
        dbg_printf(4, DOCK, "IP address is NULL.\n");
        continue;
      }
      dbg_printf(4, DOCK, "IP address is not NULL.\n");
      if (r->state != UOIP_PERIPH_S_LOCAL) continue;
      UoIP_device_info d;
      memset(&d, 0, sizeof d);
      d.id = r->dev_addr;
      d.VID = r->vid;
      d.PID = r->pid;
      d.state = UOIP_PERIPH_S_LOCAL;
      uoip_copy_str(d.name, sizeof d.name, r->product, sizeof r->product);
      uint32_t rc = UoIP_dock_share_device(d, host);
      if (rc == 0 || rc == 1)
        notify_client_for_discovery(r);
      else
        dbg_printf(4, DOCK, "Failed to share new device.\n");
    }
  }
  dbg_printf(5, DOCK, "--%s\n", __func__);
}
