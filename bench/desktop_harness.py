"""What bench/idle-cpu and bench/memory-pss share: a private X display and
D-Bus session, the program in a temporary HOME with a loopback stand-in
service (the desktop test's), and CPU, wake-up and PSS figures of a process
tree read from /proc."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))

import desktop_test  # noqa: E402  (the stand-in service, fixture home, X11 and tray helpers)
from harness import memory_kib  # noqa: E402,F401  (tests/support, put on the path by desktop_test)

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def ensure_session(argv):
    """Re-runs this script under dbus-run-session when no session bus is set."""
    if os.environ.get("WEXLY_BENCH_SESSION") == "1":
        return
    if not shutil.which("dbus-run-session") or not shutil.which("Xvfb"):
        sys.exit("needs Xvfb and dbus-run-session (scripts/setup test installs them)")
    env = dict(os.environ, WEXLY_BENCH_SESSION="1")
    os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable] + argv, env)


class Display:
    """An Xvfb server of its own; DISPLAY is set for the children."""

    def __init__(self, size="1920x1080x24"):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten",
                                         "tcp", "-noreset"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number

    def close(self):
        self.process.terminate()
        self.process.wait()


def clean_env(extra=None):
    """The caller's environment without WebKit or XDG overrides that would skew a figure."""
    env = dict(os.environ)
    for name in list(env):
        if name.startswith(("WEBKIT_", "JSC_", "WEXLY_WEBKIT")) or name in (
                "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(name)
    env.update(extra or {})
    return env


def fixture_home(root, username=None):
    """A temporary HOME with a session log; with `username`, an identity that has a name."""
    home, runtime = desktop_test.make_home(root)
    if username is not None:
        os.makedirs(os.path.join(home, ".mezzik"))
        with open(os.path.join(home, ".mezzik", "ranking.json"), "w") as f:
            f.write('{"user_hash": "bench-0000", "username": "%s"}\n' % username)
    return home, runtime


class Tree:
    """A started program and its descendants (the WebKit processes)."""

    def __init__(self, argv, env, cwd):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(argv, env=env, cwd=cwd, stdout=self.log, stderr=self.log)
        self.pid = self.process.pid

    def pids(self):
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry))
        found, todo = [], [self.pid]
        while todo:
            pid = todo.pop()
            found.append(pid)
            todo.extend(children.get(pid, []))
        return found

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def cpu_seconds(pids):
    """User + system CPU time of the processes (all their threads), by pid."""
    out = {}
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[pid] = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        except (OSError, ValueError, IndexError):
            pass
    return out


def context_switches(pids):
    """Context switches by (process, thread): each is a wake-up or a preemption."""
    out = {}
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            total = 0
            try:
                with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            total += int(line.split()[1])
            except OSError:
                continue
            out[(pid, task)] = total
    return out


def alone_kib(pids):
    """The tree's resident memory as if nothing else ran: every process's
    private pages, plus the shared pages of each mapped file (or memfd)
    once, the most any process of the tree has resident. Unlike PSS it does
    not fall when other programs map the same libraries (other WebKit
    programs on the machine)."""
    private = 0
    shared = {}
    for pid in pids:
        try:
            with open("/proc/%d/smaps" % pid) as f:
                key = None
                for line in f:
                    head = line.split(None, 1)[0]
                    if not head.endswith(":"):
                        # A mapping's first line: address perms offset dev inode [path]
                        fields = line.split(None, 5)
                        path = fields[5].strip() if len(fields) > 5 else ""
                        key = (path, fields[2]) if path.startswith(("/", "memfd:")) else (pid, fields[0])
                    elif head in ("Private_Clean:", "Private_Dirty:"):
                        private += int(line.split()[1])
                    elif head in ("Shared_Clean:", "Shared_Dirty:"):
                        shared.setdefault(key, {}).setdefault(pid, 0)
                        shared[key][pid] += int(line.split()[1])
        except OSError:
            pass
    return private + sum(max(by_pid.values()) for by_pid in shared.values())


def delta(before, after):
    """Growth of a counter kept per process or thread; one that appeared counts
    from zero, one that ended is lost (its last part is not counted)."""
    return sum(value - before.get(pid, 0) for pid, value in after.items())


def wait_for(what, probe, timeout=30.0):
    return desktop_test.wait_for(what, probe, timeout=timeout)
