#!/bin/bash
# Runs atrunner as the set would, on the stand-ins. Filled in with atrunner.
set -euo pipefail
echo "atrunner is not built yet" >&2
exit 1
