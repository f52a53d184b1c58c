"""What the Python test scripts share (the desktop, instance, .env, package
and set-up tests, and the desktop benchmarks): failures as exceptions, polling,
running a tool, a scratch folder per run with the exit status ctest reads, and
the memory of a process tree."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The tests' SKIP_RETURN_CODE: a check that cannot run here makes no pass.
SKIPPED = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=20.0, step=0.1):
    """Polls `probe` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


def run(args, check_status=True, timeout=15, **kwargs):
    """The tool's standard output; a failure when it ends with another status than 0."""
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)
    if check_status and done.returncode != 0:
        raise Failure("%s failed (%d):\n%s%s" % (" ".join(args), done.returncode, done.stdout, done.stderr))
    return done.stdout


def print_output_tails(root, endings, lines=40):
    """The last lines of every program output file under `root`, for a failure's report."""
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if name.endswith(endings):
                path = os.path.join(folder, name)
                with open(path, errors="replace") as f:
                    print("---- %s (last lines)\n%s" % (path, "".join(f.readlines()[-lines:])), file=sys.stderr)


def run_checks(name, body, tails=None):
    """Runs `body(root)` in a scratch folder, removed afterwards, and gives the
    exit status: 1 on a Failure (with the last lines of the programs' output
    files ending as `tails` says), SKIPPED when `body` returns the parts it
    could not run here (after all it could run passed), else 0."""
    root = tempfile.mkdtemp(prefix="wexly-%s-test-" % name)
    try:
        skipped = body(root)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        if tails:
            print_output_tails(root, *tails)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for why in skipped or []:
        print("skipped " + why)
    if skipped:
        return SKIPPED
    print("%s test passed" % name)
    return 0


def memory_kib(pids):
    """(PSS, RSS) sums in KiB of the processes that still run."""
    pss = rss = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss
