"""Helpers of the everyday journeys: the workspace window's menu bar, macro files written as the program writes
them, and the memory the kernel reports for the program."""

import json
import os

import pyatspi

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
