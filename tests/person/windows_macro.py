"""A person opens a macro recorded on Windows: the Recorder page says it needs converting, the review sheet
converts it for this computer, the banner goes and the converted macro is unsaved, while the Windows file on
disk stays as it was."""

import json
import os

import pyatspi

import harness
from harness import Failure, find, wait_for

BANNER = "Windows macro \u00B7 conversion required"


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    legacy = os.path.join(program.home, "Macros", "Legacy.klom")
    os.makedirs(os.path.dirname(legacy))
    # The Windows format: no version field, steps in pixels of the Windows desktop.
    with open(legacy, "w", encoding="utf-8") as file:
        json.dump({"name": "Legacy", "desktopWidth": 1920, "desktopHeight": 1080,
                   "steps": [{"kind": "Delay", "delayMs": 250},
                             {"kind": "MouseMove", "x": 400, "y": 300}]}, file)
    original = harness.read_bytes(legacy)
    try:
        program.start()
        window = wait_for("the window", program.window, limit=20)
        program.hand_over(legacy)
        wait_for("Legacy in the header", lambda: find(window, name="Legacy"))
        wait_for("the Windows status",
                 lambda: find(window, name="Windows macro opened. Review and convert before playback."))
        wait_for("the conversion banner", lambda: find(window, name=BANNER))
        wait_for("its two actions", lambda: find(window, name="2 actions"), limit=5)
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
        if find(window, name="2 actions") is None:
            raise Failure("converting changed the number of actions")
        program.screenshot("converted")
        if harness.read_bytes(legacy) != original:
            raise Failure("converting wrote the Windows file")
    except BaseException:
        program.screenshot("failure")
        program.dump()
        raise
    finally:
        program.stop()


if __name__ == "__main__":
    harness.run(scenario)
