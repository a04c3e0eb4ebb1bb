#!/usr/bin/env bash
# Shows that a commit builds the same bytes twice: builds the Windows side
# again (scripts/build-windows.sh, GLib from the cache) in a folder of another
# name and depth, and compares every DLL, program and ZIP it ships with those
# of the build in DIR, byte for byte. A file that differs is named with the
# count of differing bytes and the first offset.
#
# Usage: scripts/compare-windows-builds.sh [win64|win32] DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=win64
case ${1:-} in win64 | win32) arch=$1; shift ;; esac
[[ $# -eq 1 ]] || { echo "usage: $0 [win64|win32] DIR" >&2; exit 2; }
first=$(cd "$1" && pwd)
[[ -d $first/package ]] || { echo "compare-windows-builds: $first holds no package" >&2; exit 2; }

second=$(mktemp -d "${TMPDIR:-/tmp}/tessel-again-$arch.XXXXXX")/build
trap 'rm -rf "${second%/build}"' EXIT
log=${second%/build}/build.log
if ! "$top/scripts/build-windows.sh" "$arch" "$second" >"$log" 2>&1; then
   tail -n 40 "$log" >&2
   echo "compare-windows-builds: $arch: the second build failed" >&2
   exit 1
fi

status=0
compared=0
while IFS= read -r -d '' file; do
   name=${file#"$first"/}
   other=$second/$name
   compared=$((compared + 1))
   if [[ ! -f $other ]]; then
      echo "compare-windows-builds: $arch: $name is only in the first build" >&2
      status=1
   elif ! cmp -s "$file" "$other"; then
      diffs=$(cmp -l "$file" "$other" 2>/dev/null | wc -l || true)
      at=$(cmp "$file" "$other" 2>/dev/null | sed -n 's/.* byte \([0-9]*\).*/\1/p' || true)
      echo "compare-windows-builds: $arch: $name differs ($diffs bytes, the first at $at)" >&2
      status=1
   fi
done < <(find "$first/package" "$first/release" "$first/bin" -maxdepth 1 -type f \
            \( -name '*.zip' -o -name '*.dll' -o -name '*.exe' -o -name '*.debug' \) -print0)
if ((compared == 0)); then
   echo "compare-windows-builds: $arch: nothing to compare in $first" >&2
   exit 1
fi
if ((status == 0)); then
   echo "compare-windows-builds: $arch: $compared files the same in $first and a second build"
fi
exit $status
