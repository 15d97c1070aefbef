"""A person opens a macro recorded on Windows: the Recorder page says it needs converting, the review sheet
converts it for this computer, the banner goes and the converted macro is unsaved, while the Windows file on
disk stays as it was. Then they play it: after the countdown it clicks into another program's text field and
types "Ko" there with Windows key codes (Shift, K, O), ends with "Playback complete." and leaves nothing held."""

import json
import os

import pyatspi

import harness
import harness_target
from harness import Failure, find, wait_for

BANNER = "Windows macro \u00B7 conversion required"


# Windows virtual-key codes: Shift, K and O.
SHIFT, K, O = 16, 75, 79


def windows_steps(x, y):
    """Pixels of the Windows desktop, which conversion keeps as they are."""
    keys = [(SHIFT, "KeyDown"), (K, "KeyDown"), (K, "KeyUp"), (SHIFT, "KeyUp"), (O, "KeyDown"), (O, "KeyUp")]
    return ([{"kind": "Delay", "delayMs": 250}, {"kind": "MouseMove", "x": x, "y": y},
             {"kind": "MouseDown", "x": x, "y": y, "delayMs": 50}, {"kind": "MouseUp", "x": x, "y": y}] +
            [{"kind": kind, "virtualKey": key, "delayMs": 30} for key, kind in keys])


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    legacy = os.path.join(program.home, "Macros", "Legacy.klom")
    os.makedirs(os.path.dirname(legacy))
    observer = harness_target.Target().start()
    left, top, width, height = observer.edit
    steps = windows_steps(left + width // 2, top + height // 2)
    # The Windows format: no version field, steps in pixels of the Windows desktop.
    with open(legacy, "w", encoding="utf-8") as file:
        json.dump({"name": "Legacy", "desktopWidth": 1920, "desktopHeight": 1080, "steps": steps,
                   "playback": {"startDelayMs": 500}}, file)
    original = harness.read_bytes(legacy)
    program.start()
    window = wait_for("the window", program.window, limit=20)
    program.hand_over(legacy)
    wait_for("Legacy in the header", lambda: find(window, name="Legacy"))
    wait_for("the Windows status",
             lambda: find(window, name="Windows macro opened. Review and convert before playback."))
    wait_for("the conversion banner", lambda: find(window, name=BANNER))
    wait_for("its actions", lambda: find(window, name="%d actions" % len(steps)), limit=5)
    program.screenshot("windows-macro-opened")

    person.click_node(wait_for("Review conversion",
                               lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Review conversion")))
    sheet = wait_for("the conversion sheet", lambda: program.top_level(None, "Review Windows conversion"))
    program.screenshot("conversion-sheet")
    person.click_node(wait_for("Convert", lambda: find(sheet, pyatspi.ROLE_PUSH_BUTTON,
                                                     "Convert for this computer")))
    wait_for("the sheet to close", lambda: program.top_level(None, "Review Windows conversion") is None)
    wait_for("the converted status", lambda: find(
        window, name="Converted. Review all paths, window targets and coordinates before playing."))
    wait_for("the banner to go", lambda: find(window, name=BANNER) is None, limit=5)
    wait_for("the converted macro, unsaved", lambda: find(window, name="Legacy \u2022"))
    if find(window, name="%d actions" % len(steps)) is None:
        raise Failure("converting changed the number of actions")
    program.screenshot("converted")
    if harness.read_bytes(legacy) != original:
        raise Failure("converting wrote the Windows file")

    # The converted macro plays.
    person.click_node(wait_for("Play enabled", lambda: next(
        (node for node in harness.find_all(window, pyatspi.ROLE_PUSH_BUTTON, "Play")
         if node.getState().contains(pyatspi.STATE_ENABLED)), None)))
    wait_for("the window to hide while playing", lambda: program.window() is None, limit=10)
    window = wait_for("the window back after the run", program.window, limit=20)
    wait_for("the run complete", lambda: find(window, name="Playback complete."), limit=10)
    wait_for("the Complete state", lambda: find(window, name="Complete"), limit=5)
    wait_for("the typed text in the other program", lambda: observer.text() == "Ko", limit=5)
    program.screenshot("played")
    held = harness.HeldInput()
    try:
        held.expect_nothing_held(" after the run")
    finally:
        held.close()


if __name__ == "__main__":
    harness.run(scenario)
