#!/usr/bin/env python3
"""What scripts/check-windows-package.py finds wrong in the ZIPs it is given:
each row of the tables makes one fault a build could ship (a GLib in the
plug-in's ZIP, a notice the index names but nobody packed, a source ZIP with a
tarball that is not the one its .dsc lists, ...) and names the line the check
must print for it. The binaries' own checks (machine, version resource,
symbols) run on every Windows build against the real files."""
import hashlib
import importlib.util
import io
import os
import sys
import unittest
import zipfile

sys.dont_write_bytecode = True
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location(
    'check_windows_package', os.path.join(TOP, 'scripts', 'check-windows-package.py'))
check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check)

SOURCE_ZIP = 'tesselUsability-1.0.0-win64-glib-source.zip'


def archive(files):
    data = io.BytesIO()
    with zipfile.ZipFile(data, 'w') as z:
        for name, content in files.items():
            z.writestr(name, content)
    data.seek(0)
    return zipfile.ZipFile(data)


def dsc(files):
    lines = ['Format: 3.0 (quilt)', 'Source: x', 'Checksums-Sha256:']
    lines += [' %s %d %s' % (hashlib.sha256(data).hexdigest(), len(data), name)
              for name, data in files.items()]
    return '\n'.join(lines + ['Files:', ' 0 0 ignored', '']).encode()


def plugin_files():
    return {'tesselUsability.dll': b'MZ', 'README.md': b'Needs `libglib-2.0-0.dll`, GLib 2.52 or later.',
            'notices/README.txt': b'tesselUsability.dll: GCC-runtime-copyright.txt',
            'notices/GCC-runtime-copyright.txt': b'GPL-3 with the exception'}


def equipment_files():
    return {'agent-host.exe': b'MZ', 'tesselNetProvider.dll': b'MZ', 'libglib-2.0-0.dll': b'MZ',
            'tesselUsabilityCheck.exe': b'MZ', 'places': b'ROOT = \\\\tessel-host\n',
            'departures': b'departure shared-hive on wine\n',
            'scenarios/link-made.scenario': b'about | the link is made\n',
            'scenarios/map-unmap.scenario': b'about | a letter is mapped\n',
            'notices/README.txt': ('GLib-COPYING.txt; its source is ' + SOURCE_ZIP).encode(),
            'notices/GLib-COPYING.txt': b'LGPL-2.1'}


def source_files():
    glib = {'glib2.0_2.74.6.orig.tar.xz': b'glib source', 'glib2.0_2.74.6-2.debian.tar.xz': b'debian'}
    pcre = {'pcre2_10.42.orig.tar.gz': b'pcre2 source'}
    files = {'build-glib-windows.sh': b'#!/bin/sh', 'glib2.0/patches-applied.txt': b'a.patch -p1',
             'glib2.0/patches-dropped.txt': b'debian/b.patch',
             'glib2.0/glib2.0_2.74.6-2.dsc': dsc(glib), 'pcre2/pcre2_10.42-1.dsc': dsc(pcre)}
    files.update({'glib2.0/' + n: d for n, d in glib.items()})
    files.update({'pcre2/' + n: d for n, d in pcre.items()})
    return files


def changed(files, drop=(), **put):
    """files without the names in drop, with put's (name, bytes) pairs added."""
    result = {n: d for n, d in files.items() if n not in drop}
    for name, data in put.values():
        result[name] = data
    return result


class ContentsTest(unittest.TestCase):
    def faults(self, files, shipped, label):
        faults = []
        check.check_contents(archive(files), label, shipped, faults,
                             scenarios=shipped is check.EQUIPMENT)
        return faults

    def test_the_packages_as_built_pass(self):
        self.assertEqual(self.faults(plugin_files(), check.SHIPPED, 'plug-in ZIP'), [])
        self.assertEqual(self.faults(equipment_files(), check.EQUIPMENT, 'test equipment ZIP'), [])

    def test_each_fault_of_the_contents_is_named(self):
        cases = [
            ('a GLib in the plug-in ZIP', plugin_files(), check.SHIPPED, 'plug-in ZIP',
             changed(plugin_files(), glib=('libglib-2.0-0.dll', b'MZ')),
             "plug-in ZIP: libglib-2.0-0.dll is not something the package ships "
             "(the plug-in runs on the agent's GLib)"),
            ('no README', plugin_files(), check.SHIPPED, 'plug-in ZIP',
             changed(plugin_files(), drop=['README.md']), 'plug-in ZIP: no README.md'),
            ('a notice named but not packed', plugin_files(), check.SHIPPED, 'plug-in ZIP',
             changed(plugin_files(), drop=['notices/GCC-runtime-copyright.txt']),
             'plug-in ZIP: notices/README.txt names notices/GCC-runtime-copyright.txt, which is missing'),
            ('a program in the plug-in ZIP', plugin_files(), check.SHIPPED, 'plug-in ZIP',
             changed(plugin_files(), exe=('agent-host.exe', b'MZ')),
             'plug-in ZIP: agent-host.exe is not something the package ships'),
            ('test equipment without its GLib', equipment_files(), check.EQUIPMENT, 'test equipment ZIP',
             changed(equipment_files(), drop=['libglib-2.0-0.dll']),
             'test equipment ZIP: no libglib-2.0-0.dll'),
            ('the runner without its scenarios', equipment_files(), check.EQUIPMENT, 'test equipment ZIP',
             changed(equipment_files(), drop=['scenarios/link-made.scenario', 'scenarios/map-unmap.scenario']),
             'test equipment ZIP: no scenarios/*.scenario for tesselUsabilityCheck.exe'),
            ('a scenario the runner would not read', equipment_files(), check.EQUIPMENT, 'test equipment ZIP',
             changed(equipment_files(), odd=('scenarios/Link Made.scenario', b'about | x\n')),
             'test equipment ZIP: scenarios/Link Made.scenario is not something the package ships'),
            ('the runner without its places', equipment_files(), check.EQUIPMENT, 'test equipment ZIP',
             changed(equipment_files(), drop=['places']), 'test equipment ZIP: no places'),
        ]
        for what, _, shipped, label, files, fault in cases:
            with self.subTest(what):
                self.assertEqual(self.faults(files, shipped, label), [fault])


