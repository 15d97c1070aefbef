"""A person working on a macro meets files that cannot be opened or written: a damaged macro through File → Open,
a file over 32 MiB and a folder handed over by a second launch, and a read-only folder as the destination of
Save As. Each time the alert and the status line say why, the state needs attention, the open macro stays, and
no file is touched or left behind."""

import os
import shutil
import subprocess

import harness
from harness import Failure, find, wait_for

LIMIT = 32 * 1024 * 1024


def make_read_only(folder):
    """A folder no save can create a file in, also for root (which ignores the mode bits): True if that holds."""
    os.chmod(folder, 0o555)
    if os.geteuid() == 0 and shutil.which("chattr"):
        subprocess.run(["chattr", "+i", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    probe = os.path.join(folder, ".probe")
    try:
        with open(probe, "w"):
            pass
    except OSError:
        return True
    os.remove(probe)
    return False


def make_writable(folder):
    if os.geteuid() == 0 and shutil.which("chattr"):
        subprocess.run(["chattr", "-i", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(folder, 0o755)


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    macros = os.path.join(program.home, "Macros")
    invoices = os.path.join(macros, "Invoices.klom")
    harness.write_macro(invoices, "Invoices")
    damaged = os.path.join(macros, "Damaged.klom")
    with open(invoices, encoding="utf-8") as file:
        text = file.read()
    with open(damaged, "w", encoding="utf-8") as file:
        file.write(text[: len(text) // 2])
    huge = os.path.join(macros, "Huge.klom")
    with open(huge, "wb") as file:
        file.truncate(LIMIT + 1)
    folder = os.path.join(macros, "Archive.klom")
    os.makedirs(folder)
    locked = os.path.join(program.home, "Locked")
    os.makedirs(locked)
    untouched = {path: harness.read_bytes(path) for path in (invoices, damaged)}

    def unchanged(window, what):
        wait_for("the state to need attention " + what, lambda: find(window, name="Needs attention"), limit=5)
        if find(window, name="Invoices") is None or find(window, name="2 actions") is None:
            raise Failure("the open macro was replaced " + what)
        for path, original in untouched.items():
            if harness.read_bytes(path) != original:
                raise Failure("%s changed %s" % (path, what))
        if os.path.getsize(huge) != LIMIT + 1 or os.listdir(folder):
            raise Failure("the huge file or the folder changed " + what)

    def expect(window, message, what):
        harness.expect_alert(program, person, message)
        if find(window, name=message) is None:
            raise Failure("the status line does not say %r %s" % (message, what))
        unchanged(window, what)

    read_only = make_read_only(locked)
    harness.on_exit(lambda: make_writable(locked))
    program.start(invoices)
    window = wait_for("the window", program.window, limit=20)
    wait_for("Invoices in the header", lambda: find(window, name="Invoices"))
    wait_for("the opened status", lambda: find(window, name="Macro opened. Review its actions before playback."))

    # A damaged macro through File → Open.
    person.click_node(find(window, name="Invoices"))
    person.keys("ctrl+o")
    harness.choose_in_file_dialog(program, person, "Open Macro", damaged)
    message = wait_for("an alert", program.alert_text, limit=10)
    if not message or not message.startswith("The data is not valid JSON"):
        raise Failure("the damaged file's alert says %r" % message)
    expect(window, message, "by the damaged file")

    # A file over the limit and a folder, each handed over by a second launch.
    program.hand_over(huge)
    expect(window, "File exceeds the 32 MB resource limit.", "by the huge file")
    program.hand_over(folder)
    expect(window, '"%s" is not a regular file.' % folder, "by the folder")

    # Save As into a folder nothing can be written to.
    if read_only:
        target = os.path.join(locked, "Invoices copy.klom")
        person.click_node(find(window, name="Invoices"))
        person.keys("ctrl+shift+s")
        harness.choose_in_file_dialog(program, person, "Save Macro", target)
        expect(window, "Cannot create temporary save file.", "by the read-only save")
        if os.listdir(locked):
            raise Failure("the failed save left %r" % os.listdir(locked))
    else:
        print("no folder is read-only for this user here: the read-only save is left out")
    program.screenshot("after-bad-files")

    person.click_node(find(window, name="Invoices"))
    person.keys("ctrl+q")
    program.expect_clean_exit()
    unchanged_after = harness.read_bytes(invoices) == untouched[invoices]
    if not unchanged_after:
        raise Failure("quitting changed the open macro's file")


if __name__ == "__main__":
    harness.run(scenario)
