"""Acts as a person in front of Keyloom: starts the real program on the test desktop with its own HOME and XDG
folders, finds widgets through the accessibility tree, presses keys and clicks through XTest on the outer
display (so the program sees hardware input), and keeps a screenshot at every checkpoint. On failure it prints
the tree of showing nodes and the program's stderr.

Runs inside scripts/x11-session with the system's python3 (Debian's python3-pyatspi)."""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

import pyatspi
from gi.repository import GLib

OUTER = os.environ.get("KEYLOOM_TEST_OUTER_DISPLAY")
# Longer than the toolkit's double-click interval (Qt's default is 400 ms).
DOUBLE_CLICK_TIME = 0.6


class Failure(Exception):
    pass


# What the scenario started, for the evidence of a failure and the tidying up after it (see run).
_programs = []
_cleanups = []


def on_exit(cleanup):
    """Runs `cleanup()` when the scenario ends, however it ends; the latest registered runs first."""
    _cleanups.append(cleanup)


# The limits below are how long a person would wait before calling the program stuck on an idle desktop; a loaded
# machine (every core busy) answers slower, so every limit is stretched by this much. Only a failure waits that long.
PATIENCE = float(os.environ.get("KEYLOOM_PERSON_PATIENCE", "3"))


def wait_for(what, condition, limit=10.0, interval=0.05):
    """Polls `condition` until it returns something true, or fails after `limit` (times PATIENCE) seconds."""
    deadline = time.monotonic() + limit * PATIENCE
    last_error = None
    while time.monotonic() < deadline:
        pump_events()
        try:
            result = condition()
            if result:
                return result
        except Exception as error:  # the tree changes under our feet while the program works
            last_error = error
        time.sleep(interval)
    raise Failure("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))


def pump_events():
    """Dispatches the accessibility events already received, so that the tree's cached names and states are
    the program's latest: they are only brought up to date while the main context runs."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def enable_accessibility():
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                    "variant:boolean:true"], check=True, stdout=subprocess.DEVNULL, timeout=20)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node, depth=0, limit=12):
    """Yields (depth, node) for the showing subtree; a table's cells are never walked."""
    yield depth, node
    if depth >= limit:
        return
    try:
        role = node.getRole()
    except Exception:
        return
    if role in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE):
        return
    for child in node:
        if child is not None and showing(child):
            yield from walk(child, depth + 1, limit)


def find(root, role=None, name=None, need_showing=True):
    for _, node in walk(root):
        try:
            if role is not None and node.getRole() != role:
                continue
            if name is not None and node.name != name:
                continue
        except Exception:
            continue
        if need_showing and not showing(node):
            continue
        return node
    return None


def centre(node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def settled(node):
    """The node's centre once two readings a moment apart agree, else None."""
    first = centre(node)
    time.sleep(0.06)
    return first if centre(node) == first else None


class Person:
    """The person's hands: XTest on the outer display, which the test desktop receives as hardware input."""

    def __init__(self):
        if not OUTER:
            raise Failure("KEYLOOM_TEST_OUTER_DISPLAY is not set: run inside scripts/x11-session")
        self.env = dict(os.environ, DISPLAY=OUTER)
        self.last_click = None

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True, timeout=10)

    def move(self, x, y):
        self.xdotool("mousemove", str(x), str(y))

    def click(self, x, y, button=1):
        # A second click on the same spot within the double-click time is a double click to the program; a
        # person meaning two single clicks leaves that much time between them.
        if self.last_click is not None:
            last_x, last_y, last_button, at = self.last_click
            left = DOUBLE_CLICK_TIME - (time.monotonic() - at)
            if last_button == button and abs(last_x - x) <= 8 and abs(last_y - y) <= 8 and left > 0:
                time.sleep(left)
        self.move(x, y)
        # Held for a moment, as a person's press is: on a starved desktop an instant press and release was at
        # times lost.
        self.xdotool("mousedown", str(button))
        time.sleep(0.05)
        self.xdotool("mouseup", str(button))
        self.last_click = (x, y, button, time.monotonic())

    def click_node(self, node, button=1):
        # A window just shown may still be moved by the window manager after the tree first reports its place;
        # a person clicks where the control has come to rest.
        x, y = wait_for("the place of %r to settle" % node.name, lambda: settled(node), limit=3, interval=0.06)
        self.click(x, y, button)

    def keys(self, *chords):
        for chord in chords:
            self.xdotool("key", "--clearmodifiers", chord)


