#!/usr/bin/env python3
"""check-windows-package.py: checks what the Windows build ships, reading the
files themselves rather than trusting the build that made them.

Usage: check-windows-package.py --version X.Y.Z --machine i386|x86-64
                                [--glib-floor LIST] [--unstripped DLL]
                                PLUGIN_ZIP SYMBOLS_ZIP EQUIPMENT_ZIP SOURCE_ZIP

- the plug-in ZIP holds tesselUsability.dll, README.md and notices/README.txt,
  every notice that index names and nothing it does not: no GLib (the plug-in
  runs on the agent's), no program and no debug file;
- the test equipment ZIP holds agent-host.exe, tesselNetProvider.dll,
  tesselUsabilityCheck.exe with the conformance kit it runs (scenarios/NAME.scenario,
  at least one, places and departures), libglib-2.0-0.dll and its notices the same
  way, and its index names
  SOURCE_ZIP, which holds GLib's corresponding source: the build script, the
  lists of patches applied and dropped, and GLib's and PCRE2's source packages,
  each file a .dsc lists there with the checksum the .dsc gives;
- tesselUsability.dll (from the ZIP), agent-host.exe and tesselUsabilityCheck.exe carry a version
  resource: file and product version X.Y.Z.0, the maker as the plug-in's
  registry key names it, the product, a description, and the file's own name
  as its original file name;
- every DLL and program in the ZIPs and the symbols file are built for the
  machine named (a 32-bit agent cannot load a 64-bit plug-in, nor the other way
  round, and a plug-in cannot use a GLib of the other kind);
- the ZIP's DLL has no debug sections, and its .gnu_debuglink names the file in
  the symbols ZIP with that file's CRC-32, so a debugger accepts the pair;
- every runtime linked into agent-host.exe, tesselNetProvider.dll,
  tesselUsabilityCheck.exe and (with
  --unstripped, the DLL before its symbols were split off) tesselUsability.dll,
  as their symbol tables show it (libstdc++, libgcc, winpthreads, mingw-w64),
  is named in the paragraph of their ZIP's notices/README.txt on that binary;
- with --glib-floor, the GLib calls the DLL imports are exactly those LIST
  names, the oldest GLib that has them all is printed, and the README states
  that release as the one the agent needs.

Prints one line per fault and exits 1 when there is any.
"""
import argparse
import hashlib
import os
import re
import struct
import sys
import zipfile
import zlib

PLUGIN = 'tesselUsability.dll'
# As in HKEY_CURRENT_USER\Software\Ostrel, Inc.\Ostrel Tools\Tessel Usability.
COMPANY = 'Ostrel, Inc.'
PRODUCT = 'Ostrel Tools'
GLIB = 'libglib-2.0-0.dll'
HOST = 'agent-host.exe'
RUNNER = 'tesselUsabilityCheck.exe'
SHIPPED = {PLUGIN, 'README.md', 'notices/README.txt'}
EQUIPMENT = {HOST, 'tesselNetProvider.dll', RUNNER, 'places', 'departures', GLIB, 'notices/README.txt'}
# The conformance kit's scenarios beside its runner, named as the runner reads them.
SCENARIO = re.compile(r'^scenarios/[a-z0-9-]+\.scenario$')
# What GLib's corresponding source holds besides the source packages.
SOURCE_FILES = {'build-glib-windows.sh', 'glib2.0/patches-applied.txt', 'glib2.0/patches-dropped.txt'}
SOURCE_PACKAGES = ('glib2.0', 'pcre2')
RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD
VFT_APP, VFT_DLL = 1, 2
VOS_NT_WINDOWS32 = 0x40004
MACHINES = {'i386': 0x14C, 'x86-64': 0x8664}


