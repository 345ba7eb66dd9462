// What the dock manager needs of the PAL server: its interface constructor.
#pragma once

#include "me_iface.h"

int palserver_init_interface(me_iface **result, void *owner_ctx);
