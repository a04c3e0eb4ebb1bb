#!/usr/bin/env bash
# Cross-builds the project for Windows, 64-bit (x86-64) or 32-bit (x86): GLib
# for Windows first (from the cache when it is there, see
# build-glib-windows.sh), then the plug-in DLL, agent-host.exe and the network
# provider stand-in with the mingw-w64 toolchain (GLib's DLL beside them in
# DIR/bin, so Wine finds it), then the packages in DIR/package:
# tesselUsability-VERSION-ARCH.zip (the plug-in, no GLib) and its -symbols.zip,
# and the test equipment the Wine suite runs the plug-in with
# (-test-equipment.zip: agent-host.exe, tesselNetProvider.dll and the GLib
# they run on) with GLib's source beside it (-glib-source.zip), unpacked into
# DIR/test-equipment. A build of a commit gives the same bytes in any DIR.
#
# Usage: scripts/build-windows.sh [win64|win32] [DIR [cmake options...]]
#        (ARCH: win64; DIR: build-ARCH)
# The last line on stdout is DIR/bin, where the DLL and the exe are.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=win64
case ${1:-} in win64 | win32) arch=$1; shift ;; esac
case $arch in
   win64) triple=x86_64-w64-mingw32 toolchain=toolchain-mingw64.cmake machine=x86-64 ;;
   win32) triple=i686-w64-mingw32 toolchain=toolchain-mingw32.cmake machine=i386 ;;
esac
dir=${1:-build-$arch}
[[ $# -gt 0 ]] && shift
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac

prefix=$("$top/scripts/build-glib-windows.sh" "$arch" | tail -n1)
[[ -f $prefix/bin/libglib-2.0-0.dll ]] || { echo "build-windows: no GLib at $prefix" >&2; exit 1; }

cmake -S "$top" -B "$dir" -G Ninja \
   -DCMAKE_TOOLCHAIN_FILE="$top/cmake/$toolchain" \
   -DTESSEL_GLIB_WIN_PREFIX="$prefix" \
   -DCMAKE_BUILD_TYPE=RelWithDebInfo \
   -DBUILD_TESTING=OFF "$@" >&2
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2

bin=$dir/bin
for f in tesselUsability.dll agent-host.exe tesselNetProvider.dll tesselUsabilityCheck.exe libglib-2.0-0.dll; do
   [[ -f $bin/$f ]] || { echo "build-windows: $bin/$f was not built" >&2; exit 1; }
done
# The plug-in may import only system DLLs and GLib's.
# (objdump's output is kept whole first: a grep that stops early would break the pipe.)
dump=$("$triple-objdump" -p "$bin/tesselUsability.dll")
bad=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" |
   grep -v -i -x -E 'libglib-2\.0-0\.dll|(kernel32|user32|advapi32|shell32|shlwapi|ole32|oleaut32|mpr|userenv|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll' || true)
if [[ -n $bad ]]; then
   echo "build-windows: tesselUsability.dll imports $bad" >&2
   exit 1
fi
grep -q -E '\] ToolsOnLoad$' <<<"$dump" ||
   { echo "build-windows: tesselUsability.dll does not export ToolsOnLoad" >&2; exit 1; }

# The packages, checked as shipped: contents, notices, version resources, the
# symbols' link and GLib's source.
cmake --build "$dir" --target package >&2
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
base=$dir/package/tesselUsability-$version-$arch
"$top/scripts/check-windows-package.py" --version "$version" --machine "$machine" \
   --glib-floor "$top/cmake/release/glib-imports.txt" --unstripped "$bin/tesselUsability.dll" \
   "$base.zip" "$base-symbols.zip" \
   "$base-test-equipment.zip" "$base-glib-source.zip"
rm -rf "$dir/test-equipment"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
   "$base-test-equipment.zip" "$dir/test-equipment"
echo "build-windows: package $base.zip (symbols: $base-symbols.zip)," \
   "test equipment in $dir/test-equipment" >&2
echo "$bin"
