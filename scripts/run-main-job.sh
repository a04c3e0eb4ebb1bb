#!/usr/bin/env bash
# The main job on the default machine: installs what is missing, builds, and
# walks both containers through what the plug-in does, showing the results.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh build
scripts/build.sh build >&2

host=build/bin/agent-host
machine=$(mktemp -d)/machine
trap 'rm -rf "$(dirname "$machine")"' EXIT

run() {
   echo "\$ agent-host $*"
   "$host" --machine "$machine" --log "$machine.log" "$@"
}

show_key() {
   # The registry as the machine keeps it, read back by the stand-in's own
   # reader of registry.reg.
   build/bin/machine-edit "$machine" show "$1" | sed 's/^/    /'
}

echo "== Service container"
run --container otsvc capabilities
run --container otsvc option linkRootTesselShare 1
link="$machine/drive_c/Users/Public/Desktop/Ostrel Shared Folders.lnk"
ls -l "$link" | sed 's/^/    /'
if command -v lnkinfo >/dev/null; then
   lnkinfo "$link" | grep -E 'Description|Network path|Local path' | sed 's/^/    /'
fi
# The service container runs as LocalSystem: the root it remembers is in
# LocalSystem's own hive, not the user's.
show_key 'HKEY_USERS\.DEFAULT\Software\Ostrel, Inc.\Ostrel Tools\Tessel Usability\MRU RootShare'
run --container otsvc option linkRootTesselShare 0
[ -e "$link" ] || echo "    (shortcut removed)"

echo
echo "== User container"
run --container otusr capabilities
run --container otusr option mapRootTesselShare 1
show_key 'HKEY_CURRENT_USER\Network\Z'
show_key 'HKEY_CURRENT_USER\Software\Ostrel, Inc.\Ostrel Tools\Tessel Usability'
show_key 'HKEY_CURRENT_USER\Software\Ostrel, Inc.\Ostrel Tools\Tessel Usability\MRU RootShare'
run --container otusr option mapRootTesselShare 0
show_key 'HKEY_CURRENT_USER\Software\Ostrel, Inc.\Ostrel Tools\Tessel Usability'

run --container otusr rpc tesselusability.redirectshell "documents 1 5 Media"
show_key 'HKEY_CURRENT_USER\Software\Ostrel, Inc.\Ostrel Tools\Tessel Usability\Shell Folder Backup'
show_key 'HKEY_CURRENT_USER\Software\Ostrel, Inc.\Ostrel Tools\Tessel Usability\Shell Folder Target'
show_key 'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' | grep -E 'User Shell Folders|Personal|My Music'
echo "    log-off prompt:"
grep -A3 '^\[prompt\]' "$machine/machine.ini" | sed 's/^/    /'
run --container otusr rpc tesselusability.redirectshell "documents 0"
show_key 'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' | grep -E 'User Shell Folders|Personal'

echo
echo "== A refused container"
"$host" --container other capabilities || echo "(exit status $?)"
