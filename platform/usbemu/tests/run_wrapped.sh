#!/bin/sh
# Runs a test program under the umockdev preload, with a $TMPDIR of its own
# for the testbeds, removed afterwards.
dir=$(mktemp -d "${TMPDIR:-/tmp}/usbemu.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT INT TERM
export TMPDIR="$dir"
# The preload comes before the sanitizer runtimes in the library list.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/tsan.supp"
# The preload's open, close and socket call libc directly, past any
# interceptor after it. ThreadSanitizer must see every close, or a reused
# descriptor looks like a race with its earlier owner: under TSan its
# runtime goes first, and its interceptors pass on to the preload.
tsan=$(ldd "$1" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*libtsan[^ ]*\) .*/\1/p' | head -n 1)
if [ -n "$tsan" ]; then
  LD_PRELOAD="$tsan:libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
else
  umockdev-wrapper "$@"
fi
