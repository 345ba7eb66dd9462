#!/bin/sh
# The library defines exactly the twelve UoIP_ functions of its interface,
# the filtered camera's setting, the video capture's steps and the virtual
# webcam stack's initialisation, and links against libusb-1.0.
export LC_ALL=C
lib=$1
# The target's tools: $NM and $LDD name them in a cross build.
NM=${NM:-nm}
LDD=${LDD:-ldd}
want="UoIP_dock_RegisterForNotifications
UoIP_dock_Sethotplugaddr
UoIP_dock_UnregisterNotifications
UoIP_dock_get_device_list
UoIP_dock_initialize
UoIP_dock_share_all_device
UoIP_dock_share_all_device_extended
UoIP_dock_share_device
UoIP_dock_uninitialize
UoIP_dock_unshare_all_device
UoIP_dock_unshare_device
UoIP_set_log_level
errno_print
g_filter_pidvid
init_mmap_buffers
initialize_webcam
ioctl_retry
open_webcam
read_frame
start_capturing
stop_capturing
usbd_virtual_init_interface"
# Symbols of the sanitizer runtimes are not the library's own.
got=$($NM -D --defined-only "$lib" | awk '{print $NF}' | grep -v -e '^__asan' -e '^__ubsan' -e '^__tsan' \
      -e '^__sanitizer' -e '^_init$' -e '^_fini$' | sort)
if [ "$got" != "$want" ]; then
  echo "exported symbols differ:"; echo "$got"; exit 1
fi
funcs=$($NM -D --defined-only "$lib" | awk '$2 == "T" && $3 ~ /^UoIP_/' | wc -l)
[ "$funcs" -eq 12 ] || { echo "expected 12 UoIP_ functions, found $funcs"; exit 1; }
$LDD "$lib" | grep -q 'libusb-1.0' || { echo "libusb-1.0 not linked"; $LDD "$lib"; exit 1; }
