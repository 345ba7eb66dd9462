// Dock manager device handling: the device cache, sharing one device and
// taking it back, and the PAL server's notifications.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dbg_printf.h"
#include "uoip_policy.h"
#include "uoipme.h"
#include "uoipme_port_manager.h"
#include "usbdmux_peripheral.h"

// Keeps a mutex-guarded picture of the dock's USB devices and moves single devices between local
// use and a remote host. update_device_list rebuilds that picture from a fresh listing, and
// readers work on snapshots of it. A share claims the device first and connects it second, undoing
// the claim if the connect fails; an unshare looks up port and host and disconnects. Server
// notifications enter through ME_pal_notifcallback, which records connected devices, answers
// discovery or takes a device back. g_claim_lock may be held while the cache mutex is taken, so
// that order must not be reversed.
#define DOCK UOIP_DBG_DOCK

UoIP_dock_cache UoIP_dock = {{}, 0, 0, 0, PTHREAD_MUTEX_INITIALIZER};
// Guarded by the cache mutex. Record i is the listing from which cache entry i was built, so the
// two arrays must be updated together.
uoip_periph_info g_periph_info[UOIP_MAX_PERIPHS];
// Devices with a connected host, guarded by g_shared_lock. A slot is free when its vid, pid and
// dev_addr are all zero; slots are reused in place, so used ones need not be adjacent.
uoip_periph_info g_shared_periph_info[UOIP_MAX_PERIPHS];

// The connected-device table is touched by host threads, the hot-plug thread
// and the work-queue worker.
static pthread_mutex_t g_shared_lock = PTHREAD_MUTEX_INITIALIZER;

void uoipme_entry_record(const UoIP_dock_device *e, const uoip_periph_info *listed, uoip_periph_info *out) {
  // Fields not set below stay zero, so the record carries no product or manufacturer text and no
  // device class.
  memset(out, 0, sizeof *out);
  out->vid = (uint16_t)e->VID;
  out->pid = (uint16_t)e->PID;
  // The entry's id is its cache index; the device address is that of the
  // list record behind the entry, so the host's event names the device.
  out->dev_addr = listed->dev_addr;
  out->bus_no = listed->bus_no;
  out->state = e->state;
}

// Caller holds the cache mutex.
static void copy_cache_locked(UoIP_dock_cache *out) {
  // Copied field by field because a pthread mutex must not be copied. The mutex in the snapshot is
  // therefore not set here and must not be locked.
  memcpy(out->entries, UoIP_dock.entries, sizeof out->entries);
  out->total = UoIP_dock.total;
  out->local_count = UoIP_dock.local_count;
  out->remote_count = UoIP_dock.remote_count;
}

void uoipme_cache_snapshot(UoIP_dock_cache *out) {
  pthread_mutex_lock(&UoIP_dock.mutex);
  copy_cache_locked(out);
  pthread_mutex_unlock(&UoIP_dock.mutex);
}

void uoipme_cache_snapshot_with_records(UoIP_dock_cache *out, uoip_periph_info *records) {
  pthread_mutex_lock(&UoIP_dock.mutex);
  copy_cache_locked(out);
  // Copied under the same lock hold as the entries, so index i names the same device in both. The
  // caller's array needs room for UOIP_MAX_PERIPHS records.
  memcpy(records, g_periph_info, sizeof g_periph_info);
  pthread_mutex_unlock(&UoIP_dock.mutex);
}

void uoipme_clear_shared_slot(uint32_t vid, uint32_t pid, uint32_t dev_addr, int match_addr) {
  pthread_mutex_lock(&g_shared_lock);
  for (int i = 0; i < UOIP_MAX_PERIPHS; i++) {
    uoip_periph_info *s = &g_shared_periph_info[i];
    // With match_addr zero the first slot with this VID and PID is cleared whatever its address,
    // for callers that do not know it. Otherwise the address must match too, which tells two
    // identical devices apart.
    if (s->vid == (uint16_t)vid && s->pid == (uint16_t)pid && (!match_addr || s->dev_addr == (uint8_t)dev_addr)) {
      s->vid = 0;
      s->pid = 0;
      s->dev_addr = 0;
      break;
    }
  }
  pthread_mutex_unlock(&g_shared_lock);
}

