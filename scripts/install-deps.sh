#!/usr/bin/env bash
# Installs with apt-get whatever a fresh Debian machine lacks for building and
# testing. Only missing packages are installed; nothing is asked interactively.
set -euo pipefail

packages=(
   cmake ninja-build g++ pkg-config libglib2.0-dev libgtest-dev googletest
   liblnk-utils valgrind
   clang libclang-rt-14-dev
   mingw-w64 libz-mingw-w64-dev meson dpkg-dev python3
   wine wine64
)

missing=()
for p in "${packages[@]}"; do
   if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
   fi
done

if [ ${#missing[@]} -eq 0 ]; then
   exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
   sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
