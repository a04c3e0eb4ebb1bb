#!/usr/bin/env python3
"""The Wine suite: the real Windows builds of the plug-in, 64-bit and 32-bit, run under Wine.

What runs is the package: each architecture's ZIP is unpacked afresh, and that
architecture's agent-host.exe (the test equipment, unpacked from its own ZIP) loads the
plug-in from there. The package holds no GLib: the plug-in runs on the GLib beside the
host, as it runs on the agent's own. The
64-bit build runs in a 64-bit prefix, the 32-bit build in a 32-bit one (a 32-bit Windows,
as a 32-bit guest agent has it). Every scenario gets a fresh copy of each pristine prefix
(scripts/wine-prefix.sh), our network provider stand-in of the same architecture
registered in it, and runs agent-host.exe with the scenario's steps. What a user would see
is then checked with Wine's own tools: the printed reply lines, `reg query`, the files
under drive_c and `lnkinfo` on the shortcut.

Scenarios marked for comparison run on the Linux stand-in too, on a machine made to
mirror the prefix (local drives C: and Z:, the same shares root), and each Wine run is
held side by side with it after every host step: the reply lines, the log lines (user
names and profile paths normalised), and what changed under the plug-in's key, the
user's "User Shell Folders" values and HKCU\\Network. Wine itself departs from Windows in
a few places (WINE_DEPARTURES in wineScenarios.py, measured on Wine 8.0); a scenario
names the departures it runs into, so a difference they explain is reported by name,
and any other difference fails. Wine is one implementation for both architectures, so a
difference that only one architecture shows fails as ours. The scenario table is
wineScenarios.py; its records, wineModel.py.

No display is given to Wine: a message box fails at once there (it answers -1, so
the log-off prompt takes neither the OK nor the Cancel path) instead of waiting for
a click, and the session is never logged off. A scenario that needs the box open
(Setup(display=True)) gets a virtual display of its own (Xvfb), where the box waits
until the agent host answers it.

Usage: wineSuite.py --windows ARCH ZIP EQUIPMENT... --linux-host FILE --work DIR
                    [--only NAME...] [--arch ARCH...] [--keep]
Exit status: 0 all passed, 1 a scenario failed or a build given could not run, 77
nothing to run (no Windows package, no Wine).
"""

import argparse
import concurrent.futures
import difflib
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import zipfile
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
PREFIX_SCRIPT = os.path.join(TOP, 'scripts', 'wine-prefix.sh')
PLUGIN_DLL = 'tesselUsability.dll'
GLIB_DLL = 'libglib-2.0-0.dll'
# How the summary names each build's architecture.
ARCH_LABELS = {'win64': 'x64', 'win32': 'x86'}

# The table and its records sit beside this file; keep the source tree free of caches.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from wineModel import (  # noqa: E402
    COMPARED_KEYS, Change, HELPER_KEY, HKCU, Host, LINK_DIR,
    LINK_NAME, Link, NETWORK_KEY, catalogue_text, NoKey, PLATFORM_KEY, PROVIDER_KEY,
    PROVIDER_ORDER_KEY, ROOT, RegDelete, RegSet, SERVER, Value,
    Values, parse_reg, read_reg_text, subtree, write_reg)
from wineScenarios import SCENARIOS, WINE_DEPARTURES  # noqa: E402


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

    def catalogue(self, messages):
        """Writes a translation catalogue for one host run; answers its path."""
        self.count += 1
        path = os.path.join(self.run_dir, 'messages-%d.ini' % self.count)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(catalogue_text(messages))
        return path

    def __init__(self, run_dir):
        self.run_dir = run_dir
        self.logs = []

    def host_log_lines(self, log_path):
        if not os.path.exists(log_path):
            return []
        with open(log_path, encoding='utf-8', errors='replace') as f:
            return f.read().splitlines()


@dataclass
class Build:
    """One architecture's package and test equipment, and the Windows it runs on."""
    arch: str           # win64 or win32: the package's and the Wine prefix's
    package: str        # the plug-in ZIP
    equipment: str      # agent-host.exe and tesselNetProvider.dll of the same architecture
    unpacked: str = ''

    @property
    def label(self):
        return ARCH_LABELS[self.arch]

    def prefix_script(self, *words):
        return [PREFIX_SCRIPT, '--arch', self.arch] + list(words)


