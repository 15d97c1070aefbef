"""A person's unsaved macro survives the program being killed: restored from the preserved macros it is changed
and unsaved, the autosave writes it, SIGKILL ends the program, and the next start offers it in the Recorder
page's banner, whose Recover brings it back still unsaved. Killed again and started once more, the person opens another file instead:
the pending recovery is kept, listed under the preserved macros, and can be restored from there."""

import json
import os
import signal

import pyatspi

import harness
from harness import Failure, find, find_all, wait_for

DRAFT = "Older draft"
RECOVER_TEXT = "Recover your last unfinished macro."


def open_page(person, window, name):
    item = wait_for("the sidebar row " + name, lambda: find(window, pyatspi.ROLE_LIST_ITEM, name))
    person.click_node(item)
    wait_for("the page " + name, lambda: item.getState().contains(pyatspi.STATE_SELECTED), limit=5)


def restart(previous):
    program = harness.Program(previous.binary, previous.shots, home=previous.home)
    program.shot_number = previous.shot_number
    program.start()
    return program, wait_for("the window", program.window, limit=20)


def crash(program):
    program.process.send_signal(signal.SIGKILL)
    program.process.wait()


def recovery_name(program):
    with open(os.path.join(program.data_folder, "Recovery.klom"), encoding="utf-8") as file:
        return json.load(file)["name"]


def preserved(program):
    folder = os.path.join(program.data_folder, "Recovered")
    return sorted(name for name in os.listdir(folder) if name.endswith(".klom"))


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    invoices = os.path.join(program.home, "Macros", "Invoices.klom")
    harness.write_macro(invoices, "Invoices")
    harness.write_macro(os.path.join(program.data_folder, "Recovered", "5D6C1B9E-2F43-4C8A-9B1D-7E2A0C4F8A11.klom"),
                        DRAFT, delays=(100, 200, 300))
    # Unsaved work: a preserved macro restored, which leaves it changed and without a file.
    program.start()
    window = wait_for("the window", program.window, limit=20)
    open_page(person, window, "My macros")
    row = wait_for("the preserved row", lambda: find(window, name=DRAFT))
    person.click_node(wait_for("its Restore button", lambda: find(row, pyatspi.ROLE_PUSH_BUTTON, "Restore")))
    wait_for("the restored macro, unsaved", lambda: find(window, name=DRAFT + " \u2022"))
    wait_for("the autosave", lambda: recovery_name(program) == DRAFT, limit=15)
    program.screenshot("unsaved-before-crash")
    crash(program)

    # Started again: the recovery is offered and Recover brings the macro back, still unsaved.
    program, window = restart(program)
    banner = wait_for("the recovery banner", lambda: find(window, name="An unsaved macro is ready to recover."))
    program.screenshot("recovery-offered")
    person.click_node(wait_for("Recover", lambda: find(banner.parent, pyatspi.ROLE_PUSH_BUTTON, "Recover")))
    wait_for("the recovered macro, unsaved", lambda: find(window, name=DRAFT + " \u2022"))
    wait_for("its three actions", lambda: find(window, name="3 actions"), limit=5)
    wait_for("the recovered status", lambda: find(window, name="Unsaved recording recovered. Save it when ready."))
    program.screenshot("recovered")
    wait_for("the recovery file kept", lambda: recovery_name(program) == DRAFT, limit=5)
    crash(program)

    # Started once more, with the offer also on My macros, the person opens another macro instead: the pending recovery is preserved.
    program, window = restart(program)
    before = preserved(program)
    open_page(person, window, "My macros")
    wait_for("the recovery offer again", lambda: find(window, name=RECOVER_TEXT))
    program.hand_over(invoices)
    wait_for("Invoices in the header", lambda: find(window, name="Invoices"))
    wait_for("the recovery file set aside",
             lambda: not os.path.exists(os.path.join(program.data_folder, "Recovery.klom")), limit=5)
    after = preserved(program)
    if len(after) != len(before) + 1 or not set(before) <= set(after):
        raise Failure("the preserved macros went from %r to %r" % (before, after))
    open_page(person, window, "My macros")
    wait_for("a preserved row for each file",
             lambda: len(find_all(window, pyatspi.ROLE_PUSH_BUTTON, "Restore")) == len(after))
    wait_for("the older recovery among them", lambda: find(window, name=DRAFT))
    if find(window, name=RECOVER_TEXT) is not None:
        raise Failure("the recovery is still offered after it was preserved")
    program.screenshot("older-recovery-preserved")

    person.click_node(find(window, pyatspi.ROLE_LIST_ITEM, "My macros"))
    person.keys("ctrl+q")
    program.expect_clean_exit()


if __name__ == "__main__":
    harness.run(scenario)