class Pe:
    """The few parts of a PE image these checks read: sections and resources."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b'MZ':
            raise ValueError('not a PE file')
        pe = struct.unpack_from('<I', data, 0x3C)[0]
        if data[pe:pe + 4] != b'PE\0\0':
            raise ValueError('not a PE file')
        self.machine, count, _, symtab, nsyms, opt_size, _ = struct.unpack_from('<HHIIIHH', data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from('<H', data, opt)[0]
        self.pe32plus = magic == 0x20B
        dirs = opt + (112 if self.pe32plus else 96)
        self.import_rva = struct.unpack_from('<I', data, dirs + 1 * 8)[0]
        self.resource_rva = struct.unpack_from('<I', data, dirs + 2 * 8)[0]
        strings = symtab + nsyms * 18
        self.symtab, self.nsyms, self.strings = symtab, nsyms, strings
        self.sections = []
        for i in range(count):
            at = opt + opt_size + i * 40
            raw_name = data[at:at + 8].rstrip(b'\0').decode('ascii')
            # Names longer than eight bytes live in the COFF string table.
            if raw_name.startswith('/') and symtab:
                start = strings + int(raw_name[1:])
                raw_name = data[start:data.index(b'\0', start)].decode('ascii')
            vsize, rva, raw_size, raw_at = struct.unpack_from('<IIII', data, at + 8)
            self.sections.append((raw_name, rva, max(vsize, raw_size), raw_at, raw_size))

    def symbols(self):
        """The names in the COFF symbol table (none in a stripped image)."""
        names = []
        i = 0
        while self.symtab and i < self.nsyms:
            at = self.symtab + i * 18
            raw = self.data[at:at + 8]
            if raw[:4] == b'\0\0\0\0':
                start = self.strings + struct.unpack_from('<I', raw, 4)[0]
                raw = self.data[start:self.data.index(b'\0', start)]
            names.append(raw.rstrip(b'\0').decode('ascii', 'replace'))
            i += 1 + self.data[at + 17]     # and the auxiliary records after it
        return names

    def section(self, name):
        for s_name, _, _, raw_at, raw_size in self.sections:
            if s_name == name:
                return self.data[raw_at:raw_at + raw_size]
        return None

    def at_rva(self, rva, size):
        for _, s_rva, s_size, raw_at, _ in self.sections:
            if s_rva <= rva < s_rva + s_size:
                start = raw_at + rva - s_rva
                return self.data[start:start + size]
        raise ValueError('RVA %#x is in no section' % rva)

    def c_string(self, rva):
        chunk = self.at_rva(rva, 512)
        return chunk[:chunk.index(b'\0')].decode('ascii')

    def imports(self, dll):
        """The names of the functions imported from dll (case-insensitive)."""
        names = set()
        if not self.import_rva:
            return names
        thunk_size, ordinal_bit = (8, 1 << 63) if self.pe32plus else (4, 1 << 31)
        for i in range(4096):
            lookup, _, _, name_rva, first = struct.unpack_from(
                '<IIIII', self.at_rva(self.import_rva + i * 20, 20))
            if name_rva == 0:
                break
            if self.c_string(name_rva).lower() != dll.lower():
                continue
            table = lookup or first
            for j in range(65536):
                entry = int.from_bytes(self.at_rva(table + j * thunk_size, thunk_size), 'little')
                if entry == 0:
                    break
                if entry & ordinal_bit:
                    names.add('#%d' % (entry & 0xFFFF))
                else:
                    names.add(self.c_string((entry & 0x7FFFFFFF) + 2))
        return names

    def version_resource(self):
        """The first RT_VERSION resource's bytes, or None."""
        if not self.resource_rva:
            return None
        base = self.at_rva(self.resource_rva, 1 << 24)

        def entries(offset):
            named, ids = struct.unpack_from('<HH', base, offset + 12)
            for i in range(named + ids):
                yield struct.unpack_from('<II', base, offset + 16 + i * 8)

        def first_leaf(offset):
            for _, target in entries(offset):
                if target & 0x80000000:
                    return first_leaf(target & 0x7FFFFFFF)
                rva, size = struct.unpack_from('<II', base, target)
                return self.at_rva(rva, size)
            return None

        for ident, target in entries(0):
            if ident == RT_VERSION and target & 0x80000000:
                return first_leaf(target & 0x7FFFFFFF)
        return None


def version_nodes(block, offset=0):
    """Walks a VS_VERSIONINFO tree: yields (path, value) for the fixed info and
    every string, the path being the keys from the root."""
    def align(n):
        return (n + 3) & ~3

    def node(at, path):
        length, value_length, kind = struct.unpack_from('<HHH', block, at)
        end = at + length
        key_end = at + 6
        while block[key_end:key_end + 2] != b'\0\0':
            key_end += 2
        key = block[at + 6:key_end].decode('utf-16-le')
        value_at = align(key_end + 2)
        here = path + (key,)
        if kind == 1:   # text: the length counts UTF-16 units, terminator included
            text = block[value_at:value_at + 2 * value_length].decode('utf-16-le').rstrip('\0')
            yield here, text
            child = align(value_at + 2 * value_length)
        else:
            yield here, block[value_at:value_at + value_length]
            child = align(value_at + value_length)
        while child < end:
            child_length = struct.unpack_from('<H', block, child)[0]
            if child_length == 0:
                break
            yield from node(child, here)
            child = align(child + child_length)

    yield from node(offset, ())


