#!/usr/bin/env python3
"""The conformance kit under Wine: the Windows packages of both architectures, run by the kit's
own runner as on a Windows machine.

For each architecture the plug-in's ZIP is unpacked afresh beside a copy of that
architecture's test equipment (tesselUsabilityCheck.exe, agent-host.exe, the network
provider and GLib), in one prefix made from the pristine one (scripts/wine-prefix.sh): the
64-bit build in a 64-bit prefix under wine64, the 32-bit build in a 32-bit one under the
32-bit loader, both at once. There `tesselUsabilityCheck.exe --on-this-machine` runs the
scenarios, with one wine server kept for the run, and puts back what each scenario changed.
Its lines are printed as it wrote them, after the architecture's name, and its JUnit file is
kept; then a closing line for each architecture, then one for the whole run.

First one scenario that changes the machine in its setup is cut short there (the runner's
test hook), and the runner's next start must leave the prefix as it was before (wineState.py).
Every scenario that runs without a display runs next, headless: a message box fails there at
once. With --wrong, the scenarios whose expectations are wrong on purpose must fail as that
folder's file "expected" says. Last the scenarios with `machine | display | yes` run on a
virtual X display (Xvfb), where a message box is a real window: each window that opens is read
off the screen (its title, its text, its buttons) and its screenshot kept with the output
(wineDisplay.py).

Usage: wineKit.py --windows ARCH ZIP EQUIPMENT... --work DIR [--wrong DIR]
                  [--only NAME...] [--arch ARCH...] [--scenarios DIR] [--keep]
Exit status: 0 all passed, 1 a scenario failed or a build given could not run, 77 nothing to
run (no Windows package, no Wine).
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree
import zipfile
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
PREFIX_SCRIPT = os.path.join(TOP, 'scripts', 'wine-prefix.sh')
RUNNER = 'tesselUsabilityCheck.exe'
PLUGIN_DLL = 'tesselUsability.dll'
GLIB_DLL = 'libglib-2.0-0.dll'
EQUIPMENT_FILES = (RUNNER, 'agent-host.exe', 'tesselNetProvider.dll', GLIB_DLL)
ARCH_LABELS = {'win64': 'x64', 'win32': 'x86'}
# The runner's time for all its scenarios on one architecture, and for one scenario: a runner
# that prints no line for that long is stuck, and is stopped.
RUN_TIMEOUT = 1800
STALL_TIMEOUT = 300
# How long a prefix's server waits for a next process before it ends.
SERVER_LINGER = 60

sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import wineDisplay  # noqa: E402
import wineState  # noqa: E402


class Failure(Exception):
    pass


PRINT_LOCK = threading.Lock()


def say(where, line):
    """A line of the output, whole among the architectures' lines that run at once."""
    with PRINT_LOCK:
        print('%s: %s' % (where, line), flush=True)


def run(cmd, env=None, timeout=120):
    """Runs a command to its end. Output goes through files, not pipes: the first Wine
    process of a prefix starts Wine's services, which keep whatever they inherit open for
    as long as the prefix's server lives."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            proc = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, timeout=timeout)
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


# --- the scenarios' own words, as far as choosing where they run needs -----------

CONDITION = re.compile(r'^only on ([a-z -]+):\s*(.*)$')


def needs_display(path):
    """Whether a scenario asks for a display under Wine (`machine | display | yes`, on a
    line that applies there)."""
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            m = CONDITION.match(line)
            if m:
                if 'wine' not in m.group(1).split():
                    continue
                line = m.group(2)
            fields = [part.strip() for part in line.split(' | ')]
            if fields[:2] == ['machine', 'display']:
                return fields[2:] == ['yes']
    return False


def setup_size(path):
    """How many changes a scenario makes before its first run (its setup), or None when
    it does not run under Wine."""
    count = 0
    with open(path, encoding='utf-8') as f:
        for line in f:
            fields = [part.strip() for part in line.strip().split(' | ')]
            if fields[0] == 'runs on' and 'wine' not in fields[1:]:
                return None
            if fields[0] == 'run':
                break
            count += fields[0] in ('set', 'delete value', 'delete key', 'file', 'delete file')
    return count


def scenario_names(folder):
    return sorted(n[:-len('.scenario')] for n in os.listdir(folder) if n.endswith('.scenario'))


# --- one architecture's prefix and runs --------------------------------------------

@dataclass
class Build:
    """One architecture's package and test equipment, and where it runs."""
    arch: str           # win64 or win32: the package's and the prefix's
    package: str        # the plug-in ZIP
    equipment: str      # the test equipment folder
    dir: str = ''       # this run's folder for the architecture

    @property
    def label(self):
        return ARCH_LABELS[self.arch]

    def prefix_script(self, *words):
        return [PREFIX_SCRIPT, '--arch', self.arch] + list(words)


