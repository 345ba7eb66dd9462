#!/bin/sh
# Runs a command in a private network namespace with its loopback up, so the
# dock's listeners and its keep-alive settings stay out of the machine's own
# network; and with a $TMPDIR of its own, removed afterwards.
if [ -z "$USBEMU_NETNS" ]; then
  USBEMU_NETNS=1 exec unshare -n "$0" "$@"
fi
ip link set lo up || exit 1
dir=$(mktemp -d "${TMPDIR:-/tmp}/dock-e2e.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT INT TERM
TMPDIR="$dir" "$@"
