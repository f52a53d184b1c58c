/*
 * Tests how the autostart module quotes an Exec argument and escapes other values, and how
 * Autostart writes, reads and removes a desktop entry. The AutostartFiles fixture points HOME at a
 * fresh temporary folder and unsets XDG_CONFIG_HOME, so entry() names the only file the Autostart
 * calls touch; it puts back both variables afterwards. Failure cases put a directory, a FIFO or a
 * link to an endless device where the file belongs. When built with GIO, a helper asks GLib which
 * program a session would start from the written entry, and desktop-file-validate checks the file
 * when it is installed.
 */
#include "app/autostart.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "app/shell_commands.hpp"

#ifdef WEXLY_TEST_WITH_GIO
#include <gio/gdesktopappinfo.h>
#endif

namespace wexly::app {
namespace {

namespace fs = std::filesystem;

// Shared entry whose four values reappear in the expected file text as Name, Comment, Icon, and
// both TryExec and Exec. Tests copy it and change only executable.
const AutostartEntry kEntry{"Wexly Desktop", "Wexly Desktop - Claude Code ranking widget", "com.wexly.desktop",
                            "/usr/bin/wexly-desktop"};

// The C++ literals double every backslash. A plain path stays bare, and a percent sign is doubled
// without quoting. A space, apostrophe, line feed or any of dollar, double quote, backtick and
// backslash forces double quotes. Those four characters each get a backslash that is itself
// doubled, so one `$` becomes `\\$` in the file. A line feed becomes `\n`.
TEST(AutostartEntry, ExecArgumentQuoting) {
  struct Case {
    const char* argument;
    const char* expected;
  };
  const Case cases[] = {
      {"/usr/bin/wexly-desktop", "/usr/bin/wexly-desktop"},
      {"/opt/Wexly Desktop/wexly", "\"/opt/Wexly Desktop/wexly\""},
      {"/opt/a$b/w", "\"/opt/a\\\\$b/w\""},
      {"/opt/100%/w", "/opt/100%%/w"},
      {"/opt/q\"uote/w", "\"/opt/q\\\\\"uote/w\""},
      {"/opt/new\nline/w", "\"/opt/new\\nline/w\""},
      {"/opt/back`tick/w", "\"/opt/back\\\\`tick/w\""},
      {"/opt/back\\slash/w", "\"/opt/back\\\\\\\\slash/w\""},
      {"/opt/it's/w", "\"/opt/it's/w\""},
      {"/opt/caf\xC3\xA9/w", "/opt/caf\xC3\xA9/w"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.argument), c.expected) << c.argument;
}

// Unlike Exec arguments, plain values only get two-character escapes for backslash, line feed, tab
// and carriage return, and a percent sign is left as it is.
TEST(AutostartEntry, ValueEscapes) {
  struct Case {
    const char* name;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "Wexly Desktop - Claude Code ranking widget", "Wexly Desktop - Claude Code ranking widget"},
      {"backslash", "a\\b", "a\\\\b"},
      {"line break", "one\ntwo", "one\\ntwo"},
      {"tab and return", "a\tb\rc", "a\\tb\\rc"},
      {"percent stays", "100%", "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_entry_value(c.value), c.expected) << c.name;
}

class AutostartFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern must be a mutable string and its
    // data() buffer becomes the folder name.
    std::string pattern = (fs::temp_directory_path() / "wexly-autostart-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Optional, so TearDown can tell a variable that was unset from one that was empty.
    saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    saved_config_ = config ? std::optional<std::string>(config) : std::nullopt;
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // Only variables that had a value are put back. The temporary tree is then removed, with errors
  // collected in ec rather than thrown.
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    if (saved_config_) ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Where the entry lands when XDG_CONFIG_HOME is unset: under HOME/.config/autostart.
  fs::path entry() const { return root_ / ".config/autostart/wexly-desktop.desktop"; }

  fs::path root_;
  std::optional<std::string> saved_home_, saved_config_;
};

// Walks one entry through its states. An absent file reads as off, and enable writes exactly the
// text below. Hidden=true inside [Desktop Entry] reads as off, even with spaces around the sign,
// but the same key under another group does not. Disable removes the file and succeeds again when
// nothing is there.
TEST_F(AutostartFiles, EnableWritesTheEntryAndHiddenTurnsItOff) {
  Autostart autostart(kEntry);
  EXPECT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value(), true);
  std::ifstream in(entry());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Wexly Desktop\n"
            "Comment=Wexly Desktop - Claude Code ranking widget\nTryExec=/usr/bin/wexly-desktop\n"
            "Exec=/usr/bin/wexly-desktop\nIcon=com.wexly.desktop\n"
            "Terminal=false\n");
  // Appending keeps the new key inside the [Desktop Entry] group written above.
  std::ofstream(entry(), std::ios::app) << "Hidden = true\n";
  EXPECT_EQ(autostart.is_enabled().value(), false);
  // Truncating replaces the whole file, so Hidden now sits only in [Other] and no longer turns the
  // entry off.
  std::ofstream(entry(), std::ios::trunc) << "[Other]\nHidden=true\n";
  EXPECT_EQ(autostart.is_enabled().value(), true);
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(autostart.disable());  // already off
}

// An absolute XDG_CONFIG_HOME replaces HOME/.config. A relative one such as "cfg" is ignored, and
// the path falls back to the HOME default.
TEST_F(AutostartFiles, XdgConfigHomeIsUsedWhenAbsolute) {
  ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  EXPECT_EQ(Autostart::entry_path().value(), root_ / "cfg/autostart/wexly-desktop.desktop");
  ::setenv("XDG_CONFIG_HOME", "cfg", 1);
  EXPECT_EQ(Autostart::entry_path().value(), entry());
}

TEST_F(AutostartFiles, FailuresAreReported) {
  Autostart autostart(kEntry);
  fs::create_directories(entry() / "child");  // a directory where the entry belongs
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_FALSE(autostart.enable());
  EXPECT_FALSE(autostart.disable());
  // An entry with an empty executable cannot be enabled even where the file could be written.
  AutostartEntry no_path = kEntry;
  no_path.executable.clear();
  Autostart without_path(no_path);
  EXPECT_FALSE(without_path.enable());
}

// Neither a FIFO with no writer nor a link to /dev/zero, which never reaches end of file, may
// stall is_enabled. Each gives the error "cannot read <path>".
TEST_F(AutostartFiles, AnythingButAFileInTheEntrysPlaceIsReportedWithoutWaiting) {
  Autostart autostart(kEntry);
  fs::create_directories(entry().parent_path());
  ASSERT_EQ(::mkfifo(entry().c_str(), 0644), 0);  // no writer: a blocking open would wait for good
  auto fifo = autostart.is_enabled();
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "cannot read " + entry().string());
  fs::remove(entry());
  fs::create_symlink("/dev/zero", entry());  // endless
  auto endless = autostart.is_enabled();
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "cannot read " + entry().string());
}