def check_version(name, data, version, faults):
    def fault(text):
        faults.append('%s: %s' % (name, text))

    try:
        block = Pe(data).version_resource()
    except (ValueError, struct.error) as e:
        return fault('cannot read: %s' % e)
    if block is None:
        return fault('no version resource')
    nodes = list(version_nodes(block))
    root, fixed = nodes[0]
    if root != ('VS_VERSION_INFO',) or len(fixed) != 52:
        return fault('the version resource has no fixed file information')
    sig, _, fms, fls, pms, pls, _, flags, os_, ftype = struct.unpack_from('<10I', fixed)
    if sig != FIXED_SIGNATURE:
        return fault('fixed file information signature %#x' % sig)
    four = '%d.%d.%d.%d'
    file_version = four % (fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF)
    product_version = four % (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF)
    expected_four = version + '.0' * (3 - version.count('.'))
    if file_version != expected_four or product_version != expected_four:
        fault('FILEVERSION %s, PRODUCTVERSION %s, expected %s' % (file_version, product_version, expected_four))
    expected_type = VFT_APP if name.lower().endswith('.exe') else VFT_DLL
    if ftype != expected_type or os_ != VOS_NT_WINDOWS32 or flags != 0:
        fault('FILETYPE %d, FILEOS %#x, FILEFLAGS %#x' % (ftype, os_, flags))
    strings = {path[-1]: value for path, value in nodes
               if len(path) == 4 and path[1] == 'StringFileInfo'}
    tables = {path[2] for path, _ in nodes if len(path) == 4 and path[1] == 'StringFileInfo'}
    if tables != {'040904B0'}:
        fault('string tables %s, expected 040904B0 (US English, Unicode)' % sorted(tables))
    expected = {'CompanyName': COMPANY, 'ProductName': PRODUCT,
                'OriginalFilename': os.path.basename(name),
                'FileVersion': expected_four, 'ProductVersion': version}
    for key, value in expected.items():
        if strings.get(key) != value:
            fault('%s is %r, expected %r' % (key, strings.get(key), value))
    if not strings.get('FileDescription'):
        fault('no FileDescription')


def check_symbols(dll, symbols, faults):
    pe = Pe(dll)
    debug = [n for n, *_ in pe.sections if n.startswith('.debug')]
    if debug:
        faults.append('%s: the shipped DLL still has %s' % (PLUGIN, ', '.join(debug)))
    link = pe.section('.gnu_debuglink')
    if link is None:
        return faults.append('%s: no .gnu_debuglink' % PLUGIN)
    name = link[:link.index(b'\0')].decode('ascii')
    crc_at = (len(name) + 1 + 3) & ~3
    crc = struct.unpack_from('<I', link, crc_at)[0]
    if name not in symbols.namelist():
        return faults.append('%s: .gnu_debuglink names %s, which the symbols ZIP lacks' % (PLUGIN, name))
    actual = zlib.crc32(symbols.read(name))
    if actual != crc:
        faults.append('%s: .gnu_debuglink CRC %#010x, %s has %#010x' % (PLUGIN, crc, name, actual))
    if Pe(symbols.read(name)).section('.debug_info') is None:
        faults.append('%s: no .debug_info' % name)


def check_machine(name, data, machine, faults):
    try:
        actual = Pe(data).machine
    except (ValueError, struct.error) as e:
        return faults.append('%s: cannot read: %s' % (name, e))
    if actual != MACHINES[machine]:
        kinds = {v: k for k, v in MACHINES.items()}
        faults.append('%s is built for %s, expected %s' % (name, kinds.get(actual, '%#x' % actual), machine))


