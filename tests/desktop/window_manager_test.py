#!/usr/bin/env python3
"""The widget under a real window manager, checked from outside.

Run under Xvfb and a private D-Bus session (CTest does it):

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        tests/desktop/window_manager_test.py --program build/wexly-desktop --window-manager openbox

Starts the window manager on the display, then wexly-desktop with a
temporary HOME. The widget must come up at the screen's bottom-right corner;
moved by the window manager (an `xdotool windowmove`, which the manager
carries out, and an Alt+drag, the user's own way), and also resized and
moved, then hidden and shown again, it must be back at that corner, at the
size it was left.

Openbox runs with tests/desktop/openbox-rc.xml, which binds no keys, so the
widget holds Alt+Space and the test toggles it with the key; xfwm4 keeps
Alt+Space for its window menu, so there the tray menu toggles it.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import (LOGICAL_SIZE, MOVED_TO, Program, check_at_corner, check_moved_back_to_corner,  # noqa: E402
                          hide_and_show_from_tray, hide_and_show_with_alt_space, make_home, mapped,
                          move_with_xdotool)
from harness import SKIPPED, check, run, run_checks, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# How each window manager starts, and how the widget is hidden and shown under it.
WINDOW_MANAGERS = {
    "openbox": (["openbox", "--sm-disable", "--config-file", os.path.join(HERE, "openbox-rc.xml")],
                hide_and_show_with_alt_space),
    "xfwm4": (["xfwm4", "--compositor=off"], hide_and_show_from_tray),
}


def window_manager_running():
    return "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check_status=False)


def geometry(window):
    """{x, y, width, height} of the window, from xwininfo."""
    out = run(["xwininfo", "-id", window])
    keys = {"x": "Absolute upper-left X", "y": "Absolute upper-left Y", "width": "Width", "height": "Height"}
    return {key: int(re.search(label + r":\s+(-?\d+)", out).group(1)) for key, label in keys.items()}


def move_with_alt_drag(window):
    """Alt and the left button held on the window while the pointer walks to where MOVED_TO puts it."""
    start = geometry(window)
    x, y = start["x"], start["y"]
    grip = (40, 40)  # inside the window
    run(["xdotool", "mousemove", str(x + grip[0]), str(y + grip[1])])
    run(["xdotool", "keydown", "alt", "mousedown", "1"])
    try:
        steps = 6
        for step in range(1, steps + 1):
            to_x = x + (MOVED_TO[0] - x) * step // steps + grip[0]
            to_y = y + (MOVED_TO[1] - y) * step // steps + grip[1]
            run(["xdotool", "mousemove", str(to_x), str(to_y)])
            time.sleep(0.05)
    finally:
        run(["xdotool", "mouseup", "1", "keyup", "alt"])


def resize_and_move_with_xdotool(window):
    size = (500, 700)  # physical pixels
    run(["xdotool", "windowsize", window, str(size[0]), str(size[1])])
    wait_for("the resize to %dx%d" % size, lambda: (geometry(window)["width"], geometry(window)["height"]) == size)
    move_with_xdotool(window)


MOVES = [
    ("moved with xdotool windowmove", move_with_xdotool),
    ("moved with an Alt+drag", move_with_alt_drag),
    ("resized to 500x700 and moved", resize_and_move_with_xdotool),
]


def checks(args, root):
    command, hide_and_show = WINDOW_MANAGERS[args.window_manager]
    if not shutil.which(command[0]):
        return ["the %s checks: %s is not installed" % (args.window_manager, command[0])]
    log = open(os.path.join(root, "window-manager.stderr.txt"), "w")
    manager = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
    program = None
    try:
        wait_for("%s to manage the screen" % args.window_manager, window_manager_running)
        home, runtime = make_home(root)
        program = Program(args.program, home, runtime, "http://127.0.0.1:9", {"GDK_SCALE": str(args.scale)})
        first = wait_for("the window to be mapped", lambda: mapped(program.pid), timeout=30)
        size = (LOGICAL_SIZE[0] * args.scale, LOGICAL_SIZE[1] * args.scale)
        check_at_corner(first, size, "the first show under %s" % args.window_manager)
        print("ok: under %s the widget comes up at (%d, %d), %dx%d"
              % (args.window_manager, first["x"], first["y"], first["width"], first["height"]))
        if hide_and_show is hide_and_show_with_alt_space:
            wait_for("the shortcut's log line", lambda: "[shortcut] registered Alt/Super+Space successfully"
                     in program.log())
        for what, move in MOVES:
            check_moved_back_to_corner(program, move, hide_and_show, what + " under " + args.window_manager)
        check(manager.poll() is None, "%s ended during the test" % args.window_manager)
        program.check_running()
        return []
    finally:
        if program:
            program.kill()
        manager.kill()
        manager.wait()
        log.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--window-manager", choices=sorted(WINDOW_MANAGERS), required=True)
    parser.add_argument("--scale", type=int, default=1)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    for tool in ("xwininfo", "xprop", "xdotool", "gdbus"):
        if not shutil.which(tool):
            print("skipped: missing tool " + tool)
            return SKIPPED
    return run_checks("window-manager", lambda root: checks(args, root),
                      tails=(("stdout.txt", "stderr.txt"),))


if __name__ == "__main__":
    sys.exit(main())
