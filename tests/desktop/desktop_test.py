#!/usr/bin/env python3
"""The desktop program on a real X display, checked from outside.

Run under Xvfb and a private D-Bus session (CTest does it):

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        tests/desktop/desktop_test.py --program build/wexly-desktop \\
        --screenshot-tool build/wexly-screenshot --artifacts build/desktop-artifacts

Each run starts wexly-desktop with a temporary HOME holding a small session
log, and RANKING_API_BASE pointing at a loopback stand-in for the ranking
service. It then checks what a user would see: the window at the screen's
bottom-right corner, and back there at the next show after a move or a
resize, the page's calls reaching the service through the
bridge, a clean web console, Alt+Space, the tray menu over D-Bus, a close
from the window manager, and a second start handing over to the first.

The page's console reaches the program's standard error when
WEXLY_WEBKIT_CONSOLE=1 is set (WebKit's console-to-stdout setting); the
"--scale 2" run also checks that an error in the page does show there, so
the clean-console check of the main run cannot pass by capturing nothing.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import Failure, check, memory_kib, run, run_checks, wait_for  # noqa: E402,F401

WINDOW_TITLE = "Wexly Rankings"
LOGICAL_SIZE = (380, 620)


# ---- the stand-in ranking service ----------------------------------------

class StandIn:
    """Answers the program's calls to the ranking service and records them."""

    def __init__(self, fail_leaderboard=False):
        self.requests = []
        self.lock = threading.Lock()
        self.fail_leaderboard = fail_leaderboard
        stand_in = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, body):
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def record(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with stand_in.lock:
                    stand_in.requests.append((self.command, self.path, time.monotonic(), body))

            def do_GET(self):
                self.record()
                if self.path.startswith("/api/leaderboard/weighted"):
                    if stand_in.fail_leaderboard:
                        self.answer(500, {"error": "down for the test"})
                        return
                    self.answer(200, {"entries": [
                        {"rank": 1, "user_hash": "h1", "username": "alice", "value": 1520.5},
                        {"rank": 2, "user_hash": "h2", "username": "bob", "value": 640},
                    ], "total_count": 2})
                elif self.path.startswith("/api/users/"):
                    self.answer(200, {"user_hash": self.path.rsplit("/", 1)[-1], "username": None,
                                      "tier": {"tier": "Silver"}, "metrics": {"weighted_score": 75.0},
                                      "ranks": {"weighted": {"rank": 3, "percentile": 12.5}}})
                else:
                    self.answer(404, {"error": "not found"})

            def do_POST(self):
                self.record()
                if self.path == "/api/sync":
                    self.answer(200, {"status": "ok", "weighted_score": 75.0, "prompt_uniqueness_score": 0.5,
                                      "new_badges": []})
                else:
                    self.answer(404, {"error": "not found"})

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def first(self, method, path_prefix):
        with self.lock:
            for request in self.requests:
                if request[0] == method and request[1].startswith(path_prefix):
                    return request
        return None

    def close(self):
        self.server.shutdown()


# ---- a temporary home with a session log ----------------------------------

def make_home(root):
    home = os.path.join(root, "home")
    project = os.path.join(home, ".claude", "projects", "-work-demo")
    os.makedirs(project)
    now = datetime.now(timezone.utc).replace(microsecond=0)
    stamp = lambda t: t.strftime("%Y-%m-%dT%H:%M:%S.000Z")
    lines = [
        {"type": "user", "timestamp": stamp(now - timedelta(minutes=5)), "cwd": "/work/demo",
         "sessionId": "11111111-2222-3333-4444-555555555555",
         "message": {"role": "user", "content": "Add a test for the parser"}},
        {"type": "assistant", "timestamp": stamp(now - timedelta(minutes=4)), "requestId": "req_1",
         "message": {"model": "claude-sonnet-4-5", "content": [{"type": "text", "text": "Done."},
                                                               {"type": "tool_use", "id": "t1"}],
                     "usage": {"input_tokens": 1200, "output_tokens": 340, "cache_read_input_tokens": 5000,
                               "cache_creation_input_tokens": 800}}},
    ]
    with open(os.path.join(project, "11111111-2222-3333-4444-555555555555.jsonl"), "w") as f:
        for line in lines:
            f.write(json.dumps(line) + "\n")
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    return home, runtime


# ---- the program -----------------------------------------------------------

class Program:
    def __init__(self, path, home, runtime, api_base, extra_env=None, name="program"):
        env = dict(os.environ)
        for variable in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(variable, None)
        env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "RANKING_API_BASE": api_base,
                    "WEXLY_WEBKIT_CONSOLE": "1"})
        env.update(extra_env or {})
        self.home = home
        self.runtime = runtime
        self.stdout_path = os.path.join(home, "..", name + ".stdout.txt")
        self.stderr_path = os.path.join(home, "..", name + ".stderr.txt")
        self.started = time.monotonic()
        self.process = subprocess.Popen([path], cwd=home, env=env, stdout=open(self.stdout_path, "w"),
                                        stderr=open(self.stderr_path, "w"))

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.stdout_path, errors="replace") as f:
            return f.read()

    def log(self):
        path = os.path.join(self.home, ".local", "state", "com.wexly.desktop", "wexly.log")
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def user_hash(self):
        with open(os.path.join(self.home, ".mezzik", "ranking.json")) as f:
            return json.load(f)["user_hash"]

    def check_running(self):
        code = self.process.poll()
        check(code is None, "wexly-desktop ended early with status %s:\n%s" % (code, self.stderr()[-3000:]))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def memory(self):
        """(RSS, PSS) in MiB of the program and its WebKit child processes."""
        pids = [self.pid]
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == self.pid:
                        pids.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
        pss, rss = memory_kib(pids)
        return rss // 1024, pss // 1024, len(pids)


