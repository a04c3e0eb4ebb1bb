#!/usr/bin/env bash
# Cross-builds GLib 2.74 (Debian bookworm's glib2.0 source package) for
# 64-bit or 32-bit Windows with mingw-w64, so the plug-in DLL and the test
# host exe can share one libglib-2.0-0.dll.  Its dependencies (libffi, pcre2,
# a no-op libintl) are linked statically, so the runtime set stays small.
# The prefix keeps the licence notices (share/licenses) and the corresponding
# source of libglib-2.0-0.dll (share/source) beside the build.
#
# Usage: scripts/build-glib-windows.sh [win64|win32]     (default win64)
# All progress goes to stderr; the last (only) line on stdout is the install
# prefix, so callers can do  prefix=$(scripts/build-glib-windows.sh win32).
#
# The result is cached in ${TESSEL_CACHE_DIR:-/var/cache/tesselUsability}/
# glib-ARCH-<key>, <key> being a short hash of this script: editing the
# script yields a new prefix and so a rebuild.  Each architecture has its
# own prefix and its own lock, so the two can be built at the same time.
set -euo pipefail

SUITE=bookworm
arch=${1:-win64}
case $arch in
    win64) HOST=x86_64-w64-mingw32 CPU_FAMILY=x86_64 CPU=x86_64 ;;
    win32) HOST=i686-w64-mingw32 CPU_FAMILY=x86 CPU=i686 ;;
    *) echo "usage: $0 [win64|win32]" >&2; exit 2 ;;
esac
MINGW_SYSROOT=/usr/$HOST

log() { echo "build-glib-windows: $*" >&2; }
die() { echo "build-glib-windows: ERROR: $*" >&2; exit 1; }

self=$(readlink -f "${BASH_SOURCE[0]}")
key=$(sha256sum "$self" | cut -c1-12)
cache_dir=${TESSEL_CACHE_DIR:-/var/cache/tesselUsability}
prefix=$cache_dir/glib-$arch-$key
stamp=$prefix/.tessel-build-complete

if [[ -f $stamp ]]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache_dir" || die "cannot create cache directory $cache_dir"
# Serialise concurrent runs (parallel CI jobs, two developers' shells): the
# second one waits and then finds the stamp.
exec 9>"$prefix.lock"
flock 9
if [[ -f $stamp ]]; then
    echo "$prefix"
    exit 0
fi

# --- build tools -----------------------------------------------------------
"${self%/*}/install-deps.sh" windows || die "the build tools could not be installed"

# The win32 thread model needs no libwinpthread-1.dll at run time.
[[ $("$HOST-gcc" -v 2>&1) == *$'\nThread model: win32'* ]] ||
    die "$HOST-gcc is not the win32 thread model variant (see update-alternatives --config $HOST-gcc)"

# --- work area -------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-glib-win.XXXXXX")
buildlog=$work/build.log
# DESTDIR-style staging: everything is configured for the final prefix (the
# .pc files must name it) but installed below $stage first.
stage=$work/stage
sprefix=$stage$prefix
ok=0
cleanup() {
    if ((ok)); then
        rm -rf "$work"
    else
        rm -rf "$prefix.tmp"
        log "build failed; work directory kept: $work (log: $buildlog)"
    fi
}
trap cleanup EXIT

# Runs a build step with its output in the log; on failure shows the tail.
run() {
    if ! "$@" >>"$buildlog" 2>&1; then
        tail -n 60 "$buildlog" >&2
        die "step failed: $*"
    fi
}

# --- sources ---------------------------------------------------------------
# A private apt configuration: a deb-src list derived from the machine's own
# Debian entry (no mirror is hard-coded), with its own lists and caches, so
# the machine's package lists are left untouched.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
python3 - "$SUITE" "$apt_dir" >&2 <<'EOF' || die "no Debian '$SUITE' entry found in the machine's apt sources"
import glob, os, re, sys

suite, out_dir = sys.argv[1], sys.argv[2]

