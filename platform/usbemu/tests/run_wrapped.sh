#!/bin/sh
# Runs a test program under the umockdev preload, with a $TMPDIR of its own
# for the testbeds, removed afterwards.
dir=$(mktemp -d "${TMPDIR:-/tmp}/usbemu.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT INT TERM
export TMPDIR="$dir"
# The preload comes before the sanitizer runtimes in the library list.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/tsan.supp"
umockdev-wrapper "$@"
