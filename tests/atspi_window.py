#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: the Tarvoli developers
"""The window as a screen reader meets it: driven through AT-SPI with pyatspi,
the client library that Orca is built on.

Run by atspi_test.sh inside a private session bus with the accessibility bus
and a virtual X server. Usage: atspi_window.py TARVOLI
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

# How long a state may take to reach the client over the buses.
PATIENCE = 15.0
KEY_DOWN = 0xFF54
KEY_UP = 0xFF52
KEY_ESCAPE = 0xFF1B
KEY_MENU = 0xFF67

failures = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(condition, what, patience=PATIENCE):
    """Runs the client's event loop until condition() holds."""
    deadline = time.monotonic() + patience
    while True:
        pump()
        try:
            value = condition()
        except Exception:  # an object that is still being built
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
            return None
        time.sleep(0.02)


def states(accessible):
    return {pyatspi.stateToString(s) for s in accessible.getState().getStates()}


def actions(accessible):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def do_action(accessible, name):
    action = accessible.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == name:
            return action.doAction(i)
    return False


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def walk(accessible):
    yield accessible
    for child in accessible:
        if child is not None:
            yield from walk(child)


class Window:
    """The running program's window and its controls, by name and role."""

    def __init__(self, frame):
        self.frame = frame

    def all(self, name, role):
        return [a for a in walk(self.frame) if a.name == name and a.getRoleName() == role]

    def one(self, name, role):
        found = self.all(name, role)
        if len(found) != 1:
            raise LookupError("%d controls named %r with the role %r" % (len(found), name, role))
        return found[0]


def start(program):
    env = dict(os.environ)
    env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    # COM1 is the loop-back plug; no other port reaches a device.
    args = [program, "--port", "1=loop://", "--port", "2=/dev/null/no-com2",
            "--port", "3=/dev/null/no-com3", "--port", "4=/dev/null/no-com4"]
    # A program that could not reach the X server on a loaded machine ends at
    # once; it is started again, a few times at most.
    for attempt in range(3):
        process = subprocess.Popen(args, env=env)

        def frame():
            if process.poll() is not None:
                return "ended"
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == process.pid and app.childCount > 0:
                    return app[0]
            return None

        # A loaded machine takes its time to start the first Qt program.
        found = wait_for(frame, "the program's window on the accessibility bus", 4 * PATIENCE)
        if found == "ended":
            print("the program ended at start with status %d; starting it again" % process.returncode)
            time.sleep(1)
            continue
        if found is None:
            process.kill()
            sys.exit(1)
        return process, Window(found)
    fail("the program would not start")
    sys.exit(1)


class Events:
    """State and text changes the client hears, as (event, object name, role,
    value): the value is the new state, or the text inserted."""

    def __init__(self):
        self.heard = []
        pyatspi.Registry.registerEventListener(self._hear, "object:state-changed", "object:text-changed")

    def _hear(self, event):
        # A menu's entries may be gone by the time their news is read.
        try:
            if event.source is None:
                return
            value = event.any_data if event.type.startswith("object:text-changed") else event.detail1
            self.heard.append((event.type, event.source.name, event.source.getRoleName(), value))
        except GLib.GError:
            pass

    def clear(self):
        pump()
        self.heard.clear()


def activate(w):
    """Clicks the empty end of the status bar: with no window manager, that is
    what makes the window the active one, which takes the keys."""
    box = w.frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(box.x + box.width - 10, box.y + box.height - 5, "b1c")
    wait_for(lambda: "active" in states(w.frame), "the window to become active")


def switch_panel(w, key, wanted):
    selector = w.one("Interface", "combo box")
    selector.queryComponent().grabFocus()
    wait_for(lambda: "focused" in states(selector), "the interface selector to take the focus")
    pyatspi.Registry.generateKeyboardEvent(key, None, pyatspi.KEY_SYM)
    return wait_for(lambda: text_of(selector) == wanted, "the selector to show " + repr(wanted))


