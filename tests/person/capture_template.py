"""A person adds a Find image action, sets a region over the program's own windows and captures its template:
the save panel says what it saves, and afterwards the main window and the step editor are where they were, the
editor still above the main window, and the chosen file holds the template. The places and the stacking are read
with xwininfo and xprop, apart from the program."""

import os
import re
import subprocess

import pyatspi

import harness
from harness import Failure, find, wait_for
from edit_steps import add_action, field, sheet, type_into


def x_output(*arguments):
    return subprocess.run(arguments, check=True, timeout=10, capture_output=True, text=True).stdout


def client_windows(pid):
    """The program's managed windows by title: {title: window id}, from the window manager's client list."""
    listed = x_output("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
    windows = {}
    for order, text in enumerate(re.findall(r"0x[0-9a-fA-F]+", listed)):
        window = int(text, 16)
        try:
            owner = x_output("xprop", "-id", str(window), "_NET_WM_PID")
            title = x_output("xprop", "-id", str(window), "_NET_WM_NAME")
        except subprocess.CalledProcessError:
            continue
        if ("= %d" % pid) not in owner:
            continue
        name = re.search(r'= "(.*)"', title)
        windows[name.group(1) if name else ""] = (window, order)
    return windows


def place(window):
    """The window's top-left corner on the screen, as xwininfo reports it."""
    info = x_output("xwininfo", "-id", str(window))
    x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    viewable = "IsViewable" in info
    return x, y, viewable


def observe(pid):
    """{title: (x, y, viewable, stacking position)} for the main window and the step editor."""
    windows = client_windows(pid)
    seen = {}
    for title, (window, order) in windows.items():
        if title == "Edit action" or title.endswith("Keyloom"):
            x, y, viewable = place(window)
            seen["editor" if title == "Edit action" else "main"] = (x, y, viewable, order)
    return seen


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    process = program.start()
    window = wait_for("the window", program.window, limit=20)
    wait_for("no actions yet", lambda: find(window, name="0 actions"))

    add_action(person, window, "Find image")
    editor = wait_for("the step editor", lambda: sheet(program, "Edit action"))

    def both_shown():
        seen = observe(process.pid)
        return seen if len(seen) == 2 and all(v[2] for v in seen.values()) else None

    before = wait_for("both windows on the screen", both_shown)
    if before["editor"][3] < before["main"][3]:
        raise Failure("the editor starts below the main window: %r" % before)
    main_x, main_y = before["main"][:2]
    # A region over a corner of the main window only, then one over the whole of both windows.
    regions = (("main", (main_x, main_y, 120, 120)), ("both", (0, 0, 1800, 1000)))
    for which, region in regions:
        for name, value in zip(("X", "Y", "Width", "Height"), region):
            type_into(person, wait_for(name, lambda: field(editor, name)), str(value))
        program.screenshot("before-capture-%s" % which)
        person.click_node(find(editor, pyatspi.ROLE_PUSH_BUTTON, "Capture template"))
        template = os.path.join(program.home, "Template-%s.png" % which)
        harness.choose_in_file_dialog(program, person, "Save Template Image", template)
        wait_for("the template file", lambda: os.path.exists(template), limit=10)
        path = wait_for("the file path field", lambda: find(editor, pyatspi.ROLE_TEXT, "File path"))
        wait_for("the template's path in the step", lambda: path.queryText().getText(0, -1) == template, limit=10)
        # The path reaches the step once the capture has shown the windows again.
        after = both_shown()
        program.screenshot("after-capture-%s" % which)
        if after is None:
            raise Failure("the windows are not both shown after capturing over %s: %r" % (which, observe(process.pid)))
        for window_name in ("main", "editor"):
            if after[window_name][:2] != before[window_name][:2]:
                raise Failure("capturing over %s moved the %s window from %r to %r" % (
                    which, window_name, before[window_name][:2], after[window_name][:2]))
        if after["editor"][3] < after["main"][3]:
            raise Failure("after capturing over %s the main window covers the step editor: %r" % (which, after))
        with open(template, "rb") as image:
            if image.read(8) != b"\x89PNG\r\n\x1a\n":
                raise Failure("the template is not a PNG file")

    # The editor is still the one in use: Apply closes it with the template in the step.
    person.click_node(find(editor, pyatspi.ROLE_PUSH_BUTTON, "Apply"))
    wait_for("one action", lambda: find(window, name="1 actions"))
    wait_for("the editor to close", lambda: sheet(program, "Edit action") is None)


if __name__ == "__main__":
    harness.run(scenario)