static bool shared_slot_has(uint16_t vid, uint16_t pid) {
  bool found = false;
  pthread_mutex_lock(&g_shared_lock);
  for (int i = 0; i < UOIP_MAX_PERIPHS && !found; i++) {
    const uoip_periph_info *s = &g_shared_periph_info[i];
    // Without this test a device reporting VID 0 and PID 0 would match an empty slot and look
    // connected.
    bool free_slot = s->vid == 0 && s->pid == 0 && s->dev_addr == 0;
    if (!free_slot && s->vid == vid && s->pid == pid) found = true;
  }
  pthread_mutex_unlock(&g_shared_lock);
  return found;
}

// Devices in remote use, with a sharing port, that a refresh found unplugged
// before a device-change check saw them go: the check takes them back
// (uoipme_take_gone_shared). Under the cache mutex.
static uoip_periph_info g_gone_shared[UOIP_MAX_PERIPHS];
// Number of used records at the front of g_gone_shared, guarded by the cache mutex like the array
// itself.
static int g_gone_count;

// Compares the low 16 bits of both ids, since cache entries hold them wider than list records do.
// An empty list gives false.
static bool listed(const uoip_periph_info *records, int n, uint32_t vid, uint32_t pid) {
  for (int j = 0; j < n; j++)
    if (records[j].vid == (uint16_t)vid && records[j].pid == (uint16_t)pid) return true;
  return false;
}

// Caller holds the cache mutex; the cache still holds the previous list.
static void note_gone_shared_locked(const uoip_periph_info *records, int n) {
  int total = UoIP_dock.total > UOIP_DOCK_MAX_DEVICES ? UOIP_DOCK_MAX_DEVICES : UoIP_dock.total;
  for (int i = 0; i < total; i++) {
    const UoIP_dock_device *e = &UoIP_dock.entries[i];
    uint32_t port;
    // Only a remote device that is missing from the new list and still has a sharing port is
    // noted. The check against g_gone_shared keeps repeated refreshes from adding it twice. The
    // port manager is called with the cache mutex held here, so it must not call back into
    // anything that locks this mutex.
    if (e->state != UOIP_PERIPH_S_REMOTE || listed(records, n, e->VID, e->PID) ||
        port_manager_lookup_port_no(&port, e->PID, e->VID) != 0 ||
        listed(g_gone_shared, g_gone_count, e->VID, e->PID) || g_gone_count >= UOIP_MAX_PERIPHS)
      continue;
    // Example: the cache holds A and B, both remote with ports, and the new list holds only A. B
    // is stored at index 0 and the count becomes 1. g_periph_info[i] still has B's address,
    // because update_device_list overwrites it only after this call.
    uoipme_entry_record(e, &g_periph_info[i], &g_gone_shared[g_gone_count++]);
  }
}

// Hands over the noted devices and empties the list in one lock hold, so a device is given to one
// caller only. A caller that cannot finish the take-back must put the device back with
// uoipme_note_gone_shared. The out array needs room for UOIP_MAX_PERIPHS records.
int uoipme_take_gone_shared(uoip_periph_info *out) {
  pthread_mutex_lock(&UoIP_dock.mutex);
  int n = g_gone_count;
  memcpy(out, g_gone_shared, (size_t)n * sizeof *out);
  g_gone_count = 0;
  pthread_mutex_unlock(&UoIP_dock.mutex);
  return n;
}

void uoipme_note_gone_shared(const uoip_periph_info *record) {
  pthread_mutex_lock(&UoIP_dock.mutex);
  // A device already noted is not added again, and a full list drops the new record.
  if (!listed(g_gone_shared, g_gone_count, record->vid, record->pid) && g_gone_count < UOIP_MAX_PERIPHS)
    g_gone_shared[g_gone_count++] = *record;
  pthread_mutex_unlock(&UoIP_dock.mutex);
}

void uoipme_forget_gone_shared(uint32_t vid, uint32_t pid) {
  pthread_mutex_lock(&UoIP_dock.mutex);
  // Packs the kept records toward the front. Since k never passes i, no unread record is
  // overwritten: forgetting B in A, B, C moves C to index 1 and leaves a count of 2.
  int k = 0;
  for (int i = 0; i < g_gone_count; i++)
    if (!(g_gone_shared[i].vid == (uint16_t)vid && g_gone_shared[i].pid == (uint16_t)pid))
      g_gone_shared[k++] = g_gone_shared[i];
  g_gone_count = k;
  pthread_mutex_unlock(&UoIP_dock.mutex);
}