def from_deb822(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    for block in re.split(r"\n[ \t]*\n", text):
        fields, key = {}, None
        for line in block.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and key:      # continuation (inline key)
                fields[key] += "\n" + line
            elif ":" in line:
                key, val = line.split(":", 1)
                key = key.strip().lower()
                fields[key] = val.strip()
        if fields.get("enabled", "yes").lower() == "no":
            continue
        # The exact suite name skips bookworm-security and bookworm-updates.
        if "deb" in fields.get("types", "").split() and suite in fields.get("suites", "").split():
            out = ["Types: deb-src", "URIs: " + fields["uris"].split()[0],
                   "Suites: " + suite, "Components: main"]
            if "signed-by" in fields:
                out.append("Signed-By: " + fields["signed-by"])
            return "sources", "\n".join(out) + "\n"

def from_oneline(path):
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.split("#", 1)[0].strip()
        m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s", line + " ")
        if m and m.group(3) == suite:
            return "list", "deb-src %s%s %s main\n" % (m.group(1) or "", m.group(2), suite)

candidates = sorted(glob.glob("/etc/apt/sources.list.d/*.sources"))
candidates = [(p, from_deb822) for p in candidates]
candidates += [(p, from_oneline) for p in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))]
for path, parse in candidates:
    if os.path.isfile(path):
        found = parse(path)
        if found:
            ext, body = found
            with open(os.path.join(out_dir, "deb-src." + ext), "w") as f:
                f.write(body)
            print("build-glib-windows: deb-src entry derived from " + path)
            sys.exit(0)
sys.exit(1)
EOF
src_list=$(ls "$apt_dir"/deb-src.*)
apt_opts=(
    -o "Dir::Etc::SourceList=$src_list"
    -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Cache::archives=$apt_dir/cache/archives"
    -o Acquire::Languages=none
)
# The _apt sandbox user cannot enter a private mktemp directory.
((EUID == 0)) && apt_opts+=(-o APT::Sandbox::User=root)

log "fetching source packages (apt-get source)"
run apt-get "${apt_opts[@]}" update
mkdir -p "$work/src"
(cd "$work/src" && run apt-get "${apt_opts[@]}" source --download-only glib2.0 libffi pcre2)

# Unpacks a source package without its Debian patches (dpkg-source would
# apply the whole quilt series on its own otherwise).  --no-check: apt has
# already verified the files against the signed Release file.
unpack() {
    local dsc=("$work/src/$1"_*.dsc)
    [[ -f ${dsc[0]} ]] || die "no $1 .dsc downloaded"
    run dpkg-source --no-check -x --skip-patches "${dsc[0]}" "$work/src/$1"
}
unpack glib2.0
unpack libffi
unpack pcre2

