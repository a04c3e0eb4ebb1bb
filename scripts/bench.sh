#!/usr/bin/env bash
# The benchmark: figures a reader can compare between commits on any machine,
# each a count or a ratio measured in one run. Installs what is missing
# (valgrind included), builds build-bench/ (RelWithDebInfo) and, when the
# mingw-w64 toolchains are there, build-bench-win64/ and build-bench-win32/,
# then prints one "name: value" line per figure on standard output and, after
# them, each bounded figure's bound with PASS or MISS. Progress goes to standard error.
#
# Usage: scripts/bench.sh
# Exit status: 0 when every bounded figure passes, 1 when one misses, 2 when a
# figure could not be measured.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
export LC_ALL=C
# Debug lines go nowhere, as in the host by default; the same on every machine.
unset G_MESSAGES_DEBUG

scripts/install-deps.sh build bench

# The driver, the plug-in and the fuzzer's replay program: the replay lives
# among the tests, so they are configured, but only these three are built.
cmake -S "$top" -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
   >/dev/null
cmake --build build-bench -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
   --target tessel-bench tesselUsability redirectCommandReplay >&2
bin=$top/build-bench/bin
driver=$bin/tessel-bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

die() {
   echo "bench: $*" >&2
   exit 2
}

# Instructions callgrind counted in a run of the driver (only inside its
# instrumentation window); extra valgrind options come first. What the run
# printed is shown on standard error and kept in $work/run.out. Prints nothing
# when the run takes longer than $limit seconds: work that grows faster than
# its input would otherwise keep the benchmark running for hours.
limit=${BENCH_CALLGRIND_LIMIT:-600}
count() {
   local out=$work/callgrind.out
   rm -f "$out"
   local rc=0
   timeout "$limit" valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
      --log-file="$work/valgrind.log" "$@" >"$work/run.out" || rc=$?
   cat "$work/run.out" >&2
   if [[ $rc -eq 124 ]]; then
      echo "bench: over $limit s under callgrind: $*" >&2
      return 0
   fi
   if [[ $rc -ne 0 ]]; then
      cat "$work/valgrind.log" >&2
      die "callgrind run failed: $*"
   fi
   local total
   total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out")
   [[ -n $total ]] || die "no totals in callgrind's output of: $*"
   # Nothing counted: the driver was built without valgrind's headers.
   [[ $total -gt 0 ]] || die "callgrind counted nothing (tessel-bench built without valgrind/callgrind.h?)"
   echo "$total"
}

div() { awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { printf f, a / b }'; }

figure() {
   echo "$1: $2"
}

# perUnit VAR NAME TOTAL UNITS FORMAT: the figure NAME, TOTAL / UNITS printed
# in FORMAT and kept in VAR; VAR stays empty and the figure says so when the
# run took too long to give a TOTAL.
perUnit() {
   local -n result=$1
   result=
   if [[ -n $3 ]]; then
      result=$(div "$3" "$4" "$5")
      figure "$2" "$result"
   else
      figure "$2" "unmeasured (over $limit s under callgrind)"
   fi
}

# ---- 1. Cost per entry ---------------------------------------------------
echo "bench: cost per entry (callgrind, 1, 100 and 10000 entries)" >&2
declare -A per_entry
for n in 1 100 10000; do
   total=$(count "$driver" entries "$n")
   if [[ -n $total ]]; then
      per_entry[$n]=$(div "$total" "$n" "%.0f")
      figure "entry-instructions-$n" "${per_entry[$n]}"
   else
      per_entry[$n]=
      figure "entry-instructions-$n" "over $limit s under callgrind"
   fi
done
entry_ratio=
if [[ -n ${per_entry[100]} && -n ${per_entry[10000]} ]]; then
   entry_ratio=$(div "${per_entry[10000]}" "${per_entry[100]}" "%.3f")
   figure entry-instructions-ratio "$entry_ratio"
else
   figure entry-instructions-ratio "unmeasured (a run took over $limit s)"
fi

# ---- 2. Parser cost per byte ---------------------------------------------
# Collected only inside the command handler and outside what it calls for
# each entry (the folder lookup behind redirect and restore) and outside its
# log lines (the LogCommand* functions, which escape the host's bytes and
# call g_log): what is left is the parser. The whole command on the same input
# is shown beside it.
echo "bench: parser cost per byte (callgrind, 1 MiB argument list)" >&2
bytes=1048576
parser=$(count --collect-atstart=no \
   --toggle-collect='RedirectShellRpcCb*' \
   --toggle-collect='TUPlatformCanRedirectShell*' \
   --toggle-collect='TUPlatformRedirectShellToTessel*' \
   --toggle-collect='TUPlatformRestoreShell*' \
   --toggle-collect='*LogCommand*' \
   "$driver" parse "$bytes")
perUnit parser_per_byte parser-instructions-per-byte "$parser" "$bytes" "%.1f"
command=$(count "$driver" parse "$bytes")
perUnit command_per_byte parse-command-instructions-per-byte "$command" "$bytes" "%.1f"

# ---- 3. Main loop while a prompt shows -----------------------------------
echo "bench: main-loop latency with and without a prompt (200 requests each)" >&2
prompt_out=$("$driver" prompt 200) || die "the prompt run failed"
prompt_ratio=$(sed -n 's/^prompt-ratio: //p' <<<"$prompt_out")
[[ -n $prompt_ratio ]] || die "the prompt run printed no ratio"
figure prompt-latency-ratio "$prompt_ratio"
figure prompt-median-us "$(sed -n 's/^prompt-median-us: //p' <<<"$prompt_out")"
figure no-prompt-median-us "$(sed -n 's/^no-prompt-median-us: //p' <<<"$prompt_out")"

# ---- 4. Footprint ----------------------------------------------------------
echo "bench: footprint" >&2
cp "$bin/libtesselUsability.so" "$work/plugin.so"
strip "$work/plugin.so"
figure so-stripped-bytes "$(stat -c %s "$work/plugin.so")"
figure so-needed "$(objdump -p "$work/plugin.so" | sed -n 's/^ *NEEDED *//p' | tr '\n' ' ' | sed 's/ $//')"

# What the DLL may import: Windows' own DLLs and GLib's. Both architectures'
# DLLs are measured and held to the same bounds.
allowed='libglib-2\.0-0\.dll|(kernel32|user32|advapi32|shell32|shlwapi|ole32|oleaut32|mpr|userenv|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll'
win_arches=(win64 win32)
declare -A win_triple=([win64]=x86_64-w64-mingw32 [win32]=i686-w64-mingw32)
declare -A dll_size=() dll_imports=()
for arch in "${win_arches[@]}"; do
   triple=${win_triple[$arch]}
   if ! command -v "$triple-strip" >/dev/null || ! command -v "$triple-objdump" >/dev/null; then
      figure "dll-stripped-bytes-$arch" "unavailable (no $triple toolchain)"
      figure "dll-imports-$arch" "unavailable (no $triple toolchain)"
      continue
   fi
   win_bin=$(scripts/build-windows.sh "$arch" "build-bench-$arch" | tail -n1)
   [[ -f $win_bin/tesselUsability.dll ]] || die "no tesselUsability.dll in $win_bin"
   cp "$win_bin/tesselUsability.dll" "$work/plugin-$arch.dll"
   "$triple-strip" "$work/plugin-$arch.dll"
   dll_size[$arch]=$(stat -c %s "$work/plugin-$arch.dll")
   dump=$("$triple-objdump" -p "$work/plugin-$arch.dll")
   dll_imports[$arch]=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr '\n' ' ' | sed 's/ $//')
   figure "dll-stripped-bytes-$arch" "${dll_size[$arch]}"
   figure "dll-imports-$arch" "${dll_imports[$arch]}"
done

