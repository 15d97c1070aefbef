"""A person lets the window hide while playing and recording and finds the way back: a left click on the tray icon
opens the tray menu as a right click does (and its clicks are not recorded); after a hidden run and a hidden
recording into another program the window is back where and as large as the person left it, on the page it was
hidden on, active and with the keyboard focus, so that a shortcut pressed at once reaches it and not the other
program. The window's class is the one its desktop entry names, so a task bar matches the two.
Needs trayer on the test desktop."""

import configparser
import os
import subprocess

import pyatspi

import harness
import harness_target
from harness import Failure, find, wait_for

ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "data",
                     "org.keyloom.Keyloom.desktop")
# Where and how large the person leaves the window: not where the window manager would place it.
PLACE = (300, 150)
SIZE = (1100, 760)


def inner(*arguments):
    """An observer's look at the test desktop (xdotool or xprop on the program's display)."""
    return subprocess.run(arguments, capture_output=True, text=True, timeout=10).stdout


def active_and_focused(window):
    """The window manager names the window active and the X server gives it the keyboard focus."""
    active = inner("xdotool", "getactivewindow").strip()
    focused = inner("xdotool", "getwindowfocus").strip()
    return active == window and focused == window


def page_selected(window, name):
    item = find(window, pyatspi.ROLE_LIST_ITEM, name)
    return item is not None and item.getState().contains(pyatspi.STATE_SELECTED)


def expect_back(program, window_id, place, what):
    """The window shows again at `place`, active and focused; returns its accessibility node."""
    window = wait_for("the window back after " + what, program.window, limit=15)
    try:
        wait_for("the window at %r after %s" % (place, what), lambda: harness.window_geometry(window_id) == place,
                 limit=5)
    except Failure:
        raise Failure("after %s the window is at %r, not %r" % (what, harness.window_geometry(window_id), place))
    try:
        wait_for("the window active after " + what, lambda: active_and_focused(window_id), limit=5)
    except Failure:
        raise Failure("after %s the active window is %s and the focus in %s, not the program's %s" % (
            what, inner("xdotool", "getactivewindow").strip(), inner("xdotool", "getwindowfocus").strip(),
            window_id))
    return window


def save_at_once(program, person, target, what):
    """Ctrl+S pressed as soon as the window is back opens the Save dialog and reaches nothing else."""
    mark = target.mark()
    person.keys("ctrl+s")
    wait_for("the Save dialog from Ctrl+S pressed at once after " + what,
             lambda: program.top_level(pyatspi.ROLE_DIALOG, "Save Macro"), limit=10)
    program.screenshot("back-after-" + what.replace(" ", "-"))
    if target.keys(after=mark):
        raise Failure("the other program received %r after %s" % (target.keys(after=mark), what))
    person.keys("Escape")
    wait_for("the Save dialog to close", lambda: program.top_level(pyatspi.ROLE_DIALOG, "Save Macro") is None,
             limit=10)