// A stand-in for the installed program at `path`: GLib only loads an entry
// whose program exists and may be run.
void install_program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  // Mode 0755: the owner may do anything, and group and others may read and run the file.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Reads the whole file into a string. An unopened stream yields an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// For each path a desktop entry cannot express, set_autostart_enabled(true) must fail with the
// given reason and write nothing. An entry written afterwards by a valid Autostart must stay byte
// for byte, while turning autostart off still removes it.
TEST_F(AutostartFiles, PathsNoEntryCanStartFailAndLeaveWhatIsThere) {
  struct Case {
    const char* name;
    std::string folder;
    std::string reason;
  };
  // Every reason shares this prefix. Only its tail names the rule the path broke.
  const std::string cannot = "Failed to enable autostart: a desktop entry cannot start a program whose path ";
  const std::vector<Case> cases = {
      {"percent sign", "100%done", cannot + "holds a %"},
      {"percent sign last", "all%", cannot + "holds a %"},
      {"escape character", "a\x1b[31m", cannot + "holds a control character"},
      {"start of heading", "a\x01" "b", cannot + "holds a control character"},
      {"delete", "a\x7f" "b", cannot + "holds a control character"},
      {"bytes that are not UTF-8", "caf\xE9", cannot + "is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutostartEntry odd = kEntry;
    // Only the folder name varies between cases, so the reason must come from that part of the
    // path.
    odd.executable = root_ / "opt" / c.folder / "wexly-desktop";
    install_program(odd.executable);
    Autostart autostart(odd);
    auto enabled = set_autostart_enabled(autostart, true);
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(), c.reason);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(autostart.is_enabled().value());

    // An entry from a start elsewhere stays as it was.
    ASSERT_TRUE(Autostart(kEntry).enable());
    std::string before = read_text(entry());
    EXPECT_FALSE(set_autostart_enabled(autostart, true));
    EXPECT_EQ(read_text(entry()), before);
    // Turning off does not look at the odd path: it removes whatever entry is at the shared
    // location.
    ASSERT_TRUE(set_autostart_enabled(autostart, false));
    EXPECT_FALSE(fs::exists(entry()));
  }
}

