#!/bin/bash
# The armhf stage: cross-builds the tree for the set's 32-bit ARM target, runs
# every test that can run under qemu user mode, then builds the set's own
# image of the deliverables, stages its install and checks the staged tree.
#   bash scripts/armhf.sh BUILD_DIR [JOBS]      (as root: binfmt_misc)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=$(realpath -m "${1:?usage: armhf.sh BUILD_DIR [JOBS]}")
JOBS=${2:-$(nproc)}
EXTRA=$B/armhf-extra
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo

# Test programs start other armhf programs themselves, so qemu-arm must be
# the kernel's handler for ARM executables.
BINFMT=/proc/sys/fs/binfmt_misc
if ! grep -qx enabled "$BINFMT/qemu-arm" 2>/dev/null; then
  {
    [ -e "$BINFMT/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$BINFMT"
    if [ -e "$BINFMT/qemu-arm" ]; then
      echo 1 | $SUDO tee "$BINFMT/qemu-arm"
    else
      $SUDO tee "$BINFMT/register" </usr/lib/binfmt.d/qemu-arm.conf
    fi
  } >/dev/null 2>&1 || true
  if ! grep -qx enabled "$BINFMT/qemu-arm" 2>/dev/null; then
    echo "armhf stage failed: qemu-arm cannot be registered with binfmt_misc (needs root and binfmt_misc)" >&2
    exit 1
  fi
fi

# umockdev's preload and pkg-config file and the armhf 7z.so come from
# packages that cannot be installed beside their amd64 twins: unpack them
# into the build, at the versions of the installed libraries.
umock_v=$(dpkg-query -W -f='${Version}' libumockdev0:armhf)
p7zip_v=$(dpkg-query -W -f='${Version}' p7zip-full)
if [ "$(cat "$EXTRA/versions" 2>/dev/null)" != "$umock_v $p7zip_v" ]; then
  rm -rf "$EXTRA"
  mkdir -p "$EXTRA/debs"
  fetch() {
    (cd "$EXTRA/debs" && apt-get download -qq -o APT::Sandbox::User=root \
       "umockdev:armhf=$umock_v" "libumockdev-dev:armhf=$umock_v" "p7zip-full:armhf=$p7zip_v")
  }
  fetch 2>/dev/null || { $SUDO apt-get update -qq && fetch; }
  for deb in "$EXTRA"/debs/*.deb; do dpkg-deb -x "$deb" "$EXTRA"; done
  rm -rf "$EXTRA/debs"
  libdir=$EXTRA/usr/lib/arm-linux-gnueabihf
  sed -i "s|^prefix=.*|prefix=$EXTRA/usr|" "$libdir/pkgconfig/umockdev-1.0.pc"
  ln -sf /usr/lib/arm-linux-gnueabihf/libumockdev.so.0 "$libdir/libumockdev.so"
  echo "$umock_v $p7zip_v" >"$EXTRA/versions"
fi
export LD_LIBRARY_PATH=$EXTRA/usr/lib/arm-linux-gnueabihf:$EXTRA/usr/lib/p7zip

# Configured afresh with every component, so nothing left in a build
# directory changes what the stage builds.
configure() { # dir [cmake args...]
  local dir=$1; shift
  cmake --fresh -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/armhf.cmake" \
    -DARMHF_EXTRA="$EXTRA" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE= \
    -DBUILD_ATRUNNER=ON -DBUILD_DOCKSHARE=ON -DBUILD_PICDEC=ON -DBUILD_BENCH=OFF "$@" >/dev/null
}

status=0
start=$SECONDS
# Test build: picdec reaches the block model through the host's register
# accessors, as there is no block under qemu.
configure "$B" -DPICDEC_HOST_REGISTERS=ON
cmake --build "$B" -j"$JOBS"
(cd "$B" && ctest -j"$JOBS" --output-on-failure --timeout 900) || status=1
echo "armhf tests: $((SECONDS - start)) s with the build"

# The set's image: direct register access, only what ships.
IMAGE=$B/image
configure "$IMAGE" -DPICDEC_HOST_REGISTERS=OFF -DCMAKE_INSTALL_PREFIX=/usr
targets=()
have=$(cmake --build "$IMAGE" --target help)
for t in atrunner dockshare picdec; do
  grep -qx "\.\.\. $t" <<<"$have" && targets+=("$t")
done
cmake --build "$IMAGE" -j"$JOBS" --target "${targets[@]}"
rm -rf "$B/stage"
DESTDIR=$B/stage cmake --install "$IMAGE" >/dev/null
bash "$ROOT/scripts/check-staged.sh" "$B/stage/usr" "$IMAGE" || status=1
exit $status
