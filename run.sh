#!/bin/bash
# Entry point for developers and CI.
#   bash run.sh demo   set up, build, and run atrunner on the stand-ins
#   bash run.sh test   set up, build plain, ASan+UBSan and TSan, run every test;
#                      then cross-build for armhf, test under qemu, check an install
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=$(nproc)

bash scripts/setup.sh

build() { # dir [cmake args...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
}

case "${1:-}" in
  demo)
    build build -DBUILD_DOCKSHARE=OFF -DBUILD_PICDEC=OFF -DBUILD_BENCH=OFF
    exec bash scripts/demo.sh build
    ;;
  test)
    status=0
    build build
    (cd build && ctest -j"$JOBS" --output-on-failure --timeout 600) || status=1
    build build-asan -DSANITIZE=address -DBUILD_BENCH=OFF
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       ctest -j"$JOBS" --output-on-failure --timeout 900 -LE noasan) || status=1
    build build-tsan -DSANITIZE=thread -DBUILD_BENCH=OFF
    (cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
       ctest -j"$JOBS" --output-on-failure --timeout 900 -L threaded) || status=1
    bash scripts/armhf.sh build-armhf "$JOBS" || status=1
    exit $status
    ;;
  *)
    echo "usage: bash run.sh demo|test" >&2
    exit 2
    ;;
esac
