"""Helpers of the everyday journeys: the workspace window's menu bar, the keyboard focus as the accessibility
events report it, macro files written as the program writes them, settings
files, and the memory the kernel reports for the program."""

import json
import os
import time

import pyatspi
from gi.repository import GLib

import harness
from harness import Failure, find, showing, wait_for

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
        self.listening = True
        harness.on_exit(self.close)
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
        if self.listening:
            self.listening = False
            pyatspi.Registry.deregisterEventListener(self._on_focus, "object:state-changed:focused")
