#!/usr/bin/python3
"""The tray icon as StatusNotifier hosts see it, checked from outside.

Run under Xvfb and a private D-Bus session with Debian's Python 3 and its
python3-gi (CTest does it):

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        /usr/bin/python3 tests/desktop/tray_test.py --program build/wexly-desktop

A stand-in StatusNotifierWatcher (stand_in_watcher.py) records what
registers with it. With the watcher on the bus first, the program's item
must register, say what hosts show (the default icon, no title, no tooltip,
not a menu), toggle the widget on Activate (a host's left click), do nothing
on the middle click or a scroll, pop the menu up on ContextMenu, and export
the tray menu, whose Quit ends the program with status 0. A watcher started 3 s after the program, and one
started after that watcher went away (a panel restarted), must get the item
too.
"""
import argparse
import os
import queue
import re
import struct
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import Program, StandIn, make_home, mapped, quit_from_tray, unmapped, window_id  # noqa: E402
from harness import SKIPPED, Failure, check, run, run_checks, wait_for  # noqa: E402

try:
    from gi.repository import Gio, GLib
except ImportError:
    Gio = GLib = None

WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_watcher.py")
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
APPLICATION_ID = "com.wexly.desktop"
LATE_WATCHER_SECONDS = 3.0


# ---- the session bus ------------------------------------------------------------

def call(service, path, interface, method, args=None, timeout_ms=10000):
    reply = Gio.bus_get_sync(Gio.BusType.SESSION).call_sync(service, path, interface, method, args, None,
                                                             Gio.DBusCallFlags.NONE, timeout_ms, None)
    return reply.unpack() if reply else None


def pid_of(bus_name):
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", GLib.Variant("(s)", (bus_name,)))[0]


class Watcher:
    """The stand-in watcher in a process of its own."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, WATCHER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line.split()) for line in self.process.stdout],
                         daemon=True).start()
        check(self.next_line(20.0) == ["ready"], "the stand-in watcher did not start")

    def next_line(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def registration(self, timeout=20.0):
        """(bus name, object path) of the next item that registers."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.next_line(max(0.0, deadline - time.monotonic()))
            if not line:
                raise Failure("no item registered with the watcher")
            if line[0] == "registered":
                service, sender = line[1], line[2]
                # An item may name itself by its path alone; it is then the sender's.
                return (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---- the item and its menu -----------------------------------------------------

def properties(item):
    return call(item[0], item[1], "org.freedesktop.DBus.Properties", "GetAll",
                GLib.Variant("(s)", (ITEM_INTERFACE,)))[0]


def item_method(item, method, args):
    try:
        call(item[0], item[1], ITEM_INTERFACE, method, args)
    except GLib.Error as error:
        raise Failure("the item's %s failed: %s" % (method, error.message))


def menu_entries(item, menu_path):
    """[(id, properties)] of the menu's top-level items, in order."""
    _, (_, _, children) = call(item[0], menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])))
    return [(number, props) for number, props, _ in children]


def menu_labels(item, menu_path):
    return [props.get("label") for _, props in menu_entries(item, menu_path)]


