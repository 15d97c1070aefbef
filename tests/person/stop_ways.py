"""A person stops a long run every way there is, while the macro holds Shift down: the window's Stop button (the
window hides while playing; the person brings it back from the tray, or by launching Keyloom again), Escape
while another program has the focus, Escape in Keyloom's own window, the stop shortcut Ctrl+Alt+S, the
emergency stop Ctrl+Alt+Super+Period and the screen saver starting; Stop also ends a paused run. Each time the
window comes back with "Stopped" and "Playback stopped. Held inputs released.", and the X server holds no key
any more; the screen saver also withdraws the permission for scheduled runs in this session. Quitting from the
tray while the macro plays ends the run, lets go of Shift and ends the program."""

import os
import subprocess
import time

import pyatspi

import harness
import harness_stop
import harness_target
from harness import Failure, find, wait_for
from harness_stop import STOPPED, enabled_button


class Run:
    def __init__(self, program, person):
        self.program, self.person = program, person
        self.has_tray = False
        self.held = harness.HeldInput()
        self.window = None

    def play(self):
        self.person.click_node(wait_for("Play enabled", lambda: enabled_button(self.window, "Play")))
        wait_for("the window to hide while playing", lambda: self.program.window() is None, limit=10)
        # Shift down is the macro's first action: from here on the run waits in its long delay.
        wait_for("the macro to hold Shift", lambda: "Shift_L" in self.held.player.held(), limit=10)
        return time.monotonic()

    def bring_back_window(self):
        """The window hides while a macro plays; the person brings it back as the desktop offers."""
        if self.has_tray:
            harness_stop.tray_choose(self.program, self.person, "Open Keyloom")
        else:
            self.program.hand_over()
        window = wait_for("the window during the run", self.program.window, limit=10)
        wait_for("the window to have the focus",
                 lambda: window.getState().contains(pyatspi.STATE_ACTIVE), limit=10)
        wait_for("Playing in the window", lambda: find(window, name="Playing"), limit=5)
        self.program.screenshot("window-during-run")
        return window

    def ended(self, what, started):
        self.window = wait_for("the window back " + what, self.program.window, limit=15)
        wait_for("the state Stopped " + what, lambda: find(self.window, name="Stopped"), limit=10)
        wait_for("the status %r %s" % (STOPPED, what), lambda: find(self.window, name=STOPPED), limit=10)
        self.program.screenshot(what.replace(" ", "-"))
        self.held.expect_nothing_held(" " + what)
        if time.monotonic() - started > 20:
            raise Failure("the run did not stop %s" % what)


def stop_button(run):
    window = run.bring_back_window()
    run.person.click_node(wait_for("Stop enabled", lambda: enabled_button(window, "Stop")))


def stop_while_paused(run):
    window = run.bring_back_window()
    run.person.click_node(wait_for("Pause enabled", lambda: enabled_button(window, "Pause")))
    wait_for("Paused in the window", lambda: find(window, name="Paused"), limit=5)
    if "Shift_L" not in run.held.player.held():
        raise Failure("the pause let go of Shift")
    run.program.screenshot("paused")
    run.person.click_node(wait_for("Stop enabled", lambda: enabled_button(window, "Stop")))


def escape_elsewhere(run):
    observer = harness_target.Target().start()
    try:
        run.program.screenshot("observer-in-front")
        run.person.keys("Escape")
        # The key went to the program in front, as it should; Keyloom only heard it.
        wait_for("Escape to reach the observer", lambda: "1b" in observer.keys(), limit=5)
        wait_for("the window back", run.program.window, limit=15)
    finally:
        observer.quit()


def escape_in_window(run):
    run.bring_back_window()
    run.person.keys("Escape")


def stop_shortcut(run):
    run.person.keys("ctrl+alt+s")


def emergency_stop(run):
    run.person.keys("ctrl+alt+super+period")


def emergency_stop_with_shift(run):
    # The desktop takes the core modifiers from the person's keyboard, so here the person holds Shift too.
    run.person.keys("shift+ctrl+alt+super+period")


def screen_saver(run):
    subprocess.run(["xset", "s", "activate"], check=True, timeout=10)
    try:
        wait_for("the window back after the screen saver", run.program.window, limit=15)
    finally:
        subprocess.run(["xset", "s", "reset"], check=True, timeout=10)


WAYS = (
    ("after the windows Stop", stop_button),
    ("after Stop while paused", stop_while_paused),
    ("after Escape in another window", escape_elsewhere),
    ("after Escape in the window", escape_in_window),
    ("after the stop shortcut", stop_shortcut),
    ("after the emergency stop", emergency_stop),
    ("after the emergency stop with Shift", emergency_stop_with_shift),
    ("after the screen saver", screen_saver),
)


def page(run, name):
    run.person.click_node(wait_for("the %s page in the sidebar" % name,
                                   lambda: find(run.window, pyatspi.ROLE_LIST_ITEM, name)))


def session_switch(run):
    return wait_for("the session switch",
                    lambda: find(run.window, pyatspi.ROLE_CHECK_BOX, "Allow scheduled runs in this session"))


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    macro = os.path.join(program.home, "Macros", "Hold shift.klom")
    harness_stop.write_steps(macro, "Hold shift", [{"kind": "KeyDown", "keyCode": harness_stop.SHIFT},
                                                   {"kind": "Delay", "delayMs": 60000}])
    run = Run(program, person)
    tray = harness.Tray()
    has_tray = run.has_tray = tray.start()
    program.start(macro)
    run.window = wait_for("the window", program.window, limit=20)
    wait_for("Hold shift in the header", lambda: find(run.window, name="Hold shift"))
    for what, stop in WAYS:
        if stop is screen_saver:
            # Scheduled runs allowed for this session, until the screen locks.
            page(run, "Schedules")
            person.click_node(session_switch(run))
            wait_for("scheduled runs allowed",
                     lambda: session_switch(run).getState().contains(pyatspi.STATE_CHECKED), limit=5)
            page(run, "Recorder")
        started = run.play()
        if stop is stop_button:
            program.screenshot("playing-window-hidden")
        stop(run)
        run.ended(what, started)

    page(run, "Schedules")
    wait_for("scheduled runs withdrawn by the screen saver",
             lambda: not session_switch(run).getState().contains(pyatspi.STATE_CHECKED), limit=5)
    program.screenshot("schedules-after-screen-saver")
    if has_tray:
        # Quitting while a run holds Shift stops the run first and lets go of Shift.
        page(run, "Recorder")
        run.play()
        harness_stop.tray_choose(program, person, "Quit Keyloom")
        program.expect_clean_exit(" after quitting while playing")
        run.held.expect_nothing_held(" after quitting while playing")
    else:
        person.keys("ctrl+q")
        program.expect_clean_exit()


if __name__ == "__main__":
    harness.run(scenario)