def check_contents(archive, label, shipped, faults, scenarios=False):
    """The ZIP holds what it ships and the notices its index names, nothing
    else; with scenarios, the conformance kit's scenario files too, at least
    one. Answers the index's text ('' when there is none)."""
    names = {n for n in archive.namelist() if not n.endswith('/')}
    for missing in sorted(shipped - names):
        faults.append('%s: no %s' % (label, missing))
    if scenarios:
        kit = {n for n in names if SCENARIO.match(n)}
        if not kit:
            faults.append('%s: no scenarios/*.scenario for %s' % (label, RUNNER))
        names -= kit
    if 'notices/README.txt' not in names:
        return ''
    index = archive.read('notices/README.txt').decode('utf-8')
    named = {'notices/' + n for n in re.findall(r'[\w.-]+\.txt', index) if n != 'README.txt'}
    for missing in sorted(named - names):
        faults.append('%s: notices/README.txt names %s, which is missing' % (label, missing))
    for extra in sorted(names - shipped - named):
        why = ' (the plug-in runs on the agent\'s GLib)' if extra.lower() == GLIB else ''
        faults.append('%s: %s is not something the package ships%s' % (label, extra, why))
    return index


# The runtimes a binary of ours can have linked in, by the name its notice gives
# each, and the symbols that show one inside (x86 names carry one more '_').
RUNTIMES = [
    ('libstdc++', re.compile(r'^_?(_ZNSt|_ZSt|__cxa_|__gxx_personality)')),
    ('libgcc', re.compile(r'^_?(_Unwind_|__chkstk|___chkstk|__udivdi3|__divdi3|__umoddi3|__moddi3|__popcount)')),
    ('winpthreads', re.compile(r'^_?(pthread_|__imp_pthread|_pthread_)')),
    ('mingw-w64', re.compile(r'^_?(__mingw|_?mingw_|__dyn_tls_init|_pei386_runtime_relocator)')),
]


def runtimes_in(symbols):
    return [name for name, pattern in RUNTIMES if any(pattern.match(s) for s in symbols)]


def notice_block(index, binary):
    """The index's paragraph on binary: from the unindented line that names it
    to the next unindented line."""
    block, inside = [], False
    for line in index.splitlines():
        if line and not line[0].isspace():
            inside = binary in line
        if inside:
            block.append(line)
    return '\n'.join(block)


def check_runtime_notices(binary, symbols, index, label, faults):
    """Every runtime linked into binary is named in its notice."""
    block = notice_block(index, binary)
    if not block:
        return faults.append('%s: notices/README.txt says nothing of %s' % (label, binary))
    for runtime in runtimes_in(symbols):
        if runtime not in block:
            faults.append('%s: %s has %s linked in, which notices/README.txt does not name for it' %
                          (label, binary, runtime))


def dsc_files(text):
    """The (sha256, size, name) of each file a .dsc lists."""
    files, inside = [], False
    for line in text.splitlines():
        if line.startswith('Checksums-Sha256:'):
            inside = True
        elif inside and line.startswith(' '):
            digest, size, name = line.split()
            files.append((digest, int(size), name))
        else:
            inside = False
    return files


def check_source(source, name, index, faults):
    """GLib's corresponding source, whole, and cited by the notices of the ZIP
    that holds GLib's object code."""
    label = 'source ZIP'
    if name not in index:
        faults.append('test equipment ZIP: notices/README.txt does not cite %s' % name)
    names = set(source.namelist())
    for missing in sorted(SOURCE_FILES - names):
        faults.append('%s: no %s' % (label, missing))
    for package in SOURCE_PACKAGES:
        dscs = [n for n in names if n.startswith(package + '/') and n.endswith('.dsc')]
        if len(dscs) != 1:
            faults.append('%s: %d %s .dsc files, expected one' % (label, len(dscs), package))
            continue
        listed = dsc_files(source.read(dscs[0]).decode('utf-8', 'replace'))
        if not listed:
            faults.append('%s: %s lists no files' % (label, dscs[0]))
        for digest, size, file in listed:
            path = package + '/' + file
            if path not in names:
                faults.append('%s: no %s, which %s lists' % (label, path, dscs[0]))
                continue
            data = source.read(path)
            if len(data) != size or hashlib.sha256(data).hexdigest() != digest:
                faults.append('%s: %s is not the file %s lists' % (label, path, dscs[0]))


