// Exported dock API: initialisation with the host's configuration, the device
// list, sharing and unsharing, and the host's callbacks.
#include "uoip_dock_api.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "dbg_printf.h"
#include "uoip_hotplug.h"
#include "uoip_policy.h"
#include "uoipme.h"
#include "uoipme_port_manager.h"
#include "usbd_mux.h"

// Turns the host's exported calls into work on the port manager, discovery, the hot-plug thread,
// the sharing policy and the media layer. UoIP_dock_initialize copies the configuration into the
// globals, brings these up in turn and sets g_stack_initialized last. Lists are refreshed by
// update_device_list and then read from snapshots of the dock cache, so the loops over devices
// hold no lock. A share runs in share_on_a_port under g_share_lock, and both bulk share calls get
// there by calling UoIP_dock_share_device for one device after another.
#define DOCK UOIP_DBG_DOCK
#define UOIP_POLICY_PATH "/usr/local/lumo/uoip_config.txt"

// 1 once UoIP_dock_initialize has completed, 0 before that and after a completed uninitialise. It
// is read and written through load32 and store32, so a thread that sees 1 also sees the globals
// written before it was set.
uint32_t g_stack_initialized;
me_iface *g_me_ctx;
UoIP_notification_callback g_me_callback;
// The configuration, the share calls and UoIP_dock_Sethotplugaddr all write this address, and the
// last writer wins. A share records it before trying, so it stays even when that share fails.
uint32_t g_latest_ip_addr;
uint32_t g_discovery_listening_port;
uint8_t g_discovery_addr[UOIPME_SOCKADDR_LEN];
// Starts as all zeros, and the configuration overwrites only as many slots as it lists. A slot
// still at 0 has no usable port, which share_on_a_port checks for.
uint32_t g_device_sharing_port[UOIP_MAX_SHARING_PORTS];
uint32_t g_max_number_of_shareable_Devices;
uint8_t g_protocol = 1;