# ---- X11 --------------------------------------------------------------------

def window_id(pid):
    """The X id of the process's window "Wexly Rankings", or None."""
    found = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", "^%s$" % WINDOW_TITLE],
                           capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if found.returncode == 0 and ids else None


def window_info(pid):
    """Id, position, size and map state of the process's window "Wexly Rankings", or None."""
    window = window_id(pid)
    if not window:
        return None
    done = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True)
    if done.returncode != 0:
        return None
    fields = {"id": window}
    for key, pattern in (("x", r"Absolute upper-left X:\s+(-?\d+)"), ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                         ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)"),
                         ("state", r"Map State:\s+(\w+)")):
        match = re.search(pattern, done.stdout)
        if not match:
            return None
        fields[key] = match.group(1) if key == "state" else int(match.group(1))
    return fields


def screen_size():
    out = run(["xwininfo", "-root"])
    return (int(re.search(r"Width:\s+(\d+)", out).group(1)), int(re.search(r"Height:\s+(\d+)", out).group(1)))


def mapped(pid):
    info = window_info(pid)
    return info if info and info["state"] == "IsViewable" else None


def unmapped(pid):
    info = window_info(pid)
    return info if info and info["state"] == "IsUnMapped" else None


KEY_PAUSE = 0.3  # after a release, so the next press is plainly a press of its own
HOLD_SECONDS = 3.0


def press_alt_space(what, probe):
    """Alt+Space pressed and held until `probe` sees its effect, then released.

    Holding the keys until then keeps the press apart from its release: a
    quick tap whose release comes late on a busy machine is a held key."""
    run(["xdotool", "keydown", "alt+space"])
    try:
        return wait_for(what, probe)
    finally:
        run(["xdotool", "keyup", "space", "alt"])
        time.sleep(KEY_PAUSE)


def map_state(pid):
    """"shown", "hidden", or None when the window could not be read this time."""
    state = (window_info(pid) or {}).get("state")
    return {"IsViewable": "shown", "IsUnMapped": "hidden"}.get(state)


def state_changes(samples):
    """The states read, with each run of equal ones made one."""
    read = [state for state in samples if state]
    return [state for i, state in enumerate(read) if i == 0 or state != read[i - 1]]


# ---- the tray menu over D-Bus ------------------------------------------------

def gdbus(*args):
    return run(["gdbus", "call", "--session"] + list(args))


