"""A person who uses only the keyboard: Tab reaches the transport bar's buttons and Space presses them (Record
and Finish recording, Play and Stop, Save); Tab and Space open the timeline menu and the playback options
sheet, whose fields Tab walks through in order; they type a repetition count, switch "Skip mouse movement" on
with Space and apply with Space. The inspector shows the new count, the sheet shows the switch on when opened
again, and Save writes both into the file."""

import json
import os

import pyatspi

import harness
import harness_day
from harness import Failure, find, wait_for

SHEET = "Playback options"
FIELDS = ["Repetitions (0 = continuous)", "Countdown (ms)", "Between repetitions (ms)", "Skip mouse movement",
          "Skip all mouse input", "Skip keyboard and text input", "Restore defaults", "Cancel", "Apply"]


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    path = os.path.join(program.home, "Macros", "Keys.klom")
    # A long delay, so that the run is still going when the person reaches Stop.
    harness_day.write_document(path, harness_day.document(
        "Keys", [{"delayMs": 30000, "id": "6E1F0B2A-4C3D-4E5F-8A9B-0C1D2E3F4A5B", "kind": "Delay"}],
        {"startDelayMs": 300}))
    # The window stays on screen while busy, so the person can reach Stop and Finish recording from it.
    harness_day.write_settings(program, hideWhileRunning=False)
    focus = harness_day.Focus()
    program.start(path)
    window = wait_for("the window", program.window, limit=20)
    wait_for("Keys in the header", lambda: find(window, name="Keys"))
    wait_for("one action", lambda: find(window, name="1 actions"))

    # The transport bar: Stop is disabled while nothing runs, so Tab passes from Play to Save.
    passed = focus.tab_to(person, "Save")
    if passed[-3:] != ["Record", "Play", "Save"]:
        raise Failure("Tab went through %r to Save" % passed)
    focus.tab_to(person, "Record", back=True)
    program.screenshot("record-focused")
    person.keys("space")
    wait_for("the recording", lambda: find(window, name="Recording"), limit=10)
    # Record is disabled for the moment of the countdown, which sends the focus on down the window.
    focus.tab_to(person, "Finish recording", most=4, back=True)
    program.screenshot("recording")
    person.keys("space")
    wait_for("the recording stopped", lambda: find(window, name="Stopped by user."), limit=10)
    wait_for("the macro marked unsaved", lambda: find(window, name="Keys \u2022"), limit=5)
    if find(window, name="1 actions") is None:
        raise Failure("the recording added actions though the person only used the transport bar")

    focus.tab_to(person, "Play")
    person.keys("space")
    wait_for("the run", lambda: find(window, name="Playing"), limit=10)
    focus.expect("Pause")
    focus.tab_to(person, "Stop", most=1)
    program.screenshot("stop-focused")
    person.keys("space")
    wait_for("the run stopped", lambda: find(window, name="Playback stopped. Held inputs released."), limit=10)
    wait_for("the Stopped state", lambda: find(window, name="Stopped"), limit=5)

    # The timeline menu, then the sheet.
    focus.tab_to(person, "Timeline options")
    harness.open_popup(person, lambda: person.keys("space"))
    focus.expect("Playback options\u2026")
    program.screenshot("timeline-menu")
    person.keys("Return")
    sheet = wait_for("the options sheet", lambda: program.top_level(None, SHEET), limit=10)
    focus.expect("Speed (0.1\u201320\u00D7)")
    for name in FIELDS:
        focus.tab_to(person, name, most=1)
        if name == "Repetitions (0 = continuous)":
            # Tab selects the field's text, so typing replaces it.
            person.xdotool("type", "3")
            wait_for("the typed count", lambda: find(sheet, pyatspi.ROLE_TEXT, name).queryText().getText(0, -1)
                     == "3", limit=5)
        elif name == "Skip mouse movement":
            switch = find(sheet, pyatspi.ROLE_CHECK_BOX, name)
            person.keys("space")
            wait_for("the switch on", lambda: switch.getState().contains(pyatspi.STATE_CHECKED), limit=5)
    program.screenshot("options-changed")
    person.keys("space")
    wait_for("the sheet to close", lambda: program.top_level(None, SHEET) is None, limit=10)
    wait_for("three runs in the inspector", lambda: find(window, name="1\u00D7 speed \u00B7 3 run(s)"), limit=5)
    program.screenshot("options-applied")

    # Opened again, the sheet shows what was applied; Escape closes it without a change.
    focus.tab_to(person, "Timeline options")
    harness.open_popup(person, lambda: person.keys("space"))
    focus.expect("Playback options\u2026")
    person.keys("Return")
    sheet = wait_for("the options sheet again", lambda: program.top_level(None, SHEET), limit=10)
    switch = wait_for("the switch", lambda: find(sheet, pyatspi.ROLE_CHECK_BOX, "Skip mouse movement"))
    if not switch.getState().contains(pyatspi.STATE_CHECKED):
        raise Failure("the sheet opened again shows Skip mouse movement off")
    count = find(sheet, pyatspi.ROLE_TEXT, "Repetitions (0 = continuous)").queryText().getText(0, -1)
    if count != "3":
        raise Failure("the sheet opened again shows %r repetitions" % count)
    person.keys("Escape")
    wait_for("the sheet to close", lambda: program.top_level(None, SHEET) is None, limit=10)

    focus.tab_to(person, "Save")
    person.keys("space")
    wait_for("the saved macro", lambda: find(window, name="Keys"), limit=10)
    with open(path, encoding="utf-8") as file:
        playback = json.load(file)["playback"]
    if playback.get("repetitions") != 3 or playback.get("skipMouseMoves") is not True:
        raise Failure("the saved file's playback options are %r" % playback)
    program.screenshot("saved")

    person.keys("ctrl+q")
    program.expect_clean_exit()


if __name__ == "__main__":
    harness.run(scenario)
