#!/bin/bash
# Checks a staged armhf install as the set's image takes it: the agent and the
# two libraries with their public headers and pkg-config files and nothing
# else, all 32-bit ARM, the libraries exporting their interfaces, each
# exported symbol declared in the headers, and needing only system
# libraries; then a small program per library, built through pkg-config in a
# sysroot holding the staged tree, runs under qemu.
#   bash scripts/check-staged.sh STAGED_PREFIX IMAGE_BUILD_DIR
# STAGED_PREFIX is <sysroot>/usr, as cmake --install with DESTDIR stages it.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
S=$1
IMAGE=$2
READELF=arm-linux-gnueabihf-readelf
NM=arm-linux-gnueabihf-nm
CXX=arm-linux-gnueabihf-g++
LIST_DEPS=(qemu-arm -E "LD_LIBRARY_PATH=${LD_LIBRARY_PATH:-}" /lib/ld-linux-armhf.so.3 --list)
WORK=$IMAGE/staged-check
failed=0
fail() { echo "staged install: $*" >&2; failed=1; }

# Exactly the deliverables the tree builds, and their headers.
want=()
libs=()
[ -d "$ROOT/atrunner" ] && want+=(bin/atrunner)
for lib in dockshare picdec; do
  [ -d "$ROOT/$lib" ] || continue
  libs+=("$lib")
  want+=("lib/lib$lib.so" "lib/pkgconfig/$lib.pc")
  for h in "$ROOT/$lib"/include/*.h; do want+=("include/${h##*/}"); done