def bus_names_of(pid):
    names = re.findall(r"'(:[0-9.]+)'", gdbus("--dest", "org.freedesktop.DBus", "--object-path",
                                             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"))
    mine = []
    for name in names:
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                              "/org/freedesktop/DBus", "--method",
                              "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
                             capture_output=True, text=True).stdout
        found = re.search(r"uint32 (\d+)", out)
        if found and int(found.group(1)) == pid:
            mine.append(name)
    return mine


def find_menu(pid):
    """(bus name, object path) of the process's exported dbusmenu, or None."""
    for name in bus_names_of(pid):
        out = subprocess.run(["gdbus", "introspect", "--session", "--dest", name, "--object-path", "/",
                              "--recurse"], capture_output=True, text=True).stdout
        node = None
        for line in out.splitlines():
            found = re.match(r"\s*node (/\S*) \{", line)
            if found:
                node = found.group(1)
            elif "interface com.canonical.dbusmenu " in line and node:
                return name, node
    return None


def menu_items(menu):
    """{label: id} of the menu's top-level items."""
    name, path = menu
    layout = gdbus("--dest", name, "--object-path", path, "--method", "com.canonical.dbusmenu.GetLayout",
                   "--", "0", "-1", "@as []")
    return {label: int(item) for item, label in re.findall(r"\((\d+), \{[^{}]*?'label': <'([^']*)'>", layout)}


def click_menu_item(menu, item_id):
    name, path = menu
    # The program may end before it answers: the call's own status is moot.
    subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path, "--method",
                    "com.canonical.dbusmenu.Event", str(item_id), "clicked", "<0>", "0"],
                   capture_output=True, text=True, timeout=10)


# ---- the checks ----------------------------------------------------------------

def console_errors(text):
    return [line for line in text.splitlines()
            if "CONSOLE" in line and ("ERROR" in line or "Refused" in line or "Content Security Policy" in line)]


def check_placement(program, scale):
    info = wait_for("the window to be mapped", lambda: mapped(program.pid))
    width, height = screen_size()
    expected = {"width": LOGICAL_SIZE[0] * scale, "height": LOGICAL_SIZE[1] * scale}
    expected["x"] = width - expected["width"]
    expected["y"] = height - expected["height"]
    got = {key: info[key] for key in expected}
    check(got == expected, "window geometry %s, expected %s (screen %dx%d, scale %d)"
          % (got, expected, width, height, scale))
    print("ok: window %dx%d at (%d, %d), bottom-right of %dx%d" % (got["width"], got["height"], got["x"],
                                                                   got["y"], width, height))


def hide_and_show_with_alt_space(program):
    """The window's info once Alt+Space has hidden it and shown it again."""
    press_alt_space("Alt+Space to hide the window", lambda: unmapped(program.pid))
    return press_alt_space("Alt+Space to show the window again", lambda: mapped(program.pid))


def hide_and_show_from_tray(program):
    """The window's info once the tray menu's toggle item has hidden it and shown it again."""
    menu = wait_for("the tray menu", lambda: find_menu(program.pid))
    click_menu_item(menu, wait_for("Hide Widget", lambda: menu_items(menu).get("Hide Widget")))
    wait_for("the window to hide", lambda: unmapped(program.pid))
    click_menu_item(menu, wait_for("Show Widget", lambda: menu_items(menu).get("Show Widget")))
    return wait_for("the window to show again", lambda: mapped(program.pid))


def frame_extents(window):
    """(left, right, top, bottom) of the window manager's frame around `window`; zeros without one."""
    out = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    found = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    return tuple(int(v) for v in found.groups()) if found else (0, 0, 0, 0)


def check_at_corner(info, size, what):
    """The window (its frame, under a window manager) fills the screen's bottom-right corner at `size`."""
    width, height = screen_size()
    _, right, _, bottom = frame_extents(info["id"])
    expected = {"x": width - right - size[0], "y": height - bottom - size[1], "width": size[0], "height": size[1]}
    got = {key: info[key] for key in expected}
    check(got == expected, "%s: window at %s, expected %s (screen %dx%d)" % (what, got, expected, width, height))


def check_resized_placement(program):
    """A window the user resized goes back to the corner, at its new size, on the next show."""
    size = (500, 700)  # physical pixels
    window = window_id(program.pid)
    run(["xdotool", "windowsize", window, str(size[0]), str(size[1])])
    wait_for("the resize", lambda: (window_info(program.pid) or {}).get("width") == size[0])
    info = hide_and_show_from_tray(program)
    check_at_corner(info, size, "resized to %dx%d" % size)
    print("ok: resized to %dx%d, the next show puts it at (%d, %d)" % (size[0], size[1], info["x"], info["y"]))