def check_window(w):
    frame = w.frame
    check(frame.getRoleName() == "frame", "the window's role is %r, not 'frame'" % frame.getRoleName())
    check(frame.name.startswith("Tarvoli V1.0     >>> ") and frame.name.endswith(" <<<"),
          "the window is named %r, not by its title" % frame.name)


def check_lamps(w):
    for bit in range(8):
        # A read-only check box: a screen reader speaks it as checked or not.
        lamp = w.one("Input bit %d" % bit, "check box")
        check("read only" in states(lamp), "input lamp %d is not read-only" % bit)
        check("Toggle" not in actions(lamp), "input lamp %d can be toggled" % bit)
        w.one("Output bit %d" % bit, "check box")


def check_selector(w):
    selector = w.one("Interface", "combo box")
    check(text_of(selector) == "Line-Feed Interface",
          "the interface selector's value is %r, not 'Line-Feed Interface'" % text_of(selector))
    check(not w.all("Line-Feed Interface", "combo box"), "the interface selector is named by its value")


def check_send_buttons(w):
    check(len(w.all("Send", "push button")) == 1, "more than one button is named 'Send'")
    check(len(w.all("Send byte", "push button")) == 1, "the byte panel's button is not named 'Send byte'")


def check_data_pane(w):
    data = w.one("Data", "text")
    check("Tab types a tab" in data.description and "Ctrl+Tab" in data.description,
          "the data pane's description %r does not tell Tab from Ctrl+Tab" % data.description)


def check_panel_switch(w, events):
    binary = w.one("Binary Interface", "panel")
    line_feed = w.one("Line-Feed Interface", "panel")
    check("showing" in states(line_feed) and "showing" not in states(binary),
          "at start the Line-Feed panel is not the one shown")

    events.clear()
    switch_panel(w, KEY_DOWN, "Binary-LED Interface")
    wait_for(lambda: ("object:state-changed:showing", "Binary Interface", "panel", 1) in events.heard,
             "the Binary panel to be announced as shown")
    wait_for(lambda: ("object:state-changed:showing", "Line-Feed Interface", "panel", 0) in events.heard,
             "the Line-Feed panel to be announced as hidden")
    wait_for(lambda: ("object:text-changed:insert", "Interface", "combo box", "Binary-LED Interface")
             in events.heard, "the selector to announce its new value")
    check("showing" in states(binary) and "showing" not in states(line_feed),
          "after the switch the Binary panel is not the one shown")


def focused_item(events, name):
    return ("object:state-changed:focused", name, "menu item", 1) in events.heard


def check_device_menu(w, events):
    """The menu is a popup, which Qt keeps out of the application's children:
    a screen reader follows it by the focus, and so does this check."""
    com1 = w.one("COM 1", "radio button")
    check(com1.description == "built-in loop-back plug\nloop://",
          "COM 1 is described as %r, not by its device" % com1.description)
    com1.queryComponent().grabFocus()
    wait_for(lambda: "focused" in states(com1), "COM 1 to take the focus")
    events.clear()
    pyatspi.Registry.generateKeyboardEvent(KEY_MENU, None, pyatspi.KEY_SYM)
    wait_for(lambda: focused_item(events, "COM 1"), "the device menu to open on COM 1")
    # COM 1's submenu is open; Down walks its entries, whatever devices this
    # machine has, down to the loop-back plug and Other….
    for wanted in ("Loop-back plug (loop://)", "Other…"):
        for _ in range(16):
            if focused_item(events, wanted):
                break
            pyatspi.Registry.generateKeyboardEvent(KEY_DOWN, None, pyatspi.KEY_SYM)
            time.sleep(0.2)
            pump()
        check(focused_item(events, wanted), "the device menu never said %r" % wanted)
    for _ in range(2):
        pyatspi.Registry.generateKeyboardEvent(KEY_ESCAPE, None, pyatspi.KEY_SYM)
    wait_for(lambda: "focused" in states(com1), "the focus to come back to COM 1")


def bits_on(w):
    return sum(1 << bit for bit in range(8) if "checked" in states(w.one("Output bit %d" % bit, "check box")))