static int fetch_list(uoip_periph_info *records) {
  int n = uoipmerequest_list_peripherals(records);
  // A failed listing counts as an empty one, so callers can use the result as a length without a
  // check of their own.
  return n < 0 ? 0 : n;
}

void update_device_list(void) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  uoip_periph_info *records = static_cast<uoip_periph_info *>(calloc(UOIP_MAX_PERIPHS, sizeof *records));
  if (!records) return;
  // The listing is requested before the mutex is taken, so cache readers do not wait for it. If
  // the allocation above fails, the old cache stays as it was.
  int n = fetch_list(records);
  pthread_mutex_lock(&UoIP_dock.mutex);
  // Must come before the copy below: it compares the new list with the old entries and reads
  // device addresses from the old g_periph_info.
  note_gone_shared_locked(records, n);
  memcpy(g_periph_info, records, (size_t)n * sizeof *records);
  UoIP_dock.local_count = 0;
  UoIP_dock.remote_count = 0;
  for (int i = 0; i < n; i++) {
    const uoip_periph_info *r = &records[i];
    UoIP_dock_device *e = &UoIP_dock.entries[i];
    // The id is the position in this listing and can change with the next refresh, so it does not
    // identify a device for long.
    e->id = (uint32_t)i;
    e->VID = r->vid;
    e->PID = r->pid;
    e->state = r->state;
    e->dev_class = r->dev_class;
    memset(e->name, 0, sizeof e->name);
    // One byte less than the buffer is copied, so the last zero from the memset ends the string
    // even when the product name fills it.
    memcpy(e->name, r->product, sizeof e->name - 1);
    dbg_printf(4, DOCK, "\nDevice Descriptor String = %s", e->name);
    dbg_printf(4, DOCK, "\nDevice Class is %d\n", (int)e->dev_class);
    if (r->state == UOIP_PERIPH_S_LOCAL) {
      UoIP_dock.local_count++;
    } else if (r->state == UOIP_PERIPH_S_REMOTE) {
      uint32_t port, host;
      if (port_manager_lookup_port_no(&port, r->pid, r->vid) == 0)
        e->sharing_port = port;
      else
        dbg_printf(2, DOCK, "port number not found for remoted device.\n");
      if (port_manager_lookup_ip_addr(&host, r->pid, r->vid) == 0)
        e->remote_host = host;
      else
        dbg_printf(2, DOCK, "IP Addr not found for remoted device.\n");
      UoIP_dock.remote_count++;
    }
  }
  UoIP_dock.total = n;
  dbg_printf(3, DOCK, "%s:Total Device Connected to Dock:%d\n", __func__, n);
  pthread_mutex_unlock(&UoIP_dock.mutex);
  free(records);
}

// PID comes before VID in the arguments, and a swapped call would compile without complaint. Both
// are cut to 16 bits, so 0x1046D matches 0x046D. The first match wins and -1 means none.
int lookup_device_global_cache(uint32_t pid, uint32_t vid, const uoip_periph_info *records, int count) {
  if (!records) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return -1;
  }
  for (int i = 0; i < count; i++)
    if (records[i].pid == (uint16_t)pid && records[i].vid == (uint16_t)vid) return i;
  return -1;
}

// Reads the current device list into `records` and returns the entry of `device`,
// or null (logged under the caller's name) when it is not listed.
static uoip_periph_info *find_listed_device(const UoIP_device_info &device, uoip_periph_info *records,
                                            const char *caller) {
  // Matches by PID and VID alone; device.id is not looked at. The returned pointer points into the
  // caller's array and is valid only as long as that array is.
  int n = fetch_list(records);
  int idx = lookup_device_global_cache(device.PID, device.VID, records, n);
  if (idx < 0) {
    dbg_printf(4, DOCK, "%s:device not present in global cache.\n", caller);
    return nullptr;
  }
  return &records[idx];
}

