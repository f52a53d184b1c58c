#!/usr/bin/env python3
"""The installed program as a Linux desktop meets it.

    tests/package/package_test.py --build build --source . --driver build/wexly-driver

Builds the Debian package with CPack from the build folder (no network),
checks its name, control fields and file list, validates its launcher and
AppStream metainfo, has lintian find no error or warning in it, and asks apt
whether it would install (without lintian or apt-get the rest still runs
and the test ends as skipped, naming what it left out). Then installs
with `cmake --install --prefix` into a temporary folder, checks that
install_manifest.txt lists every file installed, and starts the program
from its launcher (`gio launch`, as a menu does) on the X display the test
runs under; the README's uninstall commands leave no file of it and no
folder they emptied behind, in a prefix whose name holds a space. Last,
the autostart entry the program writes is validated as a desktop entry too.
"""
import argparse
import glob
import gzip
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import check, run_checks  # noqa: E402
from harness import run as run_tool  # noqa: E402


def run(args, **kwargs):
    # Building, installing and checking the package take minutes, not seconds.
    return run_tool(args, timeout=300, **kwargs)


def read_entry(path):
    """The [Desktop Entry] group of a desktop file as a dict."""
    values, group = {}, None
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line:
                key, value = line.split("=", 1)
                values[key] = value
    return values


def validate_entry(path):
    done = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    check(done.returncode == 0 and not done.stdout.strip(),
          "desktop-file-validate %s:\n%s%s" % (path, done.stdout, done.stderr))


class Identity:
    def __init__(self, source):
        with open(os.path.join(source, "config", "app.json")) as f:
            app = json.load(f)
        self.name = app["product_name"]
        self.version = app["version"]
        self.identifier = app["identifier"]
        self.package = app["package_name"]
        self.description = app["description"]
        self.icon_sizes = sorted(os.path.basename(icon)[:-4] for icon in app["bundle_icons"]
                                 if icon.endswith(".png"))

    def installed_files(self):
        """The files an installation holds, relative to its prefix."""
        files = {"bin/wexly-desktop",
                 "share/applications/%s.desktop" % self.identifier,
                 "share/metainfo/%s.metainfo.xml" % self.identifier,
                 "share/doc/%s/copyright" % self.package,
                 "share/doc/%s/changelog.gz" % self.package,
                 "share/man/man1/wexly-desktop.1.gz"}
        files |= {"share/icons/hicolor/%s/apps/%s.png" % (size, self.identifier) for size in self.icon_sizes}
        return files


def paths_below(root):
    """The folders and the files below `root`, as paths relative to it."""
    folders, files = set(), set()
    for folder, folder_names, file_names in os.walk(root):
        folders.update(os.path.relpath(os.path.join(folder, name), root) for name in folder_names)
        files.update(os.path.relpath(os.path.join(folder, name), root) for name in file_names)
    return folders, files


def files_below(root):
    return paths_below(root)[1]


def check_installation(identity, prefix, expected_program):
    """The launcher, icons and metainfo of an installation under `prefix`."""
    got = files_below(prefix)
    check(got == identity.installed_files(), "installed files %s, expected %s"
          % (sorted(got), sorted(identity.installed_files())))
    launcher = os.path.join(prefix, "share", "applications", identity.identifier + ".desktop")
    validate_entry(launcher)
    entry = read_entry(launcher)
    expected = {"Type": "Application", "Name": identity.name, "Comment": identity.description,
                "Exec": expected_program, "Icon": identity.identifier, "Terminal": "false",
                "StartupNotify": "false"}
    for key, value in expected.items():
        check(entry.get(key) == value, "launcher %s=%r, expected %r" % (key, entry.get(key), value))
    check(entry.get("Categories"), "the launcher names no category")
    metainfo = os.path.join(prefix, "share", "metainfo", identity.identifier + ".metainfo.xml")
    run(["appstreamcli", "validate", "--no-net", metainfo])
    with open(metainfo) as f:
        text = f.read()
    for part in ("<id>%s</id>" % identity.identifier, "<name>%s</name>" % identity.name,
                 "<summary>%s</summary>" % identity.description,
                 '<launchable type="desktop-id">%s.desktop</launchable>' % identity.identifier):
        check(part in text, "the metainfo lacks %s" % part)
    description = run(["file", "-b", os.path.join(prefix, "bin", "wexly-desktop")])
    check(description.startswith("ELF") and "executable" in description, "bin/wexly-desktop: " + description)
    check_documents(identity, prefix)


def readme_paragraph(source):
    """The README's first paragraph as words, without Markdown quotes."""
    with open(os.path.join(source, "README.md")) as f:
        paragraphs = f.read().split("\n\n")
    first = next(p for p in paragraphs if not p.startswith("#"))
    return first.replace("`", "").split()


