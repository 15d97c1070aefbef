"""A person schedules the open, saved macro for the next minute from the Schedules page: types a name, sets
"First run" section by section with the keyboard, allows scheduled runs for the session and creates the schedule.
Then they leave the program alone: at the chosen minute the macro plays by itself (the window hides and comes
back), and the schedule's last result reads "Playback complete." on the page and in Settings.json."""

import datetime
import json
import os
import time

import pyatspi

import harness
from harness import Failure, find, wait_for

NAME = "Evening tidy"
# Typing the form and pressing the button takes a few seconds, longer on a loaded machine.
LEAD_SECONDS = 20


def read_schedules(program):
    try:
        with open(os.path.join(program.data_folder, "Settings.json"), encoding="utf-8") as file:
            return json.load(file)["schedules"]
    except (OSError, ValueError, KeyError):
        return None


def first_run():
    """The next whole minute that leaves time to fill the form in."""
    now = datetime.datetime.now()
    when = now.replace(second=0, microsecond=0) + datetime.timedelta(minutes=1)
    if (when - now).total_seconds() < LEAD_SECONDS:
        when += datetime.timedelta(minutes=1)
    return when


def set_first_run(program, person, field, when):
    """Types the date and time into the field's sections, least significant first: the field refuses any
    value before now, and the default (an hour ahead) stays later than `when` at every step this way."""
    text = field.queryText()
    sections = ("day", "month", "year", "hour", "minute")

    def selected(section):
        def spans():
            shown = text.getText(0, -1)
            found, start = [], None
            for offset, character in enumerate(shown + " "):
                if character.isalnum() and start is None:
                    start = offset
                elif not character.isalnum() and start is not None:
                    found.append((start, offset))
                    start = None
            return found
        index = sections.index(section)
        wait_for("the %s section selected" % section, lambda: text.getNSelections() and
                 tuple(text.getSelection(0)) == spans()[index], limit=5)

    # From the Name field, Tab reaches the day, then each further section.
    person.keys("Tab", "Tab", "Tab", "Tab", "Tab")
    selected("minute")
    person.xdotool("type", "%02d" % when.minute)
    # A complete section moves on to the next one, so each value is reached going back from there.
    for section, value, back in (("hour", "%02d" % when.hour, 1), ("year", "%04d" % when.year, 2),
                                 ("month", when.strftime("%b"), 2), ("day", "%02d" % when.day, 2)):
        person.keys(*(["shift+Tab"] * back))
        selected(section)
        person.xdotool("type", value)
    expected = "%d %s %04d %02d:%02d" % (when.day, when.strftime("%b"), when.year, when.hour, when.minute)
    wait_for("First run to read %r" % expected, lambda: text.getText(0, -1) == expected, limit=5)


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    macro = os.path.join(program.home, "Macros", "Tidy up.klom")
    harness.write_macro(macro, "Tidy up", (200, 300))
    program.start(macro)
    window = wait_for("the window", program.window, limit=20)
    wait_for("Tidy up in the header", lambda: find(window, name="Tidy up"))
    person.click_node(wait_for("the Schedules page", lambda: find(window, pyatspi.ROLE_LIST_ITEM, "Schedules")))
    wait_for("no schedules yet", lambda: find(window, name="Your scheduled routines will appear here."))
    session = wait_for("the session switch", lambda: find(window, pyatspi.ROLE_CHECK_BOX,
                                                          "Allow scheduled runs in this session"))
    if session.getState().contains(pyatspi.STATE_CHECKED):
        raise Failure("scheduled runs were allowed before the person allowed them")
    person.click_node(session)
    wait_for("the switch on", lambda: session.getState().contains(pyatspi.STATE_CHECKED), limit=5)

    person.click_node(wait_for("the Name field", lambda: find(window, pyatspi.ROLE_TEXT, "Name")))
    person.xdotool("type", "--delay", "10", NAME)
    when = first_run()
    set_first_run(program, person, find(window, pyatspi.ROLE_SPIN_BUTTON, "First run"), when)
    program.screenshot("schedule-form")
    person.click_node(find(window, pyatspi.ROLE_PUSH_BUTTON, "Create schedule"))
    wait_for("the saved status",
             lambda: find(window, name="Schedule saved. Keep Keyloom running and enable this session below."))
    row = wait_for("the schedule's row", lambda: find(window, name=NAME))
    wait_for("its next run, once", lambda: find(row, name=when.strftime("%-d %b %Y %H:%M") + " \u00B7 Once"))
    wait_for("not run yet", lambda: find(row, name="Not run yet"))
    stored = wait_for("the schedule in Settings.json", lambda: read_schedules(program))
    if len(stored) != 1 or stored[0]["name"] != NAME or stored[0]["path"] != macro or stored[0]["daily"]:
        raise Failure("Settings.json holds %r" % stored)
    if abs(stored[0]["nextRun"] + 978307200 - when.timestamp()) > 0.001:
        raise Failure("the stored next run %r is not %s" % (stored[0]["nextRun"], when))
    program.screenshot("schedule-created")

    # Hands off: the program starts the run itself at the chosen minute.
    limit = when.timestamp() - time.time() + 15
    wait_for("the scheduled run to hide the window", lambda: program.window() is None, limit=limit,
             interval=0.1)
    started = time.time()
    if started < when.timestamp():
        raise Failure("the schedule ran %.1f s early" % (when.timestamp() - started))
    window = wait_for("the window back after the run", program.window, limit=20)
    wait_for("the run complete", lambda: find(window, name="Playback complete."), limit=10)
    wait_for("the Recorder page", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Play"), limit=5)
    program.screenshot("after-scheduled-run")

    def stored_result():
        schedules = read_schedules(program)
        return schedules and schedules[0]["lastResult"] == "Playback complete." and schedules
    stored = wait_for("the last result in Settings.json", stored_result, limit=5)
    if stored[0]["enabled"]:
        raise Failure("the one-time schedule is still enabled after its run")

    person.click_node(wait_for("the Schedules page", lambda: find(window, pyatspi.ROLE_LIST_ITEM, "Schedules")))
    row = wait_for("the schedule's row", lambda: find(window, name=NAME))
    wait_for("the last result on the page", lambda: find(row, name="Playback complete."), limit=5)
    wait_for("the schedule disabled", lambda: find(row, name="Disabled"), limit=5)
    wait_for("its Enable button", lambda: find(row, pyatspi.ROLE_PUSH_BUTTON, "Enable"), limit=5)
    program.screenshot("schedule-result")

    person.keys("ctrl+q")
    program.expect_clean_exit()


if __name__ == "__main__":
    harness.run(scenario)
