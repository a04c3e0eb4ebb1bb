"""What a Wine prefix holds that the kit may change: the registry, as `reg export` shows it,
and the files of drive C: outside the Windows folder. Wine keeps writing its own state as it
runs (devices it finds, display settings), which is left out, so two looks at a prefix nobody
changed are equal."""

import hashlib
import os

# (root to export, subtrees of it that Wine itself rewrites while it runs)
EXPORTS = [
    ('HKEY_CURRENT_USER', ['HKEY_CURRENT_USER\\Software\\Wine']),
    ('HKEY_LOCAL_MACHINE\\SOFTWARE', ['HKEY_LOCAL_MACHINE\\Software\\Wine']),
    ('HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services', []),
    ('HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\NetworkProvider', []),
]


def read_export(path, skipped):
    """{key (lower case): (key, [value lines])} from a regedit file."""
    with open(path, 'rb') as f:
        raw = f.read()
    text = raw.decode('utf-16') if raw[:2] in (b'\xff\xfe', b'\xfe\xff') else raw.decode('utf-8')
    keys = {}
    current = None
    for line in text.replace('\r\n', '\n').split('\n'):
        if line.startswith('[') and line.endswith(']'):
            name = line[1:-1]
            low = name.lower()
            if any(low == s.lower() or low.startswith(s.lower() + '\\') for s in skipped):
                current = None
                continue
            current = keys.setdefault(low, (name, []))[1]
        elif current is not None and line and not line.startswith('Windows Registry Editor'):
            current.append(line)
    return keys


def snapshot(prefix, work):
    """Everything compared, as {label: text}."""
    state = {}
    for n, (root, skipped) in enumerate(EXPORTS):
        path = os.path.join(work, 'state-%d.reg' % n)
        res = prefix.wine(['reg', 'export', root, 'Z:' + path.replace('/', '\\'), '/y'])
        if res.returncode != 0:
            # A key not there (the network providers' order before one is registered)
            # holds nothing; any other failure is one.
            if prefix.wine(['reg', 'query', root]).returncode != 0:
                continue
            raise RuntimeError('reg export %s failed: %s' % (root, (res.stdout + res.stderr).strip()))
        for low, (name, values) in read_export(path, skipped).items():
            state['key ' + low] = '%s: %s' % (name, ' | '.join(sorted(values)) or 'no values')
        os.remove(path)
    drive = os.path.join(prefix.path, 'drive_c')
    for top, dirs, files in os.walk(drive):
        if top == drive:
            dirs[:] = [d for d in dirs if d.lower() != 'windows']
        for name in files + [d + os.sep for d in dirs]:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, drive)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, 'rb') as f:
                    digest = hashlib.sha256(f.read()).hexdigest()[:16]
                state['file ' + rel] = 'C:\\%s: %s' % (rel.replace(os.sep, '\\'), digest)
            else:
                state['file ' + rel] = 'C:\\%s' % rel.replace(os.sep, '\\')
    return state


def differences(before, after):
    """What changed, one line each: '+' there now, '-' gone, '~' changed."""
    out = []
    for label in sorted(set(before) | set(after)):
        b, a = before.get(label), after.get(label)
        if b == a:
            continue
        if b is None:
            out.append('+ ' + a)
        elif a is None:
            out.append('- ' + b)
        else:
            out.append('~ %s, was %s' % (a, b))
    return out
