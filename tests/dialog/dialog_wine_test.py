#!/usr/bin/env python3
"""The settings dialog under Wine and Xvfb, driven from the keyboard the way a person would.

The test starts its own Xvfb on a free display and its own Wine prefix, and stops both (by the
process id it started, and with wineserver -k for that prefix) however it ends. A viewer
stand-in (dialog_host.exe) loads the plug-in or the dialog library, shows the dialog over its own
window and prints what it observes; this script types into the dialog with xdotool and compares.

The in-memory settings are observed in two ways: through their effect on GetPreview of an
interlaced picture, and through ConfigurationDlg itself: after the dialog under test has closed,
the host deletes the registry key and shows the dialog again; the script cancels it, and
ConfigurationDlg writes the values it holds in memory to the registry.
"""

import argparse
import math
import os
import queue
import select
import struct
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

DIALOG_TITLE = "Tavik PNG settings"
REFUSAL_TITLE = "Preview size"
ABOUT_TITLE = "About Tavik"
COLOUR_CHOOSER_TITLE = "Color"  # the system's colour chooser, as Wine titles it
# The Japanese face, shown when the user's language is Japanese (here: Wine under a Japanese
# locale, which scripts/bootstrap.sh generates).
JAPANESE_LOCALE = "ja_JP.UTF-8"
JAPANESE_DIALOG_TITLE = "Tavik PNG の設定"
JAPANESE_REFUSAL_TITLE = "プレビューの大きさ"
JAPANESE_ABOUT_TITLE = "Tavik のバージョン情報"
JAPANESE_COLOUR_CHOOSER_TITLE = "色"
# The registry values in the order registry-print shows them, and the word each one stores.
# ConfigurationDlg writes all but InflatePath, which the plug-in only reads.
STORED_VALUES = ("CrcCheck", "PreviewScale", "UseMmx", "PreviewFlag", "GetText", "Transparency",
                 "Background", "ColorSpace", "InflatePath", "Threads", "TextForm", "ColorConvert")
NEVER_WRITTEN = ("InflatePath", "Threads")
WORD_OF = {"PreviewScale": 0, "CrcCheck": 1, "GetText": 3, "UseMmx": 4, "PreviewFlag": 5,
           "Transparency": 8, "Background": 9, "ColorSpace": 10, "InflatePath": 11, "Threads": 12,
           "TextForm": 13, "ColorConvert": 14}
DEFAULTS = (256, 1, 0, 2, 0, 0, 1, 0)  # the classic eight words of a plug-in with no stored values
# The words after them (Transparency, Background, ColorSpace, InflatePath, Threads, TextForm,
# ColorConvert), and all fifteen: the record a plug-in hands over whole (FULL_SIZE bytes).
LATER_DEFAULTS = (0, 0xFFFFFF, 0, 0, 0, 0, 0)
FULL_DEFAULTS = DEFAULTS + LATER_DEFAULTS
FULL_SIZE = 4 * len(FULL_DEFAULTS)

# Guards against a hang only: nothing here measures speed.
START_TIMEOUT = 120
STEP_TIMEOUT = 60

ARGS = None  # the command line: paths of the host, the dialog library and the plug-in


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Desktop:
    """An Xvfb display and a Wine prefix of our own, for the whole run."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tavik-dialog-test-")
        self.xvfb = None
        self.env = None

    def start(self):
        display = self._start_xvfb()
        self.env = dict(os.environ, DISPLAY=display, WINEPREFIX=os.path.join(self.root, "prefix"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        # One wineserver for the whole run, holding none of our pipes: a server started by a
        # host run would hold that run's output open until it exits.
        os.makedirs(self.env["WINEPREFIX"])
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=START_TIMEOUT,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=START_TIMEOUT,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def _start_xvfb(self):
        """Starts Xvfb on a display it chooses itself (-displayfd), so that runs side by side
        never share one; returns the display's name."""
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                          "1024x768x24", "-nolisten", "tcp"],
                                         pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + START_TIMEOUT
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise RuntimeError("Xvfb did not name its display")
                readable, _, _ = select.select([read_end], [], [], 1)
                if readable:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        raise RuntimeError("Xvfb ended before it named its display")
                    number += chunk
            return ":" + number.decode().strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    @staticmethod
    def _stop_process(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop(self):
        if self.env is not None:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=START_TIMEOUT,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.xvfb is not None:
            self._stop_process(self.xvfb)
        shutil.rmtree(self.root, ignore_errors=True)

    def folder(self, name, *files):
        """A fresh folder under the run's root holding copies of `files`."""
        path = os.path.join(self.root, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        for file in files:
            shutil.copy(file, path)
        return path

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=STEP_TIMEOUT)


DESKTOP = Desktop()


class Host:
    """One run of the viewer stand-in, its output read line by line as it comes; under `locale`
    (a Unix locale name, from which Wine takes the user's language) when one is given."""

    def __init__(self, steps, current_files=(), locale=None):
        host = os.path.join(DESKTOP.folder("host", ARGS.host), os.path.basename(ARGS.host))
        elsewhere = DESKTOP.folder("elsewhere", *current_files)  # the current directory
        env = dict(DESKTOP.env, LC_ALL=locale) if locale else DESKTOP.env
        self.process = subprocess.Popen(["wine", host, *steps], cwd=elsewhere, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, encoding="utf-8", errors="replace",
                                        start_new_session=True)
        self.lines = queue.Queue()
        self.seen = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def wait_for(self, expected):
        """Reads output until the line `expected` comes."""
        while True:
            try:
                line = self.lines.get(timeout=STEP_TIMEOUT)
            except queue.Empty:
                raise AssertionError(f"no {expected!r} in time; output so far: {self.seen}")
            if line is None:
                raise AssertionError(f"the host ended before {expected!r}: {self.seen}")
            self.seen.append(line)
            if line == expected:
                return

    def finish(self):
        """Waits for the host to end and returns its output lines."""
        try:
            self.process.wait(timeout=STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"the host did not end; output so far: {self.seen}")
        while (line := self.lines.get(timeout=STEP_TIMEOUT)) is not None:
            self.seen.append(line)
        return self.seen

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.reader.join(timeout=STEP_TIMEOUT)
        self.process.stdout.close()


def act(host, actions):
    """Carries out one dialog's actions: "key K..." and "type TEXT" go to xdotool, "wait TITLE"
    waits until the window of that title has the keyboard."""
    for action in actions:
        verb, _, rest = action.partition(" ")
        if verb == "key":
            DESKTOP.xdotool("key", "--clearmodifiers", *rest.split())
        elif verb == "type":
            DESKTOP.xdotool("type", "--delay", "20", rest)
        elif verb == "wait":
            host.wait_for(f"foreground {rest}")
        else:
            raise ValueError(action)


def run_host(steps, *dialogs, current_files=(), locale=None, title=DIALOG_TITLE):
    """Runs the host with `steps` in a current directory holding `current_files`; each item of
    `dialogs` is the list of actions for one showing of the window titled `title` (the settings
    dialog), in order. Returns the host's output lines."""
    host = Host(steps, current_files, locale)
    try:
        for actions in dialogs:
            host.wait_for(f"foreground {title}")
            act(host, actions)
        return host.finish()
    finally:
        host.kill()


def full_record(words):
    """Eight or more settings words with the later words at their defaults, or fifteen as they are."""
    return tuple(words) + LATER_DEFAULTS[len(words) - len(DEFAULTS):]


def with_words(words, **changes):
    """Fifteen settings words: `words` (eight to fifteen) with the named words changed."""
    record = list(full_record(words))
    for name, value in changes.items():
        record[WORD_OF[name]] = value
    return tuple(record)


def registry_of(words):
    """The stored values of the settings words as registry-print shows them after
    ConfigurationDlg has written them (over a key that had no InflatePath)."""
    words = full_record(words)
    return [f"registry {name}=missing" if name in NEVER_WRITTEN else f"registry {name}={words[WORD_OF[name]]}"
            for name in STORED_VALUES]


def registry_blocks(lines):
    """Every registry-print of the output, in order, as a list of one line per stored value."""
    starts = [i for i, line in enumerate(lines) if line.startswith(f"registry {STORED_VALUES[0]}=")]
    return [lines[i:i + len(STORED_VALUES)] for i in starts]


# Adam7: (first column, first row, column step, row step) of passes 1 to 7.
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2))
# A picture whose automatic preview at the default size (256) is halved, so that every preview
# choice and size gives a bitmap of its own size.
PREVIEW_PICTURE_SIZE = (300, 40)


