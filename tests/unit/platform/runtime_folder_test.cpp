/*
 * Tests how choose_runtime_folder picks a private folder for the program. It uses the folder under
 * XDG_RUNTIME_DIR when that base is an absolute, real directory owned by the user and closed to
 * others, and otherwise the folder under the cache folder. Each rejected candidate adds one
 * refusal, and an empty folder means neither candidate was trusted. distrust_of_folder gives the
 * reason text, and private_runtime_folder takes its candidates from the environment. A fixture
 * builds throw-away bases with exact modes under a temporary root named per process.
 */
#include "platform/gtk/runtime_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using wexly::platform::gtk::choose_runtime_folder;
using wexly::platform::gtk::distrust_of_folder;
using wexly::platform::gtk::private_runtime_folder;

// The identifier is the folder name used under both the runtime base and the cache folder.
constexpr const char* kIdentifier = "com.wexly.desktop";
// Not the test's own user; chown to it needs root.
constexpr uid_t kOtherUser = 4242;

// lstat reports a link as a link rather than its target, and the 07777 mask keeps the setuid,
// setgid and sticky bits along with the permissions.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A stand-in XDG_RUNTIME_DIR and what choosing it must give.
struct BaseCase {
  const char* name;
  std::function<std::optional<std::string>()> runtime_dir;
  bool used;            // else the cache folder serves
  std::string refusal;  // expected in the one refusal; empty: none
};

// The program's own folder inside a private base, as another process (or an
// earlier mistake) may have left it.
struct OwnFolderCase {
  const char* name;
  std::function<void(const std::filesystem::path& folder)> leave;
  std::string refusal;  // empty: the folder is used
};

// A throw-away folder holding a stand-in runtime base and cache folder.
class RuntimeFolder : public testing::Test {
 protected:
  // The root is cleared first, so leftovers from an earlier run with the same pid cannot affect
  // the cases.
  void SetUp() override {
    fs::remove_all(root_);
    fs::create_directories(cache_);
    old_umask_ = ::umask(0277);  // what the folder gets must not hang on the umask
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(root_);
  }

  // A runtime base `name` with `mode`, as found.
  fs::path base(const std::string& name, mode_t mode) {
    fs::path path = root_ / name;
    fs::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // The fallback is the identifier's folder under the test's cache folder.
  std::string fallback() const { return (cache_ / kIdentifier).string(); }

  void expect_choice(const BaseCase& c) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> runtime_dir = c.runtime_dir();
    auto choice = choose_runtime_folder(runtime_dir, cache_.string(), kIdentifier, me_);
    // The expected path is joined with a single '/', so a base given without a trailing slash must
    // come back exactly as base/identifier.
    std::string expected = c.used ? *runtime_dir + "/" + kIdentifier : fallback();
    EXPECT_EQ(choice.folder, expected);
    // Expecting 0700 under the fixture's umask of 0277, where a plain mkdir of 0777 would give
    // 0500, shows the code sets the mode itself.
    EXPECT_EQ(mode_of(choice.folder), 0700u);
    if (c.refusal.empty()) {
      // gtest only evaluates the streamed message when the check fails, so front() is read only
      // when at least one refusal exists.
      EXPECT_TRUE(choice.refusals.empty()) << choice.refusals.front();
    } else {
      ASSERT_EQ(choice.refusals.size(), 1u);
      EXPECT_NE(choice.refusals[0].find(c.refusal), std::string::npos) << choice.refusals[0];
    }
    // When an absolute base was refused, nothing may have been created inside it; symlink_status
    // also catches a dangling link.
    if (runtime_dir && !c.used && runtime_dir->front() == '/') {
      EXPECT_FALSE(fs::exists(fs::symlink_status(*runtime_dir + "/" + kIdentifier)))
          << "made something in a folder it did not trust";
    }
  }

  void expect_choice(const OwnFolderCase& c) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh 0700 base (run-0, run-1, ...), so cases never see each other's
    // leftovers.
    fs::path runtime = base("run-" + std::to_string(bases_made_++), 0700);
    c.leave(runtime / kIdentifier);
    auto choice = choose_runtime_folder(runtime.string(), cache_.string(), kIdentifier, me_);
    if (c.refusal.empty()) {
      EXPECT_EQ(choice.folder, (runtime / kIdentifier).string());
      EXPECT_TRUE(choice.refusals.empty());
    } else {
      EXPECT_EQ(choice.folder, fallback());
      ASSERT_EQ(choice.refusals.size(), 1u);
      // rfind with position 0 returns 0 only when the refusal starts with the folder's path
      // followed by ": it ".
      EXPECT_EQ(choice.refusals[0].rfind((runtime / kIdentifier).string() + ": it ", 0), 0u) << choice.refusals[0];
      EXPECT_NE(choice.refusals[0].find(c.refusal), std::string::npos) << choice.refusals[0];
    }
  }

  // chmod after creation gives the exact mode, whatever the umask.
  static void folder_with_mode(const fs::path& folder, mode_t mode) {
    fs::create_directory(folder);
    ::chmod(folder.c_str(), mode);
  }

  fs::path root_ = fs::temp_directory_path() / ("wexly-runtime-" + std::to_string(::getpid()));
  fs::path cache_ = root_ / "cache";
  // The effective uid is passed as the user the folders must belong to.
  uid_t me_ = ::geteuid();
  mode_t old_umask_ = 0;
  int bases_made_ = 0;
};