def check_values_are_the_users(w):
    """In Binary-LED mode, with the port open and Auto-Send checked."""
    field = w.one("Binary Output", "text")
    slider = w.one("Binary output value", "slider")
    data = w.one("Data", "text")

    # Typing into the field through EditableText: the lamps and the slider
    # follow, and nothing is sent.
    field.queryEditableText().setTextContents("5")
    check(wait_for(lambda: bits_on(w) == 5, "the lamps to follow the field set to 5"),
          "the lamps show %d for the field's 5" % bits_on(w))
    check(wait_for(lambda: slider.queryValue().currentValue == 5, "the slider to follow the field"),
          "the slider stays at %s for the field's 5" % slider.queryValue().currentValue)
    check(text_of(data) == "", "setting the field sent: %r" % text_of(data))

    # Moving the slider through Value: the field and the lamps follow, and
    # with Auto-Send the byte goes out and comes back on the plug.
    slider.queryValue().currentValue = 77
    wait_for(lambda: text_of(field) == "77", "the field to follow the slider set to 77")
    check(bits_on(w) == 77, "the lamps show %d for the slider's 77" % bits_on(w))
    wait_for(lambda: "Sending Byte:\tDEC:77\tBIN:01001101" in text_of(data), "the slider's byte to be sent")
    wait_for(lambda: "Recieved Byte:\tDEC:77\tBIN:01001101" in text_of(data), "the byte to come back")
    received = sum(1 << bit for bit in range(8) if "checked" in states(w.one("Input bit %d" % bit, "check box")))
    check(received == 77, "the input lamps read %d for the received 77" % received)


def check_hidden_panel_is_inert(w):
    """Back in Line-Feed mode: nothing of the Binary panel acts."""
    data = w.one("Data", "text")
    before = text_of(data)
    lamp = w.one("Output bit 7", "check box")
    was = "checked" in states(lamp)
    check("Toggle" not in actions(lamp), "a hidden lamp offers to toggle")
    # Qt hands the action over by its name even when it is not listed.
    try:
        lamp.queryAction().doAction(0)
    except Exception:
        pass
    slider = w.one("Binary output value", "slider")
    slider.queryValue().currentValue = 200
    w.one("Binary Output", "text").queryEditableText().setTextContents("9")
    if "Press" in actions(w.one("Send byte", "push button")):
        do_action(w.one("Send byte", "push button"), "Press")
    # A round trip on the bus makes sure the calls above have been handled.
    pump()
    w.frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check(("checked" in states(lamp)) == was, "a hidden lamp changed")
    check(slider.queryValue().currentValue == 77, "the hidden slider moved")
    check(text_of(w.one("Binary Output", "text")) == "77", "the hidden field changed")
    check(text_of(data) == before, "a hidden control sent: %r" % text_of(data)[len(before):])


def section(what, *args):
    """Runs one group of checks; a control that is missing fails the group
    and the next one still runs."""
    try:
        what(*args)
    except Exception as error:
        fail("%s: %s" % (what.__name__, error))


def open_port(w):
    do_action(w.one("Open COM", "push button"), "Press")
    wait_for(lambda: w.all("Close COM", "push button"), "the port to open")


def check_auto_send(w):
    check(do_action(w.one("Auto-Send", "check box"), "Toggle"), "Auto-Send cannot be toggled")
    wait_for(lambda: "checked" in states(w.one("Auto-Send", "check box")), "Auto-Send to be checked")


def main():
    process, w = start(sys.argv[1])
    try:
        events = Events()
        activate(w)
        for checks in (check_window, check_lamps, check_selector, check_send_buttons, check_data_pane):
            section(checks, w)
        section(check_device_menu, w, events)
        # COM1 is the loop-back plug: what is sent comes back.
        section(open_port, w)
        section(check_panel_switch, w, events)
        section(check_auto_send, w)
        section(check_values_are_the_users, w)
        section(switch_panel, w, KEY_UP, "Line-Feed Interface")
        section(check_hidden_panel_is_inert, w)
    finally:
        process.terminate()
        process.wait(timeout=30)
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
