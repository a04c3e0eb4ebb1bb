#!/usr/bin/env python3
"""The Wine suite: the real Windows build of the plug-in, run under Wine.

Every scenario gets a fresh copy of a pristine Wine prefix (scripts/wine-prefix.sh),
our network provider stand-in registered in it, and runs agent-host.exe with the
scenario's steps. What a user would see is then checked with Wine's own tools: the
printed reply lines, `reg query`, the files under drive_c and `lnkinfo` on the
shortcut.

Scenarios marked for comparison run a second time on the Linux stand-in, on a
machine made to mirror the prefix (local drives C: and Z:, the same shares root),
and the two runs are held side by side after every host step: the reply lines, and
what changed under the plug-in's key, the user's "User Shell Folders" values and
HKCU\\Network. Wine itself departs from Windows in a few places (WINE_DEPARTURES
below, measured on Wine 8.0); a scenario names the departures it runs into, so a
difference they explain is reported by name, and any other difference fails.

No display is given to Wine: a message box fails at once there (it answers -1, so
the log-off prompt takes neither the OK nor the Cancel path) instead of waiting for
a click, and the session is never logged off. Under Xvfb the same box would block.

Usage: wineSuite.py --win-bin DIR --linux-host FILE --work DIR [--only NAME...] [--keep]
Exit status: 0 all passed, 1 a scenario failed, 77 nothing to run (no Windows build
or no Wine).
"""

import argparse
import concurrent.futures
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
from dataclasses import dataclass, field
from typing import Optional

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
PREFIX_SCRIPT = os.path.join(TOP, 'scripts', 'wine-prefix.sh')

HKCU = 'HKEY_CURRENT_USER'
HKLM = 'HKEY_LOCAL_MACHINE'
PLUGIN_KEY = HKCU + r'\Software\Ostrel, Inc.\Ostrel Tools\Tessel Usability'
MRU_KEY = PLUGIN_KEY + r'\MRU RootShare'
BACKUP_KEY = PLUGIN_KEY + r'\Shell Folder Backup'
USF_KEY = HKCU + r'\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
NETWORK_KEY = HKCU + r'\Network'
HELPER_KEY = HKLM + r'\SOFTWARE\Ostrel, Inc.\Tessel Helper'
PLATFORM_KEY = HKLM + r'\SOFTWARE\Ostrel, Inc.\Ostrel Tools\Platform Check'
REBOOT_KEY = HKLM + r'\SOFTWARE\Ostrel, Inc.\NeedReboot'
PROVIDER_ORDER_KEY = HKLM + r'\SYSTEM\CurrentControlSet\Control\NetworkProvider\Order'
PROVIDER_KEY = HKLM + r'\SYSTEM\CurrentControlSet\Services\TesselShares\NetworkProvider'

ROOT = r'\\tessel-host\Shared Folders'
SERVER = r'\\tessel-host'
LINK_DIR = r'C:\Users\Public\Desktop'
LINK_NAME = 'Ostrel Shared Folders.lnk'
REDIRECT = 'tesselusability.redirectshell'
PROMPT_TEXTS = ('User canceled log off', 'Could not log the user off')

# What is compared between the two runs: these keys and everything below them.
COMPARED_KEYS = (r'HKEY_CURRENT_USER\Software\Ostrel, Inc.\Ostrel Tools', USF_KEY, NETWORK_KEY)

# Where Wine 8.0 departs from Windows, as measured here. A scenario names the ones
# it meets, with the differences each one explains.
WINE_DEPARTURES = {
    'known-folder-set-path':
        "Wine's shell32 exports no SHSetFolderPathW, so the support library sets a CSIDL "
        "folder through IKnownFolder::SetPath; Wine answers S_OK but writes the new "
        "location as REG_SZ under the folder id's own value name (e.g. "
        "{FDD39AD0-238F-46AF-ADB4-6C85480369C7} for Documents) instead of the CSIDL's "
        "value (\"Personal\"), and SHGetFolderPathW keeps answering the old location; "
        "and while the folder's current location cannot be reached (a share), SetPath "
        "fails with 0x80070003, so a folder cannot be restored out of a share. On "
        "Windows the folder's \"User Shell Folders\" value itself changes.",
    'redirection-capabilities':
        "IKnownFolder::GetRedirectionCapabilities is a stub answering 0xFFF00 (every deny "
        "bit, no allow bit), so redirecting Downloads is refused with \"Redirection "
        "denied/not allowed\" and E_INVALIDARG.",
    'get-connection':
        "WNetGetConnectionW never asks a network provider: for a letter Wine has no drive "
        "for (a letter mapped through the provider is one) it answers ERROR_BAD_DEVICE "
        "(1200), for one of its own drives ERROR_NOT_CONNECTED (2250). So unmapping the "
        "root's letter, which first asks where the letter points, answers FALSE and "
        "cancels nothing: the letter value and HKCU\\Network\\<letter> stay.",
    'network-profile':
        "Wine's mpr remembers a connection under HKCU\\Network\\<letter> with "
        "ConnectionType, ProviderName, ProviderType, RemotePath and UserName only; "
        "Windows also writes DeferFlags.",
}

# Measured too, and named in the checks where they show, but with no difference in
# what is compared: WNetOpenEnumW(RESOURCE_REMEMBERED) answers ERROR_NOT_ENOUGH_MEMORY
# (8) while HKCU\Network does not exist yet (Windows: an empty enumeration), which only
# adds a log line; WNetGetLastErrorW is a stub (1222); GetProfileType answers a local
# profile (flags 0); GetLogicalDrives shows C: and Z:, so the highest free letter is
# Y:; MessageBoxW without a display fails at once with -1 (Windows documents 0);
# Wine's ShellLink stores a UNC target as the link's local base path where Windows
# writes a network location; Wine names the Videos value "My Videos" where Windows
# has "My Video"; WNetCancelConnection2W leaves a remembered connection in place when
# the provider answers "not connected" (Windows removes it).


# --- registry text ---------------------------------------------------------------

@dataclass
class Value:
    type: str       # REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_MULTI_SZ, REG_BINARY, ...
    data: object    # str, int, tuple of str, or hex text
    raw: str = ''   # the value's text as read, written back unchanged

    def show(self):
        if self.type == 'REG_DWORD':
            return '%s 0x%x' % (self.type, self.data)
        if isinstance(self.data, str):
            return '%s "%s"' % (self.type, self.data)
        return '%s %r' % (self.type, self.data)