class Program:
    """One run of the real keyloom binary with private folders."""

    def __init__(self, binary, shots, home=None):
        self.binary = binary
        self.shots = shots
        self.home = home or tempfile.mkdtemp(prefix="keyloom-person-")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "NO_AT_BRIDGE": "0",
        })
        self.process = None
        self.stderr_path = os.path.join(self.home, "stderr.log")
        self.shot_number = 0

    @property
    def data_folder(self):
        return os.path.join(self.home, "data", "org.keyloom.Keyloom")

    def start(self, *arguments):
        self.process = subprocess.Popen([self.binary, *arguments], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "ab"))
        if self not in _programs:
            _programs.append(self)
        return self.process

    def run_again(self, *arguments, limit=10, cwd=None):
        """A second launch: returns its exit code."""
        second = subprocess.run([self.binary, *arguments], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=open(self.stderr_path, "ab"), timeout=limit, cwd=cwd)
        return second.returncode

    def hand_over(self, *arguments):
        """A second launch that must pass its arguments to the running copy and end cleanly."""
        code = self.run_again(*arguments)
        if code != 0:
            raise Failure("the second launch with %r exited with %d" % (arguments, code))

    def top_level(self, role, name=None):
        """A showing top-level window of the program other than the main one (dialogs, alerts)."""
        for node in self.application():
            if node is None or not showing(node):
                continue
            found = find(node, role, name)
            if found is not None:
                return found
        return None

    def alert(self):
        return self.top_level(pyatspi.ROLE_ALERT)

    def alert_text(self):
        """The message of the showing alert, or None."""
        alert = self.alert()
        if alert is None:
            return None
        for _, node in walk(alert):
            try:
                if node.getRole() == pyatspi.ROLE_LABEL and node.name:
                    return node.name
            except Exception:
                continue
        return None

    def application(self):
        def look():
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is not None and app.name in ("Keyloom", "keyloom"):
                    return app
            return None
        return wait_for("Keyloom in the accessibility tree", look, limit=20)

    def window(self, need_showing=True):
        return find(self.application(), pyatspi.ROLE_FRAME, "Keyloom", need_showing)

    def screenshot(self, name):
        self.shot_number += 1
        os.makedirs(self.shots, exist_ok=True)
        path = os.path.join(self.shots, "%02d-%s.png" % (self.shot_number, name))
        subprocess.run(["import", "-window", "root", path], check=False, timeout=20)
        return path

    def wait_exit(self, limit=10):
        try:
            return self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise Failure("keyloom did not exit within %s s" % limit)

    def expect_clean_exit(self, after="", limit=10):
        """Waits for the program to end and fails unless it exited with 0."""
        code = self.wait_exit(limit)
        if code != 0:
            raise Failure("keyloom exited with %d%s" % (code, after))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()

    def dump(self):
        print("--- showing accessibility tree", file=sys.stderr)
        try:
            for depth, node in walk(self.application()):
                try:
                    print("  " * depth + "%s %r" % (node.getRoleName(), node.name), file=sys.stderr)
                except Exception:
                    pass
        except Exception as error:
            print("(no tree: %s)" % error, file=sys.stderr)
        print("--- keyloom stderr", file=sys.stderr)
        try:
            with open(self.stderr_path, encoding="utf-8", errors="replace") as log:
                sys.stderr.write(log.read()[-6000:])
        except OSError:
            pass


class Tray:
    """A tray host on the test desktop (trayer); without it the program takes its no-tray path."""

    def __init__(self):
        self.process = None

    def start(self):
        if not shutil.which("trayer"):
            return False
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "96",
             "--heighttype", "pixel", "--height", "28", "--transparent", "false", "--tint", "0x303030",
             "--SetDockType", "true", "--SetPartialStrut", "true"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        on_exit(self.stop)

        def owned():
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True)
            selection = subprocess.run(["xdotool", "search", "--class", "trayer"], capture_output=True)
            return probe.returncode == 0 and selection.stdout.strip()
        wait_for("the tray host", owned, limit=10)
        return True

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def find_all(root, role=None, name=None):
    found = []
    for _, node in walk(root):
        try:
            if (role is None or node.getRole() == role) and (name is None or node.name == name) and showing(node):
                found.append(node)
        except Exception:
            continue
    return found


def expect_alert(program, person, message, limit=10):
    """Waits for the alert to say `message` exactly, then dismisses it with its OK button."""
    text = wait_for("an alert", program.alert_text, limit=limit)
    if text != message:
        raise Failure("the alert says %r, not %r" % (text, message))
    program.screenshot("alert")
    person.click_node(wait_for("the alert's OK", lambda: find(program.alert(), pyatspi.ROLE_PUSH_BUTTON, "OK")))
    wait_for("the alert to close", lambda: program.alert() is None, limit=5)