def png_rgba(path):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG with unfiltered rows, as scripts/make-icons writes."""
    with open(path, "rb") as f:
        data = f.read()
    chunks, at = {}, 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks[kind] = chunks.get(kind, b"") + data[at + 8:at + 8 + length]
        at += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    check((depth, colour) == (8, 6), "%s is not 8-bit RGBA" % path)
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = width * 4
    rows = [raw[r * (stride + 1):(r + 1) * (stride + 1)] for r in range(height)]
    check(all(row[0] == 0 for row in rows), "%s has filtered rows" % path)
    return width, height, b"".join(row[1:] for row in rows)


# ---- the checks ----------------------------------------------------------------

def check_item_looks(item, program, source):
    props = properties(item)
    expected = {"Category": "ApplicationStatus", "Status": "Active", "Id": APPLICATION_ID, "ItemIsMenu": False}
    got = {key: props.get(key) for key in expected}
    check(got == expected, "item properties %s, expected %s" % (got, expected))
    check(props.get("Title", "") == "", "the item has a title, which hosts show as a tooltip: %r" % props.get("Title"))
    check("ToolTip" not in props, "the item has a tooltip: %r" % (props.get("ToolTip"),))

    width, height, rgba = png_rgba(os.path.join(source, "icons", "32x32.png"))
    argb = b"".join(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])) for i in range(0, len(rgba), 4))
    pixmaps = [(w, h, bytes(pixels)) for w, h, pixels in props.get("IconPixmap", [])]
    check(pixmaps == [(width, height, argb)],
          "IconPixmap is not the %dx%d default icon in ARGB32: %s" % (width, height,
                                                                      [(w, h, pixels[:8]) for w, h, pixels in pixmaps]))
    themed = os.path.join(props.get("IconThemePath", ""), props.get("IconName", "") + ".png")
    check(os.path.isfile(themed) and png_size(themed) == (width, height),
          "no %dx%d icon at IconThemePath/IconName: %s" % (width, height, themed))
    check(props.get("Menu") and props["Menu"] != "/", "the item names no menu: %r" % props.get("Menu"))
    print("ok: the item: %s, no title, no tooltip, the %dx%d default icon (pixmap and %s)"
          % (", ".join("%s %s" % pair for pair in sorted(got.items())), width, height, themed))
    return props["Menu"]


def png_size(path):
    with open(path, "rb") as f:
        return struct.unpack(">II", f.read(24)[16:24])


def check_activate_toggles(item, menu_path, program):
    wait_for("the widget to show at start", lambda: mapped(program.pid))
    check(menu_labels(item, menu_path) == ["Hide Widget", "Quit"], "menu at start: %s" % menu_labels(item, menu_path))
    entries = menu_entries(item, menu_path)
    for number, props in entries:
        check(props.get("enabled", True) and props.get("visible", True) and "shortcut" not in props,
              "menu item %d is not a plain enabled item: %s" % (number, props))
    toggle_id = entries[0][0]

    item_method(item, "Activate", GLib.Variant("(ii)", (0, 0)))
    wait_for("Activate to hide the widget", lambda: unmapped(program.pid))
    wait_for("the menu to read Show Widget", lambda: menu_labels(item, menu_path) == ["Show Widget", "Quit"])
    check(menu_entries(item, menu_path)[0][0] == toggle_id, "the toggle item changed its id")
    item_method(item, "Activate", GLib.Variant("(ii)", (0, 0)))
    wait_for("a second Activate to show the widget", lambda: mapped(program.pid))
    wait_for("the menu to read Hide Widget", lambda: menu_labels(item, menu_path) == ["Hide Widget", "Quit"])
    print("ok: Activate hides the widget and shows it again; the menu reads Show Widget, then Hide Widget")

    item_method(item, "SecondaryActivate", GLib.Variant("(ii)", (0, 0)))
    item_method(item, "Scroll", GLib.Variant("(is)", (120, "vertical")))
    time.sleep(1.0)
    check(mapped(program.pid), "the middle click or a scroll hid the widget")
    check(menu_labels(item, menu_path) == ["Hide Widget", "Quit"], "menu after them: %s" % menu_labels(item, menu_path))
    print("ok: SecondaryActivate and Scroll do nothing")


def popups(program):
    """(x, y, width, height) of the program's shown windows other than the widget, big enough to hold a menu."""
    widget = window_id(program.pid)
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(program.pid)],
                           capture_output=True, text=True).stdout.split()
    shown = []
    for window in found:
        if window == widget:
            continue
        info = run(["xwininfo", "-id", window], check_status=False)
        fields = [re.search(pattern + r":\s+(-?\d+)", info) for pattern in
                  ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
        if all(fields) and int(fields[2].group(1)) > 20 and int(fields[3].group(1)) > 20:
            shown.append(tuple(int(field.group(1)) for field in fields))
    return shown


def check_context_menu(item, menu_path, program):
    """ContextMenu, for hosts that do not draw the exported menu, pops the menu up at the pointer."""
    wait_for("the widget", lambda: mapped(program.pid))
    pointer = (300, 200)
    run(["xdotool", "mousemove", str(pointer[0]), str(pointer[1])])
    item_method(item, "ContextMenu", GLib.Variant("(ii)", pointer))
    menu = wait_for("ContextMenu to pop the menu up", lambda: popups(program))[0]
    check(menu[:2] == pointer, "the menu popped up at %s, the pointer is at %s" % (menu[:2], pointer))
    check(mapped(program.pid), "ContextMenu toggled the widget")
    # The first item is "Hide Widget".
    run(["xdotool", "mousemove", str(menu[0] + 30), str(menu[1] + 15), "click", "1"])
    wait_for("the menu's Hide Widget to hide the widget", lambda: unmapped(program.pid))
    wait_for("the menu to close", lambda: not popups(program))
    wait_for("the menu to read Show Widget", lambda: menu_labels(item, menu_path) == ["Show Widget", "Quit"])
    print("ok: ContextMenu pops the menu up at the pointer, and its Hide Widget hides the widget")


def start_program(args, root, service, name):
    home, runtime = make_home(os.path.join(root, name))
    return Program(args.program, home, runtime, service.base, name=name)


def watcher_first(args, root, service):
    watcher = Watcher()
    program = None
    try:
        program = start_program(args, root, service, "watched")
        item = watcher.registration()
        check(pid_of(item[0]) == program.pid, "the item on %s is not the program's" % item[0])
        print("ok: the item registered with the watcher as %s %s" % item)
        menu_path = check_item_looks(item, program, args.source)
        check_activate_toggles(item, menu_path, program)
        check_context_menu(item, menu_path, program)
        quit_from_tray(program, (item[0], menu_path))
    finally:
        if program:
            program.kill()
        watcher.stop()


def watcher_later(args, root, service):
    program = start_program(args, root, service, "unwatched")
    watchers = []
    try:
        wait_for("the widget to show", lambda: mapped(program.pid))  # the tray is made before the first show
        time.sleep(max(0.0, program.started + LATE_WATCHER_SECONDS - time.monotonic()))
        for when in ("started %.0f s after the program" % LATE_WATCHER_SECONDS, "started after the first went away"):
            if watchers:
                watchers[-1].stop()
            watchers.append(Watcher())
            item = watchers[-1].registration()
            check(pid_of(item[0]) == program.pid, "the item on %s is not the program's" % item[0])
            print("ok: a watcher %s got the item (%s %s)" % ((when,) + item))
        item_method(item, "Activate", GLib.Variant("(ii)", (0, 0)))
        wait_for("Activate to hide the widget", lambda: unmapped(program.pid))
        print("ok: Activate through the late watcher's item hides the widget")
        program.check_running()
    finally:
        program.kill()
        for watcher in watchers:
            watcher.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    if Gio is None:
        print("skipped: python3-gi is not installed for %s (scripts/setup test installs it)" % sys.executable)
        return SKIPPED

    def body(root):
        service = StandIn()
        try:
            watcher_first(args, root, service)
            watcher_later(args, root, service)
        finally:
            service.close()

    return run_checks("tray", body, tails=(("stdout.txt", "stderr.txt"),))


if __name__ == "__main__":
    sys.exit(main())
