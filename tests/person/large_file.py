"""A person opens a recording of 250,000 actions through File → Open Macro…: the count shows, they drag the
table's scroll bar to the end and select the last row, whose details the inspector shows; Undo stays disabled,
and the program's resident memory stays within 400 MB all along."""

import os

import pyatspi

import harness
import harness_day
from harness import Failure, find, wait_for

COUNT = 250000
LIMIT_KIB = 400 * 1024


def recording(count):
    """Steps as a long recording holds them: runs of moves, a click and a key stroke."""
    steps = []
    for index in range(count):
        step = {"delayMs": 8 + index % 23, "id": "%08X-7A43-4A0E-9F51-%012X" % (index, index)}
        phase = index % 10
        if phase < 6:
            step.update(kind="MouseMove", x=(index * 37) % 1900, y=(index * 53) % 1000)
        elif phase < 8:
            step.update(kind="MouseDown" if phase == 6 else "MouseUp", x=640, y=480)
        else:
            step.update(kind="KeyDown" if phase == 8 else "KeyUp", keyCode=0)
        steps.append(step)
    return steps


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    path = os.path.join(program.home, "Macros", "Long recording.klom")
    harness_day.write_document(path, harness_day.document("Long recording", recording(COUNT)))
    figures = []

    def measure(when):
        rss, hwm = harness_day.memory_kib(program.process.pid)
        figures.append((when, rss, hwm))
        print("memory %s: VmRSS %.1f MB, VmHWM %.1f MB" % (when, rss / 1024, hwm / 1024))
        if hwm > LIMIT_KIB:
            raise Failure("the program's resident memory peaked at %.1f MB %s" % (hwm / 1024, when))

    program.start()
    window = wait_for("the window", program.window, limit=20)
    wait_for("the empty macro", lambda: find(window, name="0 actions"))
    measure("at start")

    menu = harness_day.open_menu(person, window, "File")
    person.click_node(harness_day.menu_entry(menu, "Open Macro\u2026"))
    harness.choose_in_file_dialog(program, person, "Open Macro", path)
    wait_for("the count of actions", lambda: find(window, name="250,000 actions"), limit=30)
    wait_for("Long recording in the header", lambda: find(window, name="Long recording"))
    program.screenshot("opened")
    measure("after opening")

    table = find(window, pyatspi.ROLE_TABLE, "Action timeline").queryTable()
    if table.nRows != COUNT:
        raise Failure("the table has %d rows" % table.nRows)
    # The scroll bar runs down the table's right edge; its thumb starts just below the up arrow.
    extents = find(window, pyatspi.ROLE_TABLE, "Action timeline").queryComponent().getExtents(
        pyatspi.DESKTOP_COORDS)
    x, y = extents.x + extents.width - 8, extents.y + 27
    person.move(x, y)
    person.xdotool("mousedown", "1")
    for step in range(1, 9):
        person.move(x, y + (extents.height - y + extents.y) * step // 8)
    person.move(x, extents.y + extents.height + 40)
    person.xdotool("mouseup", "1")
    last = wait_for("the last row in view", lambda: harness.showing(table.getAccessibleAt(COUNT - 1, 0)) and
                    table.getAccessibleAt(COUNT - 1, 1), limit=10)
    person.click_node(last)
    wait_for("the last row selected", lambda: list(table.getSelectedRows()) == [COUNT - 1], limit=10)
    # The last step of the recording is a key release; the inspector shows it with its delay.
    inspector = wait_for("the inspector", lambda: find(window, name="Action details"))
    wait_for("its title", lambda: find(inspector, pyatspi.ROLE_LABEL, "Key up"), limit=5)
    wait_for("its delay", lambda: find(inspector, pyatspi.ROLE_LABEL, "%d ms" % (8 + (COUNT - 1) % 23)), limit=5)
    program.screenshot("last-row-selected")

    undo = find(window, pyatspi.ROLE_PUSH_BUTTON, "Undo")
    if undo is None or harness_day.enabled(undo):
        raise Failure("Undo is enabled after opening a file")
    menu = harness_day.open_menu(person, window, "Edit")
    if harness.menu_items(menu)[:1] != [("Undo", False)]:
        raise Failure("the Edit menu shows %r" % harness.menu_items(menu))
    program.screenshot("edit-menu")
    person.keys("Escape")
    wait_for("the Edit menu to close", lambda: not harness.showing(menu), limit=5)
    measure("after scrolling and selecting")

    person.keys("ctrl+q")
    program.expect_clean_exit(limit=20)


if __name__ == "__main__":
    harness.run(scenario)