def choose_in_file_dialog(program, person, title, path, limit=10):
    """Types `path` into the showing file dialog named `title` and accepts it, as a person would."""
    dialog = wait_for("the %s dialog" % title, lambda: program.top_level(pyatspi.ROLE_DIALOG, title), limit=limit)
    field = wait_for("the file name field", lambda: next(
        (node for node in find_all(dialog, pyatspi.ROLE_TEXT)
         if node.getState().contains(pyatspi.STATE_FOCUSED)), None), limit=limit)
    person.keys("ctrl+a")
    person.xdotool("type", "--delay", "10", path)
    wait_for("the typed path", lambda: field.queryText().getText(0, -1) == path, limit=limit)
    program.screenshot("file-dialog")
    person.keys("Return")
    wait_for("the %s dialog to close" % title, lambda: program.top_level(pyatspi.ROLE_DIALOG, title) is None,
             limit=limit)


def write_macro(path, name, delays=(100, 200)):
    """A small valid macro of Delay steps, written as the program writes them."""
    steps = [{"id": "0B7B5B8C-7A43-4A0E-9F51-2C8B3E2D%04X" % index, "kind": "Delay", "delayMs": delay}
             for index, delay in enumerate(delays)]
    document = {"formatVersion": 2, "platform": "macOS", "coordinateSystem": "quartzPoints", "name": name,
                "steps": steps}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        json.dump(document, file)


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def open_popup(person, open_it, limit=10.0):
    """Opens a popup menu with `open_it()`, moves into it with the Down key and returns the menu's node.

    Qt leaves popups out of the application's children, so the menu is reached through the focus event of
    its first item."""
    focused = []

    def on_focus(event):
        if event.detail1:
            focused.append(event.source)

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    try:
        open_it()
        context = GLib.MainContext.default()
        deadline = time.monotonic() + limit
        next_press = 0.0
        while time.monotonic() < deadline:
            while context.pending():
                context.iteration(False)
            for node in focused:
                try:
                    if node.getRole() == pyatspi.ROLE_MENU_ITEM and node.parent is not None:
                        return node.parent
                except Exception:
                    pass
            if time.monotonic() >= next_press:
                person.keys("Down")
                next_press = time.monotonic() + 1.0
            time.sleep(0.02)
    finally:
        pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
    raise Failure("timed out waiting for the popup menu")


def menu_items(menu):
    """(name, enabled) of each item, separators left out."""
    items = []
    for node in menu:
        if node is None or not node.name:
            continue
        items.append((node.name, node.getState().contains(pyatspi.STATE_ENABLED)))
    return items


def icon_window(class_name="keyloom", largest=64):
    """The program's tray icon: its smallest mapped window, embedded in the tray."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", class_name],
                           capture_output=True, text=True)
    for window in found.stdout.split():
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                  text=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        if int(values.get("WIDTH", 999)) <= largest and int(values.get("HEIGHT", 999)) <= largest:
            return (int(values["X"]) + int(values["WIDTH"]) // 2, int(values["Y"]) + int(values["HEIGHT"]) // 2)
    return None


def window_geometry(window):
    """(x, y, width, height) of the window's client area in root pixels, or None."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True,
                              timeout=10).stdout
    values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    try:
        return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
    except KeyError:
        return None


