"""A person opens several macros at once from the file manager, so several copies of Keyloom start at the same
moment: one window stays and every file is opened in it, round after round, and also when two launches come
10 ms apart. File names are taken as the system gives them: a name in another encoding (Latin-1) opens, and so
does a relative file spelled like a toolkit option ("-reverse"), from the first launch and from a second one."""

import json
import os
import signal
import subprocess
import time

import harness
from harness import Failure, find, wait_for

ROUNDS = 5
AT_ONCE = 5


def recent(program):
    try:
        with open(os.path.join(program.data_folder, "Settings.json"), encoding="utf-8") as file:
            return json.load(file).get("recent", [])
    except (OSError, ValueError):
        return []


def launch(program, files, cwd=None):
    if program not in harness._programs:
        harness._programs.append(program)
    return subprocess.Popen([program.binary, *files], env=program.env, stdout=subprocess.DEVNULL,
                            stderr=open(program.stderr_path, "ab"), cwd=cwd)


def together(program, files, gap=0.0):
    """Starts one copy per file, `gap` seconds apart; returns the copy that stays, once every other one ended
    with 0 and every file shows in the recent list."""
    processes = []
    for index, path in enumerate(files):
        if index and gap:
            time.sleep(gap)
        processes.append(launch(program, [path]))
    try:
        wait_for("all but one copy to end", lambda: sum(p.poll() is None for p in processes) <= 1, limit=20)
    except Failure:
        pass
    running = [p for p in processes if p.poll() is None]
    ended = [p.returncode for p in processes if p.poll() is not None]
    if running:
        program.process = running[0]
    try:
        wait_for("every file in the recent list", lambda: set(files) <= set(recent(program)), limit=15)
    except Failure:
        pass
    opened = len(set(files) & set(recent(program)))
    print("%d launches %s: %d copies running, %d of %d files opened" %
          (len(files), "%d ms apart" % (gap * 1000) if gap else "at once", len(running), opened, len(files)))
    if len(running) != 1 or any(ended) or opened != len(files):
        for p in running[1:]:
            p.kill()
            p.wait()
        raise Failure("%d copies still run (the others ended with %r) and %d of %d files were opened" %
                      (len(running), ended, opened, len(files)))
    return running[0]


def quit_program(program):
    program.process.send_signal(signal.SIGTERM)
    program.expect_clean_exit(" after SIGTERM")


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    macros = os.path.join(program.home, "Macros")
    files = []
    for index in range(AT_ONCE):
        path = os.path.join(macros, "Macro %d.klom" % index)
        harness.write_macro(path, "Macro %d" % index)
        files.append(path)

    for round_number in range(ROUNDS):
        together(program, files)
        if round_number == 0:
            wait_for("the window", program.window, limit=20)
            program.screenshot("five-at-once")
        quit_program(program)
        os.remove(os.path.join(program.data_folder, "Settings.json"))

    together(program, files[:2], gap=0.01)
    quit_program(program)

    # Names as bytes: Latin-1 "café" (not UTF-8), and a relative name that looks like a toolkit option.
    latin1 = os.path.join(macros.encode(), b"caf\xe9.klom")
    harness.write_macro(latin1.decode("utf-8", "surrogateescape"), "Latin name")
    harness.write_macro(os.path.join(macros, "-reverse"), "Option name")
    program.process = launch(program, ["-reverse"], cwd=macros)
    window = wait_for("the window", program.window, limit=20)
    wait_for("the macro named -reverse opened", lambda: find(window, name="Option name"), limit=10)
    program.screenshot("option-name")
    program.hand_over(latin1)
    wait_for("the Latin-1 named macro opened", lambda: find(window, name="Latin name"), limit=10)
    code = program.run_again("-reverse", cwd=macros)
    if code != 0:
        raise Failure("the second launch with -reverse exited with %d" % code)
    wait_for("-reverse opened again", lambda: find(window, name="Option name"), limit=10)
    program.screenshot("names-as-bytes")
    quit_program(program)
    with open(os.path.join(program.data_folder, "Settings.json"), encoding="utf-8") as file:
        kept = json.load(file)["recent"]
    if kept[:1] != [os.path.join(macros, "-reverse")]:
        raise Failure("the recent list is %r" % kept)


if __name__ == "__main__":
    harness.run(scenario)