def interlaced_png(width, height):
    """An interlaced 8-bit grey PNG, every pass row unfiltered (filter type 0)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    rows = bytearray()
    for x0, y0, dx, dy in ADAM7:
        for y in range(y0, height, dy):
            columns = range(x0, width, dx)
            if columns:
                rows += b"\0" + bytes((x * 7 + y * 13) & 0xFF for x in columns)
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def preview_line(words, width, height):
    """GetPreview's answer for an interlaced picture under the eight settings `words`: a fixed
    reduction from PreviewFlag, or the automatic one that brings the longer side below
    PreviewScale."""
    scale, flag = words[0], words[5]
    if flag != 0:
        code = flag - 1
    else:
        longer = max(width, height)
        half = (longer + 1) >> 1
        quarter = (half + 1) >> 1
        code = 0 if longer < scale else 1 if half < scale else 2 if quarter < scale else 4
    level = {0: 0, 1: 1, 2: 2, 3: 2}.get(code, 3)
    return (f"preview result=0 size={math.ceil(width / 2 ** level)}x"
            f"{math.ceil(height / 2 ** level)}")


def words_of(line):
    return tuple(int(word) for word in line.split("record=")[1].split(","))


def preset_steps(words):
    """Host steps that store the values ConfigurationDlg writes of `words` (eight to fifteen),
    replacing any earlier key."""
    steps = ["registry-delete"]
    for name in STORED_VALUES:
        if name not in NEVER_WRITTEN:
            steps += ["registry-set", name, str(full_record(words)[WORD_OF[name]])]
    return steps


def show(words, *dialogs, size=32, parent="viewer", locale=None, title=DIALOG_TITLE):
    """Shows the dialog straight from the library over `words` (eight, or fifteen for the whole record),
    with one list of actions per showing; returns the result, the words handed back and the
    host's output."""
    folder = DESKTOP.folder("dialog", ARGS.dialog)
    library = wine_path(os.path.join(folder, os.path.basename(ARGS.dialog)))
    lines = run_host(["parent", parent, "show", library, str(size), *map(str, words)], *dialogs,
                     locale=locale, title=title)
    shows = [line for line in lines if line.startswith("show ")]
    if len(shows) != 1:
        raise AssertionError(f"not one show line: {lines}")
    return int(shows[0].split()[1].split("=")[1]), words_of(shows[0]), lines


def colour_chooser_opened(lines):
    return f"foreground {COLOUR_CHOOSER_TITLE}" in lines


