"""A person records, edits, saves and plays a macro. With keyboard recording switched on in Settings they press the
record shortcut, click twice in another application's line edit and type a word, and stop with the stop shortcut;
the step table shows the clicks where the application received them and the typed keys. They move the second
click and give it half a second of delay in the step editor, save with Ctrl+S, and play with the play shortcut:
the application receives the same input again, the moved click at its new place and late by the delay, and
nothing stays held. The macro file, the settings and the recovery file follow on disk."""

import json
import os
import time

import pyatspi

import harness
import harness_target
from harness import Failure, find, wait_for

WORD = "Hi"
# WORD's key presses as the step table shows them (physical key codes, Shift 56, its flag 131072), in order;
# the releases may come in another order (Shift can be let go before the letter).
WORD_DOWNS = ["Key 56 \u00b7 flags 131072", "Key 4 \u00b7 flags 131072", "Key 34 \u00b7 flags 0"]
DELAY_MS = 500
QT_SHIFT = 0x02000000
# A new macro's playback options wait this long before the first action.
START_DELAY_S = 2.0


def open_page(person, window, name):
    item = wait_for("the sidebar row " + name, lambda: find(window, pyatspi.ROLE_LIST_ITEM, name))
    person.click_node(item)
    wait_for("the page " + name, lambda: item.getState().contains(pyatspi.STATE_SELECTED), limit=5)


def switch_on_keyboard(person, window):
    open_page(person, window, "Settings")
    box = wait_for("the keyboard switch", lambda: find(window, pyatspi.ROLE_CHECK_BOX, "Record keyboard input"))
    if not box.getState().contains(pyatspi.STATE_CHECKED):
        person.click_node(box)
    wait_for("keyboard recording on", lambda: box.getState().contains(pyatspi.STATE_CHECKED), limit=5)
    open_page(person, window, "Recorder")


def cell(window, row, column):
    table = wait_for("the step table", lambda: find(window, pyatspi.ROLE_TABLE))
    return table.queryTable().getAccessibleAt(row, column)


def clicks_of(rows):
    """(row index, action, details) of each Mouse down and Mouse up row."""
    return [(index, action, details) for index, (action, details, _) in enumerate(rows)
            if action in ("Mouse down", "Mouse up")]


def position(details):
    """(x, y) of a mouse row's details, "x, y · Left"."""
    place = details.split(" \u00b7 ")[0]
    x, y = place.split(", ")
    return float(x.replace(",", "")), float(y.replace(",", ""))


def near(a, b, slack=1):
    return abs(a[0] - b[0]) <= slack and abs(a[1] - b[1]) <= slack


def expect_clicks(target_buttons, places, what):
    """The target saw exactly one left press and release at each of `places`, in order."""
    seen = [(kind, button, (x, y)) for kind, button, x, y, _ in target_buttons]
    expected = []
    for press, release in places:
        expected += [("press", 1, press), ("release", 1, release)]
    if len(seen) != len(expected) or not all(
            s[0] == e[0] and s[1] == e[1] and near(s[2], e[2]) for s, e in zip(seen, expected)):
        raise Failure("%s: the target saw %r, not %r" % (what, seen, expected))


def expect_keys(target, after, what):
    """The target's line edit got WORD's characters, capitals with Shift alone, and shows WORD."""
    target.wait_for_text(WORD, after=after)
    keys = [(int(report.words[1]), bytes.fromhex(report.words[2]).decode())
            for report in target.since(after) if report.kind == "key" and len(report.words) > 2]
    if keys != [(QT_SHIFT if letter.isupper() else 0, letter) for letter in WORD]:
        raise Failure("%s: the target got the keys %r" % (what, keys))


def field(root, name):
    node = find(root, pyatspi.ROLE_TEXT, name)
    if node is not None:
        return node
    holder = find(root, pyatspi.ROLE_FILLER, name)
    return find(holder, pyatspi.ROLE_TEXT) if holder is not None else None