#ifdef WEXLY_TEST_WITH_GIO

// What a GLib-based session makes of the entry: the program it would start,
// or nothing when it would skip the entry.
std::optional<std::string> program_glib_starts(const fs::path& entry_file) {
  // Returns nothing when GLib refuses the file, and also when the command line does not split into
  // exactly one argument, so a stray extra argument counts as a failure.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file.c_str());
  if (info == nullptr) return std::nullopt;
  std::optional<std::string> program;
  const char* command = g_app_info_get_commandline(G_APP_INFO(info));
  gint argc = 0;
  gchar** argv = nullptr;
  // g_shell_parse_argv undoes the shell-style quoting the entry added. argv is freed only on
  // success, since it is set only then.
  if (command != nullptr && g_shell_parse_argv(command, &argc, &argv, nullptr)) {
    if (argc == 1) program = argv[0];
    g_strfreev(argv);
  }
  g_object_unref(info);
  return program;
}

// Each folder holds characters that need quoting or escaping in Exec. GLib must recover the exact
// path, and desktop-file-validate, when present, must accept the file. Each pass overwrites the
// same entry().
TEST_F(AutostartFiles, GlibStartsTheProgramWhateverItsPath) {
  const std::vector<std::string> folders = {
      "plain", "Wexly Desktop", "double\"quote", "single'quote", "dollar$HOME", "back`tick`", "back\\slash",
      "caf\xC3\xA9 \xE2\x9C\x93", "new\nline", "a\ttab", "carriage\rreturn", "shell;&|<>~*?#()", "a=b[c]",
      "\\\\\"$`mixed`\"\\\\"};
  // std::system returns 0 only when `command -v` found the tool. Otherwise the validation step is
  // skipped.
  const bool validator = std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    AutostartEntry odd = kEntry;
    odd.executable = root_ / "opt" / folder / "wexly-desktop";
    install_program(odd.executable);
    ASSERT_TRUE(set_autostart_enabled(Autostart(odd), true));
    EXPECT_EQ(program_glib_starts(entry()), odd.executable.string()) << read_text(entry());
    if (validator) {
      std::string check = "desktop-file-validate '" + entry().string() + "' >/dev/null";
      EXPECT_EQ(std::system(check.c_str()), 0) << read_text(entry());
    }
  }
}

// TryExec still names the removed program, so GLib is expected to skip the entry. is_enabled looks
// only at the file, which remains, and stays true.
TEST_F(AutostartFiles, OnceTheProgramIsGoneTheSessionSkipsTheEntry) {
  AutostartEntry installed = kEntry;
  installed.executable = root_ / "usr" / "bin" / "wexly-desktop";
  install_program(installed.executable);
  Autostart autostart(installed);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(program_glib_starts(entry()), installed.executable.string());
  fs::remove(installed.executable);  // uninstalled; the entry stays behind
  EXPECT_EQ(program_glib_starts(entry()), std::nullopt);
  EXPECT_TRUE(autostart.is_enabled().value());
}

#endif

}  // namespace
}  // namespace wexly::app
