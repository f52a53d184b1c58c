#!/usr/bin/env python3
"""scripts/setup with stand-ins for dpkg-query, apt-get and sudo.

    tests/package/setup_test.py --source .

Every package reads as missing. As root, setup must install with apt-get and
never ask sudo; `run` must leave the test tools out and `test` take them.
As another user (made for the test and removed after) it goes through sudo
where sudo gives rights, and where it does not it must install nothing and
name the missing packages and the apt-get line that installs them.
"""
import argparse
import os
import pwd
import shutil
import subprocess
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import SKIPPED, check, run_checks  # noqa: E402

STUBS = {
    # Nothing is installed.
    "dpkg-query": "#!/bin/sh\nexit 1\n",
    "apt-get": '#!/bin/sh\necho "apt-get $*" >> "$SETUP_TEST_LOG"\n',
    # sudo as set by SETUP_TEST_SUDO: "grant" runs the command, anything else refuses.
    "sudo": '#!/bin/sh\necho "sudo $*" >> "$SETUP_TEST_LOG"\n'
            '[ "$SETUP_TEST_SUDO" = grant ] || { echo "sudo: a password is required" >&2; exit 1; }\n'
            '[ "$1" = -n ] && shift\nexec "$@"\n',
}


def run_setup(root, purpose, sudo, user=None):
    log = os.path.join(root, "log-%s" % uuid.uuid4().hex)
    open(log, "w").close()
    os.chmod(log, 0o666)
    env = {"PATH": os.path.join(root, "stubs") + ":/usr/sbin:/usr/bin:/sbin:/bin", "SETUP_TEST_LOG": log,
           "SETUP_TEST_SUDO": sudo, "HOME": root}
    command = [os.path.join(root, "setup"), purpose]
    if user:
        # setpriv keeps the environment, unlike su; no terminal, so sudo cannot ask.
        command = ["setpriv", "--reuid", user, "--regid", user, "--init-groups"] + command
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    with open(log) as f:
        calls = f.read().splitlines()
    return done, calls


def installed(calls):
    lines = [c for c in calls if "apt-get install" in c]
    check(len(lines) == 1, "expected one apt-get install, got %s" % calls)
    return set(lines[0].split()[lines[0].split().index("--no-install-recommends") + 1:])


def other_user_checks(root, for_running):
    """Setup as a second user made for the test, with sudo rights and without.

    Returns why these checks cannot run here, or None once they passed.
    """
    if not shutil.which("useradd") or not shutil.which("setpriv"):
        return "needs useradd and setpriv to make a second user"
    user = "wexly-t-%s" % uuid.uuid4().hex[:8]
    subprocess.run(["useradd", "--no-create-home", "--shell", "/bin/sh", user], check=True)
    try:
        # In a root folder other users cannot enter (a chroot made by mktemp -d, say) the new user can
        # start no program at all: the checks below would test that, not setup.
        probe = subprocess.run(["setpriv", "--reuid", user, "--regid", user, "--init-groups", "true"],
                               capture_output=True, text=True)
        if probe.returncode != 0:
            return "a created user cannot start programs here: %s" % probe.stderr.strip()

        done, calls = run_setup(root, "run", "grant", user)
        check(done.returncode == 0, "setup with sudo rights: %d %s" % (done.returncode, done.stderr))
        check("sudo apt-get update -qq" in calls and any(c.startswith("sudo env DEBIAN_FRONTEND=noninteractive "
                                                                     "apt-get install") for c in calls),
              "setup with sudo rights did not install through sudo: %s" % calls)
        print("ok: another user with sudo rights installs through sudo")

        done, calls = run_setup(root, "run", "refuse", user)
        check(done.returncode != 0, "setup without sudo rights ended with status 0")
        check(not [c for c in calls if c.startswith("apt-get")], "setup without rights ran apt-get: %s" % calls)
        lines = done.stderr.splitlines()
        missing = [line for line in lines if line.startswith("setup: these Debian packages are missing: ")]
        command = [line for line in lines if line.startswith("  apt-get update && apt-get install ")]
        check(missing and command, "setup without rights did not say what to install:\n" + done.stderr)
        named = set(missing[0][len("setup: these Debian packages are missing: "):].split())
        check(named == for_running and set(command[0].split()[6:]) == for_running,
              "setup without rights named %s and %s, expected %s" % (named, command[0], sorted(for_running)))
        print("ok: without sudo rights setup installs nothing, names the packages and the apt-get line")
    finally:
        subprocess.run(["userdel", "-r", user], capture_output=True)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: needs root to run setup as root and to make a second user")
        return SKIPPED
    return run_checks("setup", lambda root: checks(args, root))


def checks(args, root):
    os.chmod(root, 0o755)  # the other user runs the copied script from here
    os.mkdir(os.path.join(root, "stubs"), 0o755)
    for name, text in STUBS.items():
        path = os.path.join(root, "stubs", name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
    shutil.copy(os.path.join(args.source, "scripts", "setup"), os.path.join(root, "setup"))
    os.chmod(os.path.join(root, "setup"), 0o755)

    done, calls = run_setup(root, "run", "grant")
    check(done.returncode == 0, "setup run as root: %d %s" % (done.returncode, done.stderr))
    check(not [c for c in calls if c.startswith("sudo")], "setup as root asked sudo: %s" % calls)
    check("apt-get update -qq" in calls, "setup as root ran no apt-get update: %s" % calls)
    for_running = installed(calls)
    check({"build-essential", "libwebkit2gtk-4.1-dev", "libssl-dev", "xdg-utils"} <= for_running,
          "setup run left out build packages: %s" % sorted(for_running))
    test_only = {"googletest", "libgtest-dev", "libcpp-httplib-dev", "chromium", "xvfb", "clang", "lintian"}
    check(not (test_only & for_running), "setup run installs test tools: %s" % sorted(test_only & for_running))
    print("ok: as root, setup run installs the build and runtime packages with apt-get and no sudo")

    done, calls = run_setup(root, "test", "grant")
    check(done.returncode == 0, "setup test as root: %d %s" % (done.returncode, done.stderr))
    for_testing = installed(calls)
    check(for_running | test_only <= for_testing, "setup test leaves out %s" % sorted(
        (for_running | test_only) - for_testing))
    print("ok: setup test adds the test tools")

    skipped = other_user_checks(root, for_running)
    return ["the other user's checks: " + skipped] if skipped else []


if __name__ == "__main__":
    sys.exit(main())