# Changes to the defaults (256, 1, 0, 2, 0, 0, 1, 0): the setting group, the keys that make them
# and the eight words expected after OK. The first of each group also runs through the plug-in.
GROUP_CHANGES = [
    ("crc", "CRC check off", ["key alt+v"], (256, 0, 0, 2, 0, 0, 1, 0)),
    ("crc", "CRC check except previews", ["key alt+r"], (256, 3, 0, 2, 0, 0, 1, 0)),
    ("preview", "preview at half size", ["key alt+h"], (256, 1, 0, 2, 0, 2, 1, 0)),
    ("preview", "preview at a quarter", ["key alt+q"], (256, 1, 0, 2, 0, 3, 1, 0)),
    ("preview", "preview at an eighth", ["key alt+e"], (256, 1, 0, 2, 0, 5, 1, 0)),
    ("preview", "preview at full size", ["key alt+f"], (256, 1, 0, 2, 0, 1, 1, 0)),
    ("size", "preview size", ["key alt+l", "type 1000"], (1000, 1, 0, 2, 0, 0, 1, 0)),
    ("size", "preview size 0", ["key alt+l", "type 0"], (0, 1, 0, 2, 0, 0, 1, 0)),
    ("size", "preview size 65535", ["key alt+l", "type 65535"], (65535, 1, 0, 2, 0, 0, 1, 0)),
    ("information", "all information", ["key alt+i"], (256, 1, 0, 3, 0, 0, 1, 0)),
    ("information", "no information", ["key alt+t"], (256, 1, 0, 0, 0, 0, 1, 0)),
    ("information", "text, zTXt, densities, offsets", ["key alt+c alt+d alt+p"],
     (256, 1, 0, 0x1E, 0, 0, 1, 0)),
    ("routines", "SIMD routines", ["key alt+s"], (256, 1, 0, 2, 1, 0, 1, 0)),
    ("routines", "paired buffers", ["key alt+b"], (256, 1, 0, 2, 2, 0, 1, 0)),
    ("routines", "both routine bits", ["key alt+s alt+b"], (256, 1, 0, 2, 3, 0, 1, 0)),
    # A disabled control's mnemonic does nothing: with everything reported, the single kinds
    # cannot be changed; with CRCs off, the preview exception cannot.
    ("information", "everything, then tEXt", ["key alt+i alt+t"], (256, 1, 0, 3, 0, 0, 1, 0)),
    ("crc", "CRC off, then the exception", ["key alt+v alt+r"], (256, 0, 0, 2, 0, 0, 1, 0)),
]
FIRST_OF_EACH_GROUP = [next(change for change in GROUP_CHANGES if change[0] == group)
                       for group in ("crc", "preview", "size", "information", "routines")]

# The keys that pick a colour in the colour chooser and press its OK: its red box by its access
# key, then Tab to the green and the blue box (Wine's chooser and Windows' write the blue key
# differently), each box's text selected as Tab enters it. Then Tab takes the focus from the
# colour button to the next control, so that Enter presses the dialog's OK, not the button.
def choosing_colour_12_34_56(chooser=COLOUR_CHOOSER_TITLE, dialog=DIALOG_TITLE):
    return [f"wait {chooser}", "key alt+r", "type 12", "key Tab", "type 34", "key Tab", "type 56",
            "key Return", f"wait {dialog}", "key Tab"]


CHOOSE_COLOUR_12_34_56 = choosing_colour_12_34_56()
COLOUR_12_34_56 = 0x0038220C  # as a COLORREF, 0x00BBGGRR

# Changes to the words after the classic eight in the whole record: the group, the
# words shown, the keys and the fifteen words expected after OK. The first of each group also
# runs through the plug-in, and every change of the "conversion" group (its words are values the
# plug-in can hold).
OUTPUT_FORM_CHANGES = [
    ("transparency", "32-bit bitmaps with alpha", FULL_DEFAULTS, ["key alt+k"],
     with_words(FULL_DEFAULTS, Transparency=2)),
    ("transparency", "composite", FULL_DEFAULTS, ["key alt+m"], with_words(FULL_DEFAULTS, Transparency=1)),
    ("transparency", "ignore", with_words(FULL_DEFAULTS, Transparency=2), ["key alt+n"], FULL_DEFAULTS),
    ("transparency", "arrow key to the next choice", FULL_DEFAULTS, ["key alt+n", "key Down"],
     with_words(FULL_DEFAULTS, Transparency=2)),
    ("transparency", "arrow keys to the last choice", FULL_DEFAULTS, ["key alt+n", "key Down Down"],
     with_words(FULL_DEFAULTS, Transparency=1)),
    # 3 shows as ignored: another choice stores its own value, ending on the one shown keeps it.
    ("transparency", "3 kept on the choice shown", with_words(FULL_DEFAULTS, Transparency=3),
     ["key alt+k alt+n"], with_words(FULL_DEFAULTS, Transparency=3)),
    ("transparency", "3 replaced by another choice", with_words(FULL_DEFAULTS, Transparency=3),
     ["key alt+m"], with_words(FULL_DEFAULTS, Transparency=1)),
    ("colour", "a colour from the chooser", FULL_DEFAULTS, ["key alt+m alt+g"] + CHOOSE_COLOUR_12_34_56,
     with_words(FULL_DEFAULTS, Transparency=1, Background=COLOUR_12_34_56)),
    ("colour space", "the V5 header", FULL_DEFAULTS, ["key alt+u"], with_words(FULL_DEFAULTS, ColorSpace=1)),
    ("colour space", "the 40-byte header", with_words(FULL_DEFAULTS, ColorSpace=1), ["key alt+u"],
     FULL_DEFAULTS),
    ("colour space", "unknown bits kept", with_words(FULL_DEFAULTS, ColorSpace=0xF0), ["key alt+u"],
     with_words(FULL_DEFAULTS, ColorSpace=0xF1)),
    ("classic", "a classic control beside them", with_words(FULL_DEFAULTS, Transparency=2), ["key alt+s"],
     with_words(FULL_DEFAULTS, Transparency=2, UseMmx=1)),
    ("text", "iTXt too", FULL_DEFAULTS, ["key alt+x"], with_words(FULL_DEFAULTS, TextForm=1)),
    ("text", "after the image data too", FULL_DEFAULTS, ["key alt+y"], with_words(FULL_DEFAULTS, TextForm=8)),
    ("text", "the ANSI code page", FULL_DEFAULTS, ["key alt+w", "key Down"], with_words(FULL_DEFAULTS, TextForm=2)),
    ("text", "UTF-8 beside both boxes", with_words(FULL_DEFAULTS, TextForm=9), ["key alt+w", "key Down Down"],
     with_words(FULL_DEFAULTS, TextForm=0xD)),
    ("text", "a stored encoding 3 kept, the boxes cleared", with_words(FULL_DEFAULTS, TextForm=0xFF),
     ["key alt+x alt+y"], with_words(FULL_DEFAULTS, TextForm=0xF6)),
    # The colour conversion list, its entries in the order of ColorConvert's values.
    ("conversion", "to sRGB", FULL_DEFAULTS, ["key alt+j", "key Down"], with_words(FULL_DEFAULTS, ColorConvert=1)),
    ("conversion", "to the display's profile", FULL_DEFAULTS, ["key alt+j", "key Down Down"],
     with_words(FULL_DEFAULTS, ColorConvert=2)),
    ("conversion", "back to the picture's own colours", with_words(FULL_DEFAULTS, ColorConvert=2),
     ["key alt+j", "key Up Up"], FULL_DEFAULTS),
    ("conversion", "from the display's profile to sRGB", with_words(FULL_DEFAULTS, ColorConvert=2),
     ["key alt+j", "key Up"], with_words(FULL_DEFAULTS, ColorConvert=1)),
    # 3 shows as the picture's own colours, 0x106 as the display's profile: the choice shown keeps
    # the word, another stores its own value.
    ("conversion bits", "3 kept on the choice shown", with_words(FULL_DEFAULTS, ColorConvert=3),
     ["key alt+j", "key Down", "key Up"], with_words(FULL_DEFAULTS, ColorConvert=3)),
    ("conversion bits", "3 replaced by another choice", with_words(FULL_DEFAULTS, ColorConvert=3),
     ["key alt+j", "key Down Down"], with_words(FULL_DEFAULTS, ColorConvert=2)),
    ("conversion bits", "unknown bits kept", with_words(FULL_DEFAULTS, ColorConvert=0x106), ["key alt+j"],
     with_words(FULL_DEFAULTS, ColorConvert=0x106)),
    ("conversion bits", "unknown bits replaced by another choice", with_words(FULL_DEFAULTS, ColorConvert=0x106),
     ["key alt+j", "key Up"], with_words(FULL_DEFAULTS, ColorConvert=1)),
]
FIRST_OF_EACH_OUTPUT_GROUP = [next(change for change in OUTPUT_FORM_CHANGES if change[0] == group)
                              for group in ("transparency", "colour", "colour space", "text")]


