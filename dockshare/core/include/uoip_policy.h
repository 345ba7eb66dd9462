// Sharing policy: which devices may be claimed for remote use, and together
// with which others.
#pragma once

#include <stdint.h>

#include "uoip_periph_info.h"

// Declared only by name, since the prototypes below just pass pointers to it; code that reads its
// fields needs the full definition.
struct UoIP_dock_cache;

#define POLICY_CLASS_SLOTS 4

// One vendor and product ID pair in a singly linked list; the blacklist and the whitelist share
// this node type.
typedef struct vid_pid_node {
  uint32_t vid;
  uint32_t pid;
  struct vid_pid_node *next;
} vid_pid_node;

// One combination rule; its four values come in the same order as the arguments of add_combo_data.
typedef struct policy_manager_combination_info {
  int32_t hid;
  int32_t msd;
  int32_t isoc;
  int32_t vendor;
  struct policy_manager_combination_info *next;
} policy_manager_combination_info;

// Holds the heads of three separate linked lists beside the fixed class array.
typedef struct policy_data {
  int32_t devices_at_once;
  uint32_t classes[POLICY_CLASS_SLOTS];
  vid_pid_node *blacklist;
  vid_pid_node *whitelist;
  policy_manager_combination_info *rules;
} policy_data;

extern policy_data *g_policy_data;

int policy_manager_initialize(const char *path);
int policy_manager_uninitialize(void);
int is_device_shareable(const struct UoIP_dock_cache *cache, const uoip_periph_info *record);

int is_device_class_supported(const uoip_periph_info *record);
int is_device_whitelisted(const vid_pid_node *list, uint32_t vid, uint32_t pid);
int is_device_blacklisted(const vid_pid_node *list, uint32_t vid, uint32_t pid);
int is_device_sharing_combination_valid(const policy_manager_combination_info *rules,
                                        const uoip_periph_info *record, const struct UoIP_dock_cache *cache);

int parse_config(const char *path);
// Takes the address of the head pointer, so a list that starts out null can be given its first
// node.
void update_whilelist_blacklist_vid_pid(vid_pid_node **head, uint32_t vid, uint32_t pid);
void add_combo_data(policy_manager_combination_info **head, int hid, int msd, int isoc, int vendor);
void display_whilelist_blacklist_devices(const vid_pid_node *list);
void display_combo_data(const policy_manager_combination_info *rules);
void config_datastructure_deallocate_memory(void);
