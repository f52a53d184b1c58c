#!/usr/bin/env python3
"""The desktop program started where no display answers.

    tests/desktop/no_display_test.py --program build/wexly-desktop

Each case must end with status 101 and one line on standard error that says
what the widget needs and which variable is unset or names a display that
does not answer. With neither variable set it ends before it writes anything
into its home.
"""
import argparse
import os
import subprocess
import sys
import tempfile

NEEDS = "wexly-desktop: cannot open a display: the widget needs an X11 or XWayland session, but "

# (the display variables set, what the line must go on to say, whether the home stays empty)
CASES = [
    ({}, "neither DISPLAY nor WAYLAND_DISPLAY is set", True),
    ({"DISPLAY": ""}, "neither DISPLAY nor WAYLAND_DISPLAY is set", True),
    ({"DISPLAY": ":987"}, 'the X display ":987" (DISPLAY) did not answer', False),
    ({"WAYLAND_DISPLAY": "wexly-test-none"},
     'DISPLAY is not set and the Wayland display "wexly-test-none" (WAYLAND_DISPLAY) did not answer', False),
    ({"DISPLAY": ":987\x1b[2J"}, 'the X display ":987\\x1b[2J" (DISPLAY) did not answer', False),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    failures = []
    for variables, says, home_stays_empty in CASES:
        with tempfile.TemporaryDirectory(prefix="wexly-no-display-") as home:
            runtime = os.path.join(home, "runtime")
            os.mkdir(runtime, 0o700)
            env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime,
                   "RANKING_API_BASE": "http://127.0.0.1:9"}
            env.update(variables)
            done = subprocess.run([program], env=env, cwd=home, capture_output=True, text=True, timeout=60)
            lines = done.stderr.splitlines()
            written = sorted(set(os.listdir(home)) - {"runtime"}) if home_stays_empty else []
            if done.returncode != 101 or lines != [NEEDS + says] or written:
                failures.append("%r: status %d, standard error %r, written %r; expected 101 and %r"
                                % (variables, done.returncode, done.stderr, written, NEEDS + says))
            else:
                print("ok: %r: %s" % (variables, says))
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