class DirectDialogTest(unittest.TestCase):
    """Kestrune.DLL's export called directly with the classic record of an older plug-in: the
    exact eight words it gives back."""

    @staticmethod
    def show(words, *dialogs, size=32, parent="viewer"):
        return show(words, *dialogs, size=size, parent=parent)

    def test_other_record_sizes_show_nothing(self):
        for size in (0, 31, 33, 64, -1, -32):
            with self.subTest(size=size):
                result, words, lines = self.show(DEFAULTS, size=size)
                self.assertEqual((result, words), (0, DEFAULTS))
                self.assertFalse([line for line in lines if line.startswith("dialog ")], lines)

    def test_null_record_shows_nothing(self):
        folder = DESKTOP.folder("dialog", ARGS.dialog)
        lines = run_host(["show-null", wine_path(os.path.join(folder, os.path.basename(ARGS.dialog))), "32"])
        self.assertIn("show result=0", lines)
        self.assertFalse([line for line in lines if line.startswith("dialog ")], lines)

    def test_unusable_parent_shows_nothing(self):
        result, words, lines = self.show(DEFAULTS, parent="invalid")
        self.assertEqual((result, words), (0, DEFAULTS))
        self.assertFalse([line for line in lines if line.startswith("dialog ")], lines)

    def test_no_parent_shows_an_unowned_dialog(self):
        result, words, lines = self.show(DEFAULTS, ["key alt+s", "key Return"], parent="none")
        self.assertEqual((result, words), (1, (256, 1, 0, 2, 1, 0, 1, 0)))
        self.assertIn("dialog owner=other modal=0", lines)

    def test_each_group_sets_its_bits_on_ok(self):
        for _, name, keys, expected in GROUP_CHANGES:
            with self.subTest(name):
                result, words, lines = self.show(DEFAULTS, keys + ["key Return"])
                self.assertEqual((result, words), (1, expected))
                self.assertIn("dialog owner=viewer modal=1", lines)

    def test_tab_order(self):
        # From the first control, Tab moves through the tab stops in reading order; space
        # presses the one reached, the arrow keys move within a group of choices, Enter is OK.
        cases = [
            (1, ["key space"], 1, (256, 3, 0, 2, 0, 0, 1, 0)),  # except for previews
            (2, ["key Down"], 1, (256, 1, 0, 2, 0, 1, 1, 0)),   # automatic -> full size
            (2, ["key Right Right"], 1, (256, 1, 0, 2, 0, 2, 1, 0)),
            (3, ["type 9"], 1, (9, 1, 0, 2, 0, 0, 1, 0)),        # the size box, text selected
            (4, ["key Up"], 1, (256, 1, 0, 3, 0, 0, 1, 0)),     # report only -> all
            (6, ["key space"], 1, (256, 1, 0, 6, 0, 0, 1, 0)),  # zTXt
            (8, ["key space"], 1, (256, 1, 0, 0x12, 0, 0, 1, 0)),  # oFFs
            (10, ["key space"], 1, (256, 1, 0, 2, 2, 0, 1, 0)),  # paired buffers
            (11, ["key space"], 1, DEFAULTS),                    # OK
            (12, ["key space"], 0, DEFAULTS),                    # Cancel
        ]
        for tabs, keys, result, expected in cases:
            with self.subTest(tabs=tabs, keys=keys):
                enter = ["key Return"] if tabs < 11 else []
                got, words, _ = self.show(DEFAULTS, ["key Tab"] * tabs + keys + enter)
                self.assertEqual((got, words), (result, expected))

    def test_ways_to_cancel_keep_the_record(self):
        changes = ["key alt+v alt+h alt+s alt+b alt+i", "key alt+l", "type 99"]
        # The Cancel button: alt+v puts the focus on the first tab stop (and changes it too),
        # shift+Tab goes round to the last one, Cancel, and space presses it.
        ways = {"Esc": ["key Escape"], "closing the window": ["key alt+F4"],
                "the Cancel button": ["key alt+v", "key shift+Tab", "key space"]}
        for way, keys in ways.items():
            with self.subTest(way):
                result, words, _ = self.show(DEFAULTS, changes + keys)
                self.assertEqual((result, words), (0, DEFAULTS))

    def test_an_older_plugins_longer_record(self):
        # The words of the plug-ins before TextForm (thirteen) and before ColorConvert (fourteen):
        # their words are edited, the controls of the words they lack cannot be changed nor take
        # the keyboard, and nothing past the record is touched (the host's guard page would
        # fault). Alt+J leaves the focus on the iTXt box when the conversion list is disabled,
        # so that Tab and space then tick the next box; on the list, they would tick SIMD.
        cases = [
            (13, ["key alt+k alt+x alt+y"], with_words(FULL_DEFAULTS, Transparency=2)),
            (14, ["key alt+k alt+x alt+j", "key Tab", "key space"],
             with_words(FULL_DEFAULTS, Transparency=2, TextForm=9)),
        ]
        for count, keys, expected in cases:
            with self.subTest(words=count):
                words = FULL_DEFAULTS[:count]
                result, back, _ = show(words, keys + ["key Return"], size=4 * count)
                self.assertEqual((result, back), (1, expected[:count]))

    def test_unknown_values_pass_through(self):
        # Reserved words, bits above the known ones, and preview codes no choice stands for.
        for words in ((300, 0xF1, 7, 0x22, 0x10, 4, 9, 11), (99999, 2, 0, 0x20, 0, 6, 1, 0),
                      (0, 3, 0, 0x1F, 3, 7, 0, 0xFFFFFFFF)):
            with self.subTest(words=words):
                result, back, _ = self.show(words, ["key Return"])
                self.assertEqual((result, back), (1, words))

    def test_unknown_preview_code_changes_only_with_its_control(self):
        # 4 shows as a quarter. Another choice stores its own code; ending on the quarter, the
        # choice shown, keeps the 4.
        cases = [(["key alt+v"], 4), (["key alt+h"], 2), (["key alt+e"], 5),
                 (["key alt+h alt+q"], 4), (["key alt+q"], 4)]
        for keys, flag in cases:
            with self.subTest(keys=keys):
                words = (256, 1, 0, 2, 0, 4, 1, 0)
                result, back, _ = self.show(words, keys + ["key Return"])
                self.assertEqual(result, 1)
                self.assertEqual(back[5], flag)

    def test_preview_size_out_of_range_is_refused(self):
        for text in ("65536", "4294967295", "9999999999"):
            with self.subTest(text=text):
                # OK with a refused size: a message, the dialog stays; Esc then cancels.
                result, words, _ = self.show(DEFAULTS, ["key alt+l", f"type {text}", "key Return",
                                                        f"wait {REFUSAL_TITLE}", "key Return",
                                                        f"wait {DIALOG_TITLE}", "key Escape"])
                self.assertEqual((result, words), (0, DEFAULTS))
        # After the message the size can be corrected, and OK takes it.
        result, words, _ = self.show(DEFAULTS, ["key alt+l", "type 70000", "key Return",
                                                f"wait {REFUSAL_TITLE}", "key Return",
                                                f"wait {DIALOG_TITLE}", "type 512", "key Return"])
        self.assertEqual((result, words), (1, (512,) + DEFAULTS[1:]))
        # An empty box is refused too.
        result, words, _ = self.show(DEFAULTS, ["key alt+l", "key BackSpace", "key Return",
                                                f"wait {REFUSAL_TITLE}", "key Return",
                                                f"wait {DIALOG_TITLE}", "key Escape"])
        self.assertEqual((result, words), (0, DEFAULTS))

    def test_stored_size_above_the_limit_is_kept(self):
        words = (100000,) + DEFAULTS[1:]
        result, back, _ = self.show(words, ["key alt+s", "key Return"])
        self.assertEqual((result, back), (1, (100000, 1, 0, 2, 1, 0, 1, 0)))

    def test_controls_of_the_later_words_are_disabled(self):
        # The classic record has no transparency or colour-space words: their access keys do
        # nothing, the colour chooser never opens, and exactly the eight words come back (the
        # host's record ends before a page that faults when touched).
        keys = ["key alt+k alt+m alt+g alt+u alt+n alt+j", "key Return"]
        for words in (DEFAULTS, (300, 0xF1, 7, 0x22, 0x10, 4, 9, 11)):
            with self.subTest(words=words):
                result, back, lines = self.show(words, keys)
                self.assertEqual((result, back), (1, words))
                self.assertFalse(colour_chooser_opened(lines), lines)


