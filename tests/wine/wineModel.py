"""What the Wine suite is made of: the registry places it looks at, regedit text
(read and written as the registry editor exports it, UTF-16 with a byte-order mark),
and the records a scenario is written in."""

import re
from dataclasses import dataclass, field
from typing import Optional

HKCU = 'HKEY_CURRENT_USER'
HKLM = 'HKEY_LOCAL_MACHINE'
PLUGIN_KEY = HKCU + r'\Software\Ostrel, Inc.\Ostrel Tools\Tessel Usability'
MRU_KEY = PLUGIN_KEY + r'\MRU RootShare'
BACKUP_KEY = PLUGIN_KEY + r'\Shell Folder Backup'
TARGET_KEY = PLUGIN_KEY + r'\Shell Folder Target'
PENDING_KEY = PLUGIN_KEY + r'\Shell Folder Pending'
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
    # HKCU\Network present and empty, as in a profile that has known network drives;
    # a fresh Wine prefix has none (see the 'remembered-enumeration' departure).
    network_key: bool = True
    # A virtual X display (Xvfb) for Wine, where a message box stays open until it is
    # answered; the agent host's --unload answers it Cancel. Without one a box fails
    # at once.
    display: bool = False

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
    messages: dict = field(default_factory=dict)  # a translation catalogue: key -> text
    # (a file of the test equipment, a name): the host first loads a copy of that
    # file under that name (--preload), as an agent loads libraries of its own.
    preload: tuple = ()


def catalogue_text(messages):
    """The translation catalogue (TESSEL_MESSAGES) holding these texts."""
    def escaped(text):   # a GLib key file's string escapes
        return text.replace('\\', '\\\\').replace('\n', '\\n').replace('\t', '\\t')
    return '[tesselUsability]\n' + ''.join('%s=%s\n' % (k, escaped(v)) for k, v in messages.items())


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


