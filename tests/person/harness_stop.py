"""Helpers of the scenarios that start and stop runs and recordings: macros that play long, the tray menu's
items, another program's window for the focus, and the step table's rows as the accessibility tree reads them."""

import json
import os
import subprocess
import threading

import pyatspi

import harness
from harness import Failure, find, wait_for

STOPPED = "Playback stopped. Held inputs released."
SHIFT = 56


def write_steps(path, name, steps, start_delay_ms=200):
    """A macro of `steps` (kind and fields, no id) with a short start delay and one pass."""
    document = {"formatVersion": 2, "platform": "macOS", "coordinateSystem": "quartzPoints", "name": name,
                "playback": {"betweenLoopsMs": 0, "repetitions": 1, "skipKeyboard": False, "skipMouse": False,
                             "skipMouseMoves": False, "speed": 1, "startDelayMs": start_delay_ms},
                "steps": [dict(step, id="5E1F0C2A-3B4D-4E6F-8A9B-0C1D2E3F%04X" % index)
                          for index, step in enumerate(steps)]}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        json.dump(document, file)


def enabled_button(root, name):
    return next((node for node in harness.find_all(root, pyatspi.ROLE_PUSH_BUTTON, name)
                 if node.getState().contains(pyatspi.STATE_ENABLED)), None)


def tray_choose(program, person, name, limit=5):
    """Opens the tray menu and chooses its item `name` once the item is enabled."""
    icon = wait_for("the tray icon", harness.icon_window, limit=10)
    menu = harness.open_popup(person, lambda: person.click(*icon, button=3))
    try:
        item = wait_for("%s enabled in the tray" % name, lambda: next(
            (node for node in menu if node is not None and node.name == name
             and node.getState().contains(pyatspi.STATE_ENABLED)), None), limit=limit)
    except Failure:
        raise Failure("the tray menu shows %r" % harness.menu_items(menu))
    program.screenshot("tray-" + name.lower().replace(" ", "-"))
    person.click_node(item)


class Observer:
    """Another program's window (tests/support/qt/TextObserver.cpp) that takes the keyboard focus and reports
    every key that reaches it."""

    def __init__(self):
        self.process = subprocess.Popen([harness.observer_binary()], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_for("the observer window to have the focus", lambda: "ready" in self.lines, limit=15)

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def keys(self):
        """The text of each key press that reached the observer, in hex ("1b" for Escape)."""
        return [line.split(" ")[2] if line.count(" ") == 2 else "" for line in self.lines if line.startswith("key ")]

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def table_rows(window, column=0):
    """The texts of one column of the step table, row by row, read through the table interface."""
    table = find(window, pyatspi.ROLE_TABLE)
    if table is None:
        return None
    cells = table.queryTable()
    return [cells.getAccessibleAt(row, column).name for row in range(cells.nRows)]
