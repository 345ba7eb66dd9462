#!/bin/bash
# Checks a staged armhf install as the set's image takes it: the agent and the
# two libraries with their public headers and nothing else, all 32-bit ARM,
# the libraries exporting their interfaces and needing only system libraries.
#   bash scripts/check-staged.sh STAGED_PREFIX IMAGE_BUILD_DIR
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
S=$1
IMAGE=$2
READELF=arm-linux-gnueabihf-readelf
NM=arm-linux-gnueabihf-nm
LIST_DEPS=(qemu-arm -E "LD_LIBRARY_PATH=${LD_LIBRARY_PATH:-}" /lib/ld-linux-armhf.so.3 --list)
failed=0
fail() { echo "staged install: $*" >&2; failed=1; }

# Exactly the deliverables the tree builds, and their headers.
want=()
[ -d "$ROOT/atrunner" ] && want+=(bin/atrunner)
for lib in dockshare picdec; do
  [ -d "$ROOT/$lib" ] || continue
  want+=("lib/lib$lib.so")
  for h in "$ROOT/$lib"/include/*.h; do want+=("include/${h##*/}"); done
done
got=$(cd "$S" 2>/dev/null && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
expected=$(printf '%s\n' "${want[@]}" | sort)
[ "$got" = "$expected" ] || fail "files differ from the expected list:
$(diff <(echo "$expected") <(echo "$got") | grep '^[<>]')"

exports() { $NM -D --defined-only "$1" | awk '{print $NF}' | grep -v -e '^_init$' -e '^_fini$' | sort; }

for f in "${want[@]}"; do
  case $f in include/*) continue ;; esac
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
[ $failed -eq 0 ] && echo "staged install: ${#want[@]} files, all 32-bit ARM, exports and dependencies as expected"
exit $failed
