#!/usr/bin/env bash
# Wine prefixes for the Wine suite: one pristine prefix per architecture made
# once with "wineboot -i" and kept, and a fresh copy of it for every scenario.
#
#   scripts/wine-prefix.sh [--arch A] pristine DIR    makes DIR/pristine-A-<key>
#                                           unless it is there; prints its path
#   scripts/wine-prefix.sh [--arch A] copy DIR DEST   a fresh copy of it at DEST
#                                           (DEST must not exist); prints DEST
#   scripts/wine-prefix.sh [--arch A] env DIR PREFIX  the environment lines
#                                           (NAME=VALUE) under which to run
#                                           wine in PREFIX
#   scripts/wine-prefix.sh [--arch A] loader        the wine loader to run
#
# A is win64 (the default: a 64-bit Windows, run with wine64) or win32 (a
# 32-bit Windows, as a 32-bit guest has: no WoW64 and no registry
# redirection; Debian's wine32:i386). DIR is a work directory inside the build
# tree. HOME is DIR/home, so Wine never reads or writes the real home
# directory; <key> changes with the Wine version and with this script, so
# either change makes a new pristine prefix.
#
# The profile folders that wineboot links to $HOME (Desktop, Documents, ...)
# are turned into plain directories, as on Windows: a copy then stands on its
# own and no scenario can write into another one's folders.
set -euo pipefail

die() { echo "wine-prefix: ERROR: $*" >&2; exit 1; }
log() { echo "wine-prefix: $*" >&2; }

arch=win64
if [[ ${1:-} == --arch ]]; then
   arch=${2:-}
   shift 2 || true
fi
case $arch in win64 | win32) ;; *) die "--arch is win64 or win32, not '$arch'" ;; esac

find_wine() {
   local w
   if [[ $arch == win32 ]]; then
      # Debian's wine script runs this loader when wine32:i386 is installed.
      [[ -x /usr/lib/wine/wine ]] && { echo /usr/lib/wine/wine; return; }
      die "no 32-bit wine found (dpkg --add-architecture i386, then Debian's wine32:i386)"
   fi
   for w in "$(command -v wine64 || true)" /usr/lib/wine/wine64 "$(command -v wine || true)"; do
      [[ -n $w && -x $w ]] && { echo "$w"; return; }
   done
   die "no wine64 found (Debian packages wine and wine64)"
}

find_wineserver() {
   local w
   for w in "$(command -v wineserver || true)" /usr/lib/wine/wineserver64; do
      [[ -n $w && -x $w ]] && { echo "$w"; return; }
   done
   die "no wineserver found"
}

# What every wine process of the suite runs under. No display: nothing can
# show a window, and a message box fails at once instead of waiting.
wine_env() {
   local dir=$1 prefix=$2
   echo "WINEPREFIX=$prefix"
   echo "HOME=$dir/home"
   echo "WINEDEBUG=-all"
   echo "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree=d;mshtml=d"
   echo "DISPLAY="
   echo "WAYLAND_DISPLAY="
   echo "WINEARCH=$arch"
}

run_in() {
   local dir=$1 prefix=$2
   shift 2
   local -a envs
   mapfile -t envs < <(wine_env "$dir" "$prefix")
   env "${envs[@]}" "$@"
}

pristine() {
   local dir=$1
   mkdir -p "$dir/home"
   dir=$(cd "$dir" && pwd)
   local wine wineserver version key prefix stamp
   wine=$(find_wine)
   wineserver=$(find_wineserver)
   version=$("$wine" --version 2>/dev/null || echo unknown)
   key=$( { echo "$version"; cat "${BASH_SOURCE[0]}"; } | sha256sum | cut -c1-12)
   prefix=$dir/pristine-$arch-$key
   stamp=$prefix/.tessel-pristine
   if [[ -f $stamp ]]; then
      echo "$prefix"
      return
   fi
   # Two suite runs sharing a build tree: the second waits for the first.
   exec 8>"$prefix.lock"
   flock 8
   if [[ -f $stamp ]]; then
      echo "$prefix"
      return
   fi
   rm -rf "$prefix" "$prefix.tmp"
   log "making a pristine $arch prefix with $version (wineboot -i)"
   run_in "$dir" "$prefix.tmp" "$wine" wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 ||
      { tail -n 20 "$dir/wineboot.log" >&2; die "wineboot -i failed"; }
   # wineboot returns before the registry is on disk: wait for the server.
   run_in "$dir" "$prefix.tmp" "$wineserver" -w
   [[ -f $prefix.tmp/system.reg && -f $prefix.tmp/user.reg ]] || die "wineboot made no registry"
   local users=$prefix.tmp/drive_c/users link
   for link in "$users"/*/*; do
      if [[ -L $link ]]; then
         rm -f "$link"
         mkdir "$link"
      fi
   done
   # The file names the server's socket directory, which is per prefix: the
   # copies get their own, so drop it with the directory it names.
   local sockets
   sockets=$(cat "$prefix.tmp/wineserver" 2>/dev/null || true)
   [[ $sockets =~ ^wine-[A-Za-z0-9]+$ ]] && rm -rf "${TMPDIR:-/tmp}/$sockets" "/tmp/$sockets"
   rm -f "$prefix.tmp/wineserver"
   date -u +%FT%TZ >"$prefix.tmp/${stamp##*/}"
   mv -T "$prefix.tmp" "$prefix"
   echo "$prefix"
}

copy() {
   local dir=$1 dest=$2 src
   [[ -e $dest ]] && die "$dest exists"
   src=$(pristine "$dir")
   mkdir -p "$(dirname "$dest")"
   cp -a "$src" "$dest"
   rm -f "$dest/.tessel-pristine"
   echo "$dest"
}

case ${1:-} in
   pristine) [[ $# -eq 2 ]] || die "usage: $0 pristine DIR"; pristine "$2" ;;
   copy) [[ $# -eq 3 ]] || die "usage: $0 copy DIR DEST"; copy "$2" "$3" ;;
   env) [[ $# -eq 3 ]] || die "usage: $0 env DIR PREFIX"; wine_env "$(cd "$2" && pwd)" "$3" ;;
   loader) [[ $# -eq 1 ]] || die "usage: $0 loader"; find_wine ;;
   *) die "usage: $0 [--arch win64|win32] pristine DIR | copy DIR DEST | env DIR PREFIX | loader" ;;
esac