# GLib: Debian's patches carry security fixes, so apply them, except the
# Debian-integration ones (debian/*) and the desktop-file gettext patch,
# which does not build for Windows.
# Both lists go into the source kept with the build, so whoever has the DLL can
# tell exactly which of Debian's changes it holds.
glib_src=$work/src/glib2.0
patch_lists=$work/patch-lists
mkdir -p "$patch_lists"
applied=0
while read -r name opts; do
    [[ -z $name || $name == \#* ]] && continue
    if [[ $name == debian/* || $name == 01_gettext-desktopfiles.patch ]]; then
        echo "$name" >>"$patch_lists/patches-dropped.txt"
        continue
    fi
    plevel=-p1
    [[ ${opts:-} =~ (-p[0-9]+) ]] && plevel=${BASH_REMATCH[1]}
    run patch -d "$glib_src" "$plevel" --forward --no-backup-if-mismatch \
        -i "$glib_src/debian/patches/$name"
    echo "$name $plevel" >>"$patch_lists/patches-applied.txt"
    applied=$((applied + 1))
done <"$glib_src/debian/patches/series"
log "applied $applied Debian patches to GLib"

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export PKG_CONFIG_LIBDIR=$sprefix/lib/pkgconfig
export PKG_CONFIG_SYSROOT_DIR=$stage
unset PKG_CONFIG_PATH

# --- libintl shim ------------------------------------------------------------
# GLib 2.74 insists on libintl even with -Dnls=disabled and Debian ships none
# for mingw: these no-ops return the untranslated message.  format_arg lets
# GLib's -Werror=format=2 check the formats passed through them.
log "building libintl shim"
mkdir -p "$work/intl" "$sprefix/include" "$sprefix/lib/pkgconfig"
cat >"$sprefix/include/libintl.h" <<'EOF'
/* No-op libintl: messages are returned untranslated. */
#ifndef TESSEL_LIBINTL_SHIM_H
#define TESSEL_LIBINTL_SHIM_H
#ifdef __cplusplus
extern "C" {
#endif
char *gettext(const char *msgid) __attribute__((format_arg(1)));
char *dgettext(const char *domain, const char *msgid) __attribute__((format_arg(2)));
char *dcgettext(const char *domain, const char *msgid, int category) __attribute__((format_arg(2)));
char *ngettext(const char *msgid, const char *msgid_plural, unsigned long n)
    __attribute__((format_arg(1))) __attribute__((format_arg(2)));
char *dngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n)
    __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *dcngettext(const char *domain, const char *msgid, const char *msgid_plural,
                 unsigned long n, int category)
    __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dirname);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
#ifdef __cplusplus
}
#endif
#endif
EOF
cat >"$work/intl/intl.c" <<'EOF'
#include <libintl.h>
char *gettext(const char *m) { return (char *)m; }
char *dgettext(const char *d, const char *m) { (void)d; return (char *)m; }
char *dcgettext(const char *d, const char *m, int c) { (void)d; (void)c; return (char *)m; }
char *ngettext(const char *m, const char *p, unsigned long n) { return (char *)(n == 1 ? m : p); }
char *dngettext(const char *d, const char *m, const char *p, unsigned long n)
{ (void)d; return (char *)(n == 1 ? m : p); }
char *dcngettext(const char *d, const char *m, const char *p, unsigned long n, int c)
{ (void)d; (void)c; return (char *)(n == 1 ? m : p); }
char *textdomain(const char *d) { return (char *)(d ? d : "messages"); }
char *bindtextdomain(const char *d, const char *dir) { (void)d; return (char *)dir; }
char *bind_textdomain_codeset(const char *d, const char *c) { (void)d; return (char *)c; }
EOF
run "$HOST-gcc" -O2 -Wall -I"$sprefix/include" -c "$work/intl/intl.c" -o "$work/intl/intl.o"
run "$HOST-ar" rcs "$sprefix/lib/libintl.a" "$work/intl/intl.o"

# --- zlib --------------------------------------------------------------------
# Debian's libz-mingw-w64-dev.  Its own zlib.pc says -lz next to the DLL
# import library, so gio would need zlib1.dll; a copy of the static archive
# alone in our lib/ is found first instead.  (An absolute path in Libs would
# get meson's sys_root prepended.)
[[ -f $MINGW_SYSROOT/lib/libz.a ]] || die "$MINGW_SYSROOT/lib/libz.a missing (libz-mingw-w64-dev)"
cp "$MINGW_SYSROOT/lib/libz.a" "$sprefix/lib/libz.a"
zver=$(sed -n 's/^Version: *//p' "$MINGW_SYSROOT/lib/pkgconfig/zlib.pc")
cat >"$sprefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib

Name: zlib
Description: zlib compression library (static copy from libz-mingw-w64-dev)
Version: ${zver:-1.2.13}
Libs: -L\${libdir} -lz
Cflags:
EOF

# --- libffi (static) ---------------------------------------------------------
log "building libffi"
mkdir -p "$work/build/libffi"
(cd "$work/build/libffi" &&
    run "$work/src/libffi/configure" --host="$HOST" --prefix="$prefix" \
        --disable-shared --enable-static --disable-docs --disable-multi-os-directory &&
    run make -j"$jobs" &&
    run make install DESTDIR="$stage")

# --- pcre2 (static) ----------------------------------------------------------
# PCRE2_STATIC: without it pcre2's own programs look for dllimport symbols.
log "building pcre2"
mkdir -p "$work/build/pcre2"
(cd "$work/build/pcre2" &&
    run "$work/src/pcre2/configure" --host="$HOST" --prefix="$prefix" \
        --disable-shared --enable-static --enable-jit \
        --disable-pcre2grep-libz --disable-pcre2grep-libbz2 --disable-pcre2test-libreadline \
        CPPFLAGS=-DPCRE2_STATIC &&
    run make -j"$jobs" &&
    run make install DESTDIR="$stage")

# libtool archives hold staging-free absolute paths nobody here needs.
rm -f "$sprefix"/lib/*.la

# --- GLib (shared) -----------------------------------------------------------
log "building GLib"
cross=$work/cross-$arch.txt
cat >"$cross" <<EOF
[binaries]
c = '$HOST-gcc'
cpp = '$HOST-g++'
ar = '$HOST-ar'
strip = '$HOST-strip'
windres = '$HOST-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$sprefix/lib/pkgconfig'
sys_root = '$stage'

[built-in options]
# Meson probes libintl with the C++ compiler as well.  libgcc linked in: the
# i686 compiler would otherwise make the DLLs need libgcc_s_dw2-1.dll.
c_args = ['-I$sprefix/include']
c_link_args = ['-L$sprefix/lib', '-static-libgcc']
cpp_args = ['-I$sprefix/include']
cpp_link_args = ['-L$sprefix/lib', '-static-libgcc']

[host_machine]
system = 'windows'
cpu_family = '$CPU_FAMILY'
cpu = '$CPU'
endian = 'little'
EOF
# shared: GLib must be one DLL for both the host exe and the plug-in, or
# each would get its own main context and type system.
run meson setup "$work/build/glib" "$glib_src" \
    --cross-file "$cross" --prefix="$prefix" --libdir=lib \
    --buildtype=release --wrap-mode=nodownload --default-library=shared \
    -Dtests=false -Dinstalled_tests=false -Dnls=disabled \
    -Dman=false -Dgtk_doc=false \
    -Dselinux=disabled -Dxattr=false -Dlibmount=disabled \
    -Dlibelf=disabled -Ddtrace=false -Dsystemtap=false -Dsysprof=disabled \
    -Dglib_debug=disabled
run meson compile -C "$work/build/glib" -j "$jobs"
run env DESTDIR="$stage" meson install -C "$work/build/glib" --no-rebuild --strip

# --- licence notices ---------------------------------------------------------
# Whoever ships a DLL from this prefix must ship the notices of the code inside
# it; keep them from the very sources built, Debian's copyright file (every
# licence in the tree) and upstream's own licence files.
keep_notices() {  # source-package upstream-files...
    local pkg=$1 dir=$sprefix/share/licenses/$1 f dsc
    shift
    mkdir -p "$dir"
    cp "$work/src/$pkg/debian/copyright" "$dir/copyright"
    # The exact source version, so a notice can say which source to ask for.
    dsc=("$work/src/$pkg"_*.dsc)
    dsc=${dsc[0]##*/}
    dsc=${dsc#"${pkg}_"}
    echo "${dsc%.dsc}" >"$dir/source-version"
    for f in "$@"; do
        cp "$work/src/$pkg/$f" "$dir/"
    done
}
keep_notices glib2.0 COPYING
keep_notices pcre2 LICENCE
keep_notices libffi LICENSE

# --- corresponding source ------------------------------------------------------
# libglib-2.0-0.dll is LGPL code: whoever ships it ships its complete source as
# built beside it. That is the source packages of the code inside the DLL
# (GLib's and PCRE2's, exactly as apt fetched them: .dsc and tarballs), which
# of Debian's patches were applied and which dropped, and this script, which
# holds the libintl shim and every build option. libffi and zlib are in GObject
# and GIO only, which nobody ships, so their sources are not kept.
keep_source() {  # source-package
    local dir=$sprefix/share/source/$1 f
    mkdir -p "$dir"
    for f in "$work/src/$1"_*; do
        [[ -f $f ]] && cp "$f" "$dir/"
    done
}
keep_source glib2.0
keep_source pcre2
cp "$patch_lists"/patches-*.txt "$sprefix/share/source/glib2.0/"
cp "$self" "$sprefix/share/source/build-glib-windows.sh"

# --- checks and publish ------------------------------------------------------
for f in lib/pkgconfig/glib-2.0.pc include/glib-2.0/glib.h lib/glib-2.0/include/glibconfig.h \
         lib/libglib-2.0.dll.a bin/libglib-2.0-0.dll share/source/build-glib-windows.sh \
         share/source/glib2.0/patches-applied.txt share/source/pcre2; do
    [[ -e $sprefix/$f ]] || die "GLib install lacks $f"
done
# Fail if the DLL picked up a runtime dependency we do not ship.
for dll in "$sprefix"/bin/*.dll; do
    while read -r dep; do
        [[ -e $sprefix/bin/$dep ]] && continue
        case ${dep,,} in
            lib*.dll | zlib1.dll) die "$(basename "$dll") needs $dep, which is not in the prefix" ;;
        esac
    done < <("$HOST-objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p')
done

# No stamp was found under the lock, so anything at $prefix is debris.
rm -rf "$prefix.tmp" "$prefix"
mv "$sprefix" "$prefix.tmp"
date -u +%FT%TZ >"$prefix.tmp/${stamp##*/}"
mv -T "$prefix.tmp" "$prefix"
ok=1
log "done: $prefix"
echo "$prefix"
