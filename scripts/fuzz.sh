#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the redirect command's libFuzzer target with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/, and runs it
# for SECONDS (default 60) from the seeds in tests/fuzz/corpus/. An input that
# makes the command misbehave stops the run, is written to tests/fuzz/crashes/
# and the script fails; add that file to the repository with the fix, so the
# replay test keeps running it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$top/build-fuzz

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
   -DTESSEL_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target redirectCommandFuzzer

# New inputs go to a scratch corpus, so the seeds stay as committed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"

echo "fuzz: redirect command, ${seconds} s"
status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   "$build/bin/redirectCommandFuzzer" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$top/tests/fuzz/crashes/" \
      "$work/corpus" "$top/tests/fuzz/corpus" >"$work/log" 2>&1 || status=$?
# The final statistics: how many inputs ran, how fast, how much was covered.
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+.*DONE' \
   "$work/log" || true
if [ "$status" -ne 0 ]; then
   tail -n 60 "$work/log"
   echo "fuzz: the redirect command misbehaved; the input is in tests/fuzz/crashes/" >&2
   exit "$status"
fi
echo "fuzz: no input made the redirect command misbehave"