// Shares and discovery claims look at a device's state and claim it under
// this lock, so a device in remote use is never claimed a second time: the
// mux would hand back the first share's record, and a failure of the second
// share would then release what the first one still uses.
static pthread_mutex_t g_claim_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {
struct ClaimLock {
  // Tied to scope so that each early return of a claiming function releases the lock.
  ClaimLock() { pthread_mutex_lock(&g_claim_lock); }
  ~ClaimLock() { pthread_mutex_unlock(&g_claim_lock); }
};
}  // namespace

// Claims a listed device for a remote host unless it is in remote use
// already. The caller holds g_claim_lock.
static int claim_if_local(uoip_periph_info *rec, const char *caller) {
  // The state is only as fresh as the record, so the list must have been read after g_claim_lock
  // was taken. A record read earlier could still say local for a device claimed since.
  if (rec->state == UOIP_PERIPH_S_REMOTE) {
    dbg_printf(1, DOCK, "%s: device %d (%04x|%04x) is in remote use already\n", caller, rec->dev_addr, rec->vid,
               rec->pid);
    return UOIP_STATUS_DEVICE_ERROR;
  }
  return uoipmerequest_switch_peripheral_to_remote(rec);
}

// Finds the device, asks the policy and claims it. A device shared already
// (waiting for its host or connected) is refused and its share left as it is.
static int claim_for_share(const UoIP_device_info &device, uoip_periph_info *records, uoip_periph_info **out) {
  ClaimLock lock;
  uoip_periph_info *rec = find_listed_device(device, records, "share_device");
  if (!rec) return UOIP_STATUS_UNSUCCESSFUL;
  // Answered before the policy is asked, so a device already in use gives the same device error
  // whatever the policy would say.
  if (rec->state == UOIP_PERIPH_S_REMOTE) return claim_if_local(rec, "share_device");
  UoIP_dock_cache snap;
  uoipme_cache_snapshot(&snap);
  // The policy judges the cached picture, not the list just read. Its nonzero code is passed on to
  // the caller unchanged, and no claim has been made yet.
  int rc = is_device_shareable(&snap, rec);
  if (rc != 0) {
    dbg_printf(1, DOCK, "%s:policy manger deny device sharing\n", "share_device");
    dbg_printf(1, DOCK, "--%s %d\n", "share_device", rc);
    update_device_list();
    return rc;
  }
  rc = claim_if_local(rec, "share_device");
  if (rc != 0) {
    dbg_printf(1, DOCK, "Peripheral Redirection Failed!!!\n");
    return rc;
  }
  *out = rec;
  return 0;
}

void uoipme_release_kept_port(UoIP_device_info device) {
  uoip_periph_info records[UOIP_MAX_PERIPHS];
  uoip_periph_info *rec = find_listed_device(device, records, __func__);
  uint32_t port;
  // A port is given back only for a device that is listed and in local use. While the device is
  // remote, its share may still depend on the port.
  if (!rec || rec->state != UOIP_PERIPH_S_LOCAL || port_manager_lookup_port_no(&port, rec->pid, rec->vid) != 0)
    return;
  dbg_printf(3, DOCK, "%s: device %d (%04x|%04x) gives back port %u\n", __func__, rec->dev_addr, rec->vid, rec->pid,
             port);
  port_manager_free_given_port(port);
}

int share_device(UoIP_device_info device, uint32_t host_addr, uint32_t port) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  uoip_periph_info records[UOIP_MAX_PERIPHS];
  uoip_periph_info *rec = nullptr;
  // On success rec points into records, which must therefore outlive the connect and the possible
  // release below. The claim lock is already free again here; the remote state set by the claim is
  // what keeps other sharers away.
  int rc = claim_for_share(device, records, &rec);
  if (rc != 0) return rc;
  dbg_printf(3, DOCK, "Peripheral Redirected Successfully\n");
  uint8_t addr[UOIPME_SOCKADDR_LEN];
  gather_remote_addr(addr, host_addr, port);
  rc = uoipmerequest_connect_or_disconnect(rec, addr, UOIPME_CMD_CONNECT, uoipme_protocol());
  if (rc != 0) {
    // Without its connection entry no host can reach the device: give it back.
    dbg_printf(1, DOCK, "%s: connect failed %d, device back to local use\n", __func__, rc);
    uoipme_release_claim(rec);
  }
  dbg_printf(4, DOCK, "--%s %d\n", __func__, rc);
  return rc;
}

