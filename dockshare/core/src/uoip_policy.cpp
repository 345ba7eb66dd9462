// Sharing policy: read from the policy file at initialisation (or the
// built-in defaults) and asked before a device is claimed for remote use.
#include "uoip_policy.h"

#include <ctype.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dbg_printf.h"
#include "uoipme.h"

// Keeps one policy in g_policy_data and decides whether a device may join those already shared.
// policy_manager_initialize allocates the structure, empties its lists and has parse_config fill
// it from the file, or from the defaults when the file cannot be opened. is_device_shareable then
// takes a record through the device limit, the class list, the white or black list and the
// combination rules, stopping at the first refusal. Both run under g_policy_lock, as does the
// freeing; the helpers do not take the lock and rely on their caller for it.
#define DOCK UOIP_DBG_DOCK
#define POLICY_LINE_MAX 49

policy_data *g_policy_data;

// Guards the policy against an uninitialisation while a share asks it.
static pthread_mutex_t g_policy_lock = PTHREAD_MUTEX_INITIALIZER;

// Appends at the tail, so the list keeps the order of the file. If the allocation fails the list
// stays as it was. The node belongs to the list and is released by
// config_datastructure_deallocate_memory.
void update_whilelist_blacklist_vid_pid(vid_pid_node **head, uint32_t vid, uint32_t pid) {
  if (!head) return;
  vid_pid_node *n = static_cast<vid_pid_node *>(calloc(1, sizeof *n));
  if (!n) return;
  n->vid = vid;
  n->pid = pid;
  if (!*head) {
    dbg_printf(2, DOCK, "The passed white/black listing pointer is NULL");
    *head = n;
    return;
  }
  vid_pid_node *t = *head;
  while (t->next) t = t->next;
  t->next = n;
}

void add_combo_data(policy_manager_combination_info **head, int hid, int msd, int isoc, int vendor) {
  if (!head) return;
  policy_manager_combination_info *r = static_cast<policy_manager_combination_info *>(calloc(1, sizeof *r));
  if (!r) return;
  r->hid = hid;
  r->msd = msd;
  r->isoc = isoc;
  r->vendor = vendor;
  if (!*head) {
    dbg_printf(2, DOCK, "policy_manager_combination_info pointer is NULL");
    *head = r;
    return;
  }
  policy_manager_combination_info *t = *head;
  while (t->next) t = t->next;
  t->next = r;
}

void display_whilelist_blacklist_devices(const vid_pid_node *list) {
  if (!list) dbg_printf(2, DOCK, "The passed white/black listing pointer is NULL");
  for (; list; list = list->next) {
    dbg_printf(3, DOCK, "\n vid : 0x%x", list->vid);
    dbg_printf(3, DOCK, "   pid : 0x%x", list->pid);
  }
}

void display_combo_data(const policy_manager_combination_info *r) {
  if (!r) dbg_printf(2, DOCK, "policy_manager_combination_info pointer is NULL");
  for (; r; r = r->next) {
    dbg_printf(3, DOCK, "\n No.of HID : %d", r->hid);
    dbg_printf(3, DOCK, "   No.of MSD : %d", r->msd);
    dbg_printf(3, DOCK, "   No.of ISOC: %d\n", r->isoc);
    dbg_printf(3, DOCK, "   No.of Vendor Specific: %d\n", r->vendor);
  }
}

static void free_nodes(vid_pid_node **head) {
  while (*head) {
    // The link is read before the node is freed, since it lives inside that node.
    vid_pid_node *n = (*head)->next;
    free(*head);
    *head = n;
  }
}

// Frees the lists but keeps the policy_data itself. The heads end up null, so the structure can be
// filled again at once.
void config_datastructure_deallocate_memory(void) {
  if (!g_policy_data) return;
  free_nodes(&g_policy_data->blacklist);
  free_nodes(&g_policy_data->whitelist);
  while (g_policy_data->rules) {
    policy_manager_combination_info *n = g_policy_data->rules->next;
    free(g_policy_data->rules);
    g_policy_data->rules = n;
  }
}

// Allows two devices at once, in one of three sets: two of class 3, or one of class 3 with one of
// class 14 or one of class 255. The whitelist entries matter for classes 14 and 255, which are
// refused without one.
static void install_defaults(policy_data *p) {
  p->devices_at_once = 2;
  p->classes[0] = 3;
  p->classes[1] = 14;
  p->classes[2] = 255;
  p->classes[3] = 0;
  update_whilelist_blacklist_vid_pid(&p->whitelist, 0x046D, 0x0821);
  update_whilelist_blacklist_vid_pid(&p->whitelist, 0x046D, 0x082D);
  update_whilelist_blacklist_vid_pid(&p->whitelist, 0x045E, 0x028E);
  update_whilelist_blacklist_vid_pid(&p->whitelist, 0x045E, 0x0719);
  add_combo_data(&p->rules, 2, 0, 0, 0);
  add_combo_data(&p->rules, 1, 0, 1, 0);
  add_combo_data(&p->rules, 1, 0, 0, 1);
}

