"""A person starts Keyloom for the first time, looks at the window and the tray, uses a menu command from the
keyboard, closes the window, gets it back by starting the program again, and quits."""

import json
import os

import pyatspi

import harness
from harness import Failure, find, wait_for


def selected_page(window):
    pages = find(window, pyatspi.ROLE_LIST, "Pages")
    if pages is None:
        return None
    for item in pages:
        if item is not None and item.getState().contains(pyatspi.STATE_SELECTED):
            return item.name
    return None


def scenario(binary, shots):
    tray = harness.Tray()
    has_tray = tray.start()
    program = harness.Program(binary, shots)
    person = harness.Person()
    program.start()
    window = wait_for("the window", program.window, limit=20)
    wait_for("the first page", lambda: selected_page(window) == "Recorder")
    # The initial state, as the window and the tray show it.
    wait_for("the status text", lambda: find(window, name="Ready when you are."))
    wait_for("the state capsule", lambda: find(window, name="Ready"))
    for name in ("Recorder", "My macros", "Schedules", "Settings", "Guide", "New macro (Ctrl+N)",
                 "Open macro (Ctrl+O)", "Save macro (Ctrl+S)", "Show or hide action inspector"):
        wait_for(name, lambda: find(window, name=name), limit=5)
    program.screenshot("window")

    if has_tray:
        menu = harness.open_tray_menu(person)
        expected = [("Ready", False), ("Open Keyloom", True), ("Record", True), ("Play", False),
                    ("Stop", False), ("Quit Keyloom", True)]
        if harness.menu_items(menu) != expected:
            raise Failure("tray menu shows %r" % harness.menu_items(menu))
        program.screenshot("tray-menu")
        person.keys("Escape")
        wait_for("the tray menu to close", lambda: not harness.showing(menu), limit=5)
    else:
        print("no tray host: the no-tray path runs")

    # A menu command from the keyboard: Settings… is Ctrl+Comma.
    person.click_node(find(window, name="Ready when you are."))
    person.keys("ctrl+comma")
    wait_for("the Settings page", lambda: selected_page(window) == "Settings")
    program.screenshot("settings-page")

    # Closing the window leaves the program running; a second launch brings the same window back.
    person.keys("alt+F4")
    if has_tray:
        wait_for("the window to close", lambda: program.window() is None, limit=10)
    if program.process.poll() is not None:
        raise Failure("closing the window ended the program")
    program.screenshot("window-closed")
    code = program.run_again()
    if code != 0:
        raise Failure("the second launch exited with %d" % code)
    window = wait_for("the window to come back", program.window, limit=10)
    wait_for("the same page", lambda: selected_page(window) == "Settings")
    program.screenshot("window-back")

    if has_tray:
        # Closed again, the window comes back through the tray's "Open Keyloom".
        person.keys("alt+F4")
        wait_for("the window to close again", lambda: program.window() is None, limit=10)
        menu = harness.open_tray_menu(person)
        focused = [item for item in menu if item is not None and item.getState().contains(pyatspi.STATE_FOCUSED)]
        if not focused or focused[0].name != "Open Keyloom":
            raise Failure("the tray menu's first choice is %r" % [item.name for item in focused])
        person.keys("Return")
        window = wait_for("the window from the tray", program.window, limit=10)
        wait_for("the same page again", lambda: selected_page(window) == "Settings")
        program.screenshot("window-from-tray")

    # Quit from the keyboard: the settings are written and the program ends cleanly.
    person.click_node(find(window, name="Ready when you are."))
    person.keys("ctrl+q")
    program.expect_clean_exit()
    settings = os.path.join(program.data_folder, "Settings.json")
    with open(settings, encoding="utf-8") as file:
        json.load(file)


if __name__ == "__main__":
    harness.run(scenario)
