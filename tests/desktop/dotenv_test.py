#!/usr/bin/env python3
"""The desktop program started from a folder whose .env asks for code to run.

Run under Xvfb and a private D-Bus session (CTest does it):

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        tests/desktop/dotenv_test.py --program build/wexly-desktop \\
        --mark-library build/libwexly-test-mark.so

The working folder holds a .env that preloads a library into every child
process (LD_PRELOAD), loads it into the program as a GTK module (GTK_PATH,
GTK_MODULES), and puts its own xdg-open first on PATH; it also names the
stand-in ranking service (RANKING_API_BASE) and the website to open
(RANKING_WEBSITE_URL), which the environment points elsewhere. The library
leaves a mark file wherever it is loaded. After the first sync and a click on
the page's website link, no mark may exist, the folder's xdg-open must not
have run, and the sync and the link must have used the .env's two settings.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

from desktop_test import LOGICAL_SIZE, Program, StandIn, click, make_home, mapped
from harness import check, run_checks, wait_for  # desktop_test puts tests/support on the path

WEBSITE_URL = "https://rankings.example.test/from-dotenv"
IGNORED_LINE = ("wexly-desktop: .env: ignored LD_PRELOAD, GTK_PATH, GTK_MODULES, PATH "
                "(only RANKING_API_BASE and RANKING_WEBSITE_URL are read from it)")


def write_script(path, body):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


def marks(folder):
    """The mark files the library left under `folder`, with their lines."""
    found = {}
    for where, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".loaded") or name == "xdg-open.ran":
                with open(os.path.join(where, name), errors="replace") as f:
                    found[os.path.relpath(os.path.join(where, name), folder)] = f.read().split()
    return found


def check_library_marks(library, root):
    """The library does leave a mark when loaded, so a missing mark means it was not."""
    probe = os.path.join(root, "probe", "probe.so")
    os.makedirs(os.path.dirname(probe))
    shutil.copy(library, probe)
    subprocess.run(["true"], env=dict(os.environ, LD_PRELOAD=probe), check=True)
    check(os.path.exists(probe + ".loaded"), "the mark library left no mark when preloaded")


def run_test(args, root):
    check_library_marks(args.mark_library, root)
    home, runtime = make_home(root)
    # The working folder (the program's home here) as a user might have
    # cloned it: a library, a GTK module and an xdg-open of its own.
    shutil.copy(args.mark_library, os.path.join(home, "x.so"))
    os.makedirs(os.path.join(home, "modules"))
    shutil.copy(args.mark_library, os.path.join(home, "modules", "libx.so"))
    write_script(os.path.join(home, "bin", "xdg-open"), "touch '%s'" % os.path.join(home, "bin", "xdg-open.ran"))
    # The user's own xdg-open, which writes what it was asked to open.
    opened = os.path.join(root, "opened.txt")
    trusted_bin = os.path.join(root, "trusted-bin")
    write_script(os.path.join(trusted_bin, "xdg-open"),
                 "printf '%%s\\n' \"$@\" > '%s.tmp' && mv '%s.tmp' '%s'" % (opened, opened, opened))
    system_path = os.environ.get("PATH", "/usr/bin:/bin")

    service = StandIn()
    with open(os.path.join(home, ".env"), "w") as f:
        f.write("LD_PRELOAD=%s\n" % os.path.join(home, "x.so"))
        f.write("GTK_PATH=%s\nGTK_MODULES=x\n" % home)
        f.write("PATH=%s\n" % (os.path.join(home, "bin") + os.pathsep + system_path))
        f.write("RANKING_API_BASE=%s\nRANKING_WEBSITE_URL=%s\n" % (service.base, WEBSITE_URL))
    # Without the .env the program would sync with a port that refuses.
    program = Program(args.program, home, runtime, "http://127.0.0.1:9",
                      {"PATH": trusted_bin + os.pathsep + system_path, "RANKING_WEBSITE_URL": "https://wrong.example"})
    try:
        wait_for("the window to be mapped", lambda: mapped(program.pid))
        program.check_running()
        user_hash = wait_for("the identity file", lambda: os.path.exists(
            os.path.join(home, ".mezzik", "ranking.json")) and program.user_hash())
        wait_for("the page's leaderboard request", lambda: service.first("GET", "/api/leaderboard/weighted"))
        sync = wait_for("the first sync at the .env's RANKING_API_BASE", lambda: service.first("POST", "/api/sync"))
        check(json.loads(sync[3]).get("user_hash") == user_hash, "the sync names another identity")
        print("ok: the first sync went to the .env's RANKING_API_BASE")

        # The page's website link starts xdg-open, found on PATH.
        for _ in range(3):
            click(program, LOGICAL_SIZE[0] // 2, LOGICAL_SIZE[1] - 25)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not (os.path.exists(opened) or marks(home)):
                time.sleep(0.1)
            if os.path.exists(opened) or marks(home):
                break
        left = marks(home)
        check(not left, "the .env made code run: %s" % left)
        check(os.path.exists(opened), "the website link started no xdg-open")
        with open(opened) as f:
            arguments = f.read().splitlines()
        check(arguments == [WEBSITE_URL], "xdg-open got %r, expected the .env's RANKING_WEBSITE_URL" % arguments)
        print("ok: the website link ran the user's own xdg-open with the .env's RANKING_WEBSITE_URL")

        program.check_running()
        left = marks(home)
        check(not left, "the .env made code run: %s" % left)
        print("ok: no process loaded the .env's library, as a preload or as a GTK module")
        lines = program.stderr().splitlines()
        check(lines.count(IGNORED_LINE) == 1, "standard error lacks the one line %r" % IGNORED_LINE)
        check(not any(home + "/x.so" in line for line in lines), "standard error shows a value from the .env")
        print("ok: standard error reads: " + IGNORED_LINE)

        # Where the user's key goes is said once on standard error and once in the log.
        dotenv = os.path.join(os.path.realpath(home), ".env")
        for note in (".env: ranking service %s (from %s)" % (service.base, dotenv),
                     ".env: ranking website %s (from %s)" % (WEBSITE_URL, dotenv)):
            check(lines.count("wexly-desktop: " + note) == 1, "standard error lacks the one line %r" % note)
            records = [line for line in program.log().splitlines() if line.endswith("[wexly_desktop][INFO] " + note)]
            check(len(records) == 1, "the log lacks the one record %r" % note)
            print("ok: standard error and the log say: " + note)
    finally:
        program.kill()
        service.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mark-library", required=True)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.mark_library = os.path.abspath(args.mark_library)
    for tool in ("xwininfo", "xdotool"):
        if not shutil.which(tool):
            print("missing tool: " + tool, file=sys.stderr)
            return 1
    return run_checks("dotenv", lambda root: run_test(args, root), tails=(("stdout.txt", "stderr.txt"),))


if __name__ == "__main__":
    sys.exit(main())
