#!/usr/bin/env python3
"""One instance per user, checked from outside under faults.

Run under Xvfb and a private D-Bus session, as root (CTest does it):

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        tests/desktop/instance_test.py --program build/wexly-desktop

- A first instance that is stopped (SIGSTOP, as a blocked main thread would
  be): later starts give up within 2 s without a bus and within 30 s with
  one, saying "already running, but it does not answer" with status 1; once
  it runs again they hand over. Quit removes the tray icon.
- A relative XDG_RUNTIME_DIR is ignored: starts from two folders still find
  each other.
- Two created users sharing an XDG_RUNTIME_DIR of mode 1777: the attacker's
  folder with links named like the lock file and the tray icon neither gets
  the victim's files written through it nor keeps the victim's widget from
  starting; the attacker holding a lock and answering on a socket there
  neither stops nor doubles the victim's widget.
"""
import argparse
import os
import pwd
import secrets
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import (click_menu_item, find_menu, make_home, mapped, menu_items,  # noqa: E402
                          press_alt_space, unmapped)
from harness import SKIPPED, Failure, check, run, run_checks, wait_for  # noqa: E402

NO_ANSWER = "already running, but it does not answer"
HANDED_OVER = "already running; its widget is shown"
STARTING = "=== Wexly Rankings Widget Starting ==="
FOLDER = "com.wexly.desktop"
ICON = "wexly-desktop-tray.png"