MOVED_TO = (1090, 160)  # where a user left the widget, in physical pixels


def window_at(pid, position):
    info = window_info(pid)
    return info if info and (info["x"], info["y"]) == position else None


def check_moved_back_to_corner(program, move, hide_and_show, what):
    """`move` takes the window to MOVED_TO; once `hide_and_show` has hidden and shown it, the
    window is back at the bottom-right corner, sized as it was left."""
    window = wait_for("the window", lambda: mapped(program.pid))["id"]
    move(window)
    moved = wait_for("the window %s to reach %s" % (what, MOVED_TO), lambda: window_at(program.pid, MOVED_TO))
    info = hide_and_show(program)
    check_at_corner(info, (moved["width"], moved["height"]), what + ", hidden and shown")
    print("ok: %s to %s, hidden and shown: back at (%d, %d), %dx%d"
          % (what, MOVED_TO, info["x"], info["y"], info["width"], info["height"]))


def move_with_xdotool(window):
    run(["xdotool", "windowmove", window, str(MOVED_TO[0]), str(MOVED_TO[1])])


def quit_from_tray(program, menu):
    items = menu_items(menu)
    check("Quit" in items, "no Quit item in the tray menu: %s" % items)
    click_menu_item(menu, items["Quit"])
    try:
        status = program.process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after Quit")
    check(status == 0, "Quit ended the program with status %d" % status)
    print("ok: Quit from the tray menu ended the program with status 0")


WEBSITE_URL = "https://rankings.example.test/u?a=1&b=$(touch pwned);c='d'"


def fake_xdg_open(root):
    """A stand-in xdg-open that writes its arguments, one per line."""
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir)
    record = os.path.join(root, "xdg-open.txt")
    path = os.path.join(bin_dir, "xdg-open")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s.tmp' && mv '%s.tmp' '%s'\n" % (record, record, record))
    os.chmod(path, 0o755)
    return bin_dir, record


def click(program, x, y):
    """A left click at (x, y) inside the program's window."""
    info = window_info(program.pid)
    run(["xdotool", "mousemove", str(info["x"] + x), str(info["y"] + y), "click", "1"])


def check_window_manager_close(args, program, menu):
    """A close from the window manager hides the widget as its own hide button does."""
    shown = wait_for("the window", lambda: mapped(program.pid))
    run([args.x11_client, "close", shown["id"]])
    hidden = wait_for("the close request to hide the window", lambda: unmapped(program.pid))
    check(hidden["id"] == shown["id"], "the close request destroyed the window")
    wait_for("the toggle item to read Show Widget", lambda: "Show Widget" in menu_items(menu))
    program.check_running()
    # Alt+Space reads the visible flag: it shows the widget only if the close cleared it.
    again = press_alt_space("Alt+Space to show the closed window", lambda: mapped(program.pid))
    check(again["id"] == shown["id"], "a new window replaced the closed one")
    wait_for("the toggle item to read Hide Widget", lambda: "Hide Widget" in menu_items(menu))
    print("ok: a close from the window manager hides the widget, the tray item follows, Alt+Space shows it again")


def check_held_alt_space(args, program, menu):
    """Alt+Space held down toggles once, however often the X server repeats the key."""
    repeat = run([args.x11_client, "auto-repeat"]).split()
    check(repeat[0] == "on" and int(repeat[1]) < HOLD_SECONDS * 1000 / 2,
          "the X server does not repeat a held Space soon enough to test: %s" % " ".join(repeat))
    wait_for("the window", lambda: mapped(program.pid))
    held, after = [], []
    run(["xdotool", "keydown", "alt+space"])
    try:
        deadline = time.monotonic() + HOLD_SECONDS
        while time.monotonic() < deadline:
            held.append(map_state(program.pid))
            time.sleep(0.1)
    finally:
        run(["xdotool", "keyup", "space", "alt"])
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        after.append(map_state(program.pid))
        time.sleep(0.1)
    # One change in all: a slow machine may show the hide only after the release.
    check(state_changes(held + after) in (["shown", "hidden"], ["hidden"]),
          "holding Alt+Space for %.0f s (repeat after %s ms, every %s ms) gave %s, then after the release %s"
          % (HOLD_SECONDS, repeat[1], repeat[2], " ".join(map(str, held)), " ".join(map(str, after))))
    wait_for("the toggle item to read Show Widget", lambda: "Show Widget" in menu_items(menu))
    press_alt_space("Alt+Space to show the window after a hold", lambda: mapped(program.pid))
    wait_for("the toggle item to read Hide Widget", lambda: "Hide Widget" in menu_items(menu))
    print("ok: Alt+Space held for %.0f s hid the widget once (%d samples), the release did nothing, a press showed it"
          % (HOLD_SECONDS, len(held)))


