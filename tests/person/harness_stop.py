"""Helpers of the scenarios that start and stop runs and recordings: macros that play long, the tray menu's
items, another program's window for the focus, and the step table's rows as the accessibility tree reads them."""

import ctypes
import ctypes.util
import json
import os
import subprocess
import threading

import pyatspi

import harness
from harness import Failure, find, wait_for

STOPPED = "Playback stopped. Held inputs released."
SHIFT = 56


def write_steps(path, name, steps, start_delay_ms=200):
    """A macro of `steps` (kind and fields, no id) with a short start delay and one pass."""
    document = {"formatVersion": 2, "platform": "macOS", "coordinateSystem": "quartzPoints", "name": name,
                "playback": {"betweenLoopsMs": 0, "repetitions": 1, "skipKeyboard": False, "skipMouse": False,
                             "skipMouseMoves": False, "speed": 1, "startDelayMs": start_delay_ms},
                "steps": [dict(step, id="5E1F0C2A-3B4D-4E6F-8A9B-0C1D2E3F%04X" % index)
                          for index, step in enumerate(steps)]}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        json.dump(document, file)


def enabled_button(root, name):
    return next((node for node in harness.find_all(root, pyatspi.ROLE_PUSH_BUTTON, name)
                 if node.getState().contains(pyatspi.STATE_ENABLED)), None)


def tray_choose(program, person, name, limit=5):
    """Opens the tray menu and chooses its item `name` once the item is enabled."""
    icon = wait_for("the tray icon", harness.icon_window, limit=10)
    menu = harness.open_popup(person, lambda: person.click(*icon, button=3))
    try:
        item = wait_for("%s enabled in the tray" % name, lambda: next(
            (node for node in menu if node is not None and node.name == name
             and node.getState().contains(pyatspi.STATE_ENABLED)), None), limit=limit)
    except Failure:
        raise Failure("the tray menu shows %r" % harness.menu_items(menu))
    program.screenshot("tray-" + name.lower().replace(" ", "-"))
    person.click_node(item)


class Observer:
    """Another program's window (tests/support/qt/TextObserver.cpp) that takes the keyboard focus and reports
    every key that reaches it."""

    def __init__(self):
        self.process = subprocess.Popen([harness.observer_binary()], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_for("the observer window to have the focus", lambda: "ready" in self.lines, limit=15)

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def keys(self):
        """The text of each key press that reached the observer, in hex ("1b" for Escape)."""
        return [line.split(" ")[2] if line.count(" ") == 2 else "" for line in self.lines if line.startswith("key ")]

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def table_rows(window, column=0):
    """The texts of one column of the step table, row by row, read through the table interface."""
    table = find(window, pyatspi.ROLE_TABLE)
    if table is None:
        return None
    cells = table.queryTable()
    return [cells.getAccessibleAt(row, column).name for row in range(cells.nRows)]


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