def check_documents(identity, prefix):
    """The copyright file, the changelog and the manual page."""
    doc = os.path.join(prefix, "share", "doc", identity.package)
    with open(os.path.join(doc, "copyright")) as f:
        copyright_text = f.read()
    check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
          "the copyright file is not in Debian's machine-readable format")
    check("License: none\n No licence is granted yet" in copyright_text,
          "the copyright file does not say that no licence is granted")
    with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
        top = f.readline()
    check(top.startswith("%s (%s) " % (identity.package, identity.version)),
          "the changelog's latest entry is not for version %s: %r" % (identity.version, top))
    with gzip.open(os.path.join(prefix, "share", "man", "man1", "wexly-desktop.1.gz"), "rt") as f:
        page = f.read()
    for word in (".SH OPTIONS", ".SH ENVIRONMENT", ".SH FILES", ".SH EXIT STATUS", "\\-\\-help", "\\-\\-version",
                 "RANKING_API_BASE", "RANKING_WEBSITE_URL", ".I .env"):
        check(word in page, "the manual page lacks %s" % word)


def check_package(args, identity, root, skipped):
    """Appends to `skipped` each check that cannot run here, and why."""
    out = os.path.join(root, "cpack")
    run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out],
        cwd=args.build)
    arch = run(["dpkg", "--print-architecture"]).strip()
    name = "%s_%s_%s.deb" % (identity.package, identity.version, arch)
    found = [os.path.basename(p) for p in glob.glob(os.path.join(out, "*.deb"))]
    check(found == [name], "cpack made %s, expected %s" % (found, name))
    deb = os.path.join(out, name)

    fields = {}
    for field in ("Package", "Version", "Architecture", "Depends", "Description", "Maintainer", "Section"):
        fields[field] = run(["dpkg-deb", "--field", deb, field]).strip()
    check(fields["Package"] == identity.package, "Package: " + fields["Package"])
    check(fields["Version"] == identity.version, "Version: " + fields["Version"])
    check(fields["Architecture"] == arch, "Architecture: " + fields["Architecture"])
    description = fields["Description"].splitlines()
    check(description[0] == identity.description, "Description: " + fields["Description"])
    check(" ".join(description[1:]).split() == readme_paragraph(args.source),
          "the extended description is not the README's first paragraph: %s" % fields["Description"])
    check(fields["Maintainer"] and fields["Section"], "empty Maintainer or Section: %s" % fields)
    depends = {part.strip().split(" ")[0] for part in fields["Depends"].split(",")}
    for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libdbusmenu-glib4", "libkeybinder-3.0-0",
                    "libcurl4", "libc6"):
        check(library in depends, "Depends lacks %s (dpkg-shlibdeps): %s" % (library, fields["Depends"]))
    # The tray is the program's own StatusNotifierItem: no indicator library.
    check("libayatana-appindicator3-1" not in depends, "Depends names the indicator library: " + fields["Depends"])
    print("ok: %s, Depends found by dpkg-shlibdeps: %s" % (name, fields["Depends"]))

    tree = os.path.join(root, "deb")
    run(["dpkg-deb", "--extract", deb, tree])
    check(set(os.listdir(tree)) == {"usr"}, "the package installs outside /usr: %s" % os.listdir(tree))
    check_installation(identity, os.path.join(tree, "usr"), "/usr/bin/wexly-desktop")
    print("ok: the package's files, launcher (desktop-file-validate) and metainfo (appstreamcli) check out")

    if shutil.which("lintian"):
        check_lintian(deb)
    else:
        skipped.append("lintian: it is not installed (scripts/setup test installs it)")

    if shutil.which("apt-get"):
        run(["apt-get", "install", "--simulate", "--no-install-recommends", deb])
        print("ok: apt-get would install it with its dependencies")
    else:
        skipped.append("apt-get install --simulate: there is no apt-get")


def check_lintian(deb):
    done = subprocess.run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", deb],
                          capture_output=True, text=True, timeout=300)
    tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
    check(done.returncode == 0 and not tags,
          "lintian (%d):\n%s%s" % (done.returncode, done.stdout, done.stderr))
    print("ok: lintian finds no error or warning")


def check_manifest(args, prefix):
    """install_manifest.txt lists every installed file; removing them all leaves none."""
    manifest = os.path.join(args.build, "install_manifest.txt")
    with open(manifest) as f:
        listed = {os.path.relpath(line, prefix) for line in f.read().splitlines() if line}
    check(listed == files_below(prefix), "install_manifest.txt lists %s, installed are %s"
          % (sorted(listed), sorted(files_below(prefix))))
    return manifest


# The README's two uninstall commands: the files, then the folders left empty.
REMOVE_FILES = "xargs -d '\\n' rm -f -- < \"$1\""
REMOVE_EMPTY_FOLDERS = ("xargs -d '\\n' dirname -- < \"$1\" | sort -u"
                        " | xargs -d '\\n' rmdir -p --ignore-fail-on-non-empty --")


