#!/bin/bash
# Runs atrunner as the set would, on the stand-ins: kernel command line with
# "autotest=true", /Customer in a throw-away root, commands through the pipe.
set -euo pipefail
BUILD=${1:-build}
exec "$(realpath "$BUILD")/atrunner/tests/support/atr_sandbox_run" \
  --command "GetInputSource" \
  --command "17 1 23" \
  --command "GetDTVRoute"
