#!/usr/bin/env bash
# long-run.sh [COMMANDS]: one agent-host process runs COMMANDS (default
# 100000) redirect-shell commands on one machine, redirecting four folders
# (Desktop, Documents with its My Music step, Downloads through the
# known-folder manager, Videos) into a share and restoring them in turn, and
# prints what the process held: resident memory after the first 1,000
# commands and at the end, their difference, and the registry keys, COM
# objects and enumeration handles still open at the end. A benchmark, not a
# test: it prints its figures, and exits 1 only when the difference reaches
# 1 MiB, a command failed, or something was left open.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
commands=${1:-100000}
build=${TESSEL_BUILD_DIR:-$top/build}

"$top/scripts/install-deps.sh" build
"$top/scripts/build.sh" "$build" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
steps=$work/steps
for tag in desktop documents downloads movies; do
   echo "rpc tesselusability.redirectshell $tag 1 5 Media"
   echo "rpc tesselusability.redirectshell $tag 0"
done >"$steps"
per_round=$(grep -c . "$steps")
rounds=$(( (commands + per_round - 1) / per_round ))
total=$(( rounds * per_round ))
first=1000

start=$(date +%s%N)
"$build/bin/agent-host" --machine "$work/machine" --container otusr \
   --steps-file "$steps" --repeat "$rounds" --rss-report "$first" \
   >"$work/out" 2>"$work/err"
end=$(date +%s%N)

ok=$(grep -c '^rpc tesselusability.redirectshell: ok ""$' "$work/out" || true)
rss_first=$(sed -n "s/^rss: after $first steps: \([0-9]*\) KiB$/\1/p" "$work/err")
rss_end=$(sed -n "s/^rss: after $total steps: \([0-9]*\) KiB$/\1/p" "$work/err")
counts=$(sed -n 's/^counts: //p' "$work/err")
if [ -z "$rss_first" ] || [ -z "$rss_end" ] || [ -z "$counts" ]; then
   cat "$work/err" >&2
   echo "long run: the host did not report its figures" >&2
   exit 1
fi
diff_kib=$(( rss_end - rss_first ))

printf 'long run: %d commands in one process (%d answered ok) in %.1f s\n' \
   "$total" "$ok" "$(awk -v ns=$(( end - start )) 'BEGIN { print ns / 1e9 }')"
printf 'resident memory after %d commands: %d KiB\n' "$first" "$rss_first"
printf 'resident memory after %d commands: %d KiB\n' "$total" "$rss_end"
printf 'difference: %d KiB (limit: under 1024 KiB)\n' "$diff_kib"
printf 'left open at the end: %s\n' "$counts"

verdict=0
if [ "$diff_kib" -ge 1024 ]; then
   echo "long run: resident memory grew by 1 MiB or more"
   verdict=1
fi
if [ "$ok" -ne "$total" ]; then
   echo "long run: $(( total - ok )) commands did not answer ok"
   verdict=1
fi
if [ "$counts" != "keys 0 com 0 enum 0" ]; then
   echo "long run: the machine still has something open"
   verdict=1
fi
[ "$verdict" -eq 0 ] && echo "long run: within the limits"
exit "$verdict"
