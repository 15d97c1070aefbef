"""A person records on a desktop without a tray, where nothing but the window going away tells them that recording
has begun: they press the record shortcut and click in another application the moment the window has gone, and
that very click is in the recording. Then, with "Hide this app while recording or playing" off, they click on the
program's window while it records and at once in the other application: the click on the program is left out,
the one in the other application is in, though the program was in front a moment before.
The window's going is read from xev, an observer of the desktop's own."""

import subprocess
import time

import pyatspi

import harness
import harness_target
from harness import Failure, find, wait_for


def quick_click(person, x, y):
    """A click made in one go, as a person's who has been waiting to make it."""
    person.xdotool("mousemove", str(x), str(y), "mousedown", "1", "sleep", "0.05", "mouseup", "1")


def recorded_clicks(window):
    rows = wait_for("the recorded steps", lambda: harness.table_rows(window), limit=5)
    return [(action, detail) for action, detail, _ in rows if action in ("Mouse down", "Mouse up")]


def stop_recording(program, person):
    person.keys("ctrl+alt+s")
    window = wait_for("the window after recording", program.window, limit=15)
    wait_for("the status Stopped by user.", lambda: find(window, name="Stopped by user."), limit=10)
    return window


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    program.start()
    window = wait_for("the window", program.window, limit=20)
    wait_for("no actions yet", lambda: find(window, name="0 actions"))
    target = harness_target.Target().start()
    ex, ey, ew, eh = target.edit
    at = (ex + ew // 2, ey + eh // 2)
    # The program in front again, as after using it.
    person.click_node(wait_for("the Recorder page", lambda: find(window, pyatspi.ROLE_LIST_ITEM, "Recorder")))
    identity = wait_for("the main window's X id", lambda: harness.main_window_id(program), limit=10)

    # Hidden while recording: the click comes as soon as the window has gone.
    watcher = subprocess.Popen(["stdbuf", "-oL", "xev", "-id", identity, "-event", "structure"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    harness.on_exit(watcher.kill)
    # xev prints nothing until an event comes; a moment lets it select the window's events.
    time.sleep(0.5)
    mark = target.mark()
    person.keys("ctrl+alt+r")
    for line in watcher.stdout:
        if line.startswith("UnmapNotify"):
            break
    quick_click(person, *at)
    watcher.kill()
    program.screenshot("clicked-as-the-window-went")
    clicked = target.buttons(mark)
    if [(kind, button) for kind, button, _, _, _ in clicked] != [("press", 1), ("release", 1)]:
        raise Failure("the other application saw %r" % clicked)
    window = stop_recording(program, person)
    place = "%d, %d \u00B7 Left" % at
    clicks = recorded_clicks(window)
    if clicks != [("Mouse down", place), ("Mouse up", place)]:
        raise Failure("with the window hidden, the recorded clicks are %r" % clicks)
    program.screenshot("first-click-recorded")

    # Shown while recording: a click on the program, then at once one in the other application.
    person.click_node(wait_for("the Settings page", lambda: find(window, pyatspi.ROLE_LIST_ITEM, "Settings")))
    hide = wait_for("the hide switch",
                    lambda: find(window, pyatspi.ROLE_CHECK_BOX, "Hide this app while recording or playing"))
    if hide.getState().contains(pyatspi.STATE_CHECKED):
        person.click_node(hide)
    wait_for("hiding off", lambda: not hide.getState().contains(pyatspi.STATE_CHECKED), limit=5)
    person.click_node(wait_for("the Recorder page", lambda: find(window, pyatspi.ROLE_LIST_ITEM, "Recorder")))
    heading = wait_for("the macro's heading", lambda: find(window, name="Untitled macro \u2022"), limit=5)
    hx, hy = wait_for("the heading's place", lambda: harness.settled(heading), limit=3, interval=0.06)
    person.keys("ctrl+alt+r")
    wait_for("the state Recording", lambda: find(window, name="Recording"), limit=10)
    if program.window() is None:
        raise Failure("the window hid with hiding off")
    mark = target.mark()
    other = (ex + ew // 4, ey + eh // 2)
    quick_click(person, hx, hy)
    quick_click(person, *other)
    clicked = target.buttons(mark)
    wait_for("the other application's click",
             lambda: [(kind, button) for kind, button, _, _, _ in target.buttons(mark)] == [("press", 1),
                                                                                           ("release", 1)],
             limit=5)
    program.screenshot("clicked-on-the-program-then-elsewhere")
    window = stop_recording(program, person)
    place = "%d, %d \u00B7 Left" % other
    clicks = recorded_clicks(window)
    if clicks[-2:] != [("Mouse down", place), ("Mouse up", place)] or len(clicks) != 4:
        raise Failure("with the window shown, the recorded clicks are %r (the other application saw %r)"
                      % (clicks, clicked))
    program.screenshot("click-elsewhere-recorded")



if __name__ == "__main__":
    harness.run(scenario)
