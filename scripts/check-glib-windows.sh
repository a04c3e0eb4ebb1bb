#!/usr/bin/env bash
# Smoke test of the Windows GLib prefix: builds a tiny program against it
# with mingw and, when wine is installed, runs it with the prefix's bin/ on
# the DLL search path.
#
# Usage: scripts/check-glib-windows.sh [PREFIX]
# PREFIX defaults to whatever scripts/build-glib-windows.sh prints (which
# builds it first if it is not cached yet).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=${1:-$("$here/build-glib-windows.sh" | tail -n1)}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-glib-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/t.c" <<'EOF'
#include <glib.h>
static gboolean on_idle(gpointer loop) { g_main_loop_quit(loop); return G_SOURCE_REMOVE; }
int main(void) {
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);
    glong n = 0;
    gunichar2 *w = g_utf8_to_utf16("h\xc3\xa9llo", -1, NULL, &n, NULL);
    g_idle_add(on_idle, loop);
    g_main_loop_run(loop);               /* returns only if the idle ran */
    int ok = w && n == 5 && w[1] == 0xe9;
    g_print("%s: main loop ran, utf16 length %ld\n", ok ? "ok" : "FAIL", n);
    g_free(w); g_main_loop_unref(loop);
    return ok ? 0 : 1;
}
EOF
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
unset PKG_CONFIG_PATH
# shellcheck disable=SC2046  # word splitting of pkg-config output is intended
x86_64-w64-mingw32-gcc -O2 -Wall -Werror -o "$work/t.exe" "$work/t.c" \
    $(pkg-config --cflags --libs glib-2.0)
echo "check-glib-windows: built t.exe against $prefix"

wine=$(command -v wine64 || command -v wine || true)
[[ -z $wine && -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64
if [[ -z $wine ]]; then
    echo "check-glib-windows: wine not installed, not running t.exe"
    exit 0
fi
# A throwaway wine prefix; winemenubuilder off so nothing touches the desktop.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
bindir=$prefix/bin
export WINEPATH="Z:${bindir//\//\\}"
rc=0
"$wine" "$work/t.exe" </dev/null || rc=$?
# Let this prefix's wineserver exit before its directory is removed.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
"$wineserver" -w 2>/dev/null || true
exit "$rc"