def scenario(binary, shots):
    tray = harness.Tray()
    if not tray.start():
        print("no tray host (trayer): nothing to test here")
        return
    target = harness_target.Target().start()
    program = harness.Program(binary, shots)
    person = harness.Person()
    held = harness.HeldInput()
    program.start()
    window = wait_for("the window", program.window, limit=20)
    window_id = wait_for("the main window's X window", lambda: harness.main_window_id(program), limit=10)

    # The task bar finds the entry by the window's class.
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(ENTRY, encoding="utf-8")
    wm_class = inner("xprop", "-id", window_id, "WM_CLASS").partition("=")[2].replace('"', "").split(",")
    wm_class = [name.strip() for name in wm_class]
    wanted = entry["Desktop Entry"].get("StartupWMClass")
    if wanted is not None:
        if wanted not in wm_class:
            raise Failure("the window's class %r is not the entry's StartupWMClass %r" % (wm_class, wanted))
    elif "org.keyloom.Keyloom" not in wm_class:
        raise Failure("the window's class %r does not name the entry org.keyloom.Keyloom" % wm_class)

    # The person puts the window where they want it, larger and elsewhere than the window manager placed it.
    subprocess.run(["xdotool", "windowsize", window_id, str(SIZE[0]), str(SIZE[1])], check=True, timeout=10)
    wait_for("the new size", lambda: harness.window_geometry(window_id)[2:] == SIZE, limit=5)
    placed = harness.window_geometry(window_id)
    subprocess.run(["xdotool", "windowmove", window_id, str(PLACE[0]), str(PLACE[1])], check=True, timeout=10)
    wait_for("the window moved", lambda: harness.window_geometry(window_id)[:2] != placed[:2], limit=5)
    place = harness.window_geometry(window_id)
    program.screenshot("left-where-the-person-wants-it")

    # A left click on the tray icon opens the same menu as a right click. A recording into the other program,
    # started and stopped from that menu.
    menu = harness.tray_menu(program, person, [
        ("Ready", False), ("Open Keyloom", True), ("Record", True), ("Play", False), ("Stop", False),
        ("Quit Keyloom", True)], "from a left click", button=1)
    person.click_node(harness.menu_item(menu, "Record"))
    wait_for("the window to hide while recording", lambda: program.window() is None, limit=10)
    wait_for("the tray icon in the recording colour", harness.tray_icon_recording, limit=10)
    edit_x, edit_y, edit_width, edit_height = target.edit
    point = (edit_x + edit_width // 2, edit_y + edit_height // 2)
    mark = target.mark()
    person.click(*point)
    person.keys("a", "b")
    target.wait_for_text("ab", after=mark)
    program.screenshot("typed-into-the-other-program")
    menu = harness.tray_menu(program, person, [
        ("Recording", False), ("Open Keyloom", True), ("Finish Recording", True), ("Play", False), ("Stop", True),
        ("Quit Keyloom", True)], "while recording", button=1)
    person.click_node(harness.menu_item(menu, "Stop"))
    window = expect_back(program, window_id, place, "the recording")
    save_at_once(program, person, target, "the recording")
    # Recording shows the Recorder page, the page the window was hidden on.
    if not page_selected(window, "Recorder"):
        raise Failure("after the recording the window does not show the Recorder page it was hidden on")

    # The clicks on the tray menu were not recorded: only the click into the other program.
    rows = wait_for("the recorded steps", lambda: harness.table_rows(window), limit=5)
    clicks = [(action, detail) for action, detail, _ in rows if action in ("Mouse down", "Mouse up")]
    at = "%d, %d \u00B7 Left" % point
    if clicks != [("Mouse down", at), ("Mouse up", at)]:
        raise Failure("the recorded clicks are %r" % clicks)
    held.expect_nothing_held(" after recording")

    # The recording played back, hidden: its click goes to the other program, which a window manager guarding
    # the focus then holds to be the one the person works in.
    person.click_node(wait_for("the Settings page", lambda: find(window, pyatspi.ROLE_LIST_ITEM, "Settings")))
    wait_for("the Settings page shown", lambda: page_selected(window, "Settings"), limit=5)
    menu = harness.tray_menu(program, person, [
        ("Stopped", False), ("Open Keyloom", True), ("Record", True), ("Play", True), ("Stop", False),
        ("Quit Keyloom", True)], "before playing", button=1)
    mark = target.mark()
    person.click_node(harness.menu_item(menu, "Play"))
    wait_for("the window to hide while playing", lambda: program.window() is None, limit=10)
    target.wait_for(lambda report: report.kind == "release", "the played click in the other program", after=mark,
                    limit=15)
    window = expect_back(program, window_id, place, "the run")
    save_at_once(program, person, target, "the run")
    if not page_selected(window, "Recorder"):
        raise Failure("after the run the window does not show the Recorder page it was hidden on")
    held.expect_nothing_held(" after the run")

    person.keys("ctrl+q")
    program.expect_clean_exit()


if __name__ == "__main__":
    harness.run(scenario)
