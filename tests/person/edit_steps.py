"""A person adds two actions from the "Add action" menu, fills them in the step editor, edits one again from
the inspector (its delay), and checks the table's count and the inspector's details; the playback options
sheet opens from the timeline menu and is cancelled."""

import pyatspi

import harness
from harness import find, wait_for


def sheet(program, title):
    return find(program.application(), name=title)


def add_action(person, window, title):
    add = wait_for("the Add action button", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Add action"))
    menu = harness.open_popup(person, lambda: person.click_node(add))
    entry = wait_for(title, lambda: next((item for item in menu if item is not None and item.name == title), None))
    person.click_node(entry)


def containing(root, text):
    """A showing node whose name contains `text`."""
    for _, node in harness.walk(root):
        try:
            if text in (node.name or ""):
                return node
        except Exception:
            continue
    return None


def field(root, name):
    """The text field named `name`, or the one inside the number field of that name."""
    node = find(root, pyatspi.ROLE_TEXT, name)
    if node is not None:
        return node
    holder = find(root, pyatspi.ROLE_FILLER, name)
    if holder is not None:
        return find(holder, pyatspi.ROLE_TEXT)
    return None


def type_into(person, node, text):
    person.click_node(node)
    person.keys("ctrl+a")
    person.xdotool("type", "--delay", "20", text)


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    program.start()
    window = wait_for("the window", program.window, limit=20)
    wait_for("the empty panel", lambda: find(window, name="Make your first recording"))
    wait_for("no actions yet", lambda: find(window, name="0 actions"))
    program.screenshot("empty-recorder")

    # A Type text step.
    add_action(person, window, "Type text")
    editor = wait_for("the step editor", lambda: sheet(program, "Edit action"))
    text = wait_for("the text field", lambda: find(editor, name="Text", role=pyatspi.ROLE_TEXT))
    type_into(person, text, "hello from the editor")
    program.screenshot("editor-type-text")
    person.click_node(find(editor, pyatspi.ROLE_PUSH_BUTTON, "Apply"))
    wait_for("one action", lambda: find(window, name="1 actions"))
    wait_for("the editor to close", lambda: sheet(program, "Edit action") is None)

    # A Wait for window step.
    add_action(person, window, "Wait for window")
    editor = wait_for("the step editor", lambda: sheet(program, "Edit action"))
    target = wait_for("the window field", lambda: find(editor, name="Application ID or title",
                                                  role=pyatspi.ROLE_TEXT))
    type_into(person, target, "org.gnome.TextEditor")
    program.screenshot("editor-wait-window")
    person.click_node(find(editor, pyatspi.ROLE_PUSH_BUTTON, "Apply"))
    wait_for("two actions", lambda: find(window, name="2 actions"))

    # The new step is selected: edit its delay from the inspector.
    wait_for("its details", lambda: find(window, name="Wait for window"))
    wait_for("its target", lambda: containing(window, "org.gnome.TextEditor"))
    person.click_node(wait_for("Edit action…", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Edit action\u2026")))
    editor = wait_for("the step editor", lambda: sheet(program, "Edit action"))
    delay = wait_for("the delay field", lambda: field(editor, "Delay before action (ms)"))
    type_into(person, delay, "250")
    person.click_node(find(editor, pyatspi.ROLE_PUSH_BUTTON, "Apply"))
    wait_for("the new delay in the inspector", lambda: find(window, name="250 ms"))
    program.screenshot("recorder-two-steps")

    # The playback options sheet, from the timeline menu, cancelled.
    options = wait_for("the options menu", lambda: find(window, name="Timeline options"))
    menu = harness.open_popup(person, lambda: person.click_node(options))
    entry = wait_for("Playback options…",
                     lambda: next((item for item in menu if item is not None and item.name == "Playback options\u2026"),
                                  None))
    person.click_node(entry)
    options_sheet = wait_for("the options sheet", lambda: sheet(program, "Playback options"))
    program.screenshot("options-sheet")
    person.click_node(find(options_sheet, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
    wait_for("the options sheet to close", lambda: sheet(program, "Playback options") is None)


if __name__ == "__main__":
    harness.run(scenario)