def _unquote(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == '\\' and i + 1 < len(text):
            out.append(text[i + 1])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return ''.join(out)


def _quote(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


HEX_TYPES = {None: 'REG_BINARY', 0: 'REG_NONE', 1: 'REG_SZ', 2: 'REG_EXPAND_SZ', 3: 'REG_BINARY',
             4: 'REG_DWORD', 7: 'REG_MULTI_SZ', 11: 'REG_QWORD'}


def _parse_data(text):
    if text.startswith('"') and text.endswith('"'):
        return Value('REG_SZ', _unquote(text[1:-1]))
    if text.startswith('dword:'):
        return Value('REG_DWORD', int(text[6:], 16))
    m = re.match(r'hex(?:\(([0-9a-fA-F]+)\))?:(.*)$', text)
    if not m:
        raise ValueError('unreadable value data: %s' % text)
    kind = int(m.group(1), 16) if m.group(1) else None
    data = bytes(int(b, 16) for b in m.group(2).replace(' ', '').split(',') if b)
    type_name = HEX_TYPES.get(kind, 'REG_%d' % (kind or 0))
    if kind in (1, 2):
        return Value(type_name, data.decode('utf-16-le').rstrip('\0'))
    if kind == 7:
        return Value(type_name, tuple(s for s in data.decode('utf-16-le').split('\0') if s))
    if kind == 4 and len(data) == 4:
        return Value('REG_DWORD', int.from_bytes(data, 'little'))
    return Value(type_name, data.hex())


def read_reg_text(path):
    """A regedit export as text, whether UTF-16 with a byte-order mark or UTF-8."""
    with open(path, 'rb') as f:
        raw = f.read()
    if raw.startswith(b'\xff\xfe'):
        return raw[2:].decode('utf-16-le')
    return raw.decode('utf-8-sig')


def parse_reg(text):
    """{lower key: (key, {lower name: (name, Value)})}, in file order."""
    keys = {}
    current = None
    lines = text.replace('\r\n', '\n').split('\n')
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        while line.endswith('\\') and i < len(lines):
            line = line[:-1] + lines[i].lstrip()
            i += 1
        line = line.strip()
        if not line or line.startswith(';') or line.startswith('Windows Registry Editor'):
            continue
        if line.startswith('[') and line.endswith(']'):
            name = line[1:-1]
            current = keys.setdefault(name.lower(), (name, {}))[1]
            continue
        if current is None:
            continue
        if line.startswith('@='):
            vname, data = '', line[2:]
        else:
            m = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)$', line)
            if not m:
                continue
            vname, data = _unquote(m.group(1)), m.group(2)
        value = _parse_data(data)
        value.raw = data
        current[vname.lower()] = (vname, value)
    return keys


def format_value(value):
    if value.raw:
        return value.raw
    if value.type == 'REG_SZ':
        return _quote(value.data)
    if value.type == 'REG_DWORD':
        return 'dword:%08x' % value.data
    if value.type == 'REG_EXPAND_SZ':
        data = (value.data + '\0').encode('utf-16-le')
        return 'hex(2):' + ','.join('%02x' % b for b in data)
    if value.type == 'REG_MULTI_SZ':
        data = ('\0'.join(value.data) + '\0\0').encode('utf-16-le')
        return 'hex(7):' + ','.join('%02x' % b for b in data)
    raise ValueError('cannot write %s' % value.type)


def format_reg(keys):
    out = ['Windows Registry Editor Version 5.00', '']
    for name, values in keys.values():
        out.append('[%s]' % name)
        for vname, value in values.values():
            out.append('%s=%s' % ('@' if vname == '' else _quote(vname), format_value(value)))
        out.append('')
    return '\r\n'.join(out) + '\r\n'


def write_reg(path, keys):
    with open(path, 'wb') as f:
        f.write(b'\xff\xfe' + format_reg(keys).encode('utf-16-le'))


def subtree(keys, top):
    top = top.lower()
    return {k: v for k, v in keys.items() if k == top or k.startswith(top + '\\')}


# --- what a scenario is made of --------------------------------------------------

@dataclass
class Setup:
    provider: bool = True              # our network provider registered (Linux: the server reachable)
    product: Optional[str] = None      # hypervisor check: None (no answer), 'hosted', 'other'
    default_root: Optional[str] = None  # the shares helper's setting; None: its built-in root
    registry: list = field(default_factory=list)  # RegSet / RegDelete applied before the steps

    def machine_ops(self):
        """The settings as registry changes: Windows keeps them in the registry; the
        stand-in turns the ones it keeps as machine facts into those."""
        ops = []
        if self.product is not None:
            ops.append(RegSet(PLATFORM_KEY, 'Product', 'REG_SZ', self.product))
        if self.default_root is not None:
            ops.append(RegSet(HELPER_KEY, 'DefaultRoot', 'REG_SZ', self.default_root))
        return ops + self.registry


@dataclass
class RegSet:
    key: str
    name: str
    type: str
    data: object


@dataclass
class RegDelete:
    key: str
    name: Optional[str] = None         # None: the whole key


@dataclass
class Host:
    container: str
    steps: list                         # the step words after --container NAME
    expect: list                        # the lines printed, in order
    rc: int = 0
    log: list = field(default_factory=list)     # texts some log line contains
    nolog: list = field(default_factory=list)   # texts no log line contains


@dataclass
class Change:
    """Registry changes made between host steps, on both sides alike."""
    ops: list


@dataclass
class Values:
    """The values of one key under Wine; None for a value that must be absent."""
    key: str
    values: dict
    exact: bool = False                 # no other value may be there


@dataclass
class NoKey:
    key: str


@dataclass
class Link:
    """The shortcut on the all-users desktop: its target and description, or absent."""
    name: str = LINK_NAME
    target: Optional[str] = None
    description: Optional[str] = None
    present: bool = True


@dataclass
class Scenario:
    name: str
    about: str
    steps: list
    setup: Setup = field(default_factory=Setup)
    compare: bool = True
    departs: dict = field(default_factory=dict)   # departure id -> patterns of the differences it explains


def option(name, value):
    return ['option', name, value]


def rpc(args):
    return ['rpc', REDIRECT, args]


def ok(command=REDIRECT, text=''):
    return 'rpc %s: ok "%s"' % (command, text)


def failed(text, command=REDIRECT):
    return 'rpc %s: failed "%s"' % (command, text)


def handled(name, value, yes=True):
    return 'option %s=%s: %s' % (name, value, 'handled' if yes else 'not handled')


def sz(text):
    return Value('REG_SZ', text)


def esz(text):
    return Value('REG_EXPAND_SZ', text)


def dword(n):
    return Value('REG_DWORD', n)


# --- the scenarios ---------------------------------------------------------------

ALL_CAPS = 'capabilities: 13 8 9 10 11 29 28'
LINK_OPT = 'linkRootTesselShare'
MAP_OPT = 'mapRootTesselShare'
PROVIDER = {'ProviderName': sz('Tessel Shares'), 'ProviderType': dword(0x00FE0000),
            'ConnectionType': dword(1), 'UserName': sz('')}

# The folders that a CSIDL names: tag, "User Shell Folders" value, the profile folder,
# the folder id under whose name Wine writes a new location, and whether Wine's prefix
# has the value (it names the Videos one "My Videos").
CSIDL_FOLDERS = [
    ('desktop', 'Desktop', 'Desktop', '{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}', True),
    ('documents', 'Personal', 'Documents', '{FDD39AD0-238F-46AF-ADB4-6C85480369C7}', True),
    ('music', 'My Music', 'Music', '{4BD8D571-6D19-48D3-BE97-422220080E43}', True),
    ('pictures', 'My Pictures', 'Pictures', '{33E28130-4E1E-4676-835A-98395C3BC3BB}', True),
    ('movies', 'My Video', 'Videos', '{18989B1D-99B5-455B-841C-AB7C74E4DDFC}', False),
]
DOWNLOADS = '{374DE290-123F-4565-9164-39C4925E467B}'


# Patterns of the differences a departure explains, matched against
# "step N: LABEL: Wine: WHAT, stand-in: WHAT" (WHAT is the value after the step, or
# "unchanged", or "gone").
def kept(name):
    """Wine left the folder's own value as it was; the stand-in changed it."""
    return '*User Shell Folders : %s: Wine: unchanged, stand-in: *' % name


def by_id(folder_id):
    """Wine wrote the location under the folder id's name; the stand-in did not."""
    return '*User Shell Folders : %s: Wine: REG_SZ *, stand-in: unchanged' % folder_id


def known_folders(*rows):
    return {'known-folder-set-path': [p for r in rows for p in (kept(r[1]), by_id(r[3]))]}


DEFER_FLAGS = r'*\Network\? : DeferFlags: Wine: unchanged, stand-in: REG_DWORD 0x4'


def redirect_and_restore(tag, value, folder, folder_id, in_prefix):
    share = ROOT + r'\Media'
    registered = esz('%USERPROFILE%\\' + folder) if in_prefix else None
    return Scenario(
        'redirect-' + tag,
        'redirect %s into the share Media and restore it' % tag,
        [Host('otusr', rpc('%s 1 5 Media' % tag), [ok()], nolog=PROMPT_TEXTS),
         Values(BACKUP_KEY, {value: esz('%USERPROFILE%\\' + folder)}, exact=True),
         Values(USF_KEY, {value: registered, folder_id: sz(share)}),
         Host('otusr', rpc('%s 0' % tag), [ok()]),
         Values(BACKUP_KEY, {value: None}, exact=True),
         Values(USF_KEY, {value: registered})],
        departs=known_folders((tag, value, folder, folder_id)))


SCENARIOS = [
    # Capabilities and loading.
    Scenario('capabilities-service', 'the service container offers the desktop link',
             [Host('otsvc', ['capabilities'], ['capabilities: 12'])]),
    Scenario('capabilities-user', 'the user container offers the drive letter and every folder',
             [Host('otusr', ['capabilities'], [ALL_CAPS])]),
    Scenario('refused-containers', 'any other container name does not load the plug-in',
             [Host(name, ['capabilities'], ['plugin: not loaded'], rc=3)
              for name in ('other', 'otsvcx', 'otus', 'OTUSR', 'otusr ')]),
    Scenario('not-hosted', 'a hypervisor reporting another product keeps the plug-in out',
             [Host('otsvc', ['capabilities'], ['plugin: not loaded'], rc=3),
              Host('otusr', ['capabilities'], ['plugin: not loaded'], rc=3)],
             setup=Setup(product='other')),
    Scenario('hosted', 'a hosted product loads the plug-in',
             [Host('otsvc', ['capabilities'], ['capabilities: 12'])],
             setup=Setup(product='hosted')),
    Scenario('pending-reboot', 'a reboot pending for ottessel hides the folders and ignores redirects',
             [Host('otusr', ['capabilities'], ['capabilities: 13']),
              Host('otusr', rpc('documents 1 5 Media'), [ok()],
                   log=['folder redirection is disabled for this user account']),
              NoKey(BACKUP_KEY),
              Change([RegSet(REBOOT_KEY, 'Components', 'REG_SZ', 'otdrivers')]),
              Host('otusr', ['capabilities'], [ALL_CAPS])],
             setup=Setup(registry=[RegSet(REBOOT_KEY, 'Components', 'REG_SZ', 'otdrivers ottessel')])),

    # The desktop link.
    Scenario('link-unlink', 'link the shares root on the all-users desktop, then remove it',
             [Host('otsvc', option(LINK_OPT, '1'), [handled(LINK_OPT, '1')]),
              Link(target=ROOT, description='Ostrel Shared Folders'),
              Values(MRU_KEY, {'': sz(ROOT)}, exact=True),
              Host('otsvc', option(LINK_OPT, '0'), [handled(LINK_OPT, '0')]),
              Link(present=False),
              Values(MRU_KEY, {'': sz(ROOT)}, exact=True)]),
    Scenario('link-refresh', 'linking again points the shortcut at the current root',
             [Host('otsvc', option(LINK_OPT, '1'), [handled(LINK_OPT, '1')]),
              Link(target=r'\\tessel-host\Old Root'),
              Change([RegSet(HELPER_KEY, 'DefaultRoot', 'REG_SZ', ROOT)]),
              Host('otsvc', option(LINK_OPT, '1'), [handled(LINK_OPT, '1')]),
              Link(target=ROOT, description='Ostrel Shared Folders'),
              Values(MRU_KEY, {'': sz(ROOT)})],
             setup=Setup(default_root=r'\\tessel-host\Old Root')),
    Scenario('link-refused-values', 'only 1 and 0 are link requests; unlinking nothing succeeds',
             [Host('otsvc', option(LINK_OPT, '2') + option(LINK_OPT, '1 ') + option(LINK_OPT, '')
                   + option(MAP_OPT, '1') + option(LINK_OPT, '0'),
                   [handled(LINK_OPT, '2', False), handled(LINK_OPT, '1 ', False),
                    handled(LINK_OPT, '', False), handled(MAP_OPT, '1', False),
                    handled(LINK_OPT, '0')]),
              Link(present=False),
              NoKey(PLUGIN_KEY)]),
    Scenario('link-without-root', 'no shares root to link to: not handled, nothing written',
             [Host('otsvc', option(LINK_OPT, '1'), [handled(LINK_OPT, '1', False)],
                   log=['TUPlatformLinkRootShare: Could not get the TESSEL Default Root Path.']),
              Link(present=False),
              NoKey(MRU_KEY)],
             setup=Setup(default_root='')),

    # The drive letter.
    Scenario('map-unmap', 'map the root to the highest free letter, then unmap it',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')],
                   # No HKCU\Network yet: Wine's remembered enumeration fails with 8.
                   log=['MapDriveEnumerateNetworkDrives: Failed to enumerate drives: 8']),
              Values(NETWORK_KEY + r'\Y', dict(PROVIDER, RemotePath=sz(ROOT))),
              Values(PLUGIN_KEY, {'mappedDriveLetter': sz('Y')}),
              Values(MRU_KEY, {'': sz(ROOT)}),
              Host('otusr', option(MAP_OPT, '0'), [handled(MAP_OPT, '0', False)]),
              Values(PLUGIN_KEY, {'mappedDriveLetter': sz('Y')}),
              Values(NETWORK_KEY + r'\Y', {'RemotePath': sz(ROOT)})],
             departs={'get-connection': ['step 2: reply: Wine: option mapRootTesselShare=0: not handled (exit 0), '
                                         'stand-in: option mapRootTesselShare=0: handled (exit 0)',
                                         r'step 2: *\Network\Y*: Wine: *, stand-in: unchanged',
                                         'step 2: *Tessel Usability : mappedDriveLetter: Wine: REG_SZ "Y", stand-in: unchanged'],
                      'network-profile': [DEFER_FLAGS]}),
    Scenario('map-again', 'a root that is already a remembered connection is mapped, no letter written',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')]),
              Change([RegDelete(PLUGIN_KEY, 'mappedDriveLetter')]),
              Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')]),
              Values(PLUGIN_KEY, {'mappedDriveLetter': None}),
              NoKey(NETWORK_KEY + r'\X')],
             departs={'network-profile': [DEFER_FLAGS]}),
    Scenario('map-without-provider', 'no network provider: the map fails and the root is still remembered',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1', False)],
                   log=["MapDrive_MapDrive: Failed to map drive 'Y': 1222"]),
              NoKey(NETWORK_KEY),
              Values(PLUGIN_KEY, {'mappedDriveLetter': None}),
              Values(MRU_KEY, {'': sz(ROOT)})],
             setup=Setup(provider=False)),
    Scenario('map-other-server', 'a root on a server the provider does not serve cannot be mapped',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1', False)],
                   log=["MapDrive_MapDrive: Failed to map drive 'Y': 67"]),
              NoKey(NETWORK_KEY + r'\Y'),
              Values(MRU_KEY, {'': sz(r'\\elsewhere\Shared Folders')})],
             setup=Setup(default_root=r'\\elsewhere\Shared Folders')),
    Scenario('map-moved-root', 'mapping after the root moved first tries to unmap the old letter',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')]),
              Change([RegSet(HELPER_KEY, 'DefaultRoot', 'REG_SZ', r'\\tessel-host\Moved Root')]),
              Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')]),
              # Under Wine the old letter stays, so the next free one is taken.
              Values(NETWORK_KEY + r'\X', {'RemotePath': sz(r'\\tessel-host\Moved Root')}),
              Values(NETWORK_KEY + r'\Y', {'RemotePath': sz(ROOT)}),
              Values(PLUGIN_KEY, {'mappedDriveLetter': sz('X')}),
              Values(MRU_KEY, {'': sz(r'\\tessel-host\Moved Root')})],
             departs={'get-connection': [r'step 2: *\Network\X*: Wine: *, stand-in: unchanged',
                                         r'step 2: *\Network\Y : RemotePath: Wine: REG_SZ "\\tessel-host\Shared Folders", *',
                                         'step 2: *Tessel Usability : mappedDriveLetter: Wine: REG_SZ "X", stand-in: REG_SZ "Y"'],
                      'network-profile': [DEFER_FLAGS]}),
    Scenario('unmap-never-mapped', 'unmapping with no remembered letter is not handled',
             [Host('otusr', option(MAP_OPT, '0'), [handled(MAP_OPT, '0', False)]),
              NoKey(PLUGIN_KEY)]),
    Scenario('map-other-values', 'other map values are handled and do nothing; the link option is not ours',
             [Host('otusr', option(MAP_OPT, '2') + option(MAP_OPT, 'yes') + option(MAP_OPT, '1 ')
                   + option(LINK_OPT, '1'),
                   [handled(MAP_OPT, '2'), handled(MAP_OPT, 'yes'), handled(MAP_OPT, '1 '),
                    handled(LINK_OPT, '1', False)]),
              NoKey(NETWORK_KEY),
              NoKey(PLUGIN_KEY),
              Link(present=False)]),

    # Shell folders.
    *[redirect_and_restore(*row) for row in CSIDL_FOLDERS],
    Scenario('redirect-downloads', 'Downloads is a known folder; Wine denies its redirection',
             [Host('otusr', rpc('downloads 1 5 Media'), [ok()],
                   log=['TUWin32SetPathForFolderId: Redirection denied/not allowed',
                        'Could not redirect windows shell folder for tag downloads to tessel share: Media']),
              # The backup is taken before the set that fails, and stays.
              Values(BACKUP_KEY, {DOWNLOADS: esz(r'%USERPROFILE%\Downloads')}, exact=True),
              Values(USF_KEY, {DOWNLOADS: esz(r'%USERPROFILE%\Downloads')})],
             departs={'redirection-capabilities': [kept(DOWNLOADS)]}),
    Scenario('redirect-documents-writes-my-music', 'redirecting Documents first registers My Music where it is missing',
             [Host('otusr', rpc('documents 1 5 Media'), [ok()],
                   log=['TUWin32SetMyMusicKeyIfEnablingDocuments: My Music shell folder path of C:\\']),
              Values(USF_KEY, {'My Music': esz(r'%USERPROFILE%\Music')}),
              Values(BACKUP_KEY, {'Personal': esz(r'%USERPROFILE%\Documents')}, exact=True)],
             setup=Setup(registry=[RegDelete(USF_KEY, 'My Music')]),
             departs=known_folders(CSIDL_FOLDERS[1])),
    Scenario('redirect-keeps-earlier-backup', 'a folder already in the shares keeps its earlier backup',
             [Host('otusr', rpc('documents 1 5 Media'), [ok()]),
              Values(BACKUP_KEY, {'Personal': esz(r'D:\Papers')}, exact=True)],
             setup=Setup(registry=[RegSet(USF_KEY, 'Personal', 'REG_EXPAND_SZ', ROOT + r'\Old'),
                                   RegSet(BACKUP_KEY, 'Personal', 'REG_EXPAND_SZ', r'D:\Papers')]),
             departs=known_folders(CSIDL_FOLDERS[1])),
    Scenario('restore-from-share', 'a folder in the shares goes back to its backup',
             [Host('otusr', rpc('documents 0'), [ok()],
                   # Wine cannot move a folder out of a location it cannot reach.
                   log=['TUWin32RestoreShellRedirKey: Could not set special windows folder Personal.',
                        'Could not redirect windows shell folder for tag documents to backed up value.']),
              Values(BACKUP_KEY, {'Personal': esz(r'%USERPROFILE%\Documents')}),
              Values(USF_KEY, {'Personal': esz(ROOT + r'\Media')})],
             setup=Setup(registry=[RegSet(USF_KEY, 'Personal', 'REG_EXPAND_SZ', ROOT + r'\Media'),
                                   RegSet(BACKUP_KEY, 'Personal', 'REG_EXPAND_SZ', r'%USERPROFILE%\Documents')]),
             departs={'known-folder-set-path': [kept('Personal'),
                                                '*Shell Folder Backup : Personal: Wine: unchanged, stand-in: gone']}),
    Scenario('redirect-share-names', 'share names with spaces are read by their length; entries follow one another',
             [Host('otusr', rpc('pictures 1 9 My Photos movies 1 5 Media'), [ok()]),
              Values(BACKUP_KEY, {'My Pictures': esz(r'%USERPROFILE%\Pictures'),
                                  'My Video': esz(r'%USERPROFILE%\Videos')}, exact=True),
              Values(USF_KEY, {CSIDL_FOLDERS[3][3]: sz(ROOT + r'\My Photos'),
                               CSIDL_FOLDERS[4][3]: sz(ROOT + r'\Media')})],
             departs=known_folders(CSIDL_FOLDERS[3], CSIDL_FOLDERS[4])),
    Scenario('redirect-malformed', 'malformed redirect arguments are refused and change nothing',
             [Host('otusr',
                   rpc('documents') + rpc('documents x') + rpc('documents 1') + rpc('documents 1 x')
                   + rpc('documents 1 50 Media') + rpc('documents 1 4294967295 M')
                   + rpc('documents 99999999999 5 Media') + rpc('') + rpc('nosuchtag 0')
                   + rpc('Documents 0') + rpc('desktop 0'),
                   [failed('Invalid arguments. Expected enable / disable flag.'),
                    failed('Invalid arguments. Expected enable / disable flag.'),
                    failed('Invalid arguments. Expected bytes for tesselShare.'),
                    failed('Invalid arguments. Expected bytes for tesselShare.'),
                    failed('Invalid arguments. Expected bytes for tesselShare.'),
                    failed('Invalid arguments. Expected bytes for tesselShare.'),
                    failed('Invalid arguments. Expected enable / disable flag.'),
                    ok(), ok(), ok(), ok()],
                   log=['Could not redirect windows shell folder for tag nosuchtag to backed up value.',
                        'Could not redirect windows shell folder for tag Documents to backed up value.']),
              NoKey(BACKUP_KEY)]),
    Scenario('redirect-stops-at-malformed-entry', 'a malformed entry stops the command after the entries before it',
             [Host('otusr', rpc('desktop 1 5 Media music'),
                   [failed('Invalid arguments. Expected enable / disable flag.')], nolog=PROMPT_TEXTS),
              Values(BACKUP_KEY, {'Desktop': esz(r'%USERPROFILE%\Desktop')}, exact=True)],
             departs=known_folders(CSIDL_FOLDERS[0])),
]