def type_into(person, node, text):
    person.click_node(node)
    person.keys("ctrl+a")
    person.xdotool("type", "--delay", "20", text)
    wait_for("%r in the field" % text, lambda: node.queryText().getText(0, -1) == text, limit=5)


def scenario(binary, shots):
    tray = harness.Tray()
    has_tray = tray.start()
    program = harness.Program(binary, shots)
    person = harness.Person()
    target = harness_target.Target()
    saved = os.path.join(program.home, "Macros", "Greeting.klom")
    os.makedirs(os.path.dirname(saved))
    program.start()
    window = wait_for("the window", program.window, limit=20)
    switch_on_keyboard(person, window)
    wait_for("the empty timeline", lambda: find(window, name="Make your first recording"))
    target.start()
    ex, ey, ew, eh = target.edit
    first = (ex + ew // 4, ey + eh // 2)
    second = (ex + 3 * ew // 4, ey + eh // 2)
    moved = (ex + ew // 2, ey + eh // 2 - 2)
    program.screenshot("ready-to-record")

    # Record: the shortcut, two clicks and a word in the target, the stop shortcut.
    person.keys("ctrl+alt+r")
    wait_for("the window to hide while recording", lambda: program.window() is None, limit=10)
    # The person starts once the tray icon shows that recording has begun (without a tray, after a moment).
    if has_tray:
        wait_for("the tray icon in the recording colour", harness.tray_icon_recording, limit=10)
    else:
        time.sleep(1.0)
    mark = target.mark()
    person.click(*first)
    person.click(*second)
    person.xdotool("type", "--delay", "60", WORD)
    expect_keys(target, mark, "while recording")
    recorded_input = target.buttons(mark)
    expect_clicks(recorded_input, [(first, first), (second, second)], "while recording")
    program.screenshot("recording-in-target")
    person.keys("ctrl+alt+s")
    window = wait_for("the window back after recording", program.window, limit=10)
    wait_for("the state Stopped", lambda: find(window, name="Stopped"), limit=5)
    wait_for("the status Stopped by user.", lambda: find(window, name="Stopped by user."), limit=5)
    wait_for("the unsaved heading", lambda: find(window, name="Untitled macro \u2022"), limit=5)

    rows = wait_for("the step table", lambda: harness.table_rows(window))
    program.screenshot("recorded")
    clicks = clicks_of(rows)
    if [action for _, action, _ in clicks] != ["Mouse down", "Mouse up"] * 2:
        raise Failure("the recorded clicks are %r" % rows)
    for (_, _, details), place in zip(clicks, [first, first, second, second]):
        if not near(position(details), place) or not details.endswith(" \u00b7 Left"):
            raise Failure("a recorded click reads %r, the target got it at %r" % (details, place))
    # Nothing of the two shortcuts: WORD's keys alone, each pressed once and let go.
    downs = [details for action, details, _ in rows if action == "Key down"]
    ups = [details.split(" \u00b7 ")[0] for action, details, _ in rows if action == "Key up"]
    if downs != WORD_DOWNS or sorted(ups) != sorted(down.split(" \u00b7 ")[0] for down in WORD_DOWNS):
        raise Failure("the recorded keys are %r" % rows)

    # Edit the second click's press: a new place and a delay.
    press_row = clicks[2][0]
    x, y = harness.centre(cell(window, press_row, 1))
    person.move(x, y)
    person.xdotool("click", "--repeat", "2", "--delay", "80", "1")
    editor = wait_for("the step editor", lambda: program.top_level(pyatspi.ROLE_DIALOG, "Edit action"))
    wait_for("the Mouse down form", lambda: find(editor, name="Button"), limit=5)
    type_into(person, wait_for("the X field", lambda: field(editor, "X")), str(moved[0]))
    type_into(person, wait_for("the Y field", lambda: field(editor, "Y")), str(moved[1]))
    type_into(person, wait_for("the delay field", lambda: field(editor, "Delay before action (ms)")),
              str(DELAY_MS))
    program.screenshot("editing-click")
    person.click_node(find(editor, pyatspi.ROLE_PUSH_BUTTON, "Apply"))
    wait_for("the editor to close", lambda: program.top_level(pyatspi.ROLE_DIALOG, "Edit action") is None)
    edited_row = ("Mouse down", "%d, %d \u00b7 Left" % moved, "%d ms" % DELAY_MS)
    try:
        wait_for("the edited row", lambda: harness.table_rows(window)[press_row] == edited_row, limit=5)
    except Failure:
        raise Failure("the edited row reads %r" % (harness.table_rows(window)[press_row],))
    program.screenshot("edited")

    # Save through the dialog.
    person.keys("ctrl+s")
    dialog = wait_for("the save dialog", lambda: program.top_level(pyatspi.ROLE_DIALOG, "Save Macro"))
    wait_for("the proposed file name", lambda: any(
        node.queryText().getText(0, -1) == "Untitled macro.klom"
        for node in harness.find_all(dialog, pyatspi.ROLE_TEXT)), limit=5)
    # A person types the name alone; the file gets the macro extension.
    harness.choose_in_file_dialog(program, person, "Save Macro", saved[:-len(".klom")])
    wait_for("the saved heading", lambda: find(window, name="Greeting"), limit=5)
    if find(window, name="Greeting \u2022") is not None:
        raise Failure("the heading still marks the macro unsaved")
    recovery = os.path.join(program.data_folder, "Recovery.klom")
    wait_for("the autosave removed", lambda: not os.path.exists(recovery), limit=5)
    with open(os.path.join(program.data_folder, "Settings.json"), encoding="utf-8") as file:
        settings = json.load(file)
    if not settings["keyboard"] or settings["recent"][:1] != [saved]:
        raise Failure("the settings hold keyboard %r and the recent files %r"
                      % (settings["keyboard"], settings["recent"]))
    with open(saved, encoding="utf-8") as file:
        document = json.load(file)
    if len(document["steps"]) != len(rows):
        raise Failure("the file holds %d steps, the table %d" % (len(document["steps"]), len(rows)))
    downs = [step for step in document["steps"] if step.get("kind") == "MouseDown"]
    if len(downs) != 2 or (downs[1].get("x"), downs[1].get("y"), downs[1].get("delayMs")) != (
            moved[0], moved[1], DELAY_MS):
        raise Failure("the saved presses are %r" % downs)
    program.screenshot("saved")

    # Play with the shortcut into the emptied target.
    target.clear()
    mark = target.mark()
    person.keys("ctrl+alt+p")
    asked = time.monotonic()
    wait_for("the window to hide while playing", lambda: program.window() is None, limit=10)
    window = wait_for("the window back after playing", program.window, limit=30)
    wait_for("the status Playback complete.", lambda: find(window, name="Playback complete."), limit=10)
    wait_for("the state Complete", lambda: find(window, name="Complete"), limit=5)
    expect_keys(target, mark, "while playing")
    played = target.buttons(mark)
    # Only the press was moved: its Mouse up still lets go where the person did.
    expect_clicks(played, [(first, first), (moved, second)], "while playing")
    # Measured from after the shortcut was sent, so a little short of the real wait.
    if played[0][4] - asked < START_DELAY_S - 0.1:
        raise Failure("the first input came %.3f s after the play shortcut" % (played[0][4] - asked))
    gap = played[2][4] - played[1][4]
    if gap < DELAY_MS / 1000:
        raise Failure("the moved click came %.3f s after the previous input" % gap)
    if find(window, name="Greeting") is None:
        raise Failure("playing changed the saved macro")
    program.screenshot("played")
    held = harness.HeldInput()
    held.expect_nothing_held(" after playing")
    held.close()

    person.click_node(find(window, name="Greeting"))
    person.keys("ctrl+q")
    program.expect_clean_exit()
    if os.path.exists(recovery):
        raise Failure("quitting with the macro saved wrote a recovery file")


if __name__ == "__main__":
    harness.run(scenario)
