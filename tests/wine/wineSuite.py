#!/usr/bin/env python3
"""The Wine suite: the real Windows build of the plug-in, run under Wine.

What runs is the package: its ZIP is unpacked afresh, and agent-host.exe (test
equipment, not shipped) loads the plug-in from there, with the package's GLib found
through Wine's PATH, never a copy beside the host. Every scenario gets a fresh copy
of a pristine Wine prefix (scripts/wine-prefix.sh), our network provider stand-in
registered in it, and runs agent-host.exe with the scenario's steps. What a user
would see is then checked with Wine's own tools: the printed reply lines, `reg query`,
the files under drive_c and `lnkinfo` on the shortcut.

Scenarios marked for comparison run a second time on the Linux stand-in, on a
machine made to mirror the prefix (local drives C: and Z:, the same shares root),
and the two runs are held side by side after every host step: the reply lines, and
what changed under the plug-in's key, the user's "User Shell Folders" values and
HKCU\\Network. Wine itself departs from Windows in a few places (WINE_DEPARTURES in
wineScenarios.py, measured on Wine 8.0); a scenario names the departures it runs
into, so a difference they explain is reported by name, and any other difference
fails. The scenario table is wineScenarios.py; its records, wineModel.py.

No display is given to Wine: a message box fails at once there (it answers -1, so
the log-off prompt takes neither the OK nor the Cancel path) instead of waiting for
a click, and the session is never logged off. Under Xvfb the same box would block.

Usage: wineSuite.py --package ZIP --equipment DIR --linux-host FILE --work DIR
                    [--only NAME...] [--keep]
Exit status: 0 all passed, 1 a scenario failed, 77 nothing to run (no Windows package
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
import zipfile
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
PREFIX_SCRIPT = os.path.join(TOP, 'scripts', 'wine-prefix.sh')
PLUGIN_DLL = 'tesselUsability.dll'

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


class WineSide(Side):
    name = 'Wine'

    def __init__(self, run_dir, work, equipment, package):
        super().__init__(run_dir)
        self.work = work
        self.equipment = equipment
        self.plugin = os.path.join(package, PLUGIN_DLL)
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
        # The host finds GLib only here: its own folder holds none.
        self.env['WINEPATH'] = windows_path(package)
        self.wine = next(w for w in (shutil.which('wine64'), '/usr/lib/wine/wine64', shutil.which('wine'))
                         if w and os.access(w, os.X_OK))
        self.wineserver = next(w for w in (shutil.which('wineserver'), '/usr/lib/wine/wineserver64')
                               if w and os.access(w, os.X_OK))
        self.user = None
        self.count = 0
        # One server for the whole scenario, rather than one per process.
        subprocess.Popen([self.wineserver, '-p'], env=self.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait(timeout=60)

    def wine_run(self, args, timeout=120, env=None):
        return run([self.wine] + args, env=env or self.env, timeout=timeout)

    def close(self):
        run([self.wineserver, '-k'], env=self.env, timeout=60)
        run([self.wineserver, '-w'], env=self.env, timeout=60)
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

    def setup(self, setup, provider_dll):
        ops = []
        if setup.provider:
            ops += [RegSet(PROVIDER_ORDER_KEY, 'ProviderOrder', 'REG_SZ', 'TesselShares'),
                    RegSet(PROVIDER_KEY, 'Name', 'REG_SZ', 'Tessel Shares'),
                    RegSet(PROVIDER_KEY, 'ProviderPath', 'REG_SZ', windows_path(provider_dll)),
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
        res = self.wine_run([os.path.join(self.equipment, 'agent-host.exe'),
                             '--plugin', windows_path(self.plugin), '--log', windows_path(log),
                             '--container', step.container] + step.steps, env=env)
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
    provider_dll = os.path.join(args.equipment, 'tesselNetProvider.dll')
    wine = linux = None
    try:
        wine = WineSide(run_dir, args.work, args.equipment, args.unpacked)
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
    ap.add_argument('--package', required=True, help="the Windows build's plug-in ZIP")
    ap.add_argument('--equipment', required=True,
                    help='the Windows test equipment (agent-host.exe, tesselNetProvider.dll)')
    ap.add_argument('--linux-host', required=True, help="the Linux stand-in's agent-host")
    ap.add_argument('--work', required=True, help='work directory inside the build tree')
    ap.add_argument('--only', action='append', default=[], help='run only these scenarios (globs)')
    ap.add_argument('--keep', action='store_true', help='keep the prefixes of passed scenarios')
    ap.add_argument('--jobs', type=int, default=0)
    args = ap.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)

    missing = [p for p in [args.package] + [os.path.join(args.equipment, f)
                                            for f in ('agent-host.exe', 'tesselNetProvider.dll')]
               if not os.path.exists(p)]
    if missing:
        print('wine: no Windows package or test equipment (missing %s): run scripts/build-windows.sh'
              % ', '.join(missing))
        return 77
    if not (shutil.which('wine64') or os.access('/usr/lib/wine/wine64', os.X_OK)):
        print('wine: wine64 is not installed (Debian packages wine, wine64)')
        return 77
    if not shutil.which('lnkinfo'):
        print('wine: lnkinfo is not installed (Debian package liblnk-utils)')
        return 77

    args.unpacked = os.path.join(args.work, 'package')
    shutil.rmtree(args.unpacked, ignore_errors=True)
    with zipfile.ZipFile(args.package) as z:
        z.extractall(args.unpacked)
    missing = [f for f in (PLUGIN_DLL, 'libglib-2.0-0.dll')
               if not os.path.exists(os.path.join(args.unpacked, f))]
    if missing:
        print('wine: the package %s lacks %s' % (args.package, ', '.join(missing)))
        return 1

    chosen = [s for s in SCENARIOS if not args.only or any(fnmatch.fnmatchcase(s.name, p) for p in args.only)]
    res = run([PREFIX_SCRIPT, 'pristine', args.work], timeout=900)
    if res.returncode != 0:
        print('wine: could not make the pristine prefix: %s' % res.stderr.strip())
        return 1

    cores = len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else (os.cpu_count() or 1)
    jobs = args.jobs or max(2, min(4, cores))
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