// Start of a line's field: blanks after the selecting character, then one
// optional '<'.
static const char *field_start(const char *line) {
  // Skips the first character and the selecting letter. parse_config drops lines shorter than two
  // characters, so this points at the terminator at worst.
  const char *s = line + 2;
  while (*s == ' ' || *s == '\t') s++;
  if (*s == '<') s++;
  return s;
}

// Copies at most `max` characters up to one of `stops` (or the end of line).
static const char *copy_token(const char *s, char *out, size_t max, const char *stops) {
  size_t n = 0;
  // Characters beyond max are dropped but still passed over, so the returned pointer stands on the
  // stop character or the end of the line. out needs max + 1 bytes. The test for the end comes
  // first because strchr would also find the terminator in stops.
  while (*s && !strchr(stops, *s)) {
    if (n < max) out[n++] = *s;
    s++;
  }
  out[n] = 0;
  return s;
}

// Reads two hexadecimal numbers: "046D,0821>" gives 0x046D and 0x0821. The outputs are written
// only when true is returned.
static bool parse_vid_pid(const char *s, uint32_t *vid, uint32_t *pid) {
  char vtxt[20], ptxt[20];
  s = copy_token(s, vtxt, 19, ",>");
  if (*s != ',') return false;  // a line without its ',' adds nothing
  s++;
  while (*s == ' ' || *s == '\t') s++;
  copy_token(s, ptxt, 19, ">");
  *vid = (uint32_t)strtoul(vtxt, nullptr, 16);
  *pid = (uint32_t)strtoul(ptxt, nullptr, 16);
  return true;
}

// 0 means the letter is unknown, and the caller skips it.
static uint32_t letter_class(char c) {
  switch (c) {
    case 'H': return 3;
    case 'I': return 14;
    case 'V': return 255;
    default: return 0;
  }
}

// g_policy_data must exist and its lists must be empty, because entries are only appended. The
// second character of a line selects its meaning: "<N 2>" allows two devices. A missing file is
// not an error, as the defaults take its place.
int parse_config(const char *path) {
  policy_data *p = g_policy_data;
  FILE *f = path ? fopen(path, "r") : nullptr;
  if (!f) {
    dbg_printf(2, DOCK, "\nConfig file not found, Filling the datastructures with the default config values \n");
    install_defaults(p);
    display_whilelist_blacklist_devices(p->blacklist);
    display_whilelist_blacklist_devices(p->whitelist);
    display_combo_data(p->rules);
    return 0;
  }
  dbg_printf(3, DOCK, "\n Config File Found... Reading from Config File...\n");
  int devices = 0, nblack = 0, nwhite = 0, nrules = 0, slots = 0;
  char line[POLICY_LINE_MAX + 1];
  while (fgets(line, sizeof line, f)) {
    size_t len = strlen(line);
    if (len && line[len - 1] == '\n') line[--len] = 0;
    if (len < 2) {
      memset(line, 0, sizeof line);
      continue;
    }
    const char *s = field_start(line);
    switch (line[1]) {
      case 'N': {
        char num[8];
        copy_token(s, num, 7, "> \t");
        devices = atoi(num);
        break;
      }
      case 'D':
        for (; *s && *s != '>' && *s != ' ' && *s != '\t'; s++) {
          uint32_t cls = letter_class(*s);
          if (!cls) {
            dbg_printf(2, DOCK, "Invalid char found");
            continue;
          }
          // Classes beyond the available slots are dropped. "HIV" fills the first three with 3, 14
          // and 255.
          if (slots < POLICY_CLASS_SLOTS) p->classes[slots++] = cls;
        }
        break;
      case 'B':
      case 'W': {
        uint32_t vid, pid;
        if (parse_vid_pid(s, &vid, &pid)) {
          update_whilelist_blacklist_vid_pid(line[1] == 'B' ? &p->blacklist : &p->whitelist, vid, pid);
          if (line[1] == 'B')
            nblack++;
          else
            nwhite++;
        }
        break;
      }
      case 'R': {
        int hid = 0, isoc = 0, vendor = 0, counted = 0;
        while (*s == ' ' || *s == '\t') s++;
        // Counts at most as many letters as there are devices allowed, so the N line has to come
        // before the R lines. With 2 devices, "HHI" is stored as two H and no I.
        for (; *s && *s != '>' && counted < devices; s++) {
          switch (*s) {
            case 'H': hid++; counted++; break;
            case 'I': isoc++; counted++; break;
            case 'V': vendor++; counted++; break;
            default: dbg_printf(2, DOCK, "Invalid char found"); break;
          }
        }
        add_combo_data(&p->rules, hid, 0, isoc, vendor);
        nrules++;
        break;
      }
      default:
        break;
    }
    memset(line, 0, sizeof line);
  }
  p->devices_at_once = devices;
  dbg_printf(3, DOCK, "\n\nNo. of devices supported %d\n", devices);
  dbg_printf(3, DOCK, "\n\nNo. of blacklisted devices %d\n", nblack);
  display_whilelist_blacklist_devices(p->blacklist);
  dbg_printf(3, DOCK, "\n\nNo. of whitelisted devices %d\n", nwhite);
  display_whilelist_blacklist_devices(p->whitelist);
  dbg_printf(3, DOCK, "\n\nNo. of Rules %d\n", nrules);
  display_combo_data(p->rules);
  fclose(f);
  return 0;
}