static uint32_t load32(const uint32_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void store32(uint32_t *p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
static bool initialized() { return load32(&g_stack_initialized) == 1; }

// A non-empty UOIP_POLICY_FILE in the environment wins over the built-in path; an empty one counts
// as unset. The result is not the caller's to free.
const char *uoipme_policy_path(void) {
  const char *p = getenv("UOIP_POLICY_FILE");
  return p && *p ? p : UOIP_POLICY_PATH;
}

// Values go into the globals as the entries are read, so a configuration that is refused may
// already have changed some of them. Entries with an unknown id are skipped without an error.
static uint32_t parse_config_data(const UoIP_config_data *cfg) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  if (!cfg) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  uint32_t result = 0;
  // The count comes from the host, so it is cut to the size of the entries array before it bounds
  // the loop.
  uint32_t count = cfg->count > UOIP_CONFIG_MAX_ENTRIES ? UOIP_CONFIG_MAX_ENTRIES : cfg->count;
  for (uint32_t i = 0; i < count; i++) {
    const UoIP_config_data_entry *e = &cfg->entries[i];
    // The id decides what the value pointer refers to: a UoIP_port_list for the sharing ports, a
    // uint32_t for the other ids handled here. The host must pair them correctly, since the casts
    // cannot check it.
    switch (e->id) {
      case UOIP_CONFIG_MAX_DEVICES_SHARABLE:
        if (!e->value) {
          result = UOIP_STATUS_INVALID_PARAMETERS;
          dbg_printf(4, DOCK,
                     " UOIP_CONFIG_MAX_DEVICES_SHARABLE IS INVALID  returning  UOIP_STATUS_INVALID_PARAMETERS: %d\n",
                     (int)result);
          break;
        }
        g_max_number_of_shareable_Devices = *static_cast<const uint32_t *>(e->value);
        dbg_printf(4, DOCK, " Maximum Number of Devices sharable on the dock  is : %d\n",
                   (int)g_max_number_of_shareable_Devices);
        break;
      case UOIP_CONFIG_DISCOVERY_LISTENING_PORT:
        if (!e->value) {
          result = UOIP_STATUS_INVALID_PARAMETERS;
          dbg_printf(4, DOCK,
                     " DISCOVERY LISTENING PORT DATA IS INVALID  returning  UOIP_STATUS_INVALID_PARAMETERS: %d\n",
                     (int)result);
          break;
        }
        g_discovery_listening_port = *static_cast<const uint32_t *>(e->value);
        dbg_printf(4, DOCK, " Discovery Listening port number is : %d\n", (int)g_discovery_listening_port);
        break;
      case UOIP_CONFIG_DEVICE_SHARING_PORTS: {
        if (!e->value) {
          dbg_printf(4, DOCK, " Port Data for sharing is NULL hence returning UOIP_STATUS_INVALID_PARAMETERS :\n");
          return UOIP_STATUS_INVALID_PARAMETERS;
        }
        const UoIP_port_list *pl = static_cast<const UoIP_port_list *>(e->value);
        int32_t n = pl->count;
        // Keeps the copy inside g_device_sharing_port. The count is signed, so a zero or negative
        // one makes the loop below copy nothing.
        if (n > UOIP_MAX_SHARING_PORTS) n = UOIP_MAX_SHARING_PORTS;
        dbg_printf(4, DOCK, "port Data is not NULL: No of prts is  %d\n", (int)pl->count);
        for (int32_t k = 0; k < n; k++) {
          g_device_sharing_port[k] = pl->ports[k];
          dbg_printf(4, DOCK, "g_device_sharing_port  at index %d is : %d\n", (int)k, (int)pl->ports[k]);
        }
        result = 0;
        break;
      }
      case UOIP_CONFIG_HID_SUPPORTED:
        if (!e->value) {
          result = UOIP_STATUS_INVALID_PARAMETERS;
          break;
        }
        g_enable_hid_only = *static_cast<const uint32_t *>(e->value);
        dbg_printf(4, DOCK, " HID Device Supported:%d\n", (int)g_enable_hid_only);
        break;
      case UOIP_CONFIG_DEFAULT_HOPLUG_HOSTADDR: {
        if (!e->value) {
          result = UOIP_STATUS_INVALID_PARAMETERS;
          break;
        }
        uint32_t a = *static_cast<const uint32_t *>(e->value);
        store32(&g_latest_ip_addr, a);
        // The first octet sits in the top byte: 0x0A000000 is printed with a leading 10 followed
        // by three zeros.
        dbg_printf(4, DOCK, " UOIP_CONFIG_DEFAULT_HOPLUG_HOSTADDR: %d.%d.%d.%d\n", (int)(a >> 24),
                   (int)((a >> 16) & 0xFF), (int)((a >> 8) & 0xFF), (int)(a & 0xFF));
        break;
      }
      default:
        break;
    }
  }
  dbg_printf(4, DOCK, "--%s retval = %d \n", __func__, (int)result);
  return result;
}

// Used at initialisation and again by UoIP_dock_share_all_device_extended. The address buffer has
// to be filled before the request, which is handed that buffer.
static uint32_t start_discovery_listen() {
  gather_discovery_addr(g_discovery_addr);
  __atomic_store_n(&g_protocol, (uint8_t)1, __ATOMIC_RELAXED);
  return (uint32_t)uoipmerequest_start_or_stop_listening(g_discovery_addr, UOIPME_CMD_START_DISCOVERY, uoipme_protocol());
}

static uint32_t stop_discovery_listen() {
  return (uint32_t)uoipmerequest_start_or_stop_listening(nullptr, UOIPME_CMD_STOP_DISCOVERY, uoipme_protocol());
}

// Clears g_me_ctx after destroying the interface, so a second call finds null and does not destroy
// it twice.
static void destroy_dock_manager() {
  me_iface *ctx = __atomic_load_n(&g_me_ctx, __ATOMIC_ACQUIRE);
  if (ctx && ctx->destroy_interface) ctx->destroy_interface(ctx);
  __atomic_store_n(&g_me_ctx, (me_iface *)nullptr, __ATOMIC_RELEASE);
}

// Returns 0 without looking at the configuration when the dock is already up; new settings need an
// uninitialise first. Otherwise the configuration is parsed before anything is started, because
// the port manager is then set up from g_device_sharing_port.
extern "C" UOIP_EXPORT uint32_t UoIP_dock_initialize(UoIP_config_data *config) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  if (initialized()) {
    dbg_printf(3, DOCK, "UoIP Stack Already Initialized\n");
    return 0;
  }
  memset(g_shared_periph_info, 0, sizeof g_shared_periph_info);
  if (!config) return UOIP_STATUS_INVALID_PARAMETERS;
  uint32_t rc = parse_config_data(config);
  if (rc != 0) return rc;
  me_iface *ctx = nullptr;
  int irc = uoipme_init_interface(&ctx, nullptr);
  if (irc != 0) {
    dbg_printf(4, DOCK, " %d uoipme_init_interface failed \n", irc);
    return (uint32_t)irc;
  }
  // Reached only when uoipme_init_interface succeeded, so a failed attempt does not publish a
  // context.
  __atomic_store_n(&g_me_ctx, ctx, __ATOMIC_RELEASE);
  dbg_printf(4, DOCK, " now calling initialize port numbers  \n");
  port_manager_init(g_device_sharing_port, UOIP_MAX_SHARING_PORTS);
  start_discovery_listen();
  update_device_list();
  hotplug_init(UOIP_HOTPLUG_PERIOD_MS, hotplug_timer_handler);
  if (policy_manager_initialize(uoipme_policy_path()) != 0) {
    dbg_printf(1, DOCK, "Failed to initialize policy manager\n");
    // Undo what came up, so a later initialisation starts from nothing.
    hotplug_deinit();
    // hotplug_deinit has joined the timer thread by now, so no hot-plug check is running while
    // discovery, the context and the ports are taken down.
    stop_discovery_listen();
    destroy_dock_manager();
    port_manager_deinit();
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  // Set last: until this store, the calls that test initialized() are turned away, so they cannot
  // meet a half-built dock.
  store32(&g_stack_initialized, 1);
  dbg_printf(4, DOCK, "--%s %d\n", __func__, 0);
  return 0;
}

// Takes the dock down while the flag is still 1, and clears the flag only after the policy is
// gone. A call on a dock that is not up is an error here, whereas a repeated initialise returns 0.
extern "C" UOIP_EXPORT uint32_t UoIP_dock_uninitialize(void) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  if (!initialized()) {
    dbg_printf(3, DOCK, "Stack should be initialized before doing uninitialize\n");
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  // The worker cannot wait for its own end: the dock stays up.
  if (uoipme_refused_on_worker(__func__)) return UOIP_STATUS_UNSUCCESSFUL;
  stop_discovery_listen();
  // Waits for a hot-plug check in progress to finish. It has to come before destroy_dock_manager
  // and port_manager_deinit, so that no check works on what they remove.
  hotplug_deinit();
  destroy_dock_manager();
  port_manager_deinit();
  int rc = policy_manager_uninitialize();
  if (rc != 0) {
    dbg_printf(1, DOCK, "Failed to uninitialize policy manager\n");
    return (uint32_t)rc;
  }
  store32(&g_stack_initialized, 0);
  dbg_printf(4, DOCK, "--%s %d\n", __func__, rc);
  return 0;
}

// Builds the record that the share and unshare calls take. The whole record is zeroed first, and
// the name copy is given both buffer sizes.
static void device_info_from_entry(const UoIP_dock_device *e, UoIP_device_info *d) {
  memset(d, 0, sizeof *d);
  d->id = e->id;
  d->VID = e->VID;
  d->PID = e->PID;
  d->state = e->state;
  uoip_copy_str(d->name, sizeof d->name, e->name, sizeof e->name);
}

// Serves two kinds of call. With room for less than one record it writes only bytes_needed, the
// space for all local and remote devices; otherwise it fills the buffer and writes only count. All
// three pointers must be non-null, even when just asking for the size.
extern "C" UOIP_EXPORT uint32_t UoIP_dock_get_device_list(UoIP_device_info *devices, uint32_t buffer_bytes,
                                                          uint32_t *count, uint32_t *bytes_needed) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  if (!devices || !count || !bytes_needed) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_INVALID_PARAMETERS;
  }
  if (!initialized()) {
    dbg_printf(1, DOCK, "UoIP Stack Not Initialized\n");
    return 0;
  }
  update_device_list();
  UoIP_dock_cache snap;
  uoipme_cache_snapshot(&snap);
  // Rounds down to whole records: a buffer of two and a half records gives 2, and with three
  // devices cached the first two are copied and count becomes 2.
  uint32_t capacity = buffer_bytes / (uint32_t)sizeof(UoIP_device_info);
  if (capacity == 0) {
    dbg_printf(4, DOCK, "Passed Buffer short..read bytes_reqd\n");
    *bytes_needed = (uint32_t)(snap.local_count + snap.remote_count) * (uint32_t)sizeof(UoIP_device_info);
    return 0;
  }
  uint32_t written = 0;
  for (int i = 0; i < snap.total && written < capacity; i++) {
    const UoIP_dock_device *e = &snap.entries[i];
    UoIP_device_info *d = &devices[written++];
    d->id = e->id;
    d->VID = e->VID;
    d->PID = e->PID;
    d->state = e->state;
    // Looks at no more than the destination size less one, so a long name is cut and the
    // terminator below still fits.
    size_t len = strnlen(e->name, sizeof d->name - 1);
    memcpy(d->name, e->name, len);
    d->name[len] = 0;
  }
  *count = written;
  return 0;
}

