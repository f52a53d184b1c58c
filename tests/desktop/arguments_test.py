#!/usr/bin/env python3
"""The desktop program's arguments: help, the version, and anything else.

    tests/desktop/arguments_test.py --program build/wexly-desktop --app-json config/app.json

Each form runs with a fresh home, every XDG folder inside it, a .env in the
current folder and RANKING_API_BASE (also in the .env) naming a stand-in
service that records every connection; once with no display variable and
once with DISPLAY naming an X display that does not exist. -h and --help
print the usage on standard output and end with 0, --version prints the
version of config/app.json and ends with 0, anything else prints the usage
on standard error and ends with 2. None may make a file, read the .env (it
would name its unknown key on standard error) or connect to the service.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import Failure, check, run_checks  # noqa: E402

USAGE_WORDS = ("Usage: wexly-desktop [-h | --help | --version]", "RANKING_API_BASE", "RANKING_WEBSITE_URL",
               ".env", "~/.mezzik/ranking.json", "~/.local/state/com.wexly.desktop/", "man wexly-desktop")

# (arguments, expected status, where the output goes, the line before the usage on standard error)
CASES = [
    (["-h"], 0, "help", None),
    (["--help"], 0, "help", None),
    (["--version"], 0, "version", None),
    (["--bogus"], 2, "usage", 'wexly-desktop: unexpected argument "--bogus"'),
    ([""], 2, "usage", 'wexly-desktop: unexpected argument ""'),
    # GTK's and GApplication's own options are not taken either.
    (["--display=:0"], 2, "usage", 'wexly-desktop: unexpected argument "--display=:0"'),
    (["--gapplication-service"], 2, "usage", 'wexly-desktop: unexpected argument "--gapplication-service"'),
    # Each option goes alone.
    (["--help", "--version"], 2, "usage", 'wexly-desktop: unexpected argument "--version"'),
    (["--version", "extra"], 2, "usage", 'wexly-desktop: unexpected argument "extra"'),
    (["-h\x1b[2J"], 2, "usage", 'wexly-desktop: unexpected argument "-h\\x1b[2J"'),
]

DISPLAYS = [("no display variable", {}), ("a display that does not exist", {"DISPLAY": ":987"})]


class StandInService:
    """A TCP listener that accepts and records every connection."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.peers = []  # the client address of every accepted connection, in order
        self.markers = set()
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def address(self):
        return "http://127.0.0.1:%d" % self.server.getsockname()[1]

    def _accept(self):
        while True:
            try:
                client, peer = self.server.accept()
            except OSError:
                return
            with self.lock:
                self.peers.append(peer)
            client.close()

    def count(self):
        """Connections so far, not counting its own markers. The listener
        accepts in order, so once a marker of its own is in, every connection
        made before it is too."""
        marker = socket.create_connection(self.server.getsockname())
        peer = marker.getsockname()
        marker.close()
        self.markers.add(peer)
        deadline = time.monotonic() + 5
        while True:
            with self.lock:
                if peer in self.peers:
                    return len([p for p in self.peers if p not in self.markers])
            if time.monotonic() > deadline:
                raise Failure("the stand-in service accepts no connection")
            time.sleep(0.02)


def tree(root):
    """Every folder and file below `root`, as relative paths."""
    found = set()
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def scratch_home(root, service):
    """A fresh home with its XDG folders and a started-from folder holding a .env."""
    os.makedirs(root)
    home = os.path.join(root, "home")
    env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "RANKING_API_BASE": service.address(),
           "RANKING_WEBSITE_URL": service.address()}
    for variable, folder in (("XDG_CONFIG_HOME", "config"), ("XDG_STATE_HOME", "state"),
                             ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                             ("XDG_RUNTIME_DIR", "runtime")):
        env[variable] = os.path.join(home, folder)
        os.makedirs(env[variable], mode=0o700)
    work = os.path.join(root, "work")
    os.makedirs(work)
    with open(os.path.join(work, ".env"), "w") as f:
        f.write("RANKING_API_BASE=%s\nWEXLY_UNKNOWN_KEY=1\n" % service.address())
    return env, work


def check_case(root, program, version, service, arguments, status, output, before_usage, display):
    env, work = scratch_home(root, service)
    env.update(display)
    made_before = tree(root)
    connections_before = service.count()
    done = subprocess.run([program] + arguments, env=env, cwd=work, capture_output=True, text=True, timeout=30)
    what = "%r with %r" % (arguments, display)
    check(done.returncode == status, "%s: status %d, expected %d; standard error %r"
          % (what, done.returncode, status, done.stderr))
    if output == "help":
        check(done.stderr == "", "%s: standard error %r" % (what, done.stderr))
        for word in USAGE_WORDS:
            check(word in done.stdout, "%s: the usage lacks %r: %r" % (what, word, done.stdout))
    elif output == "version":
        check(done.stdout == "wexly-desktop %s\n" % version and done.stderr == "",
              "%s: standard output %r, standard error %r" % (what, done.stdout, done.stderr))
    else:
        check(done.stdout == "", "%s: standard output %r" % (what, done.stdout))
        first, _, usage = done.stderr.partition("\n\n")
        check(first == before_usage, "%s: standard error begins %r, expected %r" % (what, first, before_usage))
        for word in USAGE_WORDS:
            check(word in usage, "%s: the usage on standard error lacks %r: %r" % (what, word, done.stderr))
    made = sorted(tree(root) - made_before)
    check(not made, "%s: made %s" % (what, made))
    connections = service.count() - connections_before
    check(connections == 0, "%s: %d connections to the stand-in service" % (what, connections))
    if output == "help":
        return done.stdout
    return done.stderr.partition("\n\n")[2] if output == "usage" else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--app-json", required=True)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    with open(args.app_json) as f:
        version = json.load(f)["version"]
    service = StandInService()

    def checks(root):
        usages = set()
        for number, (arguments, status, output, before_usage) in enumerate(CASES):
            for place, (name, display) in enumerate(DISPLAYS):
                usage = check_case(os.path.join(root, "%d-%d" % (number, place)), program, version, service,
                                   arguments, status, output, before_usage, display)
                if usage is not None:
                    usages.add(usage)
                print("ok: %r with %s: status %d" % (arguments, name, status))
        # Help and a wrong argument show the one same usage.
        if len(usages) != 1:
            raise Failure("the usage differs between help and a wrong argument: %r" % sorted(usages))
        print("ok: help and a wrong argument print the same usage")

    return run_checks("arguments", checks)


if __name__ == "__main__":
    sys.exit(main())
