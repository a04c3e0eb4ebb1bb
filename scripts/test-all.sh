#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every
# test: the unit and integration tests plainly and under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the Windows builds (each made twice, to
# show a commit builds the same bytes) and the Wine suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

scripts/install-deps.sh

echo "== Formatting of the product and stand-in sources (clang-format 14)"
# A difference fails the run; scripts/check-format.sh --fix lays the files out.
scripts/check-format.sh

echo "== Linux build and tests"
scripts/build.sh build
# Every test's own output is kept (passed ones too), so figures are read from
# this run rather than from a second one.
results=$top/build/unit-results.xml
ctest --test-dir build --output-on-failure -j "$jobs" -LE wine \
   --output-junit "$results" --test-output-size-passed 1048576
# The fault sweep (faultSweepTest) is one of these tests. Its figures: how many
# failing calls each operation was run with.
echo "== Fault sweep: failure points per operation"
scripts/test-lines.py "$results" '^fault sweep: '

echo "== Linux tests under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DTESSEL_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE wine
# Here the fault sweep also checks every one of its runs for leaked heap blocks.

echo "== The redirect command under the fuzzer, bounded (clang, ASan and UBSan)"
scripts/fuzz.sh 60

echo "== The prompt thread against the main loop under ThreadSanitizer"
scripts/tsan.sh

if [ -x scripts/build-windows.sh ] && [ -f tests/conformance/wine/CMakeLists.txt ]; then
   echo "== Windows builds (64-bit and 32-bit) and the Wine suite"
   scripts/build-windows.sh win64 build-win64
   scripts/build-windows.sh win32 build-win32
   echo "== The same bytes again: a second Windows build of each architecture elsewhere"
   scripts/compare-windows-builds.sh win64 build-win64
   scripts/compare-windows-builds.sh win32 build-win32
   ctest --test-dir build -V -L wine
fi