class WineSide(Side):
    name = 'Wine'

    def __init__(self, run_dir, work, build):
        super().__init__(run_dir)
        self.work = work
        self.equipment = build.equipment
        self.plugin = os.path.join(build.unpacked, PLUGIN_DLL)
        self.prefix = os.path.join(run_dir, 'prefix')
        res = run(build.prefix_script('copy', work, self.prefix), timeout=600)
        if res.returncode != 0:
            raise Failure('no prefix: %s' % res.stderr.strip())
        lines = run(build.prefix_script('env', work, self.prefix)).stdout.splitlines()
        self.env = dict(os.environ)
        for key in ('DISPLAY', 'WAYLAND_DISPLAY'):
            self.env.pop(key, None)
        for line in lines:
            k, _, v = line.partition('=')
            if k in ('DISPLAY', 'WAYLAND_DISPLAY'):
                continue
            self.env[k] = v
        # GLib is found beside the host only, as an agent's is.
        self.env.pop('WINEPATH', None)
        self.wine = run(build.prefix_script('loader')).stdout.strip()
        self.wineserver = next(w for w in (shutil.which('wineserver'), '/usr/lib/wine/wineserver64')
                               if w and os.access(w, os.X_OK))
        self.user = None
        self.count = 0
        self.xvfb = None
        # One server for the whole scenario, rather than one per process.
        subprocess.Popen([self.wineserver, '-p'], env=self.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait(timeout=60)

    def wine_run(self, args, timeout=120, env=None):
        return run([self.wine] + args, env=env or self.env, timeout=timeout)

    def close(self):
        run([self.wineserver, '-k'], env=self.env, timeout=60)
        run([self.wineserver, '-w'], env=self.env, timeout=60)
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=60)
        # The server's socket directory outlives it; the prefix names it.
        try:
            with open(os.path.join(self.prefix, 'wineserver')) as f:
                name = f.read().strip()
        except OSError:
            return
        if re.fullmatch(r'wine-[A-Za-z0-9]+', name):
            for tmp in {tempfile.gettempdir(), '/tmp'}:
                shutil.rmtree(os.path.join(tmp, name), ignore_errors=True)

    def profile_user(self):
        if self.user is None:
            users = os.path.join(self.prefix, 'drive_c', 'users')
            names = [n for n in os.listdir(users) if n.lower() != 'public']
            self.user = names[0] if names else 'user'
        return self.user

    def start_display(self):
        """A virtual X display of its own for this side's Wine, before any Wine
        process runs (the desktop process takes the display it first finds)."""
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-nolisten', 'tcp',
                                      '-screen', '0', '800x600x24'], pass_fds=(write_end,),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number.isdigit():
            raise Failure('Xvfb gave no display')
        self.env['DISPLAY'] = ':' + number

    def setup(self, setup):
        if setup.display:
            self.start_display()
        ops = []
        if setup.provider:
            ops += [RegSet(PROVIDER_ORDER_KEY, 'ProviderOrder', 'REG_SZ', 'TesselShares'),
                    RegSet(PROVIDER_KEY, 'Name', 'REG_SZ', 'Tessel Shares'),
                    RegSet(PROVIDER_KEY, 'ProviderPath', 'REG_SZ', windows_path(os.path.join(self.equipment, 'tesselNetProvider.dll'))),
                    RegSet(PROVIDER_KEY, 'Class', 'REG_DWORD', 1)]
        if setup.network_key:
            self.import_reg({NETWORK_KEY.lower(): (NETWORK_KEY, {})})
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
        env = dict(self.env)
        if step.messages:
            env['TESSEL_MESSAGES'] = windows_path(self.catalogue(step.messages))
        preload = []
        if step.preload:
            source, name = step.preload
            copy = os.path.join(self.run_dir, name)
            shutil.copyfile(os.path.join(self.equipment, source), copy)
            preload = ['--preload', windows_path(copy)]
        args = ([os.path.join(self.equipment, 'agent-host.exe'),
                 '--plugin', windows_path(self.plugin), '--log', windows_path(log)]
                + preload + ['--container', step.container] + step.steps)
        res = self.wine_run(args, env=env)
        # The host ends with 0, 2, 3 or 4, and prints before it does. An end with another
        # status before a line or a log was written is Wine's own start failing (seen
        # under load as status 66); the run is made once more, and said so, rather than
        # counted against the plug-in. A plug-in that crashes does so again.
        if res.returncode not in (0, 2, 3, 4) and not res.stdout and not os.path.exists(log):
            print('wine: %s: agent-host.exe ended with %d before it printed anything; run again'
                  % (self.run_dir, res.returncode), flush=True)
            res = self.wine_run(args, env=env)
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

    def setup(self, setup):
        # Wine runs with no display, where a message box fails at once: so does the
        # mirror's, and the log-off prompt takes neither the OK nor the Cancel path.
        # Wine's shell32 has no SHSetFolderPathW by name, so the support library
        # sets a classic folder through the known-folder manager: so does the mirror's.
        self.set_facts({('drives', 'local'): 'C;Z',
                        ('machine', 'set-folder-path'): 'by-ordinal',
                        ('network', 'reachable'): SERVER if setup.provider else '',
                        ('machine', 'product'): 'none',
                        # Wine runs every process with the elevated half of a split
                        # token (TokenElevationTypeFull).
                        ('machine', 'elevation'): 'full',
                        # With a display the host answers the box Cancel.
                        ('prompt', 'answer'): 'cancel' if setup.display else 'fail'})
        # A fresh Wine prefix has no HKCU\Network key at all; nor has the mirror,
        # unless the scenario gives both one.
        keys = parse_reg(read_reg_text(self.registry_path()))
        if (not setup.network_key and len(subtree(keys, NETWORK_KEY)) == 1
                and not keys[NETWORK_KEY.lower()][1]):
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
        env = dict(os.environ)
        if step.messages:
            env['TESSEL_MESSAGES'] = self.catalogue(step.messages)
        res = run([self.host_path, '--machine', self.machine, '--log', log,
                   '--container', step.container] + step.steps, env=env)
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