# --- running things --------------------------------------------------------------

class Failure(Exception):
    pass


def run(cmd, env=None, timeout=120, cwd=None):
    """Runs a command to its end. Output goes through files, not pipes: the first Wine
    process of a prefix starts Wine's services, which keep whatever they inherit open
    for as long as the prefix's server lives."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            proc = subprocess.run(cmd, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=err, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure('%s did not finish within %d s' % (' '.join(cmd[:3]), timeout))
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(cmd, proc.returncode,
                                           out.read().decode('utf-8', 'replace'),
                                           err.read().decode('utf-8', 'replace'))


def windows_path(path):
    """A path of this machine as Wine sees it, on its Z: drive."""
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def find_in(base, windows_rel):
    """A path below base, matched one component at a time without regard to case."""
    here = base
    for part in [p for p in windows_rel.split('\\') if p]:
        if not os.path.isdir(here):
            return None
        match = [n for n in os.listdir(here) if n.lower() == part.lower()]
        if not match:
            return None
        here = os.path.join(here, match[0])
    return here


def lnk_fields(path):
    out = run(['lnkinfo', path]).stdout
    fields = {}
    for line in out.splitlines():
        m = re.match(r'\s+(Local path|Network path|Description)\s*:\s?(.*)$', line)
        if m:
            fields[m.group(1)] = m.group(2)
    return fields


class Side:
    """One place the plug-in runs: a Wine prefix, or a Linux stand-in machine."""

    name = ''

    def __init__(self, run_dir):
        self.run_dir = run_dir
        self.logs = []

    def host_log_lines(self, log_path):
        if not os.path.exists(log_path):
            return []
        with open(log_path, encoding='utf-8', errors='replace') as f:
            return f.read().splitlines()


class WineSide(Side):
    name = 'Wine'

    def __init__(self, run_dir, work, win_bin):
        super().__init__(run_dir)
        self.work = work
        self.win_bin = win_bin
        self.prefix = os.path.join(run_dir, 'prefix')
        res = run([PREFIX_SCRIPT, 'copy', work, self.prefix], timeout=600)
        if res.returncode != 0:
            raise Failure('no prefix: %s' % res.stderr.strip())
        lines = run([PREFIX_SCRIPT, 'env', work, self.prefix]).stdout.splitlines()
        self.env = dict(os.environ)
        for key in ('DISPLAY', 'WAYLAND_DISPLAY'):
            self.env.pop(key, None)
        for line in lines:
            k, _, v = line.partition('=')
            if k in ('DISPLAY', 'WAYLAND_DISPLAY'):
                continue
            self.env[k] = v
        self.wine = next(w for w in (shutil.which('wine64'), '/usr/lib/wine/wine64', shutil.which('wine'))
                         if w and os.access(w, os.X_OK))
        self.wineserver = next(w for w in (shutil.which('wineserver'), '/usr/lib/wine/wineserver64')
                               if w and os.access(w, os.X_OK))
        self.user = None
        self.count = 0
        # One server for the whole scenario, rather than one per process.
        subprocess.Popen([self.wineserver, '-p'], env=self.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait(timeout=60)

    def wine_run(self, args, timeout=120):
        return run([self.wine] + args, env=self.env, timeout=timeout)

    def close(self):
        run([self.wineserver, '-k'], env=self.env, timeout=60)
        run([self.wineserver, '-w'], env=self.env, timeout=60)

    def profile_user(self):
        if self.user is None:
            users = os.path.join(self.prefix, 'drive_c', 'users')
            names = [n for n in os.listdir(users) if n.lower() != 'public']
            self.user = names[0] if names else 'user'
        return self.user

    def setup(self, setup, provider_dll):
        ops = []
        if setup.provider:
            ops += [RegSet(PROVIDER_ORDER_KEY, 'ProviderOrder', 'REG_SZ', 'TesselShares'),
                    RegSet(PROVIDER_KEY, 'Name', 'REG_SZ', 'Tessel Shares'),
                    RegSet(PROVIDER_KEY, 'ProviderPath', 'REG_SZ', windows_path(provider_dll)),
                    RegSet(PROVIDER_KEY, 'Class', 'REG_DWORD', 1)]
        self.change(ops + setup.machine_ops())

    def import_reg(self, keys):
        self.count += 1
        path = os.path.join(self.run_dir, 'setup-%d.reg' % self.count)
        write_reg(path, keys)
        res = self.wine_run(['reg', 'import', windows_path(path)])
        if res.returncode != 0:
            raise Failure('reg import failed: %s' % (res.stdout + res.stderr).strip())

    def change(self, ops):
        sets = {}
        for op in ops:
            if isinstance(op, RegSet):
                sets.setdefault(op.key.lower(), (op.key, {}))[1][op.name.lower()] = (
                    op.name, Value(op.type, op.data))
        if sets:
            self.import_reg(sets)
        for op in ops:
            if isinstance(op, RegDelete):
                args = ['reg', 'delete', op.key] + (['/v', op.name] if op.name is not None else []) + ['/f']
                self.wine_run(args)

    def host(self, step):
        self.count += 1
        log = os.path.join(self.run_dir, 'wine-%d.log' % self.count)
        res = self.wine_run([os.path.join(self.win_bin, 'agent-host.exe'), '--log', windows_path(log),
                             '--container', step.container] + step.steps)
        self.logs.append(log)
        return res.returncode, res.stdout.replace('\r\n', '\n').splitlines(), self.host_log_lines(log), res.stderr

    def snapshot(self):
        path = os.path.join(self.run_dir, 'export.reg')
        res = self.wine_run(['reg', 'export', HKCU, windows_path(path), '/y'])
        if res.returncode != 0:
            raise Failure('reg export failed: %s' % (res.stdout + res.stderr).strip())
        return parse_reg(read_reg_text(path))

    def query(self, key):
        """A key's values through `reg query`, or None when the key is not there."""
        res = self.wine_run(['reg', 'query', key])
        if res.returncode != 0:
            return None
        values = {}
        for line in res.stdout.replace('\r\n', '\n').splitlines():
            m = re.match(r'^    (.*?)    (REG_[A-Z_]+)(?:    (.*))?$', line)
            if not m:
                continue
            name = '' if m.group(1) == '(Default)' else m.group(1)
            type_name, text = m.group(2), m.group(3) or ''
            data = int(text, 16) if type_name == 'REG_DWORD' else text
            values[name.lower()] = (name, Value(type_name, data))
        return values

    def link_path(self, name):
        folder = find_in(os.path.join(self.prefix, 'drive_c'), LINK_DIR[3:])
        return os.path.join(folder, name) if folder else None

    def normalise(self, text):
        return re.sub(r'(?i)C:\\users\\' + re.escape(self.profile_user()) + r'(?=\\|$)',
                      r'C:\\Users\\<user>', text)


