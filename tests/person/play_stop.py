"""A person plays macros and stops them: a short macro plays through its countdown to "Playback complete."; a
long one is stopped by the person's own Escape while it plays, and again from the tray's Stop; each time the
window comes back with the state and status of how the run ended."""

import json
import os
import time

import pyatspi

import harness
from harness import Failure, find, wait_for

PLAYBACK = {"betweenLoopsMs": 0, "repetitions": 1, "skipKeyboard": False, "skipMouse": False,
            "skipMouseMoves": False, "speed": 1, "startDelayMs": 500}
STOPPED = "Playback stopped. Held inputs released."


def write(path, name, delays):
    harness.write_macro(path, name, delays)
    with open(path, encoding="utf-8") as file:
        document = json.load(file)
    document["playback"] = PLAYBACK
    with open(path, "w", encoding="utf-8") as file:
        json.dump(document, file)


def play(program, person, window):
    person.click_node(wait_for("Play enabled", lambda: next(
        (node for node in harness.find_all(window, pyatspi.ROLE_PUSH_BUTTON, "Play")
         if node.getState().contains(pyatspi.STATE_ENABLED)), None)))
    started = time.monotonic()
    wait_for("the window to hide while playing", lambda: program.window() is None, limit=10)
    return started


def ended(program, state, status, what):
    window = wait_for("the window back " + what, program.window, limit=15)
    wait_for("the state %r %s" % (state, what), lambda: find(window, name=state), limit=10)
    wait_for("the status %r %s" % (status, what), lambda: find(window, name=status), limit=10)
    program.screenshot(what.replace(" ", "-"))
    return window


def scenario(binary, shots):
    tray = harness.Tray()
    has_tray = tray.start()
    program = harness.Program(binary, shots)
    person = harness.Person()
    macros = os.path.join(program.home, "Macros")
    short = os.path.join(macros, "Short run.klom")
    long = os.path.join(macros, "Long wait.klom")
    write(short, "Short run", (300,))
    write(long, "Long wait", (60000,))
    program.start(short)
    window = wait_for("the window", program.window, limit=20)
    wait_for("Short run in the header", lambda: find(window, name="Short run"))
    started = play(program, person, window)
    window = ended(program, "Complete", "Playback complete.", "after playing through")
    if time.monotonic() - started < 0.8:
        raise Failure("the countdown and the delay took less than 0.8 s")

    program.hand_over(long)
    wait_for("Long wait in the header", lambda: find(window, name="Long wait"))
    started = play(program, person, window)
    person.keys("Escape")
    window = ended(program, "Stopped", STOPPED, "after the persons Escape")
    if time.monotonic() - started > 30:
        raise Failure("Escape did not stop the long wait")

    if has_tray:
        started = play(program, person, window)
        menu = harness.open_tray_menu(person)
        stop = wait_for("Stop enabled in the tray", lambda: next(
            (item for item in menu if item is not None and item.name == "Stop"
             and item.getState().contains(pyatspi.STATE_ENABLED)), None), limit=5)
        person.click_node(stop)
        window = ended(program, "Stopped", STOPPED, "after the trays Stop")
        if time.monotonic() - started > 30:
            raise Failure("the tray's Stop did not stop the long wait")

    person.click_node(find(window, name="Long wait"))
    person.keys("ctrl+q")
    program.expect_clean_exit()


if __name__ == "__main__":
    harness.run(scenario)