class SourceTest(unittest.TestCase):
    def faults(self, files, index=None):
        faults = []
        index = equipment_files()['notices/README.txt'].decode() if index is None else index
        check.check_source(archive(files), SOURCE_ZIP, index, faults)
        return faults

    def test_the_source_as_kept_passes(self):
        self.assertEqual(self.faults(source_files()), [])

    def test_each_fault_of_the_source_is_named(self):
        tarball = 'glib2.0/glib2.0_2.74.6.orig.tar.xz'
        cases = [
            ('the notices do not cite it', source_files(), 'GLib-COPYING.txt',
             'test equipment ZIP: notices/README.txt does not cite ' + SOURCE_ZIP),
            ('no build script', changed(source_files(), drop=['build-glib-windows.sh']), None,
             'source ZIP: no build-glib-windows.sh'),
            ('no list of dropped patches', changed(source_files(), drop=['glib2.0/patches-dropped.txt']), None,
             'source ZIP: no glib2.0/patches-dropped.txt'),
            ('a tarball missing', changed(source_files(), drop=[tarball]), None,
             'source ZIP: no %s, which glib2.0/glib2.0_2.74.6-2.dsc lists' % tarball),
            ('a tarball that is not the one listed', changed(source_files(), t=(tarball, b'other bytes')), None,
             'source ZIP: %s is not the file glib2.0/glib2.0_2.74.6-2.dsc lists' % tarball),
            ('no PCRE2 source package', changed(source_files(), drop=['pcre2/pcre2_10.42-1.dsc']), None,
             'source ZIP: 0 pcre2 .dsc files, expected one'),
        ]
        for what, files, index, fault in cases:
            with self.subTest(what):
                self.assertEqual(self.faults(files, index), [fault])


class RuntimeNoticeTest(unittest.TestCase):
    INDEX = ('tesselUsability.dll\n   ours\n   - the GCC runtime (libgcc and libstdc++)\n'
             '   - the mingw-w64 runtime\n\nlibglib-2.0-0.dll\n   GLib; winpthreads is not here\n')

    def test_the_symbols_tell_which_runtimes_are_linked_in(self):
        cases = [
            ('x86-64 C++', ['_ZNSt6vectorIiSaIiEED1Ev', '_Unwind_Resume', '__mingw_printf'],
             ['libstdc++', 'libgcc', 'mingw-w64']),
            ('x86 names, one more underscore', ['___cxa_throw', '___chkstk_ms', '__pei386_runtime_relocator'],
             ['libstdc++', 'libgcc', 'mingw-w64']),
            ('the posix thread model', ['pthread_mutex_lock'], ['winpthreads']),
            ('our own code only', ['ToolsOnLoad', '_Z10TUPlatformv'], []),
        ]
        for what, symbols, runtimes in cases:
            with self.subTest(what):
                self.assertEqual(check.runtimes_in(symbols), runtimes)

    def test_a_runtime_the_binarys_notice_does_not_name_is_a_fault(self):
        cases = [
            ('named', 'tesselUsability.dll', ['__cxa_throw', '_Unwind_Resume', '__mingw_vsnprintf'], []),
            ('named only in another binary\'s paragraph', 'tesselUsability.dll', ['pthread_create'],
             ['plug-in ZIP: tesselUsability.dll has winpthreads linked in, which notices/README.txt '
              'does not name for it']),
            ('no paragraph at all', 'agent-host.exe', [],
             ['plug-in ZIP: notices/README.txt says nothing of agent-host.exe']),
        ]
        for what, binary, symbols, expected in cases:
            with self.subTest(what):
                faults = []
                check.check_runtime_notices(binary, symbols, self.INDEX, 'plug-in ZIP', faults)
                self.assertEqual(faults, expected)


class ReadmeTest(unittest.TestCase):
    def test_the_readme_asks_for_the_glib_the_imports_need(self):
        cases = [
            ('as built', plugin_files()['README.md'], []),
            ('an older floor', b'`libglib-2.0-0.dll`, GLib 2.10 or later.',
             ['plug-in ZIP: README.md asks for GLib 2.10, the plug-in needs 2.52 or later']),
            ('no floor', b'`libglib-2.0-0.dll`.',
             ['plug-in ZIP: README.md names no GLib release; the plug-in needs 2.52 or later']),
            ('no module name', b'GLib 2.52 or later.',
             ['plug-in ZIP: README.md does not name libglib-2.0-0.dll']),
        ]
        for what, readme, expected in cases:
            with self.subTest(what):
                faults = []
                check.check_readme(archive(changed(plugin_files(), r=('README.md', readme))), '2.52', faults)
                self.assertEqual(faults, expected)


if __name__ == '__main__':
    unittest.main()
