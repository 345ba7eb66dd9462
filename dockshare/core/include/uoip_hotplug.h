// Hot-plug thread: runs the device-list check once a period on its own thread.
#pragma once

#include <pthread.h>
#include <stdint.h>

typedef void (*hotplug_handler_fn)(int arg);

#define UOIP_HOTPLUG_PERIOD_MS 2000

int hotplug_init(int period_ms, hotplug_handler_fn handler);
int hotplug_deinit(void);
void hotplug_timer_handler(int arg);
