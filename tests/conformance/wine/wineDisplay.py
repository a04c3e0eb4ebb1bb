"""A virtual X display for Wine, and a message box on it read and answered as a person would.

Xvfb gives the display; xdotool finds the windows on it and presses their buttons with the
mouse; ImageMagick's `import` takes the screenshot that is kept; tesseract reads the box's
text and buttons off that screenshot. Wine draws each window's caption itself here
(`Decorated` N in its X11 driver's settings), since no window manager runs: the screenshot
shows the title bar as a person would see it, and the title is read from the window's name
as well."""

import os
import re
import shutil
import subprocess
import threading
import time
from dataclasses import dataclass, field

TOOLS = {'Xvfb': 'xvfb', 'xdotool': 'xdotool', 'import': 'imagemagick',
         'tesseract': 'tesseract-ocr'}

# The settings under which Wine draws a window's frame and caption itself.
WINE_X11_KEY = r'HKEY_CURRENT_USER\Software\Wine\X11 Driver'


def missing_tools():
    """The tools this needs that the machine lacks, as 'TOOL (Debian package)'."""
    return ['%s (%s)' % (tool, package) for tool, package in TOOLS.items()
            if shutil.which(tool) is None]


class Display:
    """An Xvfb display of its own, with the number it chose (-displayfd)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-nolisten', 'tcp',
                                      '-screen', '0', '800x600x24'], pass_fds=(write_end,),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number.isdigit():
            self.close()
            raise RuntimeError('Xvfb gave no display')
        self.name = ':' + number

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def tool(self, *args, timeout=30):
        return subprocess.run(list(args), env=self.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def windows(self):
        """The visible windows on the display that have a name: {id: name}. (Wine's
        own helper windows have none, and the root window is not one.)"""
        res = self.tool('xdotool', 'search', '--onlyvisible', '--name', '.')
        out = {}
        for word in res.stdout.split():
            name = self.tool('xdotool', 'getwindowname', word)
            if name.returncode == 0 and name.stdout.strip():
                out[word] = name.stdout.rstrip('\n')
        return out

    def screenshot(self, path):
        res = self.tool('import', '-window', 'root', path, timeout=60)
        if res.returncode != 0:
            raise RuntimeError('no screenshot: %s' % res.stderr.strip())

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        res = self.tool('xdotool', 'getwindowgeometry', '--shell', window)
        fields = dict(line.split('=', 1) for line in res.stdout.split() if '=' in line)
        return tuple(int(fields[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))

    def click(self, x, y):
        self.tool('xdotool', 'mousemove', '--sync', str(x), str(y), 'click', '1')

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=60)


@dataclass
class Word:
    text: str
    x: int          # the centre, on the screen
    y: int
    top: int
    bottom: int


@dataclass
class Box:
    """A message box as a person sees it: its title, its text and its buttons."""
    window: str
    title: str
    text: str
    buttons: list = field(default_factory=list)     # the button words, left to right
    words: list = field(default_factory=list)       # every Word read, for pressing one
    screenshot: str = ''

    def button(self, label):
        """The button with this label, as read."""
        return next((w for w in button_row(self.words) if w.text == label), None)


def button_row(words):
    """The words of a box's lowest row: its buttons."""
    if not words:
        return []
    lowest = max(w.y for w in words)
    return [w for w in words if lowest - w.y <= 8]