int unshare_device(UoIP_device_info device) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  uoip_periph_info records[UOIP_MAX_PERIPHS];
  uoip_periph_info *rec = find_listed_device(device, records, __func__);
  if (!rec) return UOIP_STATUS_UNSUCCESSFUL;
  // Zero is the address passed on for a device claimed through discovery, because that path finds
  // no port and skips the host lookup.
  uint32_t port = 0, host = 0;
  if (port_manager_lookup_port_no(&port, rec->pid, rec->vid) != 0) {
    if (rec->state != UOIP_PERIPH_S_REMOTE) {
      dbg_printf(4, DOCK, "Can not find port number assigned to device.\n");
      return UOIP_STATUS_UNSUCCESSFUL;
    }
    // Claimed through discovery, without a port: its connection entry is
    // found by the device alone, so the disconnect needs no address.
    dbg_printf(3, DOCK, "%s: device %d (%04x|%04x) claimed through discovery\n", __func__, rec->dev_addr, rec->vid,
               rec->pid);
  } else if (port_manager_lookup_ip_addr(&host, rec->pid, rec->vid) != 0) {
    dbg_printf(4, DOCK, "Can not find IP Address for this device.\n");
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  uint8_t addr[UOIPME_SOCKADDR_LEN];
  gather_remote_addr(addr, host, port);
  // The port assignment is not freed by this function. Callers that are done with the port must
  // free it themselves, as the device-change code does.
  int rc = uoipmerequest_connect_or_disconnect(rec, addr, UOIPME_CMD_DISCONNECT, uoipme_protocol());
  // A disconnect given up unexecuted leaves the host connected.
  if (rc != UOIP_STATUS_ABORTED) uoipme_clear_shared_slot(rec->vid, rec->pid, rec->dev_addr, 1);
  dbg_printf(4, DOCK, "--%s %d\n", __func__, rc);
  return rc;
}

static void handle_connect(const uoipme_notification *notif) {
  const uoip_periph_info *p = reinterpret_cast<const uoip_periph_info *>(notif->payload);
  pthread_mutex_lock(&g_shared_lock);
  for (int i = 0; i < UOIP_MAX_PERIPHS; i++) {
    uoip_periph_info *s = &g_shared_periph_info[i];
    // Takes the first free slot. Later discovery queries leave the device out until a disconnect
    // or unshare clears the slot.
    if (s->vid == 0 && s->pid == 0 && s->dev_addr == 0) {
      s->pid = p->pid;
      s->vid = p->vid;
      s->dev_addr = p->dev_addr;
      s->dev_class = p->dev_class;
      break;
    }
  }
  pthread_mutex_unlock(&g_shared_lock);
  // Raised after the unlock, so the connected-device table is not locked while the event is being
  // handled.
  uoipme_raise_host_event(UOIP_EVENT_DEVICE_CONNECTED, 0, p->dev_addr, p->vid, p->pid);
}

static int handle_disconnect(uoipme_notification *notif) {
  const usbdmux_periph_id *id = reinterpret_cast<const usbdmux_periph_id *>(notif->payload);
  int answer = UOIP_STATUS_IN_PROGRESS;
  uoip_periph_info records[UOIP_MAX_PERIPHS];
  int n = fetch_list(records);
  int found = -1;
  for (int i = 0; i < n; i++)
    if (records[i].bus_no == id->bus_no && records[i].dev_addr == id->dev_addr && records[i].vid == id->vid &&
        records[i].pid == id->pid) {
      found = i;
      break;
    }
  if (found >= 0) {
    answer = uoipmerequest_switch_peripheral_to_local(&records[found]);
    static const char dashes[] =
        "--------------------------------------------------------------------------------\n";
    dbg_printf(3, DOCK, "%s: UOIPME_NOTIF_DISCONNECT \n", __func__);
    dbg_printf(3, DOCK, "%s", dashes);
    dbg_printf(3, DOCK, "direct device %d (%04x|%04x) to local\n", id->dev_addr, id->vid, id->pid);
    dbg_printf(3, DOCK, "%s", dashes);
  } else {
    dbg_printf(1, DOCK, " %s:cannot find device %d (%04x|%04x)\n", __func__, id->dev_addr, id->vid, id->pid);
  }
  // The outcome of the switch travels in notif->status, while the return value is 0 in either
  // case. The slot is cleared even when the device is no longer listed, since its host has gone.
  notif->status = answer;
  uoipme_clear_shared_slot(id->vid, id->pid, id->dev_addr, 1);
  return 0;
}

