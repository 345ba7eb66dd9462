#!/bin/bash
# Runs atrunner as the set would, on the stand-ins: the binder transport
# daemon, the simulated middleware (TV manager and resource manager, each its
# own process), then atrunner with "autotest=true" on its kernel command line
# and /Customer in a throw-away root; a few direct commands go through its
# pipe. Shows the agent's output and what the simulated TV manager received,
# then stops everything it started.
#   scripts/demo.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "${1:-build}")

find_program() { # name
  local p
  p=$(find "$BUILD" -type f -name "$1" -perm -u+x -not -path '*/CMakeFiles/*' | head -n1)
  if [ -z "$p" ]; then
    echo "demo: $1 is not built in $BUILD" >&2
    exit 1
  fi
  echo "$p"
}
BINDERD=$(find_program binderd)
SIMMW=$(find_program simmw)
RUNNER=$(find_program atr_sandbox_run)

WORK=$(mktemp -d /tmp/tvdemo.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

export BINDER_SOCKET=$WORK/binder.sock
"$BINDERD" -s "$BINDER_SOCKET" >"$WORK/binderd.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -S "$BINDER_SOCKET" ] && break; sleep 0.05; done
[ -S "$BINDER_SOCKET" ] || { echo "demo: binderd did not come up" >&2; exit 1; }

# The TV starts on ATV (1); the resource manager grants inside the call.
printf 'tv.source = 1\ntv.route = 1\n' >"$WORK/tv.scenario"
printf 'rm.grant = inside\n' >"$WORK/rm.scenario"
for kind in rm tv; do
  "$SIMMW" "$kind" --scenario "$WORK/$kind.scenario" --record "$WORK/$kind.record" \
    >"$WORK/$kind.out" 2>&1 &
  PIDS+=($!)
done
for kind in rm tv; do
  for _ in $(seq 200); do grep -q ' published' "$WORK/$kind.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ' published' "$WORK/$kind.out" || { echo "demo: simmw $kind did not publish" >&2; exit 1; }
done
echo "== simulated middleware up: $(cat "$WORK/rm.out" "$WORK/tv.out" | tr '\n' ' ')"
echo "== atrunner"

"$RUNNER" \
  --command "GetInputSource" \
  --command "SetInputSource 23" \
  --command "GetInputSource" \
  --command "GetDTVRoute"

echo
echo "== the simulated TV manager received (code: words):"
while read -r code words; do
  case "$code" in
    svc:1) echo "  connect" ;;
    9) echo "  getCurrentInputSource" ;;
    30) echo "  setInputSource($words)" ;;
    35) echo "  getCurrentDtvRoute" ;;
    *) echo "  code $code $words" ;;
  esac
done <"$WORK/tv.record"
echo "== the simulated resource manager received (code: words; '>' the grants it sent):"
sed 's/^/  /' "$WORK/rm.record"
grep -qx '30 23' "$WORK/tv.record" || { echo "demo: no switch reached the TV manager" >&2; exit 1; }
echo "== input source switched to 23 in the simulated TV manager"