class FullRecordDialogTest(unittest.TestCase):
    """Kestrune.DLL's export called directly with the whole record, as the plug-in hands
    it over: the transparency, background, colour-space, text and conversion words, and the fifteen
    words back."""

    @staticmethod
    def show(words, *dialogs):
        return show(words, *dialogs, size=FULL_SIZE)

    def test_each_control_sets_its_word_on_ok(self):
        for _, name, words, keys, expected in OUTPUT_FORM_CHANGES:
            with self.subTest(name):
                result, back, lines = self.show(words, keys + ["key Return"])
                self.assertEqual((result, back), (1, expected))
                self.assertIn("dialog owner=viewer modal=1", lines)

    def test_unknown_values_pass_through(self):
        for words in ((300, 0xF1, 7, 0x22, 0x10, 4, 9, 11, 3, 0x12345678, 0xFE, 7, 0x3F0, 0xF6, 0x106),
                      (256, 1, 0, 2, 0, 0, 1, 0) + (0xFFFFFFFF,) * 7,
                      (256, 1, 0, 2, 0, 0, 1, 0, 1, 0x01000000, 1, 2, 0x104, 9, 3)):
            with self.subTest(words=words):
                result, back, _ = self.show(words, ["key Return"])
                self.assertEqual((result, back), (1, words))

    def test_colour_chooser(self):
        compositing = with_words(FULL_DEFAULTS, Transparency=1, Background=0x12345678)
        to_the_chooser = ["key alt+g", f"wait {COLOUR_CHOOSER_TITLE}"]
        back_in_the_dialog = [f"wait {DIALOG_TITLE}", "key Tab"]
        # (case, words shown, keys before OK, words expected, whether the chooser opens)
        cases = [
            ("Esc keeps the colour", compositing, to_the_chooser + ["key Escape"] + back_in_the_dialog,
             compositing, True),
            ("OK on the colour shown keeps the word", compositing,
             to_the_chooser + ["key Return"] + back_in_the_dialog, compositing, True),
            ("a colour chosen", compositing, ["key alt+g"] + CHOOSE_COLOUR_12_34_56,
             with_words(compositing, Background=COLOUR_12_34_56), True),
            ("the chooser cancelled after a colour was chosen", compositing,
             ["key alt+g"] + CHOOSE_COLOUR_12_34_56 + ["key alt+g"] + to_the_chooser[1:] + ["key Escape"] +
             back_in_the_dialog, with_words(compositing, Background=COLOUR_12_34_56), True),
            # The colour matters only when compositing; the button is disabled otherwise.
            ("disabled while ignoring", FULL_DEFAULTS, ["key alt+g"], FULL_DEFAULTS, False),
            ("disabled with alpha", with_words(FULL_DEFAULTS, Transparency=2), ["key alt+g"],
             with_words(FULL_DEFAULTS, Transparency=2), False),
        ]
        for name, words, keys, expected, opens in cases:
            with self.subTest(name):
                result, back, lines = self.show(words, keys + ["key Return"])
                self.assertEqual((result, back), (1, expected))
                self.assertEqual(colour_chooser_opened(lines), opens, lines)

    def test_cancel_keeps_the_conversion(self):
        # Closing the window from the next control: Wine's combo box keeps every Alt key to
        # itself while it has the focus (Windows' passes Alt+F4 on).
        words = with_words(FULL_DEFAULTS, ColorConvert=2)
        ways = {"Esc": ["key Escape"], "closing the window": ["key Tab", "key alt+F4"],
                "the Cancel button": ["key alt+v", "key shift+Tab", "key space"]}
        for way, keys in ways.items():
            with self.subTest(way):
                result, back, _ = self.show(words, ["key alt+j", "key Up"] + keys)
                self.assertEqual((result, back), (0, words))

    def test_colour_chooser_then_cancel_keeps_the_record(self):
        words = with_words(FULL_DEFAULTS, Transparency=1)
        result, back, _ = self.show(words, ["key alt+g"] + CHOOSE_COLOUR_12_34_56 + ["key alt+u alt+k", "key Escape"])
        self.assertEqual((result, back), (0, words))

    def test_tab_order(self):
        # After the information group and its text boxes and encoding list, Tab goes down the
        # right column: the transparency choices, the colour button (only while compositing),
        # the colour-space box and the conversion list, the routines, then OK and Cancel. Enter
        # presses OK from any control but a button.
        compositing = with_words(FULL_DEFAULTS, Transparency=1)
        cases = [
            (FULL_DEFAULTS, 9, ["key space", "key Return"], 1, with_words(FULL_DEFAULTS, TextForm=1)),
            (FULL_DEFAULTS, 11, ["key Down", "key Return"], 1, with_words(FULL_DEFAULTS, TextForm=2)),
            (FULL_DEFAULTS, 12, ["key Down", "key Return"], 1, with_words(FULL_DEFAULTS, Transparency=2)),
            (FULL_DEFAULTS, 13, ["key space", "key Return"], 1, with_words(FULL_DEFAULTS, ColorSpace=1)),
            (FULL_DEFAULTS, 14, ["key Down", "key Return"], 1, with_words(FULL_DEFAULTS, ColorConvert=1)),
            (FULL_DEFAULTS, 15, ["key space", "key Return"], 1, with_words(FULL_DEFAULTS, UseMmx=1)),
            (FULL_DEFAULTS, 17, ["key space"], 1, FULL_DEFAULTS),  # OK
            (FULL_DEFAULTS, 18, ["key space"], 0, FULL_DEFAULTS),  # Cancel
            (compositing, 12, ["key Up", "key Return"], 1, with_words(FULL_DEFAULTS, Transparency=2)),
            (compositing, 13, ["key space", f"wait {COLOUR_CHOOSER_TITLE}", "key Escape", f"wait {DIALOG_TITLE}",
                               "key Tab", "key space", "key Return"], 1, with_words(compositing, ColorSpace=1)),
            (compositing, 15, ["key Down", "key Return"], 1, with_words(compositing, ColorConvert=1)),
            (compositing, 16, ["key space", "key Return"], 1, with_words(compositing, UseMmx=1)),
            (compositing, 19, ["key space"], 0, compositing),  # Cancel
        ]
        for words, tabs, keys, result, expected in cases:
            with self.subTest(words=words, tabs=tabs, keys=keys):
                got, back, _ = self.show(words, ["key Tab"] * tabs + keys)
                self.assertEqual((got, back), (result, expected))