class LinuxSide(Side):
    name = 'stand-in'

    def __init__(self, run_dir, host):
        super().__init__(run_dir)
        self.host_path = host
        self.machine = os.path.join(run_dir, 'machine')
        self.count = 0
        res = run([host, '--machine', self.machine, '--container', 'otsvc', 'capabilities'])
        if res.returncode != 0:
            raise Failure('no stand-in machine: %s' % res.stderr.strip())

    def close(self):
        pass

    def registry_path(self):
        return os.path.join(self.machine, 'registry.reg')

    def setup(self, setup, provider_dll):
        del provider_dll
        self.set_facts({('drives', 'local'): 'C;Z',
                        ('network', 'reachable'): SERVER if setup.provider else '',
                        ('machine', 'product'): 'none'})
        # A fresh Wine prefix has no HKCU\Network key at all; nor has the mirror.
        keys = parse_reg(read_reg_text(self.registry_path()))
        if len(subtree(keys, NETWORK_KEY)) == 1 and not keys[NETWORK_KEY.lower()][1]:
            self.change_registry([RegDelete(NETWORK_KEY)])
        self.change(setup.machine_ops())

    def set_facts(self, facts):
        path = os.path.join(self.machine, 'machine.ini')
        with open(path, encoding='utf-8') as f:
            lines = f.read().splitlines()
        group = None
        out = []
        pending = dict(facts)
        for line in lines:
            m = re.match(r'^\[(.*)\]$', line.strip())
            if m:
                out.extend(self._rest(group, pending))
                group = m.group(1)
            else:
                k = line.split('=', 1)[0].strip()
                if (group, k) in pending:
                    line = '%s=%s' % (k, pending.pop((group, k)))
            out.append(line)
        out.extend(self._rest(group, pending))
        for (g, k), v in list(pending.items()):
            out.extend(['', '[%s]' % g, '%s=%s' % (k, v)])
            pending.pop((g, k))
        with open(path, 'w', encoding='utf-8') as f:
            f.write('\n'.join(out) + '\n')

    @staticmethod
    def _rest(group, pending):
        extra = ['%s=%s' % (k, pending.pop((g, k))) for (g, k) in list(pending) if g == group]
        return extra

    # Settings the stand-in keeps as machine facts rather than registry values, with
    # what a missing value means.
    FACTS = {(HELPER_KEY.lower(), 'defaultroot'): (('shares', 'default-root'), ROOT),
             (PLATFORM_KEY.lower(), 'product'): (('machine', 'product'), 'none')}

    def change(self, ops):
        facts = {}
        rest = []
        for op in ops:
            fact = self.FACTS.get((op.key.lower(), (op.name or '').lower()))
            if fact:
                facts[fact[0]] = op.data if isinstance(op, RegSet) else fact[1]
            else:
                rest.append(op)
        if facts:
            self.set_facts(facts)
        if rest:
            self.change_registry(rest)

    def change_registry(self, ops):
        keys = parse_reg(read_reg_text(self.registry_path()))
        for op in ops:
            low = op.key.lower()
            if isinstance(op, RegSet):
                parts = op.key.split('\\')
                for i in range(1, len(parts) + 1):   # parents as an export lists them
                    name = '\\'.join(parts[:i])
                    keys.setdefault(name.lower(), (name, {}))
                keys[low][1][op.name.lower()] = (op.name, Value(op.type, op.data))
            elif op.name is None:
                for k in list(subtree(keys, op.key)):
                    del keys[k]
            elif low in keys:
                keys[low][1].pop(op.name.lower(), None)
        write_reg(self.registry_path(), keys)

    def host(self, step):
        self.count += 1
        log = os.path.join(self.run_dir, 'standin-%d.log' % self.count)
        res = run([self.host_path, '--machine', self.machine, '--log', log,
                   '--container', step.container] + step.steps)
        self.logs.append(log)
        return res.returncode, res.stdout.splitlines(), self.host_log_lines(log), res.stderr

    def snapshot(self):
        return parse_reg(read_reg_text(self.registry_path()))

    def normalise(self, text):
        return re.sub(r'(?i)C:\\users\\[^\\]+', r'C:\\Users\\<user>', text)

    def link_path(self, name):
        folder = find_in(os.path.join(self.machine, 'drive_c'), LINK_DIR[3:])
        return os.path.join(folder, name) if folder else None


