"""A person records from the tray: "Record" starts a recording and hides the window, a click on the desktop is
captured, "Stop" in the tray ends the recording, and the Recorder page shows the click as one Mouse down and one
Mouse up at the clicked point (the clicks on the tray itself are left out); the recovery file holds it too. A
second recording ends when the screen saver starts, and says so; a third, with a countdown of 5 seconds set on
the Settings page, is cancelled by the tray's Stop during the countdown.
Needs trayer on the test desktop."""

import json
import os
import subprocess
import time

import pyatspi

import harness
import harness_stop
from harness import Failure, find, wait_for

CLICK = (700, 500)
# Long enough for the person to reach the tray's Stop on a busy machine.
COUNTDOWN = 5


def scenario(binary, shots):
    tray = harness.Tray()
    if not tray.start():
        print("no tray host (trayer): nothing to test here")
        return
    program = harness.Program(binary, shots)
    person = harness.Person()
    held = harness.HeldInput()
    program.start()
    window = wait_for("the window", program.window, limit=20)
    wait_for("no actions yet", lambda: find(window, name="0 actions"))

    harness_stop.tray_choose(program, person, "Record")
    wait_for("the window to hide while recording", lambda: program.window() is None, limit=10)
    # The person clicks once the tray icon shows that recording has begun.
    wait_for("the tray icon in the recording colour", harness.tray_icon_recording, limit=10)
    person.click(*CLICK)
    program.screenshot("clicked-on-the-desktop")

    menu = harness.tray_menu(program, person, [
        ("Recording", False), ("Open Keyloom", True), ("Finish Recording", True), ("Play", False), ("Stop", True),
        ("Quit Keyloom", True)], "while recording")
    person.click_node(harness.menu_item(menu, "Stop"))
    window = wait_for("the window back after recording", program.window, limit=15)
    wait_for("the state Stopped", lambda: find(window, name="Stopped"), limit=10)
    wait_for("the status Stopped by user.", lambda: find(window, name="Stopped by user."), limit=10)
    wait_for("the unsaved mark", lambda: find(window, name="Untitled macro \u2022"), limit=5)

    rows = wait_for("the recorded steps", lambda: harness.table_rows(window), limit=5)
    clicks = [(action, detail) for action, detail, _ in rows if action in ("Mouse down", "Mouse up")]
    at = "%d, %d \u00B7 Left" % CLICK
    if clicks != [("Mouse down", at), ("Mouse up", at)]:
        raise Failure("the recorded clicks are %r" % clicks)
    wait_for("the action count", lambda: find(window, name="%d actions" % len(rows)), limit=5)
    program.screenshot("recorded-steps")
    held.expect_nothing_held(" after recording")

    # Stopping a recording saves it for recovery at once.
    recovery = os.path.join(program.data_folder, "Recovery.klom")
    wait_for("the recovery file", lambda: os.path.exists(recovery), limit=5)
    with open(recovery, encoding="utf-8") as file:
        kinds = [step["kind"] for step in json.load(file)["steps"]]
    if kinds.count("MouseDown") != 1 or kinds.count("MouseUp") != 1:
        raise Failure("the recovery file holds %r" % kinds)

    # A second recording ends when the screen saver starts, with that reason as the status.
    harness_stop.tray_choose(program, person, "Record")
    wait_for("the window to hide while recording", lambda: program.window() is None, limit=10)
    subprocess.run(["xset", "s", "activate"], check=True, timeout=10)
    try:
        window = wait_for("the window back after the screen saver", program.window, limit=15)
    finally:
        subprocess.run(["xset", "s", "reset"], check=True, timeout=10)
    wait_for("the state Stopped", lambda: find(window, name="Stopped"), limit=10)
    wait_for("the screen saver's reason", lambda: find(window, name="Stopped because the screen was locked."),
             limit=10)
    program.screenshot("recording-ended-by-the-screen-saver")
    held.expect_nothing_held(" after the screen saver")

    # With a countdown, the tray's Stop cancels the recording before it starts: the status keeps its
    # countdown line and no step is added.
    person.click_node(wait_for("the Settings page", lambda: find(window, pyatspi.ROLE_LIST_ITEM, "Settings")))
    for seconds in range(1, COUNTDOWN + 1):
        person.click_node(wait_for("Increment", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Increment")))
        wait_for("a countdown of %d" % seconds,
                 lambda: find(window, name="Recording countdown: %d seconds" % seconds), limit=5)
    harness_stop.tray_choose(program, person, "Record")
    counting = time.monotonic()
    wait_for("the countdown", lambda: find(window, name="Recording starts in %d\u2026" % COUNTDOWN), limit=5)
    menu = harness.tray_menu(program, person, [
        ("Countdown", False), ("Open Keyloom", True), ("Record", False), ("Play", False), ("Stop", True),
        ("Quit Keyloom", True)], "during the countdown")
    person.click_node(harness.menu_item(menu, "Stop"))
    wait_for("the state Stopped", lambda: find(window, name="Stopped"), limit=10)
    status = wait_for("a countdown line as the status", lambda: next(
        (line for line in ("Recording starts in %d\u2026" % n for n in range(COUNTDOWN, 0, -1))
         if find(window, name=line)), None), limit=5)
    # Past the end of the countdown, the recording has still not started.
    time.sleep(max(0.0, counting + COUNTDOWN + 0.5 - time.monotonic()))
    if program.window() is None or not find(window, name=status) or not find(window, name="3 actions"):
        raise Failure("the cancelled countdown went on")
    program.screenshot("countdown-cancelled")

    person.click_node(find(window, name="Untitled macro \u2022"))
    person.keys("ctrl+q")
    program.expect_clean_exit()


if __name__ == "__main__":
    harness.run(scenario)
