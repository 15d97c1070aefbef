"""A person with Keyloom already running opens macros from the file manager and the terminal: each second
launch hands its file to the running copy, which opens it in the same window (also with a path relative to where
it was started); a second launch without a file brings the closed window back with the document still open."""

import os

import harness
from harness import Failure, find, wait_for


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    person = harness.Person()
    macros = os.path.join(program.home, "Macros")
    invoices = os.path.join(macros, "Invoices.klom")
    report = os.path.join(macros, "Weekly report.klom")
    harness.write_macro(invoices, "Invoices")
    harness.write_macro(report, "Weekly report", delays=(300,))
    originals = {path: harness.read_bytes(path) for path in (invoices, report)}
    program.start()
    window = wait_for("the window", program.window, limit=20)
    wait_for("the empty macro", lambda: find(window, name="Untitled macro"))

    program.hand_over(invoices)
    wait_for("Invoices in the header", lambda: find(window, name="Invoices"))
    wait_for("the opened status", lambda: find(window, name="Macro opened. Review its actions before playback."))
    program.screenshot("opened-by-second-launch")

    # Started from the macros folder with a relative name: the running copy opens the same file.
    code = program.run_again("Weekly report.klom", cwd=macros)
    if code != 0:
        raise Failure("the relative second launch exited with %d" % code)
    wait_for("Weekly report in the header", lambda: find(window, name="Weekly report"))
    wait_for("its one action", lambda: find(window, name="1 actions"), limit=5)
    program.screenshot("opened-relative")

    person.click_node(find(window, name="Macro opened. Review its actions before playback."))
    person.keys("alt+F4")
    wait_for("the window to close", lambda: program.window() is None, limit=10)
    if program.process.poll() is not None:
        raise Failure("closing the window ended the program")
    program.hand_over()
    window = wait_for("the window to come back", program.window, limit=10)
    wait_for("the same document", lambda: find(window, name="Weekly report"))
    program.screenshot("window-back")

    for path, original in originals.items():
        if harness.read_bytes(path) != original:
            raise Failure("opening changed %s" % path)
    person.click_node(find(window, name="Weekly report"))
    person.keys("ctrl+q")
    program.expect_clean_exit()


if __name__ == "__main__":
    harness.run(scenario)