// Can be called again without an uninitialise: the structure is reused and its lists are emptied,
// so entries do not pile up. The lock is held while the file is read, so a share cannot be judged
// by a half-filled policy.
int policy_manager_initialize(const char *path) {
  dbg_printf(4, DOCK, "++%s \n", __func__);
  if (!path) dbg_printf(2, DOCK, "policy manager config file pointer is NULL");
  pthread_mutex_lock(&g_policy_lock);
  if (!g_policy_data) {
    g_policy_data = static_cast<policy_data *>(calloc(1, sizeof *g_policy_data));
    if (!g_policy_data) {
      pthread_mutex_unlock(&g_policy_lock);
      return UOIP_STATUS_NO_MEMORY;
    }
  }
  config_datastructure_deallocate_memory();
  int rc = parse_config(path);
  pthread_mutex_unlock(&g_policy_lock);
  dbg_printf(4, DOCK, "--%s \n", __func__);
  return rc;
}

// Fails when there is no policy, so a second call in a row returns UOIP_STATUS_UNSUCCESSFUL. From
// then on is_device_shareable denies each device.
int policy_manager_uninitialize(void) {
  dbg_printf(4, DOCK, "++%s \n", __func__);
  pthread_mutex_lock(&g_policy_lock);
  int rc = UOIP_STATUS_UNSUCCESSFUL;
  if (g_policy_data) {
    config_datastructure_deallocate_memory();
    free(g_policy_data);
    g_policy_data = nullptr;
    rc = 0;
  }
  pthread_mutex_unlock(&g_policy_lock);
  dbg_printf(4, DOCK, "--%s \n", __func__);
  return rc;
}

// Returns 0 when the device is listed, as is_device_blacklisted does when it is not, so for both a
// 0 lets the device through. An empty whitelist denies.
int is_device_whitelisted(const vid_pid_node *list, uint32_t vid, uint32_t pid) {
  if (!list) dbg_printf(2, DOCK, "white listed devices pointer is NULL");
  for (; list; list = list->next)
    if (list->vid == vid && list->pid == pid) {
      dbg_printf(3, DOCK, "\n Devcie found in White Listed list vid = 0x%x, pid = 0x%x", vid, pid);
      return 0;
    }
  return UOIP_STATUS_POLICY_DENIED;
}

int is_device_blacklisted(const vid_pid_node *list, uint32_t vid, uint32_t pid) {
  if (!list) dbg_printf(2, DOCK, "black listed devices pointer is NULL");
  for (; list; list = list->next)
    if (list->vid == vid && list->pid == pid) {
      dbg_printf(3, DOCK, "\n HID Device found in Black Listed list vid = 0x%x, pid = 0x%x", vid, pid);
      return UOIP_STATUS_POLICY_DENIED;
    }
  return 0;
}

// Returns 1 for supported and 0 for not, the opposite sense of the two list checks above. Class
// 255 covers unrelated devices, so being in the class list is not enough for it and the whitelist
// must name the device too.
int is_device_class_supported(const uoip_periph_info *record) {
  const policy_data *p = g_policy_data;
  bool found = false;
  for (int i = 0; i < POLICY_CLASS_SLOTS; i++)
    if (p->classes[i] == record->dev_class) found = true;
  if (!found) return 0;
  if (record->dev_class == 255 && is_device_whitelisted(p->whitelist, record->vid, record->pid) != 0) {
    dbg_printf(2, DOCK, "\nThe connect Vendor Specific Device Class is not Microsoft Game Controller\n");
    return 0;
  }
  dbg_printf(3, DOCK, "\n Supported Device Class \n");
  return 1;
}

