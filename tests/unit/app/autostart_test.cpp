#include "app/autostart.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace wexly::app {
namespace {

namespace fs = std::filesystem;

const AutostartEntry kEntry{"Wexly Desktop", "Wexly Desktop - Claude Code ranking widget", "com.wexly.desktop",
                            "/usr/bin/wexly-desktop"};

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
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.argument), c.expected) << c.argument;
}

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
    std::string pattern = (fs::temp_directory_path() / "wexly-autostart-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    saved_config_ = config ? std::optional<std::string>(config) : std::nullopt;
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    if (saved_config_) ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path entry() const { return root_ / ".config/autostart/wexly-desktop.desktop"; }

  fs::path root_;
  std::optional<std::string> saved_home_, saved_config_;
};

TEST_F(AutostartFiles, EnableWritesTheEntryAndHiddenTurnsItOff) {
  Autostart autostart(kEntry);
  EXPECT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value(), true);
  std::ifstream in(entry());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Wexly Desktop\n"
            "Comment=Wexly Desktop - Claude Code ranking widget\nExec=/usr/bin/wexly-desktop\nIcon=com.wexly.desktop\n"
            "Terminal=false\n");
  std::ofstream(entry(), std::ios::app) << "Hidden = true\n";
  EXPECT_EQ(autostart.is_enabled().value(), false);
  std::ofstream(entry(), std::ios::trunc) << "[Other]\nHidden=true\n";
  EXPECT_EQ(autostart.is_enabled().value(), true);
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(autostart.disable());  // already off
}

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
  AutostartEntry no_path = kEntry;
  no_path.executable.clear();
  Autostart without_path(no_path);
  EXPECT_FALSE(without_path.enable());
}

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

}  // namespace
}  // namespace wexly::app