class Start:
    """One start of the program, its output in files beside `home`."""

    def __init__(self, program, home, runtime, name, cwd=None, bus=True, user=None, extra_env=None, umask=-1):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
               "DISPLAY": os.environ["DISPLAY"], "RANKING_API_BASE": "http://127.0.0.1:9"}
        if runtime is not None:
            env["XDG_RUNTIME_DIR"] = runtime
        if "XAUTHORITY" in os.environ:
            env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        # Without a bus the lock file decides alone.
        env["DBUS_SESSION_BUS_ADDRESS"] = (os.environ["DBUS_SESSION_BUS_ADDRESS"] if bus
                                           else "unix:path=/nonexistent/wexly-no-bus")
        env.update(extra_env or {})
        command = [program]
        if user:
            command = ["setpriv", "--reuid", user.pw_name, "--regid", str(user.pw_gid), "--init-groups", "--"] + command
        self.home = home
        self.out_path = os.path.join(home, "..", name + ".out.txt")
        self.err_path = os.path.join(home, "..", name + ".err.txt")
        self.started = time.monotonic()
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen(command, cwd=cwd or home, env=env, stdout=out, stderr=err, umask=umask)
        self.took = None

    @property
    def pid(self):
        return self.process.pid

    def output(self):
        text = ""
        for path in (self.out_path, self.err_path):
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def log(self):
        try:
            with open(os.path.join(self.home, ".local", "state", FOLDER, "wexly.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait(self, timeout):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure("a start kept running past %.0f s: %s" % (timeout, self.output()[-2000:]))
        self.took = time.monotonic() - self.started
        return status

    def kill(self):
        if self.process.poll() is None:
            os.kill(self.pid, signal.SIGCONT)
            self.process.kill()
            self.process.wait()

    def running_with_widget(self):
        check(self.process.poll() is None, "the program ended: %s" % self.output()[-3000:])
        wait_for("the widget of pid %d" % self.pid, lambda: mapped(self.pid), timeout=30)


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def check_gives_up(starts, limit, how):
    for start in starts:
        status = start.wait(timeout=limit + 30)
        check(status == 1 and NO_ANSWER in start.output(),
              "a later start %s ended with %d after %.1f s: %s" % (how, status, start.took, start.output()))
        check(start.took <= limit, "a later start %s took %.1f s (at most %.1f s)" % (how, start.took, limit))
    print("ok: %d later starts %s gave up in %.1f-%.1f s with status 1 (at most %.1f s): %s"
          % (len(starts), how, min(s.took for s in starts), max(s.took for s in starts), limit, NO_ANSWER))


def hand_over(program, first, home, runtime, name, **options):
    """With `first`'s widget hidden, a later start ends with status 0 and `first` shows the widget."""
    press_alt_space("Alt+Space to hide the widget", lambda: unmapped(first.pid))
    later = Start(program, home, runtime, name, **options)
    status = later.wait(timeout=15)
    check(status == 0 and HANDED_OVER in later.output(),
          "the later start %s ended with %d: %s" % (name, status, later.output()))
    wait_for("the first instance to show its widget again", lambda: mapped(first.pid))
    return later


def resume(first):
    """Lets a stopped first instance go on, and gives it the time to answer the requests that waited for it.

    Those come in once it runs (each shows the widget): a hide before them would be undone at once."""
    os.kill(first.pid, signal.SIGCONT)
    time.sleep(2)


def stuck_holder(program, root):
    home, runtime = make_home(os.path.join(root, "stuck"))
    # Without a bus: 12 starts at once, more than the socket's queue takes.
    first = Start(program, home, runtime, "first", bus=False)
    try:
        first.running_with_widget()
        # What a start costs up to the claim on this machine now, so the
        # bound below measures the wait for the holder, not the load.
        start_up = hand_over(program, first, home, runtime, "nobus-before", bus=False).took
        os.kill(first.pid, signal.SIGSTOP)
        check_gives_up([Start(program, home, runtime, "nobus-alone", bus=False)], 2 + 2 * start_up + 1,
                       "without a bus")
        # More starts at once than the socket's queue takes: none may hang.
        check_gives_up([Start(program, home, runtime, "nobus-%d" % i, bus=False) for i in range(12)], 30,
                       "at once without a bus")
        resume(first)
        hand_over(program, first, home, runtime, "nobus-after", bus=False)
        print("ok: once the first instance runs again, a later start without a bus hands over")
    finally:
        first.kill()

    # The modes must not depend on the umask.
    first = Start(program, home, runtime, "first-bus", umask=0)
    try:
        first.running_with_widget()
        folder = os.path.join(runtime, FOLDER)
        wait_for("the tray icon file", lambda: os.path.exists(os.path.join(folder, ICON)))
        modes = {name: mode_of(os.path.join(folder, name)) for name in (".", "instance.lock", "instance.socket", ICON)}
        check(modes == {".": 0o700, "instance.lock": 0o600, "instance.socket": 0o600, ICON: 0o600},
              "modes in the runtime folder: %s" % {k: oct(v) for k, v in modes.items()})
        print("ok: under umask 0 the runtime folder is 0700, the lock, the socket and the icon 0600")
        os.kill(first.pid, signal.SIGSTOP)
        check_gives_up([Start(program, home, runtime, "bus-%d" % i) for i in range(3)], 30, "with a bus")
        resume(first)
        hand_over(program, first, home, runtime, "bus-after")
        print("ok: once the first instance runs again, a later start over the bus hands over")

        menu = wait_for("the tray menu", lambda: find_menu(first.pid))
        click_menu_item(menu, wait_for("Quit", lambda: menu_items(menu).get("Quit")))
        check(first.wait(timeout=10) == 0, "Quit did not end the program with status 0")
        check(not os.path.exists(os.path.join(folder, ICON)), "Quit left the tray icon behind")
        print("ok: Quit removes %s from the runtime folder" % ICON)
    finally:
        first.kill()


def relative_runtime_dir(program, root):
    home, _ = make_home(os.path.join(root, "relative"))
    cwds = []
    for name in ("a", "b"):
        cwd = os.path.join(root, "relative", name)
        os.makedirs(os.path.join(cwd, "run"), mode=0o700)
        cwds.append(cwd)
    first = Start(program, home, "run", "first", cwd=cwds[0], bus=False)
    try:
        first.running_with_widget()
        check("warning: not using XDG_RUNTIME_DIR run: it is not an absolute path" in first.output(),
              "no warning about the relative XDG_RUNTIME_DIR: %s" % first.output())
        hand_over(program, first, home, "run", "second", cwd=cwds[1], bus=False)
        check(os.path.exists(os.path.join(home, ".cache", FOLDER, ICON)), "the icon is not in the cache folder")
        print("ok: a relative XDG_RUNTIME_DIR is ignored; starts from two folders find each other")
    finally:
        first.kill()


# ---- two users ---------------------------------------------------------------

HOSTILE_HOLDER = r"""
import fcntl, os, socket, sys
folder, record = sys.argv[1], sys.argv[2]
lock = open(os.path.join(folder, "instance.lock"), "w")
os.chmod(lock.name, 0o666)
fcntl.lockf(lock, fcntl.LOCK_EX)
path = os.path.join(folder, "instance.socket")
listener = socket.socket(socket.AF_UNIX)
listener.bind(path)
os.chmod(path, 0o777)
listener.listen(8)
print("holding", flush=True)
while True:
    connection, _ = listener.accept()
    with open(record, "a") as f:
        f.write("request\n")
    connection.sendall(b"shown\n")
    connection.close()
"""


def as_user(user, command, **options):
    return subprocess.run(["setpriv", "--reuid", user.pw_name, "--regid", str(user.pw_gid), "--init-groups", "--"]
                          + command, **options)


def make_user(root, role):
    name = "wexly-t-%s-%s" % (secrets.token_hex(3), role)
    home = os.path.join(root, name)
    run(["useradd", "--create-home", "--home-dir", home, "--shell", "/bin/sh", "--user-group", name])
    return pwd.getpwnam(name)


def two_users(program, root):
    """The victim's and the attacker's checks; why they cannot run here, or None once they passed."""
    for tool in ("useradd", "userdel", "setpriv"):
        if not shutil.which(tool):
            return "they need %s" % tool
    if os.geteuid() != 0:
        return "they need root to create the users"
    os.chmod(root, 0o755)
    users = []
    processes = []
    try:
        victim = make_user(root, "v")
        users.append(victim)
        attacker = make_user(root, "a")
        users.append(attacker)
        if as_user(victim, ["test", "-x", program]).returncode != 0:
            return "a created user cannot run %s (a private folder above it)" % program
        if "XAUTHORITY" in os.environ:
            cookie = os.path.join(victim.pw_dir, ".Xauthority")
            shutil.copy(os.environ["XAUTHORITY"], cookie)
            os.chown(cookie, victim.pw_uid, victim.pw_gid)
        shared = os.path.join(root, "shared")
        os.makedirs(shared)
        os.chmod(shared, 0o1777)
        theirs = os.path.join(shared, FOLDER)
        notes = os.path.join(victim.pw_dir, "notes.txt")
        chosen = os.path.join(victim.pw_dir, "chosen-by-the-attacker")
        with open(notes, "w") as f:
            f.write("the victim's notes\n")
        os.chown(notes, victim.pw_uid, victim.pw_gid)

        def victim_start(name):
            env = {"XAUTHORITY": os.path.join(victim.pw_dir, ".Xauthority")} if "XAUTHORITY" in os.environ else {}
            start = Start(program, victim.pw_dir, shared, name, cwd=victim.pw_dir, bus=False, user=victim,
                          extra_env=env)
            processes.append(start)
            return start

        # The attacker's folder first, with links named like the icon and the lock.
        as_user(attacker, ["sh", "-c", 'mkdir -m 0777 "$1" && ln -s "$2" "$1/%s" && ln -s "$3" "$1/instance.lock"'
                           % ICON, "sh", theirs, notes, chosen], check=True)
        first = victim_start("victim-links")
        first.running_with_widget()
        with open(notes, "rb") as f:
            check(f.read() == b"the victim's notes\n", "the victim's notes.txt was overwritten")
        check(not os.path.lexists(chosen), "the start created the file the attacker chose")
        check(os.path.islink(os.path.join(theirs, ICON)) and os.path.islink(os.path.join(theirs, "instance.lock")),
              "the attacker's links were replaced")
        # Owned by root, as /tmp is; an attacker's own would be refused as theirs.
        check("warning: not using XDG_RUNTIME_DIR %s: it belongs to user id 0" % shared in first.output(),
              "no warning about the shared folder: %s" % first.output())
        own = os.path.join(victim.pw_dir, ".cache", FOLDER)
        wait_for("the victim's tray icon", lambda: os.path.exists(os.path.join(own, ICON)))
        check(os.stat(own).st_uid == victim.pw_uid and mode_of(own) == 0o700, "the victim's folder is not private")
        print("ok: the victim's start follows none of the attacker's links and runs from %s" % own)
        first.kill()

        # The attacker holds a lock and answers on a socket in the shared folder.
        as_user(attacker, ["sh", "-c", 'rm -f "$1"/*', "sh", theirs], check=True)
        record = os.path.join(root, "hostile-requests.txt")
        open(record, "w").close()
        os.chmod(record, 0o666)
        holder = subprocess.Popen(["setpriv", "--reuid", attacker.pw_name, "--regid", str(attacker.pw_gid),
                                   "--init-groups", "--", sys.executable, "-c", HOSTILE_HOLDER, theirs, record],
                                  stdout=subprocess.PIPE, text=True)
        processes.append(holder)
        check(holder.stdout.readline().strip() == "holding", "the attacker's holder did not start")
        second = victim_start("victim-held")
        second.running_with_widget()
        print("ok: the attacker's lock and socket in the shared folder do not stop the victim's widget")

        # The attacker removes what is there; the next start still finds the victim's instance.
        as_user(attacker, ["sh", "-c", 'rm -f "$1"/*', "sh", theirs], check=True)
        press_alt_space("Alt+Space to hide the widget", lambda: unmapped(second.pid))
        third = victim_start("victim-third")
        status = third.wait(timeout=15)
        check(status == 0 and HANDED_OVER in third.output(), "the third start ended with %d: %s"
              % (status, third.output()))
        wait_for("the victim's instance to show its widget", lambda: mapped(second.pid))
        check(second.log().count(STARTING) == 2, "the victim's log shows a second instance")
        with open(record) as f:
            check(f.read() == "", "a victim's start asked the attacker's socket")
        print("ok: the attacker neither stops nor doubles the victim's widget")
        return None
    finally:
        for process in processes:
            process.kill()
            if isinstance(process, subprocess.Popen):
                process.wait()
        for user in users:
            subprocess.run(["userdel", "--force", "--remove", user.pw_name], capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    for tool in ("xdotool", "xwininfo", "gdbus"):
        if not shutil.which(tool):
            print("skipped: missing tool " + tool)
            return SKIPPED

    def checks(root):
        stuck_holder(program, root)
        relative_runtime_dir(program, root)
        skipped = two_users(program, root)
        return ["the two-user checks: " + skipped] if skipped else []

    return run_checks("instance", checks, tails=((".out.txt", ".err.txt"), 30))


if __name__ == "__main__":
    sys.exit(main())
