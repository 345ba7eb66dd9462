#!/bin/bash
# Installs what the armhf stage needs: the cross toolchain, qemu user mode and
# the armhf twins of the libraries the build and the tests link. Does nothing
# (and asks apt nothing) when all of it is there already.
set -euo pipefail
HOST_PKGS=(crossbuild-essential-armhf qemu-user qemu-user-static)
ARMHF_PKGS=(
  libusb-1.0-0-dev
  android-libutils-dev android-libcutils-dev android-liblog-dev
  libgif-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev
  libumockdev0 libglib2.0-dev
  libturbojpeg0-dev libjpeg62-turbo-dev
)
missing=()
for p in "${HOST_PKGS[@]}" "${ARMHF_PKGS[@]/%/:armhf}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
dpkg --print-foreign-architectures | grep -qx armhf || $SUDO dpkg --add-architecture armhf
$SUDO apt-get update -qq
# A Multi-Arch: same library must be at one version on both architectures, so
# apt may upgrade the amd64 twin of a package it installs for armhf.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