# --- checking --------------------------------------------------------------------

def same_value(actual, expected):
    return actual.type == expected.type and actual.data == expected.data


def check_host(step, result, where):
    rc, lines, log, stderr = result
    problems = []
    if lines != step.expect:
        problems.append('%s printed %r, expected %r' % (where, lines, step.expect))
    if rc != step.rc:
        problems.append('%s exited %d, expected %d (stderr: %s)' % (where, rc, step.rc, stderr.strip()[-300:]))
    for text in step.log:
        if not any(text in line for line in log):
            problems.append('%s: no log line contains %r; the log was %r' % (where, text, log))
    for text in step.nolog:
        hits = [line for line in log if text in line]
        if hits:
            problems.append('%s: a log line contains %r: %r' % (where, text, hits))
    return problems


def check_values(wine, step, where):
    values = wine.query(step.key)
    if values is None:
        return ['%s: key %s is missing' % (where, step.key)]
    problems = []
    for name, expected in step.values.items():
        actual = values.get(name.lower())
        label = '%s: %s value %r' % (where, step.key, name or '(Default)')
        if expected is None:
            if actual is not None:
                problems.append('%s is %s, expected none' % (label, actual[1].show()))
        elif actual is None:
            problems.append('%s is missing, expected %s' % (label, expected.show()))
        elif not same_value(actual[1], expected):
            problems.append('%s is %s, expected %s' % (label, actual[1].show(), expected.show()))
    if step.exact:
        wanted = {n.lower() for n, v in step.values.items() if v is not None}
        extra = [n for low, (n, _) in values.items() if low not in wanted]
        if extra:
            problems.append('%s: %s has further values %r' % (where, step.key, extra))
    return problems