done
got=$(cd "$S" 2>/dev/null && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
expected=$(printf '%s\n' "${want[@]}" | sort)
[ "$got" = "$expected" ] || fail "files differ from the expected list:
$(diff <(echo "$expected") <(echo "$got") | grep '^[<>]')"

exports() { $NM -D --defined-only "$1" | awk '{print $NF}' | grep -v -e '^_init$' -e '^_fini$' | sort; }

for f in "${want[@]}"; do
  case $f in include/* | *.pc) continue ;; esac
  p=$S/$f
  [ -f "$p" ] || continue
  hdr=$($READELF -h "$p" 2>&1)
  grep -q 'Class:[[:space:]]*ELF32' <<<"$hdr" || fail "$f is not a 32-bit ELF file"
  grep -q 'Machine:[[:space:]]*ARM$' <<<"$hdr" || fail "$f is not built for ARM"
  grep -q 'Flags:.*hard-float' <<<"$hdr" || fail "$f does not use the hard-float ABI"
  dyn=$($READELF -d "$p")
  if grep -E 'R(UN)?PATH' <<<"$dyn" | grep -q -e "$ROOT" -e "$IMAGE"; then
    fail "$f keeps a library path into the build: $(grep -E 'R(UN)?PATH' <<<"$dyn")"
  fi
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dyn" | sort)
  case $f in
    lib/libpicdec.so)
      [ "$needed" = "libc.so.6" ] || fail "$f needs more than libc: $(echo $needed)"
      [ "$(exports "$p")" = "$(sort "$IMAGE/picdec/picdec.exports.all")" ] ||
        fail "$f exports differ from its export list"
      ;;
    lib/libdockshare.so)
      grep -qx 'libusb-1.0.so.0' <<<"$needed" || fail "$f does not need libusb-1.0"
      deps=$("${LIST_DEPS[@]}" "$p" 2>&1)
      grep -q 'not found' <<<"$deps" && fail "$f needs libraries the system lacks: $deps"
      want_exp=$(sed -n '/global:/,/local:/s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' \
                 "$ROOT/dockshare/dockshare.map" | sort)
      [ "$(exports "$p")" = "$want_exp" ] || fail "$f exports differ from dockshare.map"
      ;;
    bin/atrunner)
      grep -q 'Requesting program interpreter: /lib/ld-linux-armhf.so.3' < <($READELF -l "$p") ||
        fail "$f does not use the armhf loader"
      ;;
  esac
done
# The firmware build's sysroot: the staged tree and the armhf libusb-1.0
# that libdockshare.so builds against.
rm -rf "$WORK"
SYSROOT=$WORK/sysroot
mkdir -p "$SYSROOT"
cp -a "$S" "$SYSROOT/usr"
dpkg -L libusb-1.0-0-dev:armhf libusb-1.0-0:armhf | while read -r f; do
  if [ -f "$f" ] || [ -L "$f" ]; then (cd / && cp -a --parents "${f#/}" "$SYSROOT"); fi
done
export PKG_CONFIG_SYSROOT_DIR=$SYSROOT
export PKG_CONFIG_LIBDIR=$SYSROOT/usr/lib/pkgconfig:$SYSROOT/usr/lib/arm-linux-gnueabihf/pkgconfig
export PKG_CONFIG_PATH=
# build LIB OUTPUT SOURCE [compiler args...]: compiled and linked through
# LIB's pkg-config file; the compiler's messages in OUTPUT.log.
build() {
  local lib=$1 out=$2 src=$3; shift 3
  local cflags libs
  cflags=$(pkg-config --cflags "$lib") && libs=$(pkg-config --libs "$lib") || return 1
  # shellcheck disable=SC2086 # pkg-config's words
  LC_ALL=C $CXX -std=c++17 -Wall -Wextra -Werror $cflags "$src" -o "$out" "$@" $libs >"$out.log" 2>&1
}

for lib in "${libs[@]}"; do
  pkg-config --validate "$lib" || fail "$lib.pc is not a valid pkg-config file"
  [ "$(pkg-config --print-requires-private "$lib")" = "$([ "$lib" = dockshare ] && echo libusb-1.0)" ] ||
    fail "$lib.pc: private requirements are '$(pkg-config --print-requires-private "$lib" | xargs)'"

  # Each symbol the library defines is declared in its headers, with the
  # linkage the library gives it: a module that includes every header and
  # takes each symbol's address links against the library alone.
  src=$WORK/$lib-declared.cpp
  {
    for h in "$ROOT/$lib"/include/*.h; do echo "#include \"${h##*/}\""; done
    echo '#include <stdint.h>'
    echo 'template <typename T> uintptr_t address(T *p) { return reinterpret_cast<uintptr_t>(p); }'
    echo 'extern const uintptr_t exported[] = {'
    exports "$S/lib/lib$lib.so" | sed 's/.*/    address(\&&),/'
    echo '};'
  } >"$src"
  if ! build "$lib" "$WORK/$lib-declared.so" "$src" -shared -fPIC -Wl,--no-undefined; then
    missing=$(sed -n -e "s/.*error: '\([A-Za-z_0-9]*\)' was not declared.*/\1/p" \
                     -e "s/.*undefined reference to \`\(.*\)'.*/\1/p" "$WORK/$lib-declared.so.log" | sort -u)
    fail "lib$lib.so exports what its staged headers do not declare as it defines it: $(echo ${missing:-see $WORK/$lib-declared.so.log})"
  fi

  # A program of the set's firmware using the library.
  if ! build "$lib" "$WORK/$lib-consumer" "$ROOT/scripts/consumers/${lib}_consumer.cpp"; then
    fail "the $lib consumer does not build through pkg-config: $(cat "$WORK/$lib-consumer.log")"
  elif ! out=$(qemu-arm -E "LD_LIBRARY_PATH=$SYSROOT/usr/lib:${LD_LIBRARY_PATH:-}" "$WORK/$lib-consumer" 2>&1); then
    fail "the $lib consumer fails under qemu: $out"
  else
    grep "^$lib consumer: " <<<"$out"
  fi
done

[ $failed -eq 0 ] && echo "staged install: ${#want[@]} files, all 32-bit ARM, exports declared, dependencies and pkg-config files as expected"
exit $failed
