#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the redirect command's libFuzzer target with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/, and runs it
# for SECONDS (default 60) from the seeds in tests/fuzz/corpus/. An input that
# makes the command misbehave stops the run, is written to tests/fuzz/crashes/
# and the script fails; add that file to the repository with the fix, so the
# replay test keeps running it. TESSEL_FUZZ_REDIRECT_ONLY=1 stops after this
# fuzzer (the benchmark measures its rate).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$top/build-fuzz
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

"$top/scripts/install-deps.sh" build fuzz

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
   -DTESSEL_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target redirectCommandFuzzer

# A fuzz target under the sanitizers' settings: any report stops it.
sanitized() {
   ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
   UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$@"
}
# The final statistics of a run's log: how many inputs ran, how fast, how much memory.
fuzzStats() {
   grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+.*DONE' \
      "$1" || true
}

# New inputs go to a scratch corpus, so the seeds stay as committed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"

# Inputs of up to 256 bytes, as long as the longest seed (a share name at the
# path limit) and about as long as a run of a minute made them while every
# input loaded and wrote the machine's files. Longer inputs only repeat
# entries, each at the plug-in's full cost, and would take over the minute.
echo "fuzz: redirect command, ${seconds} s"
status=0
sanitized "$build/bin/redirectCommandFuzzer" -max_total_time="$seconds" -print_final_stats=1 \
   -max_len=256 -artifact_prefix="$top/tests/fuzz/crashes/" \
   "$work/corpus" "$top/tests/fuzz/corpus" >"$work/log" 2>&1 || status=$?
fuzzStats "$work/log"
if [ "$status" -ne 0 ]; then
   tail -n 60 "$work/log"
   echo "fuzz: the redirect command misbehaved; the input is in tests/fuzz/crashes/" >&2
   exit "$status"
fi
echo "fuzz: no input made the redirect command misbehave"
[[ ${TESSEL_FUZZ_REDIRECT_ONLY:-} != 1 ]] || exit 0

# The sequence fuzzer: its input chooses a sequence of steps, and the sequence
# test's rules are the oracle. A breaking sequence is printed shrunk, as
# command lines that replay it, and kept in tests/fuzz/crashes/ as sequence-*,
# which the replay test runs through the sequence engine again.
sequenceSeconds=${TESSEL_SEQUENCE_FUZZ_SECONDS:-20}
cmake --build "$build" -j "$jobs" --target sequenceFuzzer
mkdir "$work/sequences"
echo "fuzz: sequences of steps, ${sequenceSeconds} s"
status=0
sanitized "$build/bin/sequenceFuzzer" -max_total_time="$sequenceSeconds" -print_final_stats=1 \
   -max_len=48 -len_control=0 -artifact_prefix="$top/tests/fuzz/crashes/sequence-" \
   "$work/sequences" >"$work/sequence-log" 2>&1 || status=$?
fuzzStats "$work/sequence-log"
if [ "$status" -ne 0 ]; then
   tail -n 60 "$work/sequence-log"
   echo "fuzz: a sequence of steps broke a rule; the input is in tests/fuzz/crashes/" >&2
   exit "$status"
fi
echo "fuzz: no sequence of steps broke a rule"