def desktop_state(side):
    """Every shortcut on the all-users desktop: {file name: (target, description)}."""
    folder = side.link_path('')
    if folder is None or not os.path.isdir(folder):
        return {}
    out = {}
    for name in sorted(os.listdir(folder)):
        if name.lower().endswith('.lnk'):
            fields = lnk_fields(os.path.join(folder, name))
            out[name] = (fields.get('Network path') or fields.get('Local path'), fields.get('Description'))
    return out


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
    # The shortcuts by file name, so that a file name made differently shows too.
    for name, link in desktop_state(side).items():
        label = 'the desktop shortcut %s' % name
        out[label.lower()] = (label, repr(link))
    return out


def delta(before, after):
    """What changed from before to after, as {lower label: (label, value after)}."""
    out = {}
    for low in set(before) | set(after):
        b, a = before.get(low), after.get(low)
        if (b and b[1]) != (a and a[1]):
            out[low] = ((a or b)[0], a[1] if a else 'gone')
    return out


# --- comparing one host step ------------------------------------------------------

def log_differences(step_label, wine, linux, wine_log, linux_log):
    """The log lines only one side wrote, in order, paths and user names normalised.
    A line written twice on one side and once on the other is one difference."""
    w = [wine.normalise(line) for line in wine_log]
    l = [linux.normalise(line) for line in linux_log]
    out = []
    matcher = difflib.SequenceMatcher(a=w, b=l, autojunk=False)
    for op, i1, i2, j1, j2 in matcher.get_opcodes():
        if op == 'equal':
            continue
        out += ['%s: log line: Wine only: %s' % (step_label, line) for line in w[i1:i2]]
        out += ['%s: log line: stand-in only: %s' % (step_label, line) for line in l[j1:j2]]
    return out


def step_differences(host_index, wine, linux, replies, base):
    """What one host step left different between a Wine side and the stand-in: the reply
    lines and exit status, the log lines, then what changed so far in the compared keys
    and the desktop shortcut."""
    label = 'step %d' % host_index
    w, l = replies
    out = []
    if (w[0], w[1]) != (l[0], l[1]):
        out.append('%s: reply: Wine: %s (exit %d), stand-in: %s (exit %d)'
                   % (label, ' | '.join(w[1]), w[0], ' | '.join(l[1]), l[0]))
    out += log_differences(label, wine, linux, w[2], l[2])
    dw = delta(base[0], state(wine, wine.snapshot()))
    dl = delta(base[1], state(linux, linux.snapshot()))
    changes = []
    for low in set(dw) | set(dl):
        w_change, l_change = dw.get(low), dl.get(low)
        if (w_change and w_change[1]) != (l_change and l_change[1]):
            changes.append('%s: %s: Wine: %s, stand-in: %s'
                           % (label, (w_change or l_change)[0],
                              w_change[1] if w_change else 'unchanged',
                              l_change[1] if l_change else 'unchanged'))
    return out + sorted(changes)


# --- one scenario ----------------------------------------------------------------

@dataclass
class Result:
    """One scenario on one architecture."""
    problems: list = field(default_factory=list)
    compared: bool = False
    matched: bool = False
    differences: list = field(default_factory=list)
    departures: list = field(default_factory=list)
    explained: list = field(default_factory=list)


