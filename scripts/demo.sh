#!/bin/bash
# Runs atrunner as the set would, on the stand-ins: the binder transport
# daemon, the six simulated middleware services (each its own process), then
# atrunner with "autotest=true" on its kernel command line and /Customer in a
# throw-away root; all eight direct commands go through its pipe. Shows the
# agent's output with each result line and what each service received, then
# stops everything it started.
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

# A short scenario: the TV on ATV (1) with route DTMB (2), three digital
# channels with a stable signal, two analogue ones counted, scans that
# report their end within about a second.
printf 'tv.source = 1\ntv.route = 2\n' >"$WORK/tv.scenario"
printf 'rm.grant = inside\n' >"$WORK/rm.scenario"
printf 'player.scan_pace_ms = 400\n' >"$WORK/player.scenario"
printf '' >"$WORK/scan.scenario"
cat >"$WORK/channel.scenario" <<'SCN'
channel.count.1 = 2
channel.count.2 = 3
channel.list = 1 1 474000 1 News; 2 1 482000 1 Sport; 3 1 490000 1 Movies
SCN
printf 'timer.clock = 0 30 20 26 11 126 6\n' >"$WORK/timer.scenario"
KINDS="rm scan tv player channel timer"
for kind in $KINDS; do
  "$SIMMW" "$kind" --scenario "$WORK/$kind.scenario" --record "$WORK/$kind.record" \
    >"$WORK/$kind.out" 2>&1 &
  PIDS+=($!)
done
for kind in $KINDS; do
  for _ in $(seq 200); do grep -q ' published' "$WORK/$kind.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ' published' "$WORK/$kind.out" || { echo "demo: simmw $kind did not publish" >&2; exit 1; }
done
echo "== simulated middleware up: $(cat "$WORK"/*.out | grep published | tr '\n' ' ')"
echo "== atrunner"

"$RUNNER" \
  --command "GetInputSource" \
  --command "SetInputSource 28" \
  --command "HaveSignal 28" \
  --command "GetDTVRoute" \
  --command "SwitchDTVRoute 1" \
  --command "GetTVChannelCount 4" \
  --command "StartATVAutoTuning 9" \
  --command "StartDTVAutoTuning 9" | tee "$WORK/agent.out"

echo
for kind in tv player scan channel timer rm; do
  echo "== the simulated $kind service received (code words; '>' what it sent):"
  sed 's/^/  /' "$WORK/$kind.record"
done
results=$(grep -c '^\[AT\] 17 ' "$WORK/agent.out" || true)
echo "== $results of 8 direct commands answered"
[ "$results" = 8 ] || { echo "demo: not every command answered" >&2; exit 1; }
