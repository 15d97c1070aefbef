"""The program's own X connection breaks while the desktop lives on (the person runs xkill on its window) during a
macro that holds Shift, Control and the left button: the program ends, and nothing it held stays down, neither in
the X server's keymap and pointer nor on the player's XTEST devices."""

import os
import subprocess

import harness
import harness_stop
from harness import Failure, find, wait_for
from harness_stop import enabled_button

CONTROL = 59


def release_everything():
    # Should the program leave input held, later scenarios on this desktop must not inherit it.
    subprocess.run(["xdotool", "keyup", "Shift_L", "Control_L", "mouseup", "1"], check=False, timeout=10)


def own_windows(pid):
    found = subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True, text=True, timeout=10)
    return found.stdout.split()


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    held = harness.HeldInput()
    harness.on_exit(release_everything)
    macro = os.path.join(program.home, "Macros", "Hold three.klom")
    harness_stop.write_steps(macro, "Hold three", [{"kind": "KeyDown", "keyCode": harness_stop.SHIFT},
                                                   {"kind": "KeyDown", "keyCode": CONTROL},
                                                   {"kind": "MouseDown", "x": 900, "y": 700},
                                                   {"kind": "Delay", "delayMs": 60000}])
    held.expect_nothing_held(" before the run")
    program.start(macro)
    window = wait_for("the window", program.window, limit=20)
    wait_for("Hold three in the header", lambda: find(window, name="Hold three"))
    windows = wait_for("the program's X windows", lambda: own_windows(program.process.pid), limit=10)
    person.click_node(wait_for("Play enabled", lambda: enabled_button(window, "Play")))
    expected = {"Shift_L", "Control_L", "button 1"}
    wait_for("the macro to hold Shift, Control and the left button",
             lambda: expected <= set(held.player.held()), limit=10)
    program.screenshot("holding")

    subprocess.run(["xkill", "-id", windows[0]], check=True, stdout=subprocess.DEVNULL, timeout=10)
    code = program.wait_exit(limit=15)
    if code == 0:
        raise Failure("the program reported a clean exit after losing its X connection")
    held.expect_nothing_held(" after the program lost its X connection")
    program.screenshot("after")


if __name__ == "__main__":
    harness.run(scenario)