// Shares are made one at a time (host threads, the hot-plug thread): a share
// gives back the port its device kept since its host left, and a second
// share of that device at the same moment must not lose to it the port it
// has just taken.
static pthread_mutex_t g_share_lock = PTHREAD_MUTEX_INITIALIZER;

// The caller must hold g_share_lock. Takes a port, listens on it and then has share_device connect
// the device to the host. Returns 0 when shared, 1 when the share is pending, and another status
// on failure.
static int share_on_a_port(UoIP_device_info device, uint32_t host_addr) {
  uoipme_release_kept_port(device);
  uint32_t port = 0;
  if (port_manager_get_available_port(&port, device.PID, device.VID, host_addr) != 0) {
    dbg_printf(1, DOCK, "Failed to get any port from port manager.\n");
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  if (port == 0) {
    // A slot without a configured port: nothing could listen for the host.
    dbg_printf(1, DOCK, "Port No Error\n");
    port_manager_free_given_port(port);
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  dbg_printf(3, DOCK, "Start Listening  on Port No:%d\n", (int)port);
  // A listen that fails is not looked at (the port may be listened on from
  // an earlier share), but one given up unexecuted leaves nothing listening:
  // the share stops there, the device still local.
  int rc = start_listen(port);
  if (rc != UOIP_STATUS_ABORTED) rc = share_device(device, host_addr, port);
  // Given up (the listen, or the connect, whose claim share_device undid):
  // the media layer could not make what the host needs in time.
  if (rc == UOIP_STATUS_ABORTED) rc = UOIP_STATUS_DEVICE_ERROR;
  // Only 0 and 1 keep the port, because the device is then using it or about to. Any other status
  // gives it back, here or in the last branch, or failed attempts would use up the ports.
  if (rc == UOIP_STATUS_UNSUCCESSFUL || rc == UOIP_STATUS_POLICY_DENIED) {
    dbg_printf(1, DOCK, "Sharing Device failed!!!\n");
    port_manager_free_given_port(port);
  } else if (rc == 0 || rc == 1) {
    dbg_printf(4, DOCK, rc == 1 ? "Sharing Device started, Status is Pending!\n" : "Sharing Device successfull!!!\n");
    update_device_list();
  } else {
    dbg_printf(1, DOCK, "Share Device returned Un Known Status\n");
    port_manager_free_given_port(port);
  }
  return rc;
}

extern "C" UOIP_EXPORT uint32_t UoIP_dock_share_device(UoIP_device_info device, uint32_t host_addr) {
  dbg_printf(4, DOCK, "++%s\n", __func__);
  if (!initialized()) {
    dbg_printf(1, DOCK, "Sharing not Possible without initializing UoIP Stack\n");
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  store32(&g_latest_ip_addr, host_addr);
  // A share holding the lock would wait for the worker too.
  if (uoipme_refused_on_worker(__func__)) return UOIP_STATUS_UNSUCCESSFUL;
  pthread_mutex_lock(&g_share_lock);
  int rc = share_on_a_port(device, host_addr);
  pthread_mutex_unlock(&g_share_lock);
  dbg_printf(4, DOCK, "--%s  %d\n", __func__, rc);
  return (uint32_t)rc;
}

// Disconnects first and frees the port afterwards, so the port is not offered to another share
// while its device is still connected.
extern "C" UOIP_EXPORT uint32_t UoIP_dock_unshare_device(UoIP_device_info device) {
  dbg_printf(3, DOCK, "%s:Device To Be unshared:%04x:%04x\n", __func__, device.VID, device.PID);
  if (!initialized()) {
    dbg_printf(1, DOCK, " Unsharing not Possible without initializing UoIP Stack\n");
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  int rc = unshare_device(device);
  if (rc == UOIP_STATUS_ABORTED) {
    // Nothing was done (given up, or asked for on the worker): the device
    // stays with its host and keeps its port, so a later call takes it back.
    dbg_printf(1, DOCK, "%s: disconnect not executed, device still shared\n", __func__);
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  uint32_t port;
  // The port is looked up by PID and VID, in that order, the reverse of how they are usually
  // written.
  if (port_manager_lookup_port_no(&port, device.PID, device.VID) != 0) {
    // Without a port only a device claimed through discovery is disconnected
    // (unshare_device answers 2 for any other).
    if (rc == 0) {
      update_device_list();
      return 0;
    }
    dbg_printf(4, DOCK, "Can not find port number assigned to device.\n");
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  if (port_manager_free_given_port(port) != 0) dbg_printf(4, DOCK, "Failed to free the port in port manager.\n");
  update_device_list();
  return 0;
}

// Returns the status of the last share tried, so an earlier failure is hidden by a later success.
// With no local device it returns UOIP_STATUS_UNSUCCESSFUL.
extern "C" UOIP_EXPORT uint32_t UoIP_dock_share_all_device(uint32_t host_addr) {
  if (!initialized()) {
    dbg_printf(1, DOCK, "Sharing not Possible without initializing UoIP Stack\n");
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  store32(&g_latest_ip_addr, host_addr);
  update_device_list();
  uint32_t result = UOIP_STATUS_UNSUCCESSFUL;
  for (int i = 0;; i++) {
    UoIP_dock_cache snap;
    // Taken anew on each round because UoIP_dock_share_device refreshes the list; an old copy
    // could still show a device as local after its state changed. The loop ends at the total of
    // the newest copy.
    uoipme_cache_snapshot(&snap);
    if (i >= snap.total) break;
    if (snap.entries[i].state != UOIP_PERIPH_S_LOCAL) continue;
    UoIP_device_info d;
    device_info_from_entry(&snap.entries[i], &d);
    result = UoIP_dock_share_device(d, host_addr);
  }
  return result;
}

// Starts discovery and then shares the local devices of class 1, 3 or 8, leaving out wireless,
// video and other classes. Returns the discovery status when no share was tried, otherwise that of
// the last share.
extern "C" UOIP_EXPORT uint32_t UoIP_dock_share_all_device_extended(uint32_t host_addr) {
  uint32_t result = start_discovery_listen();
  // Not executed (given up, or asked for on the worker): not served.
  if (result == UOIP_STATUS_ABORTED) result = UOIP_STATUS_DEVICE_ERROR;
  if (result == 0) dbg_printf(4, DOCK, "Starting the discovery service was successfull\n");
  update_device_list();
  UoIP_dock_cache snap;
  uoip_periph_info periph[UOIP_MAX_PERIPHS];
  // The device class is read from g_periph_info, where index i is taken to be the same device as
  // entry i of the snapshot. Copying it under the mutex lets the loop call UoIP_dock_share_device
  // without holding that lock.
  pthread_mutex_lock(&UoIP_dock.mutex);
  memcpy(periph, g_periph_info, sizeof periph);
  pthread_mutex_unlock(&UoIP_dock.mutex);
  uoipme_cache_snapshot(&snap);
  bool network = false;
  for (int i = 0; i < snap.total; i++) {
    const UoIP_dock_device *e = &snap.entries[i];
    if (e->state != UOIP_PERIPH_S_LOCAL) continue;
    UoIP_device_info d;
    device_info_from_entry(e, &d);
    uint8_t cls = periph[i].dev_class;
    bool share = false;
    // The name is tested before the class, so a match is not shared whatever its class. network
    // then stays true for the rest of the loop.
    if (strstr(d.name, "802.11 n WLAN")) {
      dbg_printf(4, DOCK, "This is a Network Device \n");
      network = true;
    } else {
      switch (cls) {
        case 8: dbg_printf(4, DOCK, "Mass Storage Device \n"); share = true; break;
        case 1: dbg_printf(4, DOCK, "Audio class Device \n"); share = true; break;
        case 3: dbg_printf(4, DOCK, "HID device \n"); share = true; break;
        case 0xE0: dbg_printf(4, DOCK, "Wireless Device\n"); break;
        case 0xEF:
        case 0x0E:
          dbg_printf(4, DOCK, cls == 0xEF ? "Video Class Device \n" : "Video Class Device For multi device \n");
          if (periph[i].is_virtual == 1)
            dbg_printf(4, DOCK, "Currently in this build camera Cannot be shared with other devices  \n");
          break;
        default: dbg_printf(4, DOCK, "default type device Device Class = %d\n", cls); break;
      }
    }
    // Overrides the class decision for this one VID and PID once a WLAN name has been seen, at
    // this entry or an earlier one. With class 8, for example, share was true and is taken back
    // here.
    if (d.VID == 0x148F && d.PID == 0x0DF4 && network) {
      dbg_printf(4, DOCK, "Vendor Id =%04x  Product id =%d\n", d.VID, d.PID);
      dbg_printf(4, DOCK, "Not sharing the WLAN interface \n");
      share = false;
    }
    if (share) {
      dbg_printf(4, DOCK, "Sharing Device %s \n", d.name);
      result = UoIP_dock_share_device(d, host_addr);
    } else {
      dbg_printf(4, DOCK, "Not Sharing Device %s \n", d.name);
    }
  }
  return result;
}

// One snapshot is enough here: it stays fixed while each unshare refreshes the real list, so no
// entry moves under the loop.
extern "C" UOIP_EXPORT uint32_t UoIP_dock_unshare_all_device(void) {
  if (!initialized()) {
    dbg_printf(1, DOCK, "UnSharing not Possible without initializing UoIP Stack\n");
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  uint32_t result = UOIP_STATUS_UNSUCCESSFUL;
  UoIP_dock_cache snap;
  uoipme_cache_snapshot(&snap);
  for (int i = 0; i < snap.total; i++) {
    if (snap.entries[i].state != UOIP_PERIPH_S_REMOTE) continue;
    UoIP_device_info d;
    device_info_from_entry(&snap.entries[i], &d);
    result = UoIP_dock_unshare_device(d);
  }
  // Counts again after the loop. With no remote device left the answer is 0, also when there was
  // none to begin with; otherwise the status of the last unshare stands.
  uoipme_cache_snapshot(&snap);
  if (snap.remote_count == 0) {
    result = 0;
    dbg_printf(4, DOCK, "No Remotely Connected Devices\n");
  }
  return result;
}

// There is a single callback slot, so a new callback replaces the old one. A null callback is
// ignored and still returns 0; UoIP_dock_UnregisterNotifications is the way to clear it.
extern "C" UOIP_EXPORT uint32_t UoIP_dock_RegisterForNotifications(UoIP_notification_callback callback) {
  if (callback) __atomic_store_n(&g_me_callback, callback, __ATOMIC_RELEASE);
  return 0;
}

extern "C" UOIP_EXPORT uint32_t UoIP_dock_UnregisterNotifications(void) {
  __atomic_store_n(&g_me_callback, (UoIP_notification_callback) nullptr, __ATOMIC_RELEASE);
  return 0;
}

// Works before initialisation too, but a default host address in the configuration then overwrites
// the value set here.
extern "C" UOIP_EXPORT uint32_t UoIP_dock_Sethotplugaddr(uint32_t *host_addr) {
  if (!host_addr) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  store32(&g_latest_ip_addr, *host_addr);
  return 0;
}

// Requires a context even to change only the level. A level above 5 becomes 0, so 7 gives 0 and
// not 5. A null callback leaves the earlier callback and its context in place.
extern "C" UOIP_EXPORT uint32_t UoIP_set_log_level(uint32_t level, UoIP_logging_callback callback,
                                                   void *host_context) {
  if (!host_context) {
    dbg_printf(4, DOCK, "Input parameter is Null %s\n", __func__);
    return UOIP_STATUS_UNSUCCESSFUL;
  }
  __atomic_store_n(&g_dbg_trace_level, level <= 5 ? level : 0u, __ATOMIC_RELEASE);
  if (callback) {
    // Stored before the callback, so a thread that reads the new callback with acquire order also
    // finds its context.
    __atomic_store_n(&g_AppContext, host_context, __ATOMIC_RELEASE);
    __atomic_store_n(&g_LoggingFunc, callback, __ATOMIC_RELEASE);
  }
  return 0;
}