class PluginDialogTest(unittest.TestCase):
    """ConfigurationDlg of the plug-in finding its dialog library beside it."""

    def plugin_folder(self, with_dialog=True):
        files = [ARGS.plugin] + ([ARGS.dialog] if with_dialog else [])
        folder = DESKTOP.folder("plugin", *files)
        return wine_path(os.path.join(folder, os.path.basename(ARGS.plugin)))

    def configure(self, preset, actions, expected):
        """Stores `preset` (eight words, or None for no key), loads the plug-in and shows the
        dialog with `actions`. Then checks that the registry and the settings in memory hold the
        eight words `expected`: memory through a preview and by deleting the key, showing the
        dialog again and cancelling it, which writes the values in memory."""
        picture = os.path.join(DESKTOP.folder("picture"), "interlaced.png")
        with open(picture, "wb") as file:
            file.write(interlaced_png(*PREVIEW_PICTURE_SIZE))
        steps = (preset_steps(preset) if preset else ["registry-delete"])
        steps += ["load", self.plugin_folder(), "configure", "registry-print",
                  "preview", wine_path(picture), "registry-delete", "configure", "registry-print"]
        lines = run_host(steps, actions, ["key Escape"])
        self.assertEqual([line for line in lines if line.startswith("configure ")],
                         ["configure result=0"] * 2, lines)
        self.assertIn("dialog owner=viewer modal=1", lines)
        stored, in_memory = registry_blocks(lines)
        self.assertEqual(stored, registry_of(expected), "stored")
        self.assertEqual(in_memory, registry_of(expected), "in memory")
        self.assertIn(preview_line(expected, *PREVIEW_PICTURE_SIZE), lines)

    def test_ok_after_each_group_is_stored_and_kept(self):
        for _, name, keys, expected in FIRST_OF_EACH_GROUP:
            with self.subTest(name):
                self.configure(DEFAULTS, keys + ["key Return"], expected)

    def test_ok_with_each_preview_choice_changes_previews(self):
        for _, name, keys, expected in GROUP_CHANGES:
            if expected[0] != DEFAULTS[0] or expected[5] != DEFAULTS[5]:
                with self.subTest(name):
                    self.configure(DEFAULTS, keys + ["key Return"], expected)

    def test_ok_after_each_output_form_group_is_stored_and_kept(self):
        for _, name, words, keys, expected in FIRST_OF_EACH_OUTPUT_GROUP:
            with self.subTest(name):
                self.configure(words, keys + ["key Return"], expected)

    def test_inflate_path_is_read_never_written(self):
        # The diagnostic value has no control; it stays as stored, and a missing one stays
        # missing, whatever the dialog does.
        steps = preset_steps(FULL_DEFAULTS) + ["registry-set", "InflatePath", "1", "load", self.plugin_folder(),
                                               "configure", "registry-print", "registry-delete", "configure",
                                               "registry-print"]
        lines = run_host(steps, ["key alt+k", "key Return"], ["key Escape"])
        expected = registry_of(with_words(FULL_DEFAULTS, Transparency=2))
        stored = [line.replace("InflatePath=missing", "InflatePath=1") for line in expected]
        self.assertEqual(registry_blocks(lines), [stored, expected])

    def test_each_colour_conversion_is_stored_and_kept(self):
        for group, name, words, keys, expected in OUTPUT_FORM_CHANGES:
            if group == "conversion":
                with self.subTest(name):
                    self.configure(words, keys + ["key Return"], expected)

    def test_cancel_keeps_memory_and_writes_current_values(self):
        preset = with_words((640, 3, 0, 0x1A, 2, 4, 1, 0, 2, 0x123456, 1, 0), ColorConvert=2)
        changes = ["key alt+v alt+e alt+i alt+s alt+m alt+u", "key alt+j", "key Up", "key alt+l", "type 77"]
        for way in (["key Escape"], ["key alt+F4"]):
            with self.subTest(way=way):
                self.configure(preset, changes + way, preset)

    def test_missing_key_is_created_with_the_current_values(self):
        for actions in (["key Escape"], ["key Return"]):
            with self.subTest(actions=actions):
                self.configure(None, actions, DEFAULTS)

    def test_preview_size_out_of_range_is_refused(self):
        self.configure(DEFAULTS, ["key alt+l", "type 65536", "key Return",
                                  f"wait {REFUSAL_TITLE}", "key Return", f"wait {DIALOG_TITLE}",
                                  "key Escape"], DEFAULTS)

    def test_missing_dialog_library_writes_current_values(self):
        # A library of that name in the current directory (say, a folder of downloaded
        # pictures) is not a dialog library beside the plug-in, and is never loaded.
        preset = (640, 3, 0, 0x1A, 2, 4, 1, 0, 2, 0x123456, 1, 0)
        plugin = self.plugin_folder(with_dialog=False)
        for current_files in ((), (ARGS.dialog,)):
            with self.subTest(current_files=current_files):
                lines = run_host(preset_steps(preset) + ["load", plugin, "registry-delete",
                                                         "configure", "registry-print"],
                                 current_files=current_files)
                self.assertIn("configure result=-1", lines)
                self.assertEqual(registry_blocks(lines), [registry_of(preset)])
                self.assertFalse([line for line in lines if line.startswith("dialog ")], lines)


