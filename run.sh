#!/bin/bash
# Entry point for developers and CI.
#   bash run.sh demo   set up, build atrunner in build-demo/, run it on the stand-ins
#   bash run.sh test   set up, build plain, ASan+UBSan and TSan, run the tests;
#                      then cross-build for armhf, test under qemu, check an install
# JOBS (default: the number of processors) sets the parallel build and test jobs.
# Every stage configures its directory afresh with all of its options, so
# nothing an earlier command or a hand-made configuration left in a build
# directory changes what the stage builds.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

bash scripts/setup.sh

build() { # dir [cmake args...]
  local dir=$1; shift
  cmake --fresh -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
}
# Every component.
ALL=(-DBUILD_ATRUNNER=ON -DBUILD_DOCKSHARE=ON -DBUILD_PICDEC=ON)

case "${1:-}" in
  demo)
    build build-demo -DBUILD_ATRUNNER=ON -DBUILD_DOCKSHARE=OFF -DBUILD_PICDEC=OFF -DBUILD_BENCH=OFF -DSANITIZE=
    exec bash scripts/demo.sh build-demo
    ;;
  test)
    status=0
    build build "${ALL[@]}" -DBUILD_BENCH=ON -DSANITIZE=
    (cd build && ctest -j"$JOBS" --output-on-failure --timeout 600) || status=1
    build build-asan "${ALL[@]}" -DBUILD_BENCH=OFF -DSANITIZE=address
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       ctest -j"$JOBS" --output-on-failure --timeout 900 -LE noasan) || status=1
    build build-tsan "${ALL[@]}" -DBUILD_BENCH=OFF -DSANITIZE=thread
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
