#!/bin/sh
# Runs a test program in the private network namespace unshare made.
ip link set lo up && exec "$@"
