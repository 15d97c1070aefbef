"""The person's target application: the independent observer program (tests/support/qt/TextObserver.cpp) on the
test desktop, read through the lines it prints. It reports the keys and text its line edit receives and every
mouse button press and release on its window with root coordinates, each line with the time it arrived."""

import subprocess
import threading
import time

import harness
from harness import Failure


class Report:
    def __init__(self, line, at):
        self.line = line
        self.at = at  # time.monotonic() when the line arrived
        self.words = line.split()

    @property
    def kind(self):
        return self.words[0] if self.words else ""

    def text(self):
        """The line edit's text of a "text HEX" report."""
        return bytes.fromhex(self.words[1]).decode("utf-8") if len(self.words) > 1 else ""

    def __repr__(self):
        return "%r @%.3f" % (self.line, self.at)


class Target:
    """One run of the observer program. `edit` is its line edit's (x, y, width, height) in root pixels."""

    def __init__(self):
        self.process = None
        self.reports = []
        self.edit = None
        self.changed = threading.Condition()
        self.reader = None

    def start(self, limit=20):
        self.process = subprocess.Popen([harness.observer_binary()], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        harness.on_exit(self.quit)
        edit = self.wait_for(lambda report: report.kind == "edit", "its line edit's place", limit=limit)
        self.edit = tuple(int(word) for word in edit.words[1:5])
        self.wait_for(lambda report: report.line == "ready", "the target's focus", limit=limit)
        return self

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.reports.append(Report(line.rstrip("\n"), time.monotonic()))
                self.changed.notify_all()

    def mark(self):
        """A position in the log; `since(mark)` gives what came after it."""
        with self.changed:
            return len(self.reports)

    def since(self, mark=0):
        with self.changed:
            return list(self.reports[mark:])

    def wait_for(self, matches, what, after=0, limit=10):
        """Waits for the first report from `after` on for which `matches(report)` holds and returns it."""
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                for report in self.reports[after:]:
                    if matches(report):
                        return report
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and self.reader is not None
                                 and not self.reader.is_alive()):
                    raise Failure("timed out waiting for %s; the target reported %r"
                                  % (what, [report.line for report in self.reports[after:]][-20:]))
                self.changed.wait(min(left, 0.1))

    def wait_for_text(self, text, after=0, limit=10):
        return self.wait_for(lambda report: report.kind == "text" and report.text() == text,
                             "the target's line edit to show %r" % text, after=after, limit=limit)

    def keys(self, after=0):
        """The text of each key press that reached the line edit, in hex ("1b" for Escape)."""
        return [report.words[2] if len(report.words) > 2 else "" for report in self.since(after)
                if report.kind == "key"]

    def buttons(self, after=0):
        """[(kind, button, x, y, at)] of the presses and releases from `after` on."""
        return [(report.kind, int(report.words[1]), int(report.words[2]), int(report.words[3]), report.at)
                for report in self.since(after) if report.kind in ("press", "release")]

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def text(self):
        """What the line edit shows now, as its last report said."""
        for report in reversed(self.since()):
            if report.kind == "text":
                return report.text()
        return ""

    def clear(self, limit=10):
        """Empties the line edit (and gives it the focus again)."""
        mark = self.mark()
        had_text = self.text() != ""
        self.send("clear")
        if had_text:
            self.wait_for_text("", after=mark, limit=limit)

    def quit(self, limit=5):
        if self.process is None or self.process.poll() is not None:
            return
        try:
            self.send("quit")
            self.process.stdin.close()
            self.process.wait(timeout=limit)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