def read_words(image, origin, scale=4):
    """The words tesseract reads in a screenshot of a window, with their places on the
    screen. The picture is enlarged first: at the screen's size the box's small type is
    misread."""
    big = image + '.read.png'
    subprocess.run(['convert', image, '-colorspace', 'Gray', '-resize', '%d%%' % (scale * 100),
                    big], check=True, capture_output=True, timeout=60)
    res = subprocess.run(['tesseract', big, '-', '--psm', '11', 'tsv'], capture_output=True,
                         text=True, timeout=60)
    words = []
    for line in res.stdout.splitlines()[1:]:
        cols = line.split('\t')
        # The focus frame's dots and the icon are read as words no one is sure of.
        if len(cols) < 12 or not cols[11].strip() or float(cols[10]) < 30:
            continue
        left, top, width, height = (int(c) // scale for c in cols[6:10])
        text = re.sub(r'[^\w.,:;!?\'"()-]', '', cols[11])
        if text:
            words.append(Word(text, origin[0] + left + width // 2, origin[1] + top + height // 2,
                              origin[1] + top, origin[1] + top + height))
    return words


def read_box(display, window, name, shot_path):
    """Reads the box in the window: a screenshot of the whole screen is kept at shot_path;
    the window's part is read. The buttons are the words of the lowest row, the text every
    word above them but the caption's."""
    display.screenshot(shot_path)
    x, y, width, height = display.geometry(window)
    crop = shot_path + '.window.png'
    subprocess.run(['convert', shot_path, '-crop', '%dx%d+%d+%d' % (width, height, x, y),
                    '+repage', crop], check=True, capture_output=True, timeout=60)
    words = read_words(crop, (x, y))
    box = Box(window, name, '', words=words, screenshot=shot_path)
    buttons = button_row(words)
    box.buttons = [w.text for w in sorted(buttons, key=lambda w: w.x)]
    # The caption is the window's own top row, drawn white on blue: tesseract reads it
    # seldom, and the title is taken from the window's name.
    caption = y + 24
    body = [w for w in words if w not in buttons and w.top >= caption]
    box.text = ' '.join(w.text for w in body)
    return box


# The log-off prompt as the plug-in shows it without a translation.
PROMPT_TITLE = 'Ostrel Tools'
PROMPT_TEXT = ('Ostrel Tools has modified settings to enable sharing data with the host. You must '
               'log off to apply these settings. Press OK to log off now. Press Cancel to log off '
               'later.')
PROMPT_BUTTONS = ['OK', 'Cancel']


def squeeze(text):
    return re.sub(r'\s+', ' ', text).strip()


def box_problems(box, title=PROMPT_TITLE, text=PROMPT_TEXT, buttons=None):
    """What differs between a box read off the screen and the one expected. The text must
    stand whole in what was read: the icon and the focus frame read as stray marks."""
    problems = []
    if box.title != title:
        problems.append('the window is titled "%s", expected "%s"' % (box.title, title))
    if squeeze(text) not in squeeze(box.text):
        problems.append('the window reads "%s", expected "%s"' % (box.text, text))
    expected = buttons or PROMPT_BUTTONS
    if box.buttons != expected:
        problems.append('the window has the buttons %s, expected %s'
                        % (' '.join(box.buttons) or 'none', ' '.join(expected)))
    return ['%s (screenshot %s)' % (p, box.screenshot) for p in problems]


class Watcher(threading.Thread):
    """Watches the display while a run goes on; each window that appears is read once
    (title, text, buttons and a screenshot kept in the output folder). It presses nothing:
    whoever showed the box answers it."""

    def __init__(self, display, out_dir, label):
        super().__init__(daemon=True)
        self.display = display
        self.out_dir = out_dir
        self.label = label
        self.seen = []
        self.errors = []
        self.stopping = threading.Event()

    def run(self):
        known = set()
        while not self.stopping.is_set():
            try:
                for window, name in self.display.windows().items():
                    if window in known:
                        continue
                    known.add(window)
                    # A box is laid out in full once it is shown; give it that moment.
                    time.sleep(0.5)
                    shot = os.path.join(self.out_dir, 'window-%s-%d.png' % (self.label, len(known)))
                    self.seen.append(read_box(self.display, window, name, shot))
            except (OSError, RuntimeError, subprocess.SubprocessError) as e:
                self.errors.append(str(e))
            self.stopping.wait(0.2)

    def stop(self):
        self.stopping.set()
        self.join(timeout=120)