def remove_by_manifest(manifest, prefix):
    """Uninstalls as the README says, where another program's file shares a
    folder: the installed files go, then every folder left empty; the other
    file and the folders above it stay."""
    others = os.path.join(prefix, "share", "applications", "other-program.desktop")
    with open(others, "w") as f:
        f.write("[Desktop Entry]\n")
    run(["sh", "-c", REMOVE_FILES, "sh", manifest])
    left = files_below(prefix)
    check(left == {os.path.relpath(others, prefix)}, "files left after removing the manifest's: %s" % sorted(left))
    print("ok: removing what install_manifest.txt lists leaves no file of the installation")
    run(["sh", "-c", REMOVE_EMPTY_FOLDERS, "sh", manifest])
    left = paths_below(prefix)[0]
    check(os.path.exists(others) and left == {"share", os.path.join("share", "applications")},
          "folders left after removing the empty ones: %s" % sorted(left))
    print("ok: removing the folders left empty keeps the one that holds another program's file")


def launch_from_menu(identity, prefix, root):
    """Starts the installed program through its launcher, as a menu would."""
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, RANKING_API_BASE="http://127.0.0.1:9")
    for name in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(name, None)
    launcher = os.path.join(prefix, "share", "applications", identity.identifier + ".desktop")
    # The program inherits gio's output: a file, not a pipe that would stay open.
    with open(os.path.join(root, "launched-output.txt"), "w") as output:
        status = subprocess.run(["gio", "launch", launcher], env=env, stdout=output, stderr=output,
                                timeout=30).returncode
    check(status == 0, "gio launch ended with status %d" % status)
    program = os.path.join(prefix, "bin", "wexly-desktop")
    pid = None
    try:
        deadline = time.monotonic() + 30
        while pid is None:
            check(time.monotonic() < deadline, "no window from the launched program")
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Wexly Rankings$"],
                                   capture_output=True, text=True).stdout.split()
            for window in found:
                owner = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True)
                if owner.returncode == 0 and os.path.realpath("/proc/%s/exe" % owner.stdout.strip()) == program:
                    pid = int(owner.stdout)
            time.sleep(0.2)
        print("ok: the launcher started %s and its widget is shown" % program)
    finally:
        if pid is None:
            # Whatever started from the launcher, found by its executable.
            for entry in os.listdir("/proc"):
                if entry.isdigit() and os.path.realpath("/proc/%s/exe" % entry) == program:
                    pid = int(entry)
        if pid is not None:
            os.kill(pid, signal.SIGKILL)


def check_autostart_entry(args, identity, root):
    home = os.path.join(root, "driver-home")
    os.makedirs(home)
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "TZ": "UTC", "RANKING_API_BASE": "http://127.0.0.1:9"}
    request = json.dumps({"id": 1, "invoke": "set_autostart_enabled", "args": {"enabled": True}}) + "\n"
    answers = os.path.join(root, "driver-out.jsonl")
    done = subprocess.run([args.driver, "--out", answers], input=request, capture_output=True, text=True,
                          env=env, timeout=60)
    check(done.returncode == 0, "wexly-driver ended with %d: %s" % (done.returncode, done.stderr))
    entry_path = os.path.join(home, ".config", "autostart", "wexly-desktop.desktop")
    check(os.path.exists(entry_path), "no autostart entry was written")
    validate_entry(entry_path)
    entry = read_entry(entry_path)
    expected = {"Name": identity.name, "Comment": identity.description, "Icon": identity.identifier,
                "Exec": os.path.realpath(args.driver)}
    for key, value in expected.items():
        check(entry.get(key) == value, "autostart %s=%r, expected %r" % (key, entry.get(key), value))
    print("ok: the autostart entry names the running program and passes desktop-file-validate")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--driver", required=True)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.driver = os.path.abspath(args.driver)
    for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate", "appstreamcli", "file", "gio",
                 "xdotool"):
        if not shutil.which(tool):
            print("missing tool: " + tool + " (scripts/setup test installs it)", file=sys.stderr)
            return 1
    identity = Identity(args.source)

    def checks(root):
        skipped = []
        check_package(args, identity, root, skipped)
        # A prefix with a space, as a home folder may have.
        prefix = os.path.join(root, "install prefix")
        run(["cmake", "--install", args.build, "--prefix", prefix])
        # Exec quotes a path with a space, as desktop entries want it.
        check_installation(identity, prefix, '"%s"' % os.path.join(prefix, "bin", "wexly-desktop"))
        manifest = check_manifest(args, prefix)
        print("ok: cmake --install --prefix installs the same files, the launcher naming %s, all in %s"
              % (prefix, manifest))
        launch_from_menu(identity, prefix, root)
        remove_by_manifest(manifest, prefix)
        check_autostart_entry(args, identity, root)
        return skipped

    return run_checks("package", checks)


if __name__ == "__main__":
    sys.exit(main())
