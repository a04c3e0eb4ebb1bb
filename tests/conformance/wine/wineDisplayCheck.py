#!/usr/bin/env python3
"""The kit's eyes and hands on a Wine display, tried on boxes whose answer is known.

A box like the log-off prompt (the same title and text, OK and Cancel, the information icon,
system modal: flags 0x1041) is shown under Wine on a virtual display by Wine's own script
host, whose MsgBox is MessageBoxW; the box is read off the screen, and OK, then Cancel, are
pressed with the mouse, and the script's exit status says which button Windows saw. A box with
only OK must be told apart. This is what wineKit.py relies on when the prompt opens.

Usage: wineDisplayCheck.py --work DIR
Exit status: 0 passed, 1 failed, 77 no Wine or no display tools.
"""

import argparse
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wineDisplay  # noqa: E402
import wineKit  # noqa: E402

VB_OK_CANCEL, VB_OK_ONLY, VB_INFORMATION, VB_SYSTEM_MODAL = 1, 0, 64, 4096
ANSWERS = {1: 'OK', 2: 'Cancel'}


def script(path, buttons):
    with open(path, 'w', encoding='utf-8') as f:
        f.write('WScript.Quit MsgBox("%s", %d, "%s")\n'
                % (wineDisplay.PROMPT_TEXT, buttons + VB_INFORMATION + VB_SYSTEM_MODAL,
                   wineDisplay.PROMPT_TITLE))


def show_box(prefix, display, path, timeout=60):
    """Starts the script and waits for its box; answers the process and the box."""
    proc = subprocess.Popen([prefix.loader, 'wscript', wineKit.windows_path(path)],
                            env=prefix.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = {w: n for w, n in display.windows().items() if n == wineDisplay.PROMPT_TITLE}
        if found:
            time.sleep(0.5)
            return proc, next(iter(found))
        time.sleep(0.2)
    proc.kill()
    return proc, None


def press(display, box, label, proc):
    """Clicks the button; answers the button Windows saw, or why there was none."""
    button = box.button(label)
    if button is None:
        return 'no %s button was read' % label
    display.click(button.x, button.y)
    try:
        status = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        return 'the box stayed open after %s was clicked' % label
    return ANSWERS.get(status, 'exit status %d' % status)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--work', required=True)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    tools = wineDisplay.missing_tools()
    if tools:
        print('wine display: missing %s' % ', '.join(tools))
        return 77
    build = wineKit.Build('win64', '', '', os.path.join(work, 'display-check'))
    if wineKit.run(build.prefix_script('loader')).returncode != 0:
        print('wine display: no wine64')
        return 77
    os.makedirs(build.dir, exist_ok=True)
    prefix = wineKit.Prefix(build, work)
    prefix.wine(['reg', 'add', wineDisplay.WINE_X11_KEY, '/v', 'Decorated', '/t', 'REG_SZ',
                 '/d', 'N', '/f'])
    prefix.stop()
    display = wineDisplay.Display()
    problems = []
    passed = 0
    try:
        prefix.start(display)
        # (buttons the box has, the one pressed, what the check of the prompt must say)
        cases = [('ok', VB_OK_CANCEL, 'OK', []),
                 ('cancel', VB_OK_CANCEL, 'Cancel', []),
                 ('ok-only', VB_OK_ONLY, 'OK', ['the window has the buttons OK, expected OK Cancel'])]
        for name, buttons, label, expected in cases:
            path = os.path.join(build.dir, name + '.vbs')
            script(path, buttons)
            proc, window = show_box(prefix, display, path)
            if window is None:
                problems.append('%s: no box opened' % name)
                continue
            shot = os.path.join(build.dir, 'box-%s.png' % name)
            box = wineDisplay.read_box(display, window, wineDisplay.PROMPT_TITLE, shot)
            found = [p.split(' (screenshot')[0] for p in wineDisplay.box_problems(box)]
            answer = press(display, box, label, proc)
            bad = []
            if found != expected:
                bad.append('the box was read as %s, expected %s (title "%s", text "%s", '
                           'buttons %s; screenshot %s)'
                           % (found or 'the prompt', expected or 'the prompt', box.title, box.text,
                              ' '.join(box.buttons), shot))
            if answer != label:
                bad.append('%s was clicked, Windows saw %s' % (label, answer))
            print('wine display: %s %s' % ('FAIL' if bad else 'PASS', name))
            problems += ['%s: %s' % (name, b) for b in bad]
            passed += not bad
    finally:
        prefix.stop()
        display.close()
    for p in problems:
        print('    ' + p)
    print('%d passed, %d failed' % (passed, 3 - passed))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