TEST_F(RuntimeFolder, XdgRuntimeDirCountsOnlyWhenPrivateToTheUser) {
  // For the base, being readable by others already counts as "open" (0755), while group or other
  // write counts as "writable", sticky bit or not. A link is refused even when its target would
  // pass, and a missing path reports the system error text.
  const std::vector<BaseCase> cases = {
      {"unset", [] { return std::nullopt; }, false, ""},
      {"empty", [] { return std::string(); }, false, ""},
      {"relative", [] { return std::string("run/user"); }, false,
       "XDG_RUNTIME_DIR run/user: it is not an absolute path"},
      {"missing", [&] { return (root_ / "none").string(); }, false, "cannot be examined: No such file or directory"},
      {"a file",
       [&] {
         wexly::test::write_all(root_ / "file", "");
         return (root_ / "file").string();
       },
       false, "is not a directory"},
      {"a link to a private folder",
       [&] {
         fs::create_symlink(base("real", 0700), root_ / "link");
         return (root_ / "link").string();
       },
       false, "is a symbolic link"},
      {"mode 0755", [&] { return base("0755", 0755).string(); }, false, "is open to other users (mode 0755)"},
      {"mode 0770", [&] { return base("0770", 0770).string(); }, false, "is writable by other users (mode 0770)"},
      {"mode 0777", [&] { return base("0777", 0777).string(); }, false, "is writable by other users (mode 0777)"},
      {"mode 1777", [&] { return base("1777", 01777).string(); }, false, "is writable by other users (mode 1777)"},
      {"private", [&] { return base("private", 0700).string(); }, true, ""},
  };
  for (const BaseCase& c : cases) expect_choice(c);
}

TEST_F(RuntimeFolder, TheProgramsOwnFolderMustBeTheUsersAndWritableByNoOneElse) {
  // The program's own folder is judged more loosely than the base: 0755 passes, but group write
  // (0730) or other write (0777) is refused.
  const std::vector<OwnFolderCase> cases = {
      {"mode 0777", [](const fs::path& f) { folder_with_mode(f, 0777); }, "is writable by other users (mode 0777)"},
      {"mode 0730", [](const fs::path& f) { folder_with_mode(f, 0730); }, "is writable by other users (mode 0730)"},
      {"a link to a folder", [&](const fs::path& f) { fs::create_symlink(base("elsewhere", 0700), f); },
       "is a symbolic link"},
      {"a file", [](const fs::path& f) { wexly::test::write_all(f, ""); }, "is not a directory"},
      {"mode 0755, the user's", [](const fs::path& f) { folder_with_mode(f, 0755); }, ""},
  };
  for (const OwnFolderCase& c : cases) expect_choice(c);
}

// Both folders given to another user, as the base and as the program's own.
TEST_F(RuntimeFolder, AnotherUsersFolderIsNeverUsed) {
  // chown to another user needs root, so the case is skipped otherwise.
  if (me_ != 0) GTEST_SKIP() << "only root can give a folder to another user";
  expect_choice(BaseCase{"another user's base",
                         [&] {
                           fs::path path = base("theirs", 0700);
                           EXPECT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
                           return path.string();
                         },
                         false, "belongs to user id 4242"});
  expect_choice(OwnFolderCase{"another user's own folder",
                              [](const fs::path& f) {
                                fs::create_directory(f);
                                EXPECT_EQ(::chown(f.c_str(), kOtherUser, kOtherUser), 0);
                              },
                              "belongs to user id 4242"});
}

TEST_F(RuntimeFolder, NothingIsChosenWhenTheFallbackCannotBeTrustedEither) {
  fs::create_directories(cache_ / kIdentifier);
  ::chmod((cache_ / kIdentifier).c_str(), 0777);
  // The base is world-writable and sticky, and the fallback is 0777, so both candidates are
  // refused in order and the folder comes back empty.
  auto choice = choose_runtime_folder(base("open", 01777).string(), cache_.string(), kIdentifier, me_);
  EXPECT_EQ(choice.folder, "");
  ASSERT_EQ(choice.refusals.size(), 2u);
  EXPECT_NE(choice.refusals[0].find("XDG_RUNTIME_DIR"), std::string::npos);
  EXPECT_NE(choice.refusals[1].find(fallback() + ": it is writable by other users"), std::string::npos);

  // What the user does not own is checked against the user, not the process.
  EXPECT_EQ(distrust_of_folder(cache_.string(), me_ + 1, 022), "belongs to user id " + std::to_string(me_));
}

TEST_F(RuntimeFolder, TheProcessFollowsItsEnvironment) {
  wexly::test::ScopedEnv cache("XDG_CACHE_HOME", cache_.string());
  {
    wexly::test::ScopedEnv runtime("XDG_RUNTIME_DIR", base("mine", 0700).string());
    // With a private absolute base, the folder sits directly under it.
    EXPECT_EQ(private_runtime_folder(kIdentifier).value(), (root_ / "mine" / kIdentifier).string());
  }
  {
    // A relative variable is ignored, as the XDG rules ask: it would name a
    // different folder from each working directory.
    wexly::test::ScopedEnv runtime("XDG_RUNTIME_DIR", "relative");
    EXPECT_EQ(private_runtime_folder(kIdentifier).value(), fallback());
  }
  {
    // With XDG_RUNTIME_DIR unset and a relative XDG_CACHE_HOME ignored, the cache folder becomes
    // $HOME/.cache, which the check below shows is created.
    wexly::test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    wexly::test::ScopedEnv relative_cache("XDG_CACHE_HOME", "cache");
    wexly::test::ScopedEnv home("HOME", root_.string());
    EXPECT_EQ(private_runtime_folder(kIdentifier).value(), (root_ / ".cache" / kIdentifier).string());
    // The missing cache folder is made 0700 as GLib makes it: under the
    // fixture's umask a plain mkdir would leave the user one they cannot write.
    struct stat info {};
    ASSERT_EQ(::stat((root_ / ".cache").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

}  // namespace
