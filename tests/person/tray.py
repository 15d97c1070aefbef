"""A person uses Keyloom from the tray: the menu's first line follows the state, Play is offered once a macro
with actions is open and withdrawn for an empty one, "Open Keyloom" brings back the closed window with its macro,
and "Quit Keyloom" ends the program. Needs trayer on the test desktop; without it the no-tray path is covered by
first_launch."""

import os

import pyatspi

import harness
from harness import find, wait_for


def close_menu(person, menu):
    person.keys("Escape")
    wait_for("the tray menu to close", lambda: not harness.showing(menu), limit=5)


def scenario(binary, shots):
    tray = harness.Tray()
    if not tray.start():
        print("no tray host (trayer): nothing to test here")
        return
    program = harness.Program(binary, shots)
    person = harness.Person()
    macros = os.path.join(program.home, "Macros")
    invoices = os.path.join(macros, "Invoices.klom")
    harness.write_macro(invoices, "Invoices")
    damaged = os.path.join(macros, "Damaged.klom")
    with open(damaged, "w", encoding="utf-8") as file:
        file.write('{"formatVersion": 2, "steps": [')
    program.start()
    window = wait_for("the window", program.window, limit=20)
    close_menu(person, harness.tray_menu(program, person, [
        ("Ready", False), ("Open Keyloom", True), ("Record", True), ("Play", False), ("Stop", False),
        ("Quit Keyloom", True)], "at start"))

    program.hand_over(invoices)
    wait_for("Invoices in the header", lambda: find(window, name="Invoices"))
    close_menu(person, harness.tray_menu(program, person, [
        ("Ready", False), ("Open Keyloom", True), ("Record", True), ("Play", True), ("Stop", False),
        ("Quit Keyloom", True)], "with a macro"))

    program.hand_over(damaged)
    wait_for("the alert", program.alert_text, limit=10)
    close_menu(person, harness.tray_menu(program, person, [
        ("Needs attention", False), ("Open Keyloom", True), ("Record", True), ("Play", True), ("Stop", False),
        ("Quit Keyloom", True)], "after a failure"))
    person.click_node(wait_for("the alert's OK", lambda: find(program.alert(), pyatspi.ROLE_PUSH_BUTTON, "OK")))
    wait_for("the alert to close", lambda: program.alert() is None, limit=5)

    person.click_node(find(window, name="Invoices"))
    person.keys("ctrl+n")
    wait_for("the new macro", lambda: find(window, name="Untitled macro"))
    close_menu(person, harness.tray_menu(program, person, [
        ("Needs attention", False), ("Open Keyloom", True), ("Record", True), ("Play", False), ("Stop", False),
        ("Quit Keyloom", True)], "with an empty macro"))

    # The window closed, the tray brings it back as it was.
    person.click_node(find(window, name="Untitled macro"))
    person.keys("alt+F4")
    wait_for("the window to close", lambda: program.window() is None, limit=10)
    menu = harness.tray_menu(program, person, [
        ("Needs attention", False), ("Open Keyloom", True), ("Record", True), ("Play", False), ("Stop", False),
        ("Quit Keyloom", True)], "with the window closed")
    person.click_node(harness.menu_item(menu, "Open Keyloom"))
    window = wait_for("the window from the tray", program.window, limit=10)
    wait_for("the same macro", lambda: find(window, name="Untitled macro"))
    program.screenshot("window-from-tray")

    menu = harness.tray_menu(program, person, [
        ("Needs attention", False), ("Open Keyloom", True), ("Record", True), ("Play", False), ("Stop", False),
        ("Quit Keyloom", True)], "before quitting")
    person.click_node(harness.menu_item(menu, "Quit Keyloom"))
    program.expect_clean_exit()


if __name__ == "__main__":
    harness.run(scenario)