def check_readme(plugin, floor, faults):
    """The integrator's README states the GLib the plug-in needs: its module
    name and the oldest release that has every call it imports."""
    if 'README.md' not in plugin.namelist():
        return
    text = plugin.read('README.md').decode('utf-8')
    if GLIB not in text:
        faults.append('plug-in ZIP: README.md does not name %s' % GLIB)
    stated = set(re.findall(r'GLib (\d+\.\d+) or later', text))
    if not stated:
        faults.append('plug-in ZIP: README.md names no GLib release; the plug-in needs %s or later' % floor)
    elif stated != {floor}:
        faults.append('plug-in ZIP: README.md asks for GLib %s, the plug-in needs %s or later' %
                      (' and '.join(sorted(stated)), floor))


def read_glib_floor(path):
    """The GLib calls the plug-in may import, each with the release that has it."""
    calls = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                name, since = line.split()
                calls[name] = tuple(int(p) for p in since.split('.'))
    return calls


def check_glib_imports(dll, floor_path, faults):
    """Every GLib call the plug-in imports is listed with its release, so a new
    import raises the oldest GLib the plug-in loads into only by choice."""
    listed = read_glib_floor(floor_path)
    imported = Pe(dll).imports('libglib-2.0-0.dll')
    for name in sorted(imported - set(listed)):
        faults.append('%s imports %s from GLib, which %s does not list' %
                      (PLUGIN, name, os.path.basename(floor_path)))
    for name in sorted(set(listed) - imported):
        faults.append('%s lists %s, which %s no longer imports' %
                      (os.path.basename(floor_path), name, PLUGIN))
    if not imported or faults:
        return None
    newest = max(listed[n] for n in imported)
    print('check-windows-package: %s needs GLib %s or later (%s)' %
          (PLUGIN, '.'.join(map(str, newest)),
           ', '.join(sorted(n for n in imported if listed[n] == newest))))
    return '.'.join(map(str, newest))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--version', required=True)
    ap.add_argument('--machine', required=True, choices=sorted(MACHINES))
    ap.add_argument('--glib-floor', help='the list of GLib calls the plug-in may import')
    ap.add_argument('--unstripped', help='the plug-in DLL as linked, its symbols still in it, '
                    'to read which runtimes are linked into it')
    ap.add_argument('plugin_zip')
    ap.add_argument('symbols_zip')
    ap.add_argument('equipment_zip')
    ap.add_argument('source_zip')
    args = ap.parse_args()
    faults = []
    with zipfile.ZipFile(args.plugin_zip) as plugin, zipfile.ZipFile(args.symbols_zip) as symbols, \
            zipfile.ZipFile(args.equipment_zip) as equipment, zipfile.ZipFile(args.source_zip) as source:
        check_contents(plugin, 'plug-in ZIP', SHIPPED, faults)
        index = check_contents(equipment, 'test equipment ZIP', EQUIPMENT, faults, scenarios=True)
        check_source(source, os.path.basename(args.source_zip), index, faults)
        for archive in (plugin, equipment):
            for name in sorted(n for n in archive.namelist() if n.lower().endswith(('.dll', '.exe'))):
                check_machine(name, archive.read(name), args.machine, faults)
        for name in sorted(n for n in symbols.namelist() if n.lower().endswith('.debug')):
            check_machine(name, symbols.read(name), args.machine, faults)
        if PLUGIN in plugin.namelist():
            dll = plugin.read(PLUGIN)
            check_version(PLUGIN, dll, args.version, faults)
            check_symbols(dll, symbols, faults)
            if args.glib_floor:
                floor = check_glib_imports(dll, args.glib_floor, faults)
                if floor:
                    check_readme(plugin, floor, faults)
        for name in (HOST, RUNNER):
            if name in equipment.namelist():
                check_version(name, equipment.read(name), args.version, faults)
        plugin_index = plugin.read('notices/README.txt').decode('utf-8') \
            if 'notices/README.txt' in plugin.namelist() else ''
        if args.unstripped:
            with open(args.unstripped, 'rb') as f:
                check_runtime_notices(PLUGIN, Pe(f.read()).symbols(), plugin_index, 'plug-in ZIP', faults)
        for name in (HOST, 'tesselNetProvider.dll', RUNNER):
            if name in equipment.namelist():
                check_runtime_notices(name, Pe(equipment.read(name)).symbols(), index,
                                      'test equipment ZIP', faults)
    for fault in faults:
        print('check-windows-package: ' + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