def check_link(side, step, where):
    path = side.link_path(step.name)
    exists = path is not None and os.path.exists(path)
    if not step.present:
        return ['%s: %s exists' % (where, step.name)] if exists else []
    if not exists:
        return ['%s: no %s on the all-users desktop' % (where, step.name)]
    fields = lnk_fields(path)
    # Wine keeps a UNC target as the local base path; Windows as a network location.
    target = fields.get('Network path') or fields.get('Local path')
    problems = []
    if step.target is not None and target != step.target:
        problems.append('%s: the shortcut points at %r, expected %r (lnkinfo: %r)' % (where, target, step.target, fields))
    if step.description is not None and fields.get('Description') != step.description:
        problems.append('%s: the shortcut is described %r, expected %r' % (where, fields.get('Description'), step.description))
    return problems


def link_state(side):
    path = side.link_path(LINK_NAME)
    if path is None or not os.path.exists(path):
        return None
    fields = lnk_fields(path)
    return (fields.get('Network path') or fields.get('Local path'), fields.get('Description'))


def state(side, keys):
    """What is compared, as {lower label: (label, shown value)}, profile paths normalised.
    Registry names are compared without regard to case, as Windows does."""
    out = {}
    for top in COMPARED_KEYS:
        for low, (key, values) in subtree(keys, top).items():
            out[key.lower()] = (key, '(key)')
            for vname, value in values.values():
                label = '%s : %s' % (key, vname or '(Default)')
                out[label.lower()] = (label, side.normalise(value.show()))
    link = link_state(side)
    if link:
        out['the desktop shortcut'] = ('the desktop shortcut', repr(link))
    return out