# ---- 5. Fuzzer cost per input ---------------------------------------------
# Every kept input of the redirect command's fuzzer (its seeds and the crash
# inputs it found) run once through the fuzzer's own input function, in this
# build without sanitizers, under callgrind: the instructions one input costs
# on average (the command, the machine put back, the fuzzer's checks and its
# final restore), the same on any machine however busy.
echo "bench: fuzzer cost per input (callgrind, the kept inputs)" >&2
fuzz_total=$(count "$bin/redirectCommandReplay" tests/fuzz/corpus tests/fuzz/crashes)
fuzz_inputs=$(sed -n 's/^replay: \([0-9]*\) inputs, 0 misbehaved$/\1/p' "$work/run.out")
[[ -n $fuzz_inputs && $fuzz_inputs -gt 0 ]] || die "the replay of the kept inputs failed"
perUnit fuzz_per_input fuzz-instructions-per-input "$fuzz_total" "$fuzz_inputs" "%.0f"
figure fuzz-inputs-replayed "$fuzz_inputs"

# ---- 6. Fuzzer rate -------------------------------------------------------
# The redirect command's fuzzer as CI runs it (scripts/fuzz.sh: one process on
# one core, under AddressSanitizer and UndefinedBehaviorSanitizer) for
# BENCH_FUZZ_SECONDS (default 60, as in CI): the inputs it ran per second over
# the whole run. Like the prompt's medians it depends on the machine and on
# what else runs on it (runs of one commit swing by half), so it has no bound:
# the cost per input above is the bounded figure.
fuzz_seconds=${BENCH_FUZZ_SECONDS:-60}
echo "bench: fuzzer rate (scripts/fuzz.sh, ${fuzz_seconds} s)" >&2
fuzz_out=$(TESSEL_FUZZ_REDIRECT_ONLY=1 scripts/fuzz.sh "$fuzz_seconds" 2>&1) || {
   echo "$fuzz_out" >&2
   die "the fuzz run failed"
}
fuzz_rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' <<<"$fuzz_out" | head -n1)
[[ -n $fuzz_rate ]] || die "the fuzz run printed no rate"
figure fuzz-exec-per-sec "$fuzz_rate"
figure fuzz-executions "$(sed -n 's/^stat::number_of_executed_units: *//p' <<<"$fuzz_out" | head -n1)"

# ---- Bounds ----------------------------------------------------------------
missed=0
bound() {  # name value bound-text pass(0/1)
   local verdict=PASS
   if [[ $4 != 1 ]]; then
      verdict=MISS
      missed=1
   fi
   echo "bound $1 $3: $verdict ($2)"
}
# About 1.5 times what the kept inputs cost when the bound was set.
fuzz_bound=650000
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }

echo
# An unmeasured figure (its run took too long) misses its bound.
if [[ -n $entry_ratio ]]; then
   bound entry-instructions-ratio "$entry_ratio" "<= 1.2" "$(le "$entry_ratio" 1.2)"
else
   bound entry-instructions-ratio "unmeasured" "<= 1.2" 0
fi
if [[ -n $parser_per_byte ]]; then
   bound parser-instructions-per-byte "$parser_per_byte" "<= 50" "$(le "$parser_per_byte" 50)"
else
   bound parser-instructions-per-byte "unmeasured" "<= 50" 0
fi
bound prompt-latency-ratio "$prompt_ratio" "<= 1.5" "$(le "$prompt_ratio" 1.5)"
if [[ -n $fuzz_per_input ]]; then
   bound fuzz-instructions-per-input "$fuzz_per_input" "<= $fuzz_bound" \
      "$(le "$fuzz_per_input" "$fuzz_bound")"
else
   bound fuzz-instructions-per-input "unmeasured" "<= $fuzz_bound" 0
fi
for arch in "${win_arches[@]}"; do
   if [[ -z ${dll_size[$arch]+set} ]]; then
      echo "bound dll-stripped-bytes-$arch <= 300000: SKIP (no ${win_triple[$arch]} toolchain)"
      echo "bound dll-imports-$arch system DLLs and GLib's only: SKIP (no ${win_triple[$arch]} toolchain)"
      continue
   fi
   bound "dll-stripped-bytes-$arch" "${dll_size[$arch]}" "<= 300000" "$(le "${dll_size[$arch]}" 300000)"
   bad=$(tr ' ' '\n' <<<"${dll_imports[$arch]}" | grep -v -i -x -E "$allowed" | tr '\n' ' ' || true)
   ok=1
   [[ -z $bad ]] || ok=0
   bound "dll-imports-$arch" "${bad:-no others}" "system DLLs and GLib's only" "$ok"
done
exit "$missed"