int ME_pal_notifcallback(void *owner_ctx, uoipme_notification *notif) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  if (!owner_ctx || !notif) {
    dbg_printf(1, DOCK, "--%s: INVALID input parameter \n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  // Stays the answer for a notification code the switch does not handle.
  int answer = UOIP_STATUS_IN_PROGRESS;
  switch (notif->code) {
    case UOIPME_NOTIF_CONNECT:
      dbg_printf(3, DOCK, "%s: UOIPME_NOTIF_CONNECT \n", __func__);
      handle_connect(notif);
      answer = 0;
      break;
    case UOIPME_NOTIF_DISCONNECT:
      dbg_printf(3, DOCK, "%s: UOIPME_NOTIF_DISCONNECT \n", __func__);
      answer = handle_disconnect(notif);
      break;
    case UOIPME_NOTIF_DISCOVERY_QUERY: {
      dbg_printf(3, DOCK, "%s: UOIPME_NOTIF_DISCOVERY_QUERY \n", __func__);
      uint32_t rc = uoipme_query_peripherals(reinterpret_cast<discovery_device_info *>(notif->payload),
                                             &notif->length);
      notif->status = (int32_t)rc;
      // A query with nothing to offer is reported as a success with zero length, so the asking
      // client gets an empty list instead of an error.
      if (rc != 0) {
        notif->status = 0;
        notif->length = 0;
      }
      answer = 0;
      break;
    }
    case UOIPME_NOTIF_DISCOVERY_CLAIM: {
      dbg_printf(3, DOCK, "%s: UOIPME_NOTIF_DISCOVERY_CLAIM \n", __func__);
      uoip_periph_info rec;
      int rc = uoipme_claim_peripherals(notif->payload, &rec);
      // The record overwrites the claim in the same payload buffer, which must be large enough for
      // it. On failure rec was not filled in, so the payload is left alone.
      if (rc == 0) memcpy(notif->payload, &rec, sizeof rec);
      notif->status = rc;
      answer = rc;
      break;
    }
    case UOIPME_NOTIF_DEVICE_GONE: {
      dbg_printf(3, DOCK, "%s: UOIPME_NOTIF_DEVICE_GONE \n", __func__);
      const usbdmux_periph_id *id = reinterpret_cast<const usbdmux_periph_id *>(notif->payload);
      UoIP_device_info d;
      memset(&d, 0, sizeof d);
      d.id = id->dev_addr;
      d.VID = id->vid;
      d.PID = id->pid;
      // Only VID and PID matter to unshare_device. If the device has already left the listing, the
      // call fails and that status is passed back.
      int rc = unshare_device(d);
      notif->status = rc;
      answer = rc;
      break;
    }
    default:
      break;
  }
  if (answer != 0 && answer != 1) dbg_printf(1, DOCK, "--%s: ME_pal_notifcallback failed \n", __func__);
  dbg_printf(4, DOCK, "--%s %d \n", __func__, answer);
  return answer;
}

// Both buffers must be at least UOIP_PERIPH_STR_LEN bytes long.
static void copy_cut(char *dst, const char *src) {
  memset(dst, 0, UOIP_PERIPH_STR_LEN);
  uoip_copy_str(dst, UOIP_PERIPH_STR_LEN, src, UOIP_PERIPH_STR_LEN);
}

uint32_t uoipme_query_peripherals(discovery_device_info *records, uint32_t *length) {
  uint32_t result = STATUS_UNSUCCESSFUL;
  if (!records || !length) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return result;
  }
  uoip_periph_info list[UOIP_MAX_PERIPHS];
  int n = fetch_list(list);
  // *length comes in as a size in bytes and goes out as a number of records. Room is required for
  // each listed device, not just for those offered: with three listed and one on offer, the buffer
  // must hold three records and *length ends as 1.
  if (*length < (uint32_t)n * DISCOVERY_DEVICE_INFO_SIZE) {
    dbg_printf(4, DOCK, "%s: insufficent buffer\n", __func__);
    return result;
  }
  uint32_t count = 0;
  for (int i = 0; i < n; i++) {
    const uoip_periph_info *p = &list[i];
    // Only devices claimed for remote use are offered, and those with a connected host or without
    // a port are then left out. A local device has to be shared before a client can discover it.
    if (p->state != UOIP_PERIPH_S_REMOTE) continue;
    dbg_printf(4, DOCK, "In function %s case : UOIP_PERIPH_S_REMOTE\n", __func__);
    dbg_printf(4, DOCK, "DID:%d,VID:%04x,PID:%04x,PSTRING:%s\n", p->dev_addr, p->vid, p->pid, p->product);
    if (shared_slot_has(p->vid, p->pid)) continue;  // a host is already connected
    uint32_t port;
    if (port_manager_lookup_port_no(&port, p->pid, p->vid) != 0) {
      // Claimed without a sharing port (through discovery): nothing to offer
      // for it, the others are still offered.
      dbg_printf(4, DOCK, "Can not find port number assigned to device.\n");
      continue;
    }
    discovery_device_info *d = &records[count];
    memset(d, 0, sizeof *d);
    d->port = (uint16_t)port;
    d->vid = p->vid;
    d->pid = p->pid;
    d->dev_addr = p->dev_addr;
    d->zero = 0;
    copy_cut(d->product, p->product);
    copy_cut(d->manufacturer, p->manufacturer);
    dbg_printf(4, DOCK, "PORT NO----->%d\n", (int)port);
    count++;
  }
  if (count > 0) {
    *length = count;
    dbg_printf(4, DOCK, "%s:avaliable device number is %d\n", __func__, (int)count);
    result = 0;
  }
  // When no device qualifies, this is still the failure code and *length keeps its input value.
  return result;
}