@dataclass
class Outcome:
    name: str
    results: dict                       # architecture label -> Result
    run_dir: str = ''

    @property
    def failed(self):
        return any(r.problems for r in self.results.values())


def run_scenario(sc, args):
    """Runs the scenario on every architecture's Wine and on the stand-in, step by step."""
    run_dir = os.path.join(args.work, 'runs', sc.name)
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    outcome = Outcome(sc.name, {b.label: Result() for b in args.builds}, run_dir=run_dir)
    results = outcome.results
    wines = {}
    linux = None

    def everywhere(problem):
        for r in results.values():
            r.problems.append(problem)

    try:
        for b in args.builds:
            wine = WineSide(os.path.join(run_dir, b.arch), args.work, b)
            wines[b.label] = wine
            wine.setup(sc.setup)
        if sc.compare:
            linux = LinuxSide(os.path.join(run_dir, 'stand-in'), args.linux_host)
            linux.setup(sc.setup)
        sides = list(wines.values()) + ([linux] if linux else [])
        base = {id(s): state(s, s.snapshot()) for s in sides}
        host_index = 0
        for n, step in enumerate(sc.steps, 1):
            where = 'step %d' % n
            if isinstance(step, Host):
                host_index += 1
                # What a user sees is checked under Wine; the stand-in is held to it
                # by the comparison.
                replies = {id(side): side.host(step) for side in sides}
                for label, wine in wines.items():
                    results[label].problems += check_host(step, replies[id(wine)], where)
                    if linux:
                        results[label].differences += step_differences(
                            host_index, wine, linux, (replies[id(wine)], replies[id(linux)]),
                            (base[id(wine)], base[id(linux)]))
            elif isinstance(step, Change):
                for side in sides:
                    side.change(step.ops)
            elif isinstance(step, Values):
                for label, wine in wines.items():
                    results[label].problems += check_values(wine, step, where)
            elif isinstance(step, NoKey):
                for label, wine in wines.items():
                    if wine.query(step.key) is not None:
                        results[label].problems.append('%s: key %s exists' % (where, step.key))
            elif isinstance(step, Link):
                for label, wine in wines.items():
                    results[label].problems += check_link(wine, step, where)
            else:
                raise Failure('unknown step %r' % (step,))
        if linux:
            for r in results.values():
                r.compared = True
                explain(sc, r)
            across_architectures(results)
    except Failure as e:
        everywhere(str(e))
    finally:
        for wine in wines.values():
            try:
                wine.close()
            except Failure as e:
                everywhere(str(e))
    if not outcome.failed and not args.keep:
        shutil.rmtree(run_dir, ignore_errors=True)
    return outcome


def explain(sc, result):
    """Every difference must be one a named Wine departure explains, and every named
    departure must still show: a table of exceptions that no longer hold would hide."""
    met = set()
    for text in result.differences:
        ids = [i for i, patterns in sc.departs.items()
               if any(fnmatch.fnmatchcase(text.lower(), p.lower()) for p in patterns)]
        if ids:
            met.update(ids)
            result.explained.append('%s (%s)' % (text, ', '.join(ids)))
        else:
            result.problems.append('differs from the stand-in: %s' % text)
    for i in sc.departs:
        if i not in met:
            result.problems.append('Wine no longer departs as %r here: the results agree' % i)
    result.departures = sorted(met)
    result.matched = not result.differences


def across_architectures(results):
    """Wine is one implementation for both architectures: a difference from the stand-in
    that only one of them shows is our own build's (a calling convention, a pointer or
    size assumption) until shown otherwise, even where a departure's pattern would match."""
    if len(results) < 2:
        return
    for label, r in results.items():
        others = [o for other, o in results.items() if other != label]
        for text in r.differences:
            if any(text not in o.differences for o in others):
                r.problems.append('only on %s, so not a Wine departure: %s' % (label, text))