class Prefix:
    """A copy of the pristine prefix, with one wine server kept while it is in use."""

    def __init__(self, build, work):
        self.build = build
        self.path = os.path.join(build.dir, 'prefix')
        shutil.rmtree(self.path, ignore_errors=True)
        res = run(build.prefix_script('copy', work, self.path), timeout=900)
        if res.returncode != 0:
            raise Failure('no prefix: %s' % res.stderr.strip())
        lines = run(build.prefix_script('env', work, self.path)).stdout.splitlines()
        self.env = dict(os.environ)
        for line in lines:
            k, _, v = line.partition('=')
            self.env[k] = v
        # GLib is found beside the host only, as an agent's is.
        self.env.pop('WINEPATH', None)
        self.loader = run(build.prefix_script('loader')).stdout.strip()
        self.wineserver = next(w for w in (shutil.which('wineserver'),
                                           '/usr/lib/wine/wineserver64')
                               if w and os.access(w, os.X_OK))

    def start(self, display=None):
        """Starts the server for a pass, headless or on the display given (Wine's desktop
        takes the display its first process finds, so each pass has a server of its own)."""
        self.env['DISPLAY'] = display.name if display else ''
        # It outlives each process of the pass, but not by long a driver that was killed.
        subprocess.Popen([self.wineserver, '-p%d' % SERVER_LINGER], env=self.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait(timeout=60)

    def wine(self, args, timeout=120, env=None):
        return run([self.loader] + args, env=dict(self.env, **(env or {})), timeout=timeout)

    def stop(self):
        """Ends the server and every process of the prefix, and waits for them."""
        run([self.wineserver, '-k'], env=self.env, timeout=60)
        run([self.wineserver, '-w'], env=self.env, timeout=60)
        # The server's socket directory outlives it; the prefix names it.
        try:
            with open(os.path.join(self.path, 'wineserver')) as f:
                name = f.read().strip()
        except OSError:
            return
        if re.fullmatch(r'wine-[A-Za-z0-9]+', name):
            for tmp in {tempfile.gettempdir(), '/tmp'}:
                shutil.rmtree(os.path.join(tmp, name), ignore_errors=True)


@dataclass
class Pass:
    """One run of the runner: its lines, what they count, and what went wrong around them."""
    name: str                       # headless, display
    scenarios: list
    lines: list = field(default_factory=list)
    passed: int = 0
    failed: int = 0
    problems: list = field(default_factory=list)
    windows: list = field(default_factory=list)
    junit: str = ''


# How the output names each pass.
PASS_NAMES = {'headless': '', 'display': ' on a display', 'setup': '', 'cut-short': ' cut short',
              'wrong': ' on wrong expectations'}
RESULT = re.compile(r'^(PASS|FAIL|DEPARTS|SKIP) ([a-z0-9-]+)(?:: (.*))?$')
CLOSING = re.compile(r'^(\d+) passed, (\d+) failed$')


def read_lines(p, stdout):
    """The runner's lines: one for each scenario, then its closing line, which must agree
    with them, and every scenario asked for must have its line."""
    closing = None
    named = {}
    for line in stdout.replace('\r\n', '\n').splitlines():
        p.lines.append(line)
        m = RESULT.match(line)
        if m:
            named[m.group(2)] = m.group(1)
            # The driver chose the pass by the scenario's display fact; the runner must
            # agree, or a scenario would run in neither.
            if m.group(1) == 'SKIP' and 'display' in (m.group(3) or ''):
                p.problems.append('the runner skipped %s in the %s pass: %s'
                                  % (m.group(2), p.name, m.group(3)))
            continue
        m = CLOSING.match(line)
        if m:
            closing = (int(m.group(1)), int(m.group(2)))
    p.passed = sum(1 for word in named.values() if word in ('PASS', 'DEPARTS'))
    p.failed = sum(1 for word in named.values() if word == 'FAIL')
    if closing is None:
        p.problems.append('the runner printed no closing line')
    elif closing != (p.passed, p.failed):
        p.problems.append('the closing line says %d passed, %d failed, the scenario lines %d and %d'
                          % (closing + (p.passed, p.failed)))
    absent = [n for n in p.scenarios if n not in named]
    if absent:
        p.problems.append('no line for %d scenarios: %s%s' % (len(absent), ', '.join(absent[:5]),
                                                              ', ...' if len(absent) > 5 else ''))


def read_junit(p):
    """The JUnit file must be there and tell what the lines tell."""
    try:
        root = ElementTree.parse(p.junit).getroot()
    except (OSError, ElementTree.ParseError) as e:
        p.problems.append('no readable JUnit file %s: %s' % (p.junit, e))
        return
    cases = root.iter('testcase')
    failing = sorted(c.get('name', '') for c in cases
                     if c.find('failure') is not None or c.find('error') is not None)
    said = sorted(RESULT.match(line).group(2) for line in p.lines
                  if RESULT.match(line) and line.startswith('FAIL '))
    if failing != said:
        p.problems.append('the JUnit file fails %s, the lines %s' % (failing, said))


def output_dir(build):
    out = os.path.join(build.dir, 'output')
    os.makedirs(out, exist_ok=True)
    return out


def runner_command(build, args, p, scenarios=None):
    """The runner on the scenarios of a pass, its JUnit file in the output."""
    p.junit = os.path.join(output_dir(build), 'junit-%s-%s.xml' % (build.label, p.name))
    kit = os.path.join(build.dir, 'kit')
    cmd = [os.path.join(kit, RUNNER), '--on-this-machine',
           '--plugin', windows_path(os.path.join(kit, PLUGIN_DLL)),
           '--work', windows_path(os.path.join(build.dir, 'kit-work')),
           '--junit', windows_path(p.junit)]
    if scenarios or args.scenarios:
        cmd += ['--scenarios', windows_path(scenarios or args.scenarios)]
    for name in p.scenarios:
        cmd += ['--only', name]
    return cmd


def run_watched(prefix, cmd, where, path, p):
    """Runs the runner in the prefix, its standard output into the file at path, each line
    printed as it comes. One that prints nothing for STALL_TIMEOUT seconds is stopped with
    every process of the prefix, and said so with the line it printed last."""
    with open(path, 'wb') as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([prefix.loader] + cmd, env=prefix.env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)
        with open(path, 'rb') as follow:
            start = last = time.monotonic()
            pending = b''
            said = ''
            while True:
                try:
                    proc.wait(timeout=1)
                    ended = True
                except subprocess.TimeoutExpired:
                    ended = False
                chunk = follow.read()
                now = time.monotonic()
                if chunk:
                    last = now
                    pending += chunk
                    *complete, pending = pending.split(b'\n')
                    for line in complete:
                        said = line.decode('utf-8', 'replace').rstrip('\r')
                        say(where, said)
                if ended:
                    break
                if now - last > STALL_TIMEOUT or now - start > RUN_TIMEOUT:
                    p.problems.append('%s printed nothing for %d s after "%s"; stopped'
                                      % (RUNNER, now - last, said))
                    prefix.stop()
                    proc.wait(timeout=60)
                    break
            rest = pending + follow.read()
            if rest.strip():
                say(where, rest.decode('utf-8', 'replace').rstrip())
        err.seek(0)
        stderr = err.read().decode('utf-8', 'replace')
    with open(path, 'rb') as f:
        stdout = f.read().decode('utf-8', 'replace')
    return subprocess.CompletedProcess(cmd, proc.returncode, stdout, stderr)


def run_pass(build, prefix, args, p, display=None, scenarios=None):
    """Runs the runner once, on the scenarios of this pass."""
    out = output_dir(build)
    cmd = runner_command(build, args, p, scenarios)
    prefix.start(display)
    watcher = None
    if display:
        watcher = wineDisplay.Watcher(display, out, build.label)
        watcher.start()
    where = 'wine (%s)%s' % (build.label, PASS_NAMES[p.name])
    lines = os.path.join(out, 'lines-%s-%s.txt' % (build.label, p.name))
    try:
        res = run_watched(prefix, cmd, where, lines, p)
        # An end before the runner printed a line, with a status it never gives, is Wine's
        # own start failing (seen under load as status 66): the run is made once more, and
        # said so, rather than counted against the plug-in. A runner that crashes does so
        # again.
        if res.returncode not in (0, 1, 2) and not res.stdout:
            say(where, '%s ended with %d before it printed anything; run again'
                % (RUNNER, res.returncode))
            res = run_watched(prefix, cmd, where, lines, p)
    finally:
        if watcher:
            watcher.stop()
            p.windows = watcher.seen
            for box in p.windows:
                p.problems += wineDisplay.box_problems(box)
            p.problems += ['the display: %s' % e for e in watcher.errors]
        prefix.stop()
    read_lines(p, res.stdout)
    if res.returncode not in (0, 1):
        p.problems.append('%s ended with %d (stderr: %s)'
                          % (RUNNER, res.returncode, res.stderr.strip()[-400:]))
    elif (res.returncode == 1) != (p.failed > 0):
        p.problems.append('%s ended with %d after %d failed' % (RUNNER, res.returncode, p.failed))
    read_junit(p)


# The runner's test hook: it ends at once (status 70) after a scenario's setup, as a run
# killed there would.
CUT_SHORT_ENV = {'TESSEL_KIT_TEST_EXIT_AFTER': 'setup'}
CUT_SHORT_STATUS = 70


# The machine a journal names, as another computer's user would have written it.
OTHER_MACHINE = 'ELSEWHERE\\someone S-1-5-21-1-2-3-1001'


def refuse_other_machine(build, prefix, cmd, before, cut, p):
    """The journal a cut left, made to name another machine: the runner's next start must
    put nothing of it back, keep it as it is, and stop with status 1; then the journal is
    made its own again. Answers whether all of that held."""
    journal = os.path.join(build.dir, 'kit-work', 'journal')
    with open(journal, 'rb') as f:
        saved = f.read()
    other = re.sub(rb'(?m)^machine =[0-9a-f]*$',
                   b'machine =' + OTHER_MACHINE.encode().hex().encode(), saved)
    with open(journal, 'wb') as f:
        f.write(other)
    res = prefix.wine(cmd, timeout=RUN_TIMEOUT)
    with open(journal, 'rb') as f:
        kept = f.read() == other
    left = wineState.differences(before, wineState.snapshot(prefix, build.dir))
    said = 'it is of %s, and this is ' % OTHER_MACHINE in res.stdout
    with open(journal, 'wb') as f:
        f.write(saved)
    if res.returncode != 1 or not kept or left != cut or not said:
        p.problems.append('a journal of another machine: %s ended with %d (1 wanted), the journal '
                          '%s, %d of the %d places the cut changed still differ, and it printed: %s'
                          % (RUNNER, res.returncode, 'kept' if kept else 'not kept', len(left),
                             len(cut), res.stdout.strip()[-400:]))
        return False
    return True


def run_cut_short(build, prefix, args, p):
    """A scenario cut short after its setup, then the runner's next start on it: the prefix
    must be as it was before, though the cut left it changed. Before that, a start on the
    journal made to name another machine must leave it all as the cut left it."""
    cmd = runner_command(build, args, p)
    prefix.start()
    try:
        before = wineState.snapshot(prefix, build.dir)
        res = prefix.wine(cmd, timeout=RUN_TIMEOUT, env=CUT_SHORT_ENV)
        if res.returncode != CUT_SHORT_STATUS:
            p.problems.append('%s was to end after the setup of %s (status %d); it ended with %d'
                              % (RUNNER, p.scenarios[0], CUT_SHORT_STATUS, res.returncode))
            return
        cut = wineState.differences(before, wineState.snapshot(prefix, build.dir))
        if not cut:
            p.problems.append('the setup of %s changed nothing, so putting it back shows nothing'
                              % p.scenarios[0])
            return
        if not refuse_other_machine(build, prefix, cmd, before, cut, p):
            return
        res = prefix.wine(cmd, timeout=RUN_TIMEOUT)
        left = wineState.differences(before, wineState.snapshot(prefix, build.dir))
    finally:
        prefix.stop()
    if left:
        p.problems.append('%s was cut short after its setup, which changed %d places; after the '
                          'next start %d still differ from before: %s'
                          % (p.scenarios[0], len(cut), len(left), '; '.join(left[:10])))
    else:
        say('wine (%s)%s' % (build.label, PASS_NAMES[p.name]),
            'PASS %s, cut short after its setup, which changed %d places: the next start put '
            'every one back' % (p.scenarios[0], len(cut)))
        p.passed = 1


def expected_lines(folder):
    """The patterns a folder of wrong expectations must make the runner print, each a
    whole line: its file "expected", one regular expression a line."""
    with open(os.path.join(folder, 'expected'), encoding='utf-8') as f:
        return [line.rstrip('\n') for line in f if line.strip() and not line.startswith('#')]


def run_wrong(build, prefix, args, p):
    """The scenarios whose expectations are wrong on purpose: the runner must fail each at
    its fact, as the folder's file "expected" says, and pass the right one. Its failures
    are what is asked for, so the pass counts as one, passed when every line was met."""
    run_pass(build, prefix, args, p, scenarios=os.path.join(args.wrong, 'scenarios'))
    missing = [e for e in expected_lines(args.wrong)
               if not any(re.fullmatch(e, line) for line in p.lines)]
    p.problems += ['no line of the runner\'s output matches %s' % e for e in missing]
    p.passed, p.failed = (0 if p.problems else 1), 0


def unpack(build, scenarios_dir):
    """The test equipment and the plug-in from its ZIP, afresh in one folder."""
    kit = os.path.join(build.dir, 'kit')
    shutil.rmtree(kit, ignore_errors=True)
    shutil.copytree(build.equipment, kit)
    with zipfile.ZipFile(build.package) as z:
        z.extractall(os.path.join(build.dir, 'package'))
    shutil.copyfile(os.path.join(build.dir, 'package', PLUGIN_DLL), os.path.join(kit, PLUGIN_DLL))
    return scenarios_dir or os.path.join(kit, 'scenarios')


def show_windows(where, p):
    """What opened on the display, as read off the screen."""
    if not p.windows:
        # Why none did is in the scenarios' departures, where Wine departs from Windows.
        departs = sorted({d.strip() for line in p.lines if line.startswith('DEPARTS ')
                          for d in line.split(': departure ', 1)[-1].split(',')})
        say(where, 'no window opened%s' % ('; the scenarios depart there as %s'
                                           % ', '.join(departs) if departs else ''))
    for box in p.windows:
        say(where, 'a window "%s" opened (screenshot %s): text "%s", buttons %s'
            % (box.title, box.screenshot, box.text, ' '.join(box.buttons)))


def run_build(build, args):
    """Both passes on one architecture; answers them."""
    passes = []
    prefix = None
    try:
        folder = unpack(build, args.scenarios)
        if not os.path.isdir(folder):
            raise Failure('no scenarios at %s' % folder)
        names = [n for n in scenario_names(folder) if not args.only or n in args.only]
        shown = [n for n in names if needs_display(os.path.join(folder, n + '.scenario'))]
        prefix = Prefix(build, args.work)
        # Wine draws the frame and caption itself, as no window manager runs.
        res = prefix.wine(['reg', 'add', wineDisplay.WINE_X11_KEY, '/v', 'Decorated',
                           '/t', 'REG_SZ', '/d', 'N', '/f'])
        if res.returncode != 0:
            raise Failure('reg add failed: %s' % (res.stdout + res.stderr).strip())
        prefix.stop()
        sizes = {n: setup_size(os.path.join(folder, n + '.scenario')) for n in names}
        cut = sorted((n for n in names if sizes[n] and n not in shown), key=lambda n: -sizes[n])
        if cut and not args.only:
            p = Pass('cut-short', cut[:1])
            passes.append(p)
            run_cut_short(build, prefix, args, p)
        headless = Pass('headless', [n for n in names if n not in shown])
        passes.append(headless)
        if headless.scenarios:
            run_pass(build, prefix, args, headless)
        if args.wrong and not args.only:
            p = Pass('wrong', scenario_names(os.path.join(args.wrong, 'scenarios')))
            passes.append(p)
            run_wrong(build, prefix, args, p)
        if shown:
            p = Pass('display', shown)
            passes.append(p)
            if args.no_display:
                p.problems.append('not run: no display (%s)' % args.no_display)
            else:
                display = wineDisplay.Display()
                try:
                    run_pass(build, prefix, args, p, display)
                finally:
                    display.close()
    except (Failure, OSError, RuntimeError, zipfile.BadZipFile) as e:
        p = Pass('setup', [])
        p.problems.append(str(e))
        passes.append(p)
    finally:
        if prefix:
            prefix.stop()
    return passes


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--windows', nargs=3, action='append', default=[],
                    metavar=('ARCH', 'ZIP', 'EQUIPMENT'),
                    help="one architecture's build: win64 or win32, its plug-in ZIP and its "
                         "test equipment folder")
    ap.add_argument('--work', required=True, help='work directory inside the build tree')
    ap.add_argument('--only', action='append', default=[], help='run only these scenarios')
    ap.add_argument('--arch', action='append', default=[], choices=sorted(ARCH_LABELS),
                    help='run only these architectures')
    ap.add_argument('--scenarios', help='the scenario folder (default: the test equipment\'s)')
    ap.add_argument('--wrong', help='a folder of scenarios whose expectations are wrong on '
                    'purpose (scenarios/, places, departures and the lines expected of them)')
    ap.add_argument('--keep', action='store_true', help='keep the prefixes of passed runs')
    args = ap.parse_args()
    args.work = os.path.abspath(args.work)
    if args.scenarios:
        args.scenarios = os.path.abspath(args.scenarios)
    if args.wrong:
        args.wrong = os.path.abspath(args.wrong)
    os.makedirs(args.work, exist_ok=True)
    if not args.windows:
        ap.error('no --windows build given')

    builds, unrunnable = [], []
    for arch, package, equipment in args.windows:
        if arch not in ARCH_LABELS:
            ap.error('--windows: the architecture is win64 or win32, not %r' % arch)
        if args.arch and arch not in args.arch:
            continue
        b = Build(arch, os.path.abspath(package), os.path.abspath(equipment),
                  os.path.join(args.work, arch))
        missing = [p for p in [b.package] + [os.path.join(b.equipment, f) for f in EQUIPMENT_FILES]
                   if not os.path.exists(p)]
        if missing:
            unrunnable.append('wine (%s): no Windows package or test equipment (missing %s): '
                              'run scripts/build-windows.sh %s' % (b.label, ', '.join(missing), arch))
            continue
        loader = run(b.prefix_script('loader'))
        if loader.returncode != 0:
            unrunnable.append('wine (%s): %s' % (b.label, loader.stderr.strip()))
            continue
        builds.append(b)
    for line in unrunnable:
        print(line)
    if not builds:
        return 77
    tools = wineDisplay.missing_tools()
    args.no_display = ', '.join('no %s' % t for t in tools) if tools else ''

    for b in builds:
        res = run(b.prefix_script('pristine', args.work), timeout=900)
        if res.returncode != 0:
            print('wine (%s): could not make the pristine prefix: %s' % (b.label, res.stderr.strip()))
            return 1
        shutil.rmtree(b.dir, ignore_errors=True)
        os.makedirs(b.dir)

    results = {}

    def one(b):
        passes = run_build(b, args)
        results[b.arch] = passes
        # The runner's lines were printed as they came; what the driver found follows.
        for p in passes:
            where = 'wine (%s)%s' % (b.label, PASS_NAMES[p.name])
            if p.name == 'display':
                show_windows(where, p)
            for problem in p.problems:
                say(where, problem)

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(builds)) as pool:
        list(pool.map(one, builds))

    print()
    passed = failed = 0
    for b in builds:
        passes = results[b.arch]
        ok = sum(p.passed for p in passes)
        bad = sum(p.failed for p in passes) + sum(1 for p in passes if p.problems)
        kept = bad or args.keep
        if not kept:
            shutil.rmtree(os.path.join(b.dir, 'prefix'), ignore_errors=True)
        print('wine (%s): %d passed, %d failed; output in %s%s'
              % (b.label, ok, bad, os.path.join(b.dir, 'output'),
                 ' (prefix kept)' if kept else ''))
        passed += ok
        failed += bad
    failed += len(unrunnable)
    print('%d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