class JapaneseDialogTest(unittest.TestCase):
    """The Japanese face under a Japanese locale: the same dialog, keys and words."""

    @staticmethod
    def show(words, *dialogs, size=32):
        return show(words, *dialogs, size=size, locale=JAPANESE_LOCALE, title=JAPANESE_DIALOG_TITLE)

    def test_ok_takes_the_choices(self):
        result, words, lines = self.show(DEFAULTS, ["key alt+s alt+h", "key Return"])
        self.assertEqual((result, words), (1, (256, 1, 0, 2, 1, 2, 1, 0)))
        self.assertIn("dialog owner=viewer modal=1", lines)

    def test_cancel_keeps_the_record(self):
        for keys in (["key alt+v alt+e", "key Escape"], ["key alt+i alt+b", "key alt+F4"]):
            with self.subTest(keys=keys):
                self.assertEqual(self.show(DEFAULTS, keys)[:2], (0, DEFAULTS))

    def test_the_same_controls_for_the_later_words(self):
        # The access keys of the English face, the colour chooser in Japanese, and the words.
        chooser = ["key alt+m alt+g"] + choosing_colour_12_34_56(JAPANESE_COLOUR_CHOOSER_TITLE,
                                                                 JAPANESE_DIALOG_TITLE)
        cancelled_chooser = ["key alt+m alt+g", f"wait {JAPANESE_COLOUR_CHOOSER_TITLE}", "key Escape",
                             f"wait {JAPANESE_DIALOG_TITLE}", "key Tab"]
        cases = [
            (FULL_SIZE, ["key alt+k"], with_words(FULL_DEFAULTS, Transparency=2)),
            (FULL_SIZE, ["key alt+m alt+u"], with_words(FULL_DEFAULTS, Transparency=1, ColorSpace=1)),
            (FULL_SIZE, ["key alt+n", "key Down"], with_words(FULL_DEFAULTS, Transparency=2)),
            (FULL_SIZE, chooser, with_words(FULL_DEFAULTS, Transparency=1, Background=COLOUR_12_34_56)),
            (FULL_SIZE, cancelled_chooser, with_words(FULL_DEFAULTS, Transparency=1)),
            (FULL_SIZE, ["key Tab"] * 13 + ["key space"], with_words(FULL_DEFAULTS, ColorSpace=1)),
            (FULL_SIZE, ["key Tab"] * 14 + ["key Down"], with_words(FULL_DEFAULTS, ColorConvert=1)),
            (FULL_SIZE, ["key alt+j", "key Down Down"], with_words(FULL_DEFAULTS, ColorConvert=2)),
            (32, ["key alt+k alt+m alt+g alt+u alt+j"], DEFAULTS),  # disabled for the classic record
        ]
        for size, keys, expected in cases:
            with self.subTest(size=size, keys=keys):
                words = FULL_DEFAULTS if size == FULL_SIZE else DEFAULTS
                result, back, _ = self.show(words, keys + ["key Return"], size=size)
                self.assertEqual((result, back), (1, expected))

    def test_refused_size_is_said_in_japanese(self):
        result, words, lines = self.show(DEFAULTS, ["key alt+l", "type 70000", "key Return",
                                                    f"wait {JAPANESE_REFUSAL_TITLE}", "key Return",
                                                    f"wait {JAPANESE_DIALOG_TITLE}", "key Escape"])
        self.assertEqual((result, words), (0, DEFAULTS))
        self.assertIn("message プレビューの大きさは 0 から 65535 までの整数 (ピクセル) で指定してください。", lines)

    def test_through_the_plugin(self):
        folder = DESKTOP.folder("plugin", ARGS.plugin, ARGS.dialog)
        plugin = wine_path(os.path.join(folder, os.path.basename(ARGS.plugin)))
        lines = run_host(["registry-delete", "load", plugin, "configure", "registry-print"], ["key alt+s", "key Return"],
                         locale=JAPANESE_LOCALE, title=JAPANESE_DIALOG_TITLE)
        self.assertIn("configure result=0", lines)
        self.assertEqual(registry_blocks(lines), [registry_of((256, 1, 0, 2, 1, 0, 1, 0))])


