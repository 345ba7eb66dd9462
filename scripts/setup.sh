#!/bin/bash
# Installs the Debian packages the build and the tests need; runs apt-get
# update once, and only when something is missing.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config git
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-dev
  android-libutils-dev android-libcutils-dev android-liblog-dev
  libusb-1.0-0-dev umockdev libumockdev-dev
  libturbojpeg0-dev libjpeg62-turbo-dev
  libgif-dev libpng-dev libpng-tools zlib1g-dev
  iproute2 util-linux binutils procps
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bash "$(dirname "$0")/setup-armhf.sh"
