#!/usr/bin/env bash
# tsan.sh: builds the Linux tree with ThreadSanitizer into build-tsan/ and runs
# the tests where the log-off prompt thread and the main loop meet: the
# redirect command's prompt tests and the prompt races (a command while the
# prompt shows, the user's answer racing the next command). Any report fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-tsan

"$top/scripts/install-deps.sh" build
"$top/scripts/build.sh" "$build" -DTESSEL_TSAN=ON

# halt_on_error: the first race fails its test. second_deadlock_stack: both
# stacks of a lock-order report. GLib is not instrumented, but nothing it does
# on these paths is reported, so no suppression is needed.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
   ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
      -L '^threads$'
