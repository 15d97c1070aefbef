"""The session ends the program with SIGTERM: it takes the same orderly way out as Quit."""

import json
import os
import signal

import harness
from harness import wait_for


def scenario(binary, shots):
    program = harness.Program(binary, shots)
    program.start()
    wait_for("the window", program.window, limit=20)
    settings = os.path.join(program.data_folder, "Settings.json")
    if os.path.exists(settings):
        os.remove(settings)
    program.process.send_signal(signal.SIGTERM)
    program.expect_clean_exit(" after SIGTERM")
    with open(settings, encoding="utf-8") as file:
        json.load(file)


if __name__ == "__main__":
    harness.run(scenario)