# --- main ------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--windows', nargs=3, action='append', default=[],
                    metavar=('ARCH', 'ZIP', 'EQUIPMENT'),
                    help="one architecture's build: win64 or win32, its plug-in ZIP and its test "
                         "equipment folder (agent-host.exe, tesselNetProvider.dll, libglib-2.0-0.dll)")
    ap.add_argument('--linux-host', required=True, help="the Linux stand-in's agent-host")
    ap.add_argument('--work', required=True, help='work directory inside the build tree')
    ap.add_argument('--only', action='append', default=[], help='run only these scenarios (globs)')
    ap.add_argument('--arch', action='append', default=[], choices=sorted(ARCH_LABELS),
                    help='run only these architectures')
    ap.add_argument('--keep', action='store_true', help='keep the prefixes of passed scenarios')
    ap.add_argument('--jobs', type=int, default=0)
    args = ap.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)

    if not args.windows:
        ap.error('no --windows build given')
    if not shutil.which('lnkinfo'):
        print('wine: lnkinfo is not installed (Debian package liblnk-utils)')
        return 77
    builds, unrunnable = [], []
    for arch, package, equipment in args.windows:
        if arch not in ARCH_LABELS:
            ap.error('--windows: the architecture is win64 or win32, not %r' % arch)
        if args.arch and arch not in args.arch:
            continue
        b = Build(arch, package, equipment, os.path.join(args.work, 'package-' + arch))
        missing = [p for p in [package] + [os.path.join(equipment, f)
                                           for f in ('agent-host.exe', 'tesselNetProvider.dll', GLIB_DLL)]
                   if not os.path.exists(p)]
        if missing:
            unrunnable.append('wine (%s): no Windows package or test equipment (missing %s): '
                              'run scripts/build-windows.sh %s' % (b.label, ', '.join(missing), arch))
            continue
        loader = run(b.prefix_script('loader'))
        if loader.returncode != 0:
            unrunnable.append('wine (%s): %s' % (b.label, loader.stderr.strip()))
            continue
        shutil.rmtree(b.unpacked, ignore_errors=True)
        with zipfile.ZipFile(package) as z:
            z.extractall(b.unpacked)
        if not os.path.exists(os.path.join(b.unpacked, PLUGIN_DLL)):
            unrunnable.append('wine (%s): the package %s lacks %s' % (b.label, package, PLUGIN_DLL))
            continue
        # A GLib of its own would hide whether the plug-in runs on the agent's.
        if os.path.exists(os.path.join(b.unpacked, GLIB_DLL)):
            unrunnable.append('wine (%s): the package %s holds %s' % (b.label, package, GLIB_DLL))
            continue
        builds.append(b)
    for line in unrunnable:
        print(line)
    if not builds:
        return 77
    args.builds = builds

    chosen = [s for s in SCENARIOS if not args.only or any(fnmatch.fnmatchcase(s.name, p) for p in args.only)]
    for b in builds:
        res = run(b.prefix_script('pristine', args.work), timeout=900)
        if res.returncode != 0:
            print('wine (%s): could not make the pristine prefix: %s' % (b.label, res.stderr.strip()))
            return 1

    cores = len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else (os.cpu_count() or 1)
    jobs = args.jobs or max(2, min(4, cores))
    lock = threading.Lock()
    outcomes = {}

    def one(sc):
        outcome = run_scenario(sc, args)
        with lock:
            outcomes[sc.name] = outcome
            print('wine: %-36s %s' % (sc.name, ', '.join(
                '%s %s' % (label, 'FAILED' if r.problems else 'passed')
                for label, r in outcome.results.items())), flush=True)
        return outcome

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(one, chosen))

    print()
    met = {}
    for sc in chosen:
        o = outcomes[sc.name]
        for label, r in o.results.items():
            head = '%s %s (%s): %s' % ('FAILED' if r.problems else 'passed', sc.name, label, sc.about)
            if r.problems:
                print('%s (kept: %s)' % (head, o.run_dir))
                for p in r.problems:
                    print('    ' + p)
            elif not r.compared:
                print(head + ' (Wine only)')
            elif r.matched:
                print(head + '; matched the stand-in')
            else:
                print('%s; differs from the stand-in only where Wine departs from Windows: %s'
                      % (head, ', '.join(r.departures)))
                for text in r.explained:
                    print('    ' + text)
            for d in r.departures:
                met.setdefault(d, {}).setdefault(sc.name, []).append(label)
    if met:
        print()
        print('Where Wine departs from Windows (named, not hidden):')
        for d, where in sorted(met.items()):
            print('  %s (%s): %s' % (d, ', '.join('%s on %s' % (name, ' and '.join(labels))
                                                   for name, labels in where.items()),
                                     WINE_DEPARTURES[d]))
    print()
    passed = failed = 0
    for b in builds:
        rs = [outcomes[sc.name].results[b.label] for sc in chosen]
        matched = sum(1 for r in rs if r.matched and not r.problems)
        failed += sum(1 for r in rs if r.problems)
        passed += sum(1 for r in rs if not r.problems)
        print('wine (%s): %d scenarios ran, %d matched the stand-in' % (b.label, len(rs), matched))
    for line in unrunnable:
        print(line)
        failed += 1
    print('%d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