def delta(before, after):
    """What changed from before to after, as {lower label: (label, value after)}."""
    out = {}
    for low in set(before) | set(after):
        b, a = before.get(low), after.get(low)
        if (b and b[1]) != (a and a[1]):
            out[low] = ((a or b)[0], a[1] if a else 'gone')
    return out


# --- one scenario ----------------------------------------------------------------

@dataclass
class Outcome:
    name: str
    problems: list
    compared: bool = False
    matched: bool = False
    departures: list = field(default_factory=list)
    explained: list = field(default_factory=list)
    run_dir: str = ''


def run_scenario(sc, args):
    run_dir = os.path.join(args.work, 'runs', sc.name)
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    outcome = Outcome(sc.name, [], run_dir=run_dir)
    provider_dll = os.path.join(args.win_bin, 'tesselNetProvider.dll')
    wine = linux = None
    try:
        wine = WineSide(run_dir, args.work, args.win_bin)
        wine.setup(sc.setup, provider_dll)
        if sc.compare:
            linux = LinuxSide(run_dir, args.linux_host)
            linux.setup(sc.setup, provider_dll)
        sides = [s for s in (wine, linux) if s]
        base = {s.name: state(s, s.snapshot()) for s in sides}
        differences = {}
        host_index = 0
        for n, step in enumerate(sc.steps, 1):
            where = 'step %d' % n
            if isinstance(step, Host):
                host_index += 1
                replies = {}
                # What a user sees is checked under Wine; the stand-in is held to it
                # by the comparison below.
                for side in sides:
                    replies[side.name] = side.host(step)
                outcome.problems += check_host(step, replies['Wine'], where)
                if linux:
                    # The reply lines and exit status side by side, then what changed so far.
                    w, l = replies['Wine'], replies['stand-in']
                    if (w[0], w[1]) != (l[0], l[1]):
                        differences['step %d: reply' % host_index] = (
                            'Wine: %s (exit %d)' % (' | '.join(w[1]), w[0]),
                            'stand-in: %s (exit %d)' % (' | '.join(l[1]), l[0]))
                    dw = delta(base['Wine'], state(wine, wine.snapshot()))
                    dl = delta(base['stand-in'], state(linux, linux.snapshot()))
                    for low in set(dw) | set(dl):
                        w_change, l_change = dw.get(low), dl.get(low)
                        if (w_change and w_change[1]) != (l_change and l_change[1]):
                            label = (w_change or l_change)[0]
                            differences['step %d: %s' % (host_index, label)] = (
                                'Wine: %s' % (w_change[1] if w_change else 'unchanged'),
                                'stand-in: %s' % (l_change[1] if l_change else 'unchanged'))
            elif isinstance(step, Change):
                for side in sides:
                    side.change(step.ops)
            elif isinstance(step, Values):
                outcome.problems += check_values(wine, step, where)
            elif isinstance(step, NoKey):
                if wine.query(step.key) is not None:
                    outcome.problems.append('%s: key %s exists' % (where, step.key))
            elif isinstance(step, Link):
                outcome.problems += check_link(wine, step, where)
            else:
                raise Failure('unknown step %r' % (step,))
        if linux:
            outcome.compared = True
            explain(sc, differences, outcome)
    except Failure as e:
        outcome.problems.append(str(e))
    finally:
        if wine:
            try:
                wine.close()
            except Failure as e:
                outcome.problems.append(str(e))
    if not outcome.problems and not args.keep:
        shutil.rmtree(run_dir, ignore_errors=True)
    return outcome