def check_second_start(args, program, menu, root, service):
    """A second start with the same HOME hands over to the first and ends with status 0."""
    home = program.home
    with open(os.path.join(home, ".mezzik", "ranking.json"), "rb") as f:
        identity = f.read()
    cases = [("over the session bus", {}),
             ("without a session bus, through the lock file",
              {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(root, "no-bus")})]
    for number, (name, env) in enumerate(cases):
        press_alt_space("Alt+Space to hide the window", lambda: unmapped(program.pid))
        wait_for("the toggle item to read Show Widget", lambda: "Show Widget" in menu_items(menu))
        second = Program(args.program, home, program.runtime, service.base, env, name="second-%d" % number)
        try:
            status = second.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            second.kill()
            raise Failure("a second start (%s) kept running" % name)
        check(status == 0, "a second start (%s) ended with status %d: %s" % (name, status, second.stderr()))
        wait_for("the first instance to show its widget (%s)" % name, lambda: mapped(program.pid))
        wait_for("the toggle item to read Hide Widget", lambda: "Hide Widget" in menu_items(menu))
        program.check_running()
        print("ok: a second start %s ended with status 0 and the first showed its widget" % name)
    check(program.log().count("=== Wexly Rankings Widget Starting ===") == 1, "a second start wrote the log")
    with open(os.path.join(home, ".mezzik", "ranking.json"), "rb") as f:
        check(f.read() == identity, "a second start changed ranking.json")
    check_placement(program, scale=1)