int uoipme_claim_peripherals(const uint8_t *claim, uoip_periph_info *out) {
  if (!out || !claim) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  // The ids arrive low byte first: bytes 6D 04 give 0x6D | 0x0400 = 0x046D. The device address is
  // byte 6, and bytes 4 and 5 are not read.
  uint16_t vid = (uint16_t)(claim[0] | claim[1] << 8);
  uint16_t pid = (uint16_t)(claim[2] | claim[3] << 8);
  uint8_t addr = claim[6];
  uoip_periph_info list[UOIP_MAX_PERIPHS];
  // Taken before the listing and held until return, so no other share or claim can take the device
  // between the state check and the switch.
  ClaimLock lock;
  int n = fetch_list(list);
  if (n == 0) {
    dbg_printf(4, DOCK, "Nothing to redirect \n");
    return (int)STATUS_UNSUCCESSFUL;
  }
  int idx = -1;
  for (int i = 0; i < n; i++)
    if (list[i].dev_addr == addr && list[i].pid == pid && list[i].vid == vid) {
      idx = i;
      break;
    }
  if (idx < 0) return -1;
  uoip_periph_info *rec = &list[idx];
  dbg_printf(4, DOCK, "Redirecting ");
  dbg_printf(4, DOCK, "%s (%04x:%04x) \n", rec->product, rec->vid, rec->pid);
  if (rec->state == UOIP_PERIPH_S_REMOTE) {
    dbg_printf(4, DOCK, "\t device has been taken!\n");
    return (int)STATUS_UNSUCCESSFUL;
  }
  // A claim through discovery obeys the same sharing policy as a share.
  update_device_list();
  UoIP_dock_cache snap;
  // Taken after the refresh, so the policy sees the devices as they are now. rec still points into
  // the list read earlier, which the refresh does not touch.
  uoipme_cache_snapshot(&snap);
  int pol = is_device_shareable(&snap, rec);
  if (pol != 0) {
    dbg_printf(4, DOCK, "%s: policy denies the claim %d\n", __func__, pol);
    return (int)STATUS_UNSUCCESSFUL;
  }
  if (claim_if_local(rec, __func__) != 0) {
    dbg_printf(4, DOCK, "Redirection FAILED \n");
    return (int)STATUS_UNSUCCESSFUL;
  }
  dbg_printf(4, DOCK, "Redirection SUCCESS \n");
  *out = *rec;
  return 0;
}
