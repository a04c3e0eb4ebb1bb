#!/usr/bin/env bash
# install-deps.sh [GROUP...]: installs with apt-get the Debian packages of the
# named groups (all of them without a name) that the machine lacks. Nothing is
# asked interactively, and with nothing missing nothing is fetched, so every
# script can call it for what it needs before it starts.
#
#   install-deps.sh --list [GROUP...]     prints the groups' packages, one a line
#   install-deps.sh --missing [GROUP...]  prints the missing ones; exit 1 if any
#
# A package may name its architecture (NAME:ARCH): a foreign one is added to
# dpkg first. Packages come from the machine's own apt sources.
set -euo pipefail

# The one list of what the tree needs, by the job that needs it. A package may
# stand in several groups.
declare -A groups=(
   # The Linux build and its tests (lnkinfo reads the desktop shortcut back).
   [build]="cmake ninja-build g++ pkg-config libglib2.0-dev libgtest-dev googletest python3
            liblnk-utils"
   # libFuzzer and the sanitizers' runtimes for clang.
   [fuzz]="clang libclang-rt-14-dev"
   # The formatting check; the version is pinned, as each formats differently.
   [format]="clang-format-14"
   # The benchmark's instruction counts (callgrind, and its header in the driver).
   [bench]="valgrind"
   # The cross-builds for 64-bit and 32-bit Windows (the win32-thread-model
   # compilers of both), and GLib for Windows from Debian's source packages.
   [windows]="cmake ninja-build pkg-config mingw-w64 g++-mingw-w64-x86-64-win32
              g++-mingw-w64-i686-win32 libz-mingw-w64-dev meson dpkg-dev python3
              make patch xz-utils bzip2"
   # The Wine suite: 64-bit prefixes, and 32-bit ones for the 32-bit build.
   # On a virtual display (Xvfb) the kit presses a box's buttons (xdotool), keeps
   # its screenshot (imagemagick) and reads its text and buttons (tesseract).
   [wine]="wine wine64 wine32:i386 liblnk-utils xvfb xdotool imagemagick tesseract-ocr
           tesseract-ocr-eng"
)
order=(build fuzz format bench windows wine)

die() { echo "install-deps: $*" >&2; exit 2; }

mode=install
case ${1:-} in
   --list) mode=list; shift ;;
   --missing) mode=missing; shift ;;
   -*) die "usage: $0 [--list | --missing] [GROUP...] (groups: ${order[*]})" ;;
esac
(($#)) || set -- "${order[@]}"

packages=()
declare -A seen=()
for g in "$@"; do
   [[ -n ${groups[$g]+set} ]] || die "no group '$g' (groups: ${order[*]})"
   for p in ${groups[$g]}; do
      [[ -n ${seen[$p]+set} ]] && continue
      seen[$p]=1
      packages+=("$p")
   done
done

if [[ $mode == list ]]; then
   printf '%s\n' "${packages[@]}"
   exit 0
fi

# "dpkg -s" succeeds for a removed package whose configuration files remain,
# so the status abbreviation must be "ii".
missing=()
for p in "${packages[@]}"; do
   [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) == ii* ]] || missing+=("$p")
done

if [[ $mode == missing ]]; then
   ((${#missing[@]})) || exit 0
   printf '%s\n' "${missing[@]}"
   exit 1
fi
((${#missing[@]})) || exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)
# Another apt run on the machine (a second script, unattended upgrades) is
# waited for rather than failed on.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)

native=$(dpkg --print-architecture)
for p in "${missing[@]}"; do
   [[ $p == *:* ]] || continue
   arch=${p##*:}
   [[ $arch == "$native" || $arch == all ]] && continue
   dpkg --print-foreign-architectures | grep -qx "$arch" && continue
   echo "install-deps: adding the architecture $arch" >&2
   "${sudo[@]}" dpkg --add-architecture "$arch" >&2
done

echo "install-deps: installing ${missing[*]}" >&2
# All on standard error: callers keep standard output for their own results.
"${apt[@]}" update -qq >&2 || die "apt-get update failed"
"${apt[@]}" install -y -qq "${missing[@]}" >&2 || die "apt-get install ${missing[*]} failed"