def main_run(args, root):
    home, runtime = make_home(root)
    bin_dir, opened = fake_xdg_open(root)
    service = StandIn()
    program = Program(args.program, home, runtime, service.base,
                      {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""), "RANKING_WEBSITE_URL": WEBSITE_URL})
    try:
        check_placement(program, scale=1)
        program.check_running()

        user_hash = wait_for("the identity file", lambda: os.path.exists(
            os.path.join(home, ".mezzik", "ranking.json")) and program.user_hash())
        wait_for("the page's ranking request", lambda: service.first("GET", "/api/users/" + user_hash))
        wait_for("the page's leaderboard request", lambda: service.first("GET", "/api/leaderboard/weighted"))
        sync = wait_for("the first sync", lambda: service.first("POST", "/api/sync"))
        check(json.loads(sync[3]).get("user_hash") == user_hash, "the sync names another identity")
        print("ok: the page's script ran through the bridge (ranking and leaderboard requests) and the first sync came")
        content_at = service.first("GET", "/api/users/" + user_hash)[2]
        print("measure: exec to the page's first service request: %.0f ms" % ((content_at - program.started) * 1000))

        time.sleep(1.5)  # let the answers render before the picture
        os.makedirs(args.artifacts, exist_ok=True)
        shot = os.path.join(args.artifacts, "widget.png")
        run([args.screenshot_tool, shot])
        print("ok: screenshot in %s" % shot)
        rss, pss, count = program.memory()
        print("measure: resident memory of %d processes: RSS sum %d MiB, PSS sum %d MiB" % (count, rss, pss))

        errors = console_errors(program.stderr())
        check(not errors, "the page's console reported errors:\n" + "\n".join(errors))
        print("ok: no content-security or script error in the page's console")

        menu = wait_for("the tray menu on D-Bus", lambda: find_menu(program.pid))
        check({"Hide Widget", "Quit"} <= set(menu_items(menu)), "tray menu: %s" % menu_items(menu))
        print("ok: tray menu reads %s" % sorted(menu_items(menu)))

        press_alt_space("Alt+Space to hide the window", lambda: unmapped(program.pid))
        wait_for("the toggle item to read Show Widget", lambda: "Show Widget" in menu_items(menu))
        press_alt_space("Alt+Space to show the window again", lambda: mapped(program.pid))
        wait_for("the toggle item to read Hide Widget", lambda: "Hide Widget" in menu_items(menu))
        check_placement(program, scale=1)
        print("ok: Alt+Space hides and shows the widget, and the tray item follows")
        check_moved_back_to_corner(program, move_with_xdotool, hide_and_show_with_alt_space,
                                   "moved with xdotool windowmove")
        check_held_alt_space(args, program, menu)

        # The page's own buttons, through the bridge: the footer link opens the
        # website with xdg-open (the address as one argument, no shell), and
        # the hide button hides the window.
        click(program, LOGICAL_SIZE[0] // 2, LOGICAL_SIZE[1] - 25)
        wait_for("xdg-open to be started", lambda: os.path.exists(opened))
        with open(opened) as f:
            arguments = f.read().splitlines()
        check(arguments == [WEBSITE_URL], "xdg-open got %r" % arguments)
        check(not os.path.exists(os.path.join(home, "pwned")), "the address went through a shell")
        print("ok: the page's website link started xdg-open with the address as its one argument")
        click(program, LOGICAL_SIZE[0] - 33, 30)
        wait_for("the hide button to hide the window", lambda: unmapped(program.pid))
        wait_for("the toggle item to read Show Widget", lambda: "Show Widget" in menu_items(menu))
        click_menu_item(menu, menu_items(menu)["Show Widget"])
        wait_for("the tray item to show the window", lambda: mapped(program.pid))
        print("ok: the page's hide button hides the widget and the tray item shows it again")

        check_window_manager_close(args, program, menu)
        check_second_start(args, program, menu, root, service)

        log = program.log()
        for line in ("=== Wexly Rankings Widget Starting ===", "[shortcut] registered Alt/Super+Space successfully"):
            check(line in log, "the log lacks %r" % line)
        program.check_running()
        quit_from_tray(program, menu)
    finally:
        program.kill()
        service.close()


def scale_run(args, root):
    """At scale 2, with Alt+Space already taken, a user resize and a failing leaderboard."""
    home, runtime = make_home(os.path.join(root, "scaled"))
    service = StandIn(fail_leaderboard=True)
    # Another program holds Alt+Space, as some window managers do.
    holder = subprocess.Popen([args.x11_client, "hold-alt-space"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    program = None
    try:
        check(holder.stdout.readline().strip() == "held", "the X client could not take Alt+Space")

        program = Program(args.program, home, runtime, service.base, {"GDK_SCALE": str(args.scale)})
        check_placement(program, scale=args.scale)
        check_moved_back_to_corner(program, move_with_xdotool, hide_and_show_from_tray,
                                   "moved with xdotool windowmove")
        check_resized_placement(program)
        wait_for("the failed-shortcut log line", lambda: "[shortcut] failed to register Alt/Super+Space: "
                 in program.log())
        line = [l for l in program.log().splitlines() if "failed to register Alt/Super+Space" in l][0]
        check(line.split("failed to register Alt/Super+Space: ", 1)[1].strip(), "the line has no error text")
        print("ok: with Alt+Space held elsewhere the log reads: " + line)

        wait_for("the leaderboard failure in the page's console",
                 lambda: any("Failed to load leaderboard:" in l for l in console_errors(program.stderr())))
        print("ok: an error in the page does reach the captured console")

        quit_from_tray(program, wait_for("the tray menu", lambda: find_menu(program.pid)))
    finally:
        if program:
            program.kill()
        holder.stdin.close()
        holder.wait(timeout=10)
        service.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshot-tool", required=True)
    parser.add_argument("--x11-client", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--scale", type=int, default=1)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.screenshot_tool = os.path.abspath(args.screenshot_tool)
    args.x11_client = os.path.abspath(args.x11_client)
    args.artifacts = os.path.abspath(args.artifacts)
    for tool in ("xwininfo", "xprop", "xdotool", "gdbus"):
        if not shutil.which(tool):
            print("missing tool: " + tool, file=sys.stderr)
            return 1
    return run_checks("desktop", lambda root: (scale_run if args.scale != 1 else main_run)(args, root),
                      tails=(("stdout.txt", "stderr.txt"),))


if __name__ == "__main__":
    sys.exit(main())