def main_window_id(program):
    """The X id of the program's main window: its largest mapped window, larger than a tray icon."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.process.pid)],
                           capture_output=True, text=True, timeout=10).stdout.split()
    best, area = None, 64 * 64
    for window in found:
        geometry = window_geometry(window)
        if geometry and geometry[2] * geometry[3] > area:
            best, area = window, geometry[2] * geometry[3]
    return best


class _DeviceInfo(ctypes.Structure):
    _fields_ = [("id", ctypes.c_ulong), ("type", ctypes.c_ulong), ("name", ctypes.c_char_p),
                ("num_classes", ctypes.c_int), ("use", ctypes.c_int), ("inputclassinfo", ctypes.c_void_p)]


class _DeviceState(ctypes.Structure):
    _fields_ = [("device_id", ctypes.c_ulong), ("num_classes", ctypes.c_int), ("data", ctypes.c_void_p)]


class _ClassState(ctypes.Structure):
    # XKeyState and XButtonState share this layout: class, length, count, a bit per key or button.
    _fields_ = [("class_", ctypes.c_ubyte), ("length", ctypes.c_ubyte), ("count", ctypes.c_short),
                ("bits", ctypes.c_ubyte * 32)]


class PlayerHeld:
    """What the player's own input devices (the XTEST keyboard and pointer) hold down, read from the X server.

    The core keymap that harness.HeldInput reads is not enough on the test desktop: Xephyr brings the core
    modifiers in line with the outer display on every key and click the person makes there, so a Shift that a
    macro holds vanishes from the core keymap at the person's first click, while the XTEST keyboard still holds it
    until the player lets go."""

    DEVICES = ("Virtual core XTEST keyboard", "Virtual core XTEST pointer")

    def __init__(self, display=None):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xi = ctypes.CDLL(ctypes.util.find_library("Xi") or "libXi.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XKeycodeToKeysym.restype = ctypes.c_ulong
        self.x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
        self.x11.XKeysymToString.restype = ctypes.c_char_p
        self.x11.XKeysymToString.argtypes = [ctypes.c_ulong]
        self.xi.XListInputDevices.restype = ctypes.POINTER(_DeviceInfo)
        self.xi.XListInputDevices.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        self.xi.XFreeDeviceList.argtypes = [ctypes.POINTER(_DeviceInfo)]
        self.xi.XOpenDevice.restype = ctypes.c_void_p
        self.xi.XOpenDevice.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xi.XCloseDevice.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.xi.XQueryDeviceState.restype = ctypes.POINTER(_DeviceState)
        self.xi.XQueryDeviceState.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.xi.XFreeDeviceState.argtypes = [ctypes.POINTER(_DeviceState)]
        name = (display or os.environ["DISPLAY"]).encode()
        self.display = self.x11.XOpenDisplay(name)
        if not self.display:
            raise Failure("cannot open display %s to read the player's devices" % name.decode())
        self.devices = []
        count = ctypes.c_int()
        listed = self.xi.XListInputDevices(self.display, ctypes.byref(count))
        try:
            for index in range(count.value):
                if listed[index].name and listed[index].name.decode() in self.DEVICES:
                    device = self.xi.XOpenDevice(self.display, listed[index].id)
                    if device:
                        self.devices.append(device)
        finally:
            if listed:
                self.xi.XFreeDeviceList(listed)
        if len(self.devices) != len(self.DEVICES):
            raise Failure("the X server does not list the XTEST devices")

    def held(self):
        """The names of the keys and buttons the player holds, e.g. ["Shift_L", "button 1"]."""
        down = []
        for device in self.devices:
            state = self.xi.XQueryDeviceState(self.display, device)
            if not state:
                continue
            try:
                at = state.contents.data
                for _ in range(state.contents.num_classes):
                    entry = _ClassState.from_address(at)
                    if entry.class_ in (0, 1):
                        for code in range(min(entry.count, 256)):
                            if entry.bits[code // 8] & (1 << (code % 8)):
                                down.append(self.key_name(code) if entry.class_ == 0 else "button %d" % code)
                    at += entry.length
            finally:
                self.xi.XFreeDeviceState(state)
        return down

    def key_name(self, code):
        symbol = self.x11.XKeysymToString(self.x11.XKeycodeToKeysym(self.display, code, 0))
        return symbol.decode() if symbol else "keycode %d" % code

    def expect_nothing_held(self, after="", limit=3.0):
        try:
            wait_for("the player to hold nothing" + after, lambda: not self.held(), limit=limit)
        except Failure:
            raise Failure("the player still holds%s: %s" % (after, ", ".join(self.held())))

    def close(self):
        if self.display:
            for device in self.devices:
                self.xi.XCloseDevice(self.display, device)
            self.devices = []
            self.x11.XCloseDisplay(self.display)
            self.display = None


class HeldInput:
    """What the X server of the test desktop holds down right now, read as an independent observer would: the
    core keymap (every key down on any device, XTEST included), the pointer's button mask and what the player's
    own devices hold (see PlayerHeld)."""

    BUTTON_MASKS = ((1, 1 << 8), (2, 1 << 9), (3, 1 << 10), (4, 1 << 11), (5, 1 << 12))

    def __init__(self, display=None):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
        self.x11.XKeycodeToKeysym.restype = ctypes.c_ulong
        self.x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
        self.x11.XKeysymToString.restype = ctypes.c_char_p
        self.x11.XKeysymToString.argtypes = [ctypes.c_ulong]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.POINTER(ctypes.c_ulong)] * 2 \
            + [ctypes.POINTER(ctypes.c_int)] * 4 + [ctypes.POINTER(ctypes.c_uint)]
        name = (display or os.environ["DISPLAY"]).encode()
        self.display = self.x11.XOpenDisplay(name)
        if not self.display:
            raise Failure("cannot open display %s to read the keymap" % name.decode())
        self.player = PlayerHeld(display)
        on_exit(self.close)

    def keys(self):
        """The names of the keys down, e.g. ["Shift_L"]."""
        keymap = (ctypes.c_char * 32)()
        self.x11.XQueryKeymap(self.display, keymap)
        down = []
        for code in range(8, 256):
            if keymap.raw[code // 8] & (1 << (code % 8)):
                symbol = self.x11.XKeysymToString(self.x11.XKeycodeToKeysym(self.display, code, 0))
                down.append(symbol.decode() if symbol else "keycode %d" % code)
        return down

    def buttons(self):
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        mask = ctypes.c_uint()
        self.x11.XQueryPointer(self.display, self.x11.XDefaultRootWindow(self.display), ctypes.byref(root),
                               ctypes.byref(child), ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(wx),
                               ctypes.byref(wy), ctypes.byref(mask))
        return [button for button, bit in self.BUTTON_MASKS if mask.value & bit]

    def held(self):
        return self.keys() + ["button %d" % button for button in self.buttons()] + \
            ["player's " + name for name in self.player.held()]

    def expect_nothing_held(self, after="", limit=3.0):
        """Fails unless every key and button is up (within `limit` seconds, for events still in flight)."""
        try:
            wait_for("nothing held" + after, lambda: not self.held(), limit=limit)
        except Failure:
            raise Failure("still held%s: %s" % (after, ", ".join(self.held())))

    def close(self):
        self.player.close()
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None


def observer_binary():
    """The independent Qt program built beside the tests (see tests/support/qt/TextObserver.cpp)."""
    path = os.environ.get("KEYLOOM_TEXT_OBSERVER")
    if not path or not os.access(path, os.X_OK):
        raise Failure("KEYLOOM_TEXT_OBSERVER does not name the built observer program")
    return path


def table_rows(window):
    """The step table's rows as tuples of their cells' texts (action, details, wait), read through its table
    interface; None while no table shows."""
    table = find(window, pyatspi.ROLE_TABLE)
    if table is None:
        return None
    cells = table.queryTable()
    return [tuple(cells.getAccessibleAt(row, column).name for column in range(cells.nColumns))
            for row in range(cells.nRows)]


def tray_icon_recording():
    """True once the tray icon shows the recording colour (red), as a person sees that capture has begun."""
    icon = icon_window()
    if icon is None:
        return False
    x, y = icon
    pixels = subprocess.run(["import", "-window", "root", "-crop", "12x12+%d+%d" % (x - 6, y - 6), "txt:-"],
                            capture_output=True, text=True, timeout=20).stdout
    for line in pixels.splitlines()[1:]:
        values = line.partition("(")[2].partition(")")[0].split(",")
        if len(values) >= 3:
            red, green, blue = (float(value) for value in values[:3])
            scale = 257.0 if max(red, green, blue) > 255 else 1.0
            if red / scale > 180 and green / scale < 90 and blue / scale < 90:
                return True
    return False


def open_tray_menu(person, button=3):
    """Opens the program's tray menu with a click on its icon (a right click unless told) and returns the menu's
    node."""
    icon = wait_for("the tray icon", icon_window, limit=10)
    return open_popup(person, lambda: person.click(*icon, button=button))


def tray_menu(program, person, expected, what, button=3):
    """Opens the tray menu, checks its (name, enabled) items, and returns it open."""
    menu = open_tray_menu(person, button)
    try:
        wait_for("the tray menu %s to show %r" % (what, expected), lambda: menu_items(menu) == expected, limit=5)
    except Failure:
        raise Failure("the tray menu %s shows %r" % (what, menu_items(menu)))
    program.screenshot("tray-" + what.replace(" ", "-"))
    return menu


def menu_item(menu, name):
    return next(item for item in menu if item is not None and item.name == name)


def run(scenario):
    """Runs `scenario(binary, shots)`. A failure becomes exit code 1 with a trace, a screenshot, and each started
    program's accessibility tree and stderr; whatever the end, the cleanups run and every program is stopped."""
    binary, shots = sys.argv[1], sys.argv[2]
    shutil.rmtree(shots, ignore_errors=True)
    code = 0
    try:
        enable_accessibility()
        scenario(binary, shots)
    except BaseException:
        traceback.print_exc()
        if _programs:
            _programs[0].screenshot("failure")
        for program in _programs:
            program.dump()
        code = 1
    finally:
        for cleanup in reversed(_cleanups):
            try:
                cleanup()
            except Exception:
                traceback.print_exc()
        for program in _programs:
            program.stop()
    sys.exit(code)
