"""Helpers of the everyday journeys: the workspace window's menu bar, the keyboard focus as the accessibility
events report it, the independent text observer, macro files written as the program writes them, settings
files, and the memory the kernel reports for the program."""

import json
import os
import subprocess
import threading
import time

import pyatspi
from gi.repository import GLib

from harness import Failure, find, observer_binary, showing, wait_for

PLAYBACK = {"betweenLoopsMs": 500, "repetitions": 1, "skipKeyboard": False, "skipMouse": False,
            "skipMouseMoves": False, "speed": 1, "startDelayMs": 2000}


def open_menu(person, window, title, limit=10):
    """Clicks `title` in the window's menu bar and returns its open popup menu."""
    entry = wait_for("the %s menu" % title, lambda: find(window, pyatspi.ROLE_MENU_ITEM, title), limit=limit)
    person.click_node(entry)
    return wait_for("the %s menu open" % title,
                    lambda: entry.childCount and showing(entry[0]) and entry[0], limit=limit)


def menu_entry(menu, name, limit=5):
    return wait_for("the menu entry %s" % name, lambda: next(
        (item for item in menu if item is not None and item.name == name), None), limit=limit)


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def document(name, steps, playback=None):
    """A version 2 document for this platform with no recorded displays or keyboard layout."""
    return {"coordinateSystem": "quartzPoints", "desktopHeight": 0, "desktopLeft": 0, "desktopTop": 0,
            "desktopWidth": 0, "displays": [], "formatVersion": 2, "keyboardLayout": "",
            "modifiedUtc": "2026-12-26T09:00:00Z", "name": name, "platform": "macOS",
            "playback": dict(PLAYBACK, **(playback or {})), "steps": steps}


def write_document(path, value):
    """The compact form the program writes: keys sorted, no spaces, UTF-8, "/" not escaped."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        json.dump(value, file, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def write_settings(program, **changes):
    """Settings.json in the program's data folder: the defaults with `changes`."""
    shortcut = lambda key: {"keyCode": key, "modifiers": 0x1800}
    settings = {"keyboard": False, "moves": True, "hideWhileRunning": True, "recordCountdown": 0,
                "recordShortcut": shortcut(15), "playShortcut": shortcut(35), "stopShortcut": shortcut(1),
                "recent": [], "schedules": []}
    settings.update(changes)
    os.makedirs(program.data_folder, exist_ok=True)
    with open(os.path.join(program.data_folder, "Settings.json"), "w", encoding="utf-8") as file:
        json.dump(settings, file)


def memory_kib(pid):
    """VmRSS and VmHWM of a process in KiB, as the kernel reports them in /proc/<pid>/status."""
    values = {}
    with open("/proc/%d/status" % pid, encoding="ascii") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    if len(values) != 2:
        raise Failure("no VmRSS or VmHWM for process %d" % pid)
    return values["VmRSS"], values["VmHWM"]


class Focus:
    """Follows the keyboard focus through the accessibility focus events, as a screen reader hears it."""

    def __init__(self):
        self.latest = None
        pyatspi.Registry.registerEventListener(self._on_focus, "object:state-changed:focused")
        self.context = GLib.MainContext.default()

    def _on_focus(self, event):
        if event.detail1:
            self.latest = event.source

    def pump(self):
        while self.context.pending():
            self.context.iteration(False)

    def name(self):
        self.pump()
        try:
            return self.latest.name if self.latest is not None else None
        except Exception:
            return None

    def expect(self, name, limit=5):
        def arrived():
            time.sleep(0.02)
            return self.name() == name
        try:
            wait_for("the focus on %s" % name, arrived, limit=limit, interval=0)
        except Failure:
            raise Failure("the focus is on %r, not on %r" % (self.name(), name))

    def tab_to(self, person, name, most=20, back=False):
        """Presses Tab (or Shift+Tab) until `name` has the focus; returns the names passed on the way."""
        passed = []
        for _ in range(most):
            before = self.latest
            person.keys("shift+Tab" if back else "Tab")
            wait_for("the focus to move", lambda: self.pump() or self.latest is not before, limit=5)
            passed.append(self.name())
            if passed[-1] == name:
                return passed
        raise Failure("Tab never reached %r; it went through %r" % (name, passed))

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_focus, "object:state-changed:focused")


class TextObserver:
    """The independent observer program (harness.observer_binary()): a window with a line edit that reports,
    one line each on its standard output, "ready" once it has the focus and "text HEX" whenever its text
    changes."""

    TITLE = "Keyloom text observer"

    def __init__(self):
        self.lines = []
        self.process = subprocess.Popen([observer_binary()], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_for("the observer to have the focus", lambda: "ready" in self.lines, limit=20)

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.decode(errors="replace").strip())

    def text(self):
        """The line edit's text after its latest change ("" before any)."""
        for line in reversed(list(self.lines)):
            if line.startswith("text "):
                return bytes.fromhex(line[5:]).decode()
        return ""

    def frame(self):
        """The observer window's client area in root coordinates: x, y, width, height."""
        info = subprocess.run(["xwininfo", "-name", self.TITLE], capture_output=True, text=True, timeout=10).stdout
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
                int(values["Height"]))

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
