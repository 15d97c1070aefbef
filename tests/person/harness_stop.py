"""Helpers of the scenarios that start and stop runs and recordings: macros that play long and the tray menu's
items."""

import json
import os

import pyatspi

import harness
from harness import Failure, wait_for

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
    menu = harness.open_tray_menu(person)
    try:
        item = wait_for("%s enabled in the tray" % name, lambda: next(
            (node for node in menu if node is not None and node.name == name
             and node.getState().contains(pyatspi.STATE_ENABLED)), None), limit=limit)
    except Failure:
        raise Failure("the tray menu shows %r" % harness.menu_items(menu))
    program.screenshot("tray-" + name.lower().replace(" ", "-"))
    person.click_node(item)
