"""A person with two recent files and a daily schedule goes through My macros, Schedules, Settings and Guide
(the last through the sidebar row's accessibility action, as a screen reader chooses it): removes a recent file,
allows scheduled runs for the session, disables the schedule, types a schedule name, and quits. Each page is kept
as a screenshot."""

import json
import os
import time

import pyatspi

import harness
from harness import Failure, find, wait_for


def settings_file(program):
    return os.path.join(program.data_folder, "Settings.json")


def read_settings(program):
    with open(settings_file(program), encoding="utf-8") as file:
        return json.load(file)


def write_settings(program, recent, schedules):
    os.makedirs(program.data_folder, exist_ok=True)
    shortcut = lambda key: {"keyCode": key, "modifiers": 0x1800}
    settings = {"keyboard": False, "moves": True, "hideWhileRunning": True, "recordCountdown": 0,
                "recordShortcut": shortcut(15), "playShortcut": shortcut(35), "stopShortcut": shortcut(1),
                "recent": recent, "schedules": schedules}
    with open(settings_file(program), "w", encoding="utf-8") as file:
        json.dump(settings, file)


def open_page(person, window, name):
    item = wait_for("the sidebar row " + name, lambda: find(window, pyatspi.ROLE_LIST_ITEM, name))
    person.click_node(item)


def select_page(window, name):
    """Chooses a sidebar row as a screen reader does: through the row's own action, without a click."""
    item = wait_for("the sidebar row " + name, lambda: find(window, pyatspi.ROLE_LIST_ITEM, name))
    action = item.queryAction()
    if action.get_nActions() == 0:
        raise Failure("the sidebar row %s offers no action" % name)
    action.doAction(0)


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    macros = os.path.join(program.home, "Macros")
    os.makedirs(macros)
    first = os.path.join(macros, "Invoices.klom")
    second = os.path.join(macros, "Weekly report.klom")
    # Seconds since 2001-01-01 UTC, a day ahead.
    next_run = time.time() - 978307200 + 86400
    schedule = {"id": "5D6C1B9E-2F43-4C8A-9B1D-7E2A0C4F8A11", "name": "Morning invoices", "path": first,
                "nextRun": next_run, "daily": True, "enabled": True, "lastResult": "Not run yet"}
    write_settings(program, [first, second], [schedule])
    program.start()
    window = wait_for("the window", program.window, limit=20)

    open_page(person, window, "My macros")
    wait_for("the recent rows", lambda: find(window, name="Weekly report"))
    wait_for("the first recent row", lambda: find(window, name="Invoices"))
    program.screenshot("my-macros")
    person.click_node(wait_for("a remove button", lambda: find(window, name="Remove from recent files")))
    wait_for("Settings.json without the first file", lambda: read_settings(program)["recent"] == [second])
    wait_for("the row to go", lambda: find(window, name="Invoices") is None, limit=5)
    program.screenshot("my-macros-removed")

    open_page(person, window, "Schedules")
    allow = wait_for("the session switch", lambda: find(window, name="Allow scheduled runs in this session"))
    if checked(allow):
        raise Failure("scheduled runs are allowed before the person allowed them")
    person.click_node(allow)
    wait_for("the session switch on", lambda: checked(allow), limit=5)
    wait_for("the schedule row", lambda: find(window, name="Morning invoices"))
    person.click_node(wait_for("Disable", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Disable")))
    wait_for("the schedule disabled on disk",
             lambda: read_settings(program)["schedules"][0]["enabled"] is False)
    saved = read_settings(program)["schedules"][0]
    if saved["nextRun"] != next_run or saved["lastResult"] != "Not run yet":
        raise Failure("disabling changed the schedule: %r" % saved)
    wait_for("Enable", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Enable"), limit=5)
    name = wait_for("the name field", lambda: find(window, pyatspi.ROLE_TEXT, "Name"))
    person.click_node(name)
    person.xdotool("type", "--delay", "30", "Evening run")
    wait_for("the typed name", lambda: name.queryText().getText(0, -1) == "Evening run", limit=5)
    wait_for("the first-run field", lambda: find(window, name="First run"))
    program.screenshot("schedules")

    open_page(person, window, "Settings")
    wait_for("the permission rows", lambda: find(window, name="Input Monitoring"))
    wait_for("the login switch", lambda: find(window, name="Open Keyloom at login"))
    program.screenshot("settings")

    select_page(window, "Guide")
    wait_for("the last card", lambda: find(window, name="Resource guards and recovery"))
    wait_for("the Guide header", lambda: find(window, name="Guide", role=pyatspi.ROLE_LABEL), limit=5)
    program.screenshot("guide")

    person.click_node(find(window, name="Ready when you are."))
    person.keys("ctrl+q")
    program.expect_clean_exit()
    if read_settings(program)["recent"] != [second]:
        raise Failure("the removed file came back: %r" % read_settings(program)["recent"])


if __name__ == "__main__":
    harness.run(scenario)