class AboutBoxTest(unittest.TestCase):
    """ConfigurationDlg function 0: the dialog library's about box, modal over the viewer."""

    def about(self, locale, title):
        folder = DESKTOP.folder("plugin", ARGS.plugin, ARGS.dialog)
        plugin = wine_path(os.path.join(folder, os.path.basename(ARGS.plugin)))
        lines = run_host(["registry-delete", "load", plugin, "about", "registry-print"], ["key Return"],
                         locale=locale, title=title)
        self.assertIn("about result=0", lines)
        self.assertIn("dialog owner=viewer modal=1", lines)
        self.assertEqual(registry_blocks(lines), [[f"registry {name}=missing" for name in STORED_VALUES]],
                         "the about box neither reads nor writes the settings")
        messages = [line for line in lines if line.startswith("message ")]
        self.assertEqual(len(messages), 1, lines)
        return messages[0]

    def test_english(self):
        message = self.about(None, ABOUT_TITLE)
        for part in ("Tavik ", " PNG import plug-in | zlib 1.", " | libdeflate 1.", " | Little CMS 2.", "zlib License",
                     "MIT License", "Marti Maria Saguer", "LICENSE-libdeflate.txt", "LICENSE-lcms2.txt"):
            self.assertIn(part, message)

    def test_japanese(self):
        message = self.about(JAPANESE_LOCALE, JAPANESE_ABOUT_TITLE)
        for part in (" PNG import plug-in | zlib 1.", " | Little CMS 2.", "zlib License", "Marti Maria Saguer",
                     "LICENSE-lcms2.txt", "ライセンスの全文は"):
            self.assertIn(part, message)

    def test_without_the_dialog_library(self):
        folder = DESKTOP.folder("plugin", ARGS.plugin)
        plugin = wine_path(os.path.join(folder, os.path.basename(ARGS.plugin)))
        lines = run_host(["load", plugin, "about"])
        self.assertIn("about result=-1", lines)
        self.assertFalse([line for line in lines if line.startswith("dialog ")], lines)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="dialog_host.exe")
    parser.add_argument("--dialog", required=True, help="Kestrune.DLL or Kestrune64.DLL")
    parser.add_argument("--plugin", required=True, help="Tavik.spi or Tavik.sph")
    ARGS, rest = parser.parse_known_args()
    try:
        DESKTOP.start()
        result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    finally:
        DESKTOP.stop()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