struct class_counts {
  int hid, msd, isoc, vendor;
};

static void count_class(class_counts *c, uint32_t cls) {
  switch (cls) {
    case 3: c->hid++; break;
    case 8: c->msd++; break;
    case 14: c->isoc++; break;
    case 255: c->vendor++; break;
    default: break;
  }
}

// Counts the remote devices by class, adds the new one, and looks for a rule whose four numbers
// are all at least as large. With one class 3 device shared and a class 14 device asking, the
// counts are hid 1 and isoc 1, which the second default rule allows. Classes outside the four
// counted ones add nothing.
int is_device_sharing_combination_valid(const policy_manager_combination_info *rules,
                                        const uoip_periph_info *record, const UoIP_dock_cache *cache) {
  class_counts c = {0, 0, 0, 0};
  int total = cache->total;
  if (total > UOIP_DOCK_MAX_DEVICES) total = UOIP_DOCK_MAX_DEVICES;
  for (int i = 0; i < total; i++)
    if (cache->entries[i].state == UOIP_PERIPH_S_REMOTE) count_class(&c, cache->entries[i].dev_class);
  dbg_printf(3, DOCK,
             "\n\n Previously Shared Devcies details HID = %d, MSD = %d, ISOC = %d, Vendor Sepcific = %d", c.hid,
             c.msd, c.isoc, c.vendor);
  if (c.msd >= 1) {
    dbg_printf(3, DOCK, "\nNot Supporting More than 1 MSD\n");
    return 0;
  }
  count_class(&c, record->dev_class);
  dbg_printf(3, DOCK,
             "\n\n Currently Shared Devcies details HID = %d, MSD = %d, ISOC = %d, Vendor Sepcific = %d", c.hid,
             c.msd, c.isoc, c.vendor);
  for (; rules; rules = rules->next)
    if (rules->hid >= c.hid && rules->msd >= c.msd && rules->isoc >= c.isoc && rules->vendor >= c.vendor)
      return 1;
  return 0;
}

// Returns 0 to allow. A reached device limit has its own status, UOIP_STATUS_MAX_DEVICES, and the
// other refusals give UOIP_STATUS_POLICY_DENIED. A missing policy denies too, so nothing is shared
// before initialisation or after an uninitialise.
int is_device_shareable(const UoIP_dock_cache *cache, const uoip_periph_info *record) {
  dbg_printf(4, DOCK, "++%s \n", __func__);
  if (!cache || !record) return UOIP_STATUS_POLICY_DENIED;
  pthread_mutex_lock(&g_policy_lock);
  const policy_data *p = g_policy_data;
  int rc = 0;
  if (!p) {
    dbg_printf(1, DOCK, "%s: no sharing policy\n", __func__);
    rc = UOIP_STATUS_POLICY_DENIED;
  } else if (cache->remote_count >= p->devices_at_once) {
    dbg_printf(2, DOCK, "\nMax devices Reached");
    rc = UOIP_STATUS_MAX_DEVICES;
  } else {
    dbg_printf(3, DOCK, "\n Device Class : 0x%x", record->dev_class);
    if (!is_device_class_supported(record)) {
      dbg_printf(2, DOCK, "\nDevice Class Not Supported");
      rc = UOIP_STATUS_POLICY_DENIED;
    } else if (record->dev_class == 14 && is_device_whitelisted(p->whitelist, record->vid, record->pid) != 0) {
      dbg_printf(2, DOCK, "Unsupported ISOC device, vid = 0x%X, pid = 0x%X", record->vid, record->pid);
      rc = UOIP_STATUS_POLICY_DENIED;
    } else if (record->dev_class == 3 && is_device_blacklisted(p->blacklist, record->vid, record->pid) != 0) {
      dbg_printf(2, DOCK, "Unsupported HID device, vid = 0x%X, pid = 0x%X", record->vid, record->pid);
      rc = UOIP_STATUS_POLICY_DENIED;
    } else if (!is_device_sharing_combination_valid(p->rules, record, cache)) {
      dbg_printf(2, DOCK, "\n Device Sharing combination returned false....");
      rc = UOIP_STATUS_POLICY_DENIED;
    }
  }
  pthread_mutex_unlock(&g_policy_lock);
  dbg_printf(4, DOCK, "--%s \n", __func__);
  return rc;
}