def explain(sc, differences, outcome):
    """Every difference must be one a named Wine departure explains, and every named
    departure must still show: a table of exceptions that no longer hold would hide."""
    met = set()
    for label, (w, l) in sorted(differences.items()):
        text = '%s: %s, %s' % (label, w, l)
        ids = [i for i, patterns in sc.departs.items()
               if any(fnmatch.fnmatchcase(text.lower(), p.lower()) for p in patterns)]
        if ids:
            met.update(ids)
            outcome.explained.append('%s (%s)' % (text, ', '.join(ids)))
        else:
            outcome.problems.append('differs from the stand-in: %s' % text)
    for i in sc.departs:
        if i not in met:
            outcome.problems.append('Wine no longer departs as %r here: the results agree' % i)
    outcome.departures = sorted(met)
    outcome.matched = not differences


# --- main ------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--win-bin', required=True, help='the Windows build bin/ (agent-host.exe, DLLs)')
    ap.add_argument('--linux-host', required=True, help="the Linux stand-in's agent-host")
    ap.add_argument('--work', required=True, help='work directory inside the build tree')
    ap.add_argument('--only', action='append', default=[], help='run only these scenarios (globs)')
    ap.add_argument('--keep', action='store_true', help='keep the prefixes of passed scenarios')
    ap.add_argument('--jobs', type=int, default=0)
    args = ap.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)

    missing = [f for f in ('agent-host.exe', 'tesselUsability.dll', 'tesselNetProvider.dll', 'libglib-2.0-0.dll')
               if not os.path.exists(os.path.join(args.win_bin, f))]
    if missing:
        print('wine: no Windows build in %s (missing %s): run scripts/build-windows.sh' % (args.win_bin, ', '.join(missing)))
        return 77
    if not (shutil.which('wine64') or os.access('/usr/lib/wine/wine64', os.X_OK)):
        print('wine: wine64 is not installed (Debian packages wine, wine64)')
        return 77
    if not shutil.which('lnkinfo'):
        print('wine: lnkinfo is not installed (Debian package liblnk-utils)')
        return 77

    chosen = [s for s in SCENARIOS if not args.only or any(fnmatch.fnmatchcase(s.name, p) for p in args.only)]
    res = run([PREFIX_SCRIPT, 'pristine', args.work], timeout=900)
    if res.returncode != 0:
        print('wine: could not make the pristine prefix: %s' % res.stderr.strip())
        return 1

    jobs = args.jobs or max(1, min(4, os.cpu_count() or 1))
    lock = threading.Lock()
    outcomes = {}

    def one(sc):
        outcome = run_scenario(sc, args)
        with lock:
            outcomes[sc.name] = outcome
            print('wine: %-36s %s' % (sc.name, 'FAILED' if outcome.problems else 'passed'), flush=True)
        return outcome

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(one, chosen))

    print()
    met = {}
    for sc in chosen:
        o = outcomes[sc.name]
        if o.problems:
            print('FAILED %s: %s (kept: %s)' % (sc.name, sc.about, o.run_dir))
            for p in o.problems:
                print('    ' + p)
        elif not o.compared:
            print('passed %s: %s (Wine only)' % (sc.name, sc.about))
        elif o.matched:
            print('passed %s: %s; matched the stand-in' % (sc.name, sc.about))
        else:
            print('passed %s: %s; differs from the stand-in only where Wine departs from Windows: %s'
                  % (sc.name, sc.about, ', '.join(o.departures)))
            for text in o.explained:
                print('    ' + text)
        for d in o.departures:
            met.setdefault(d, []).append(sc.name)
    if met:
        print()
        print('Where Wine departs from Windows (named, not hidden):')
        for d, names in sorted(met.items()):
            print('  %s (%s): %s' % (d, ', '.join(names), WINE_DEPARTURES[d]))
    ran = len(chosen)
    matched = sum(1 for sc in chosen if outcomes[sc.name].matched and not outcomes[sc.name].problems)
    failed_count = sum(1 for sc in chosen if outcomes[sc.name].problems)
    print()
    print('wine: %d scenarios ran, %d matched the stand-in' % (ran, matched))
    print('%d passed, %d failed' % (ran - failed_count, failed_count))
    return 1 if failed_count else 0


if __name__ == '__main__':
    sys.exit(main())
