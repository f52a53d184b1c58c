#include "util/atomic_file.hpp"

#include "support/files.hpp"
#include "support/test_user.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

using wexly::test::read_all;
using wexly::test::TestUser;
using wexly::test::write_all;
using wexly::util::keep_damaged_copy;
using wexly::util::remove_stale_temporaries;
using wexly::util::replace_file_atomically;
using wexly::util::write_file_atomically;
using wexly::util::write_target;

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wexly-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
  fs::path target = dir_ / "state.json";
  { std::ofstream(target) << "a much longer old content"; }
  ASSERT_TRUE(write_file_atomically(target, "new", 0600).ok());
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(mode_of(target), kPrivate);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, FailsCleanlyWhenTheDirectoryIsMissing) {
  EXPECT_FALSE(write_file_atomically(dir_ / "missing" / "f", "x").ok());
}

TEST_F(AtomicFile, DamagedCopiesNeverOverwriteEachOther) {
  fs::path target = dir_ / "ranking.json";
  write_all(target, "first");
  auto one = keep_damaged_copy(target);
  ASSERT_TRUE(write_file_atomically(target, "second").ok());
  auto two = keep_damaged_copy(target);
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(read_all(*one), "first");
  EXPECT_EQ(read_all(*two), "second");
  EXPECT_EQ(one->filename().string().rfind("ranking.json.damaged-", 0), 0u);
  // The file itself stays until a write replaces it.
  EXPECT_EQ(read_all(target), "second");
}

TEST_F(AtomicFile, ADamagedFileStaysInPlaceUntilTheWriteReplacesIt) {
  fs::path target = dir_ / "ranking.json";
  write_all(target, "{\"user_hash\":\"keep");
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  auto copy = keep_damaged_copy(target, 0600);
  ASSERT_TRUE(copy);
  // Both names lead to the one file: at no moment is the path empty.
  EXPECT_EQ(inode_of(*copy), inode_of(target));
  EXPECT_EQ(read_all(*copy), "{\"user_hash\":\"keep");
  EXPECT_EQ(mode_of(*copy), kPrivate);

  ASSERT_TRUE(write_file_atomically(target, "fresh", 0600).ok());
  EXPECT_EQ(read_all(target), "fresh");
  EXPECT_EQ(read_all(*copy), "{\"user_hash\":\"keep");
  EXPECT_EQ(mode_of(*copy), kPrivate);
}

TEST_F(AtomicFile, DamagedSpecialFilesAreKeptToo) {
  fs::path fifo = dir_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto fifo_copy = keep_damaged_copy(fifo, 0600);
  ASSERT_TRUE(fifo_copy);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_fifo(*fifo_copy));
  // Only regular copies take the private mode.
  EXPECT_NE(mode_of(fifo), kPrivate);

  fs::path folder = dir_ / "folder.json";
  fs::create_directories(folder / "inside");
  auto folder_copy = keep_damaged_copy(folder, 0600);
  ASSERT_TRUE(folder_copy);
  EXPECT_TRUE(fs::is_directory(*folder_copy / "inside"));
  EXPECT_FALSE(fs::exists(folder));  // a directory cannot be linked: it is moved

  EXPECT_FALSE(keep_damaged_copy(dir_ / "missing.json"));
}

TEST_F(AtomicFile, WriteTargetFollowsLinksOnlyToRegularOrMissingFiles) {
  fs::create_directories(dir_ / "dotfiles");
  write_all(dir_ / "dotfiles" / "state.json", "{}");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  fs::create_symlink("dotfiles/state.json", dir_ / "relative");
  fs::create_symlink(dir_ / "relative", dir_ / "chain");
  fs::create_symlink("dotfiles/not-yet.json", dir_ / "dangling");
  fs::create_symlink("fifo", dir_ / "to-fifo");
  fs::create_symlink("/dev/zero", dir_ / "to-device");
  fs::create_symlink("dotfiles", dir_ / "to-directory");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  struct Case {
    const char* name;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"plain", dir_ / "plain"},
      {"relative", dir_ / "dotfiles" / "state.json"},
      {"chain", dir_ / "dotfiles" / "state.json"},
      {"dangling", dir_ / "dotfiles" / "not-yet.json"},
      {"to-fifo", dir_ / "to-fifo"},
      {"to-device", dir_ / "to-device"},
      {"to-directory", dir_ / "to-directory"},
      {"loop-a", dir_ / "loop-a"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_target(dir_ / c.name), c.expected) << c.name;
}

TEST_F(AtomicFile, ALinkedFileStaysLinked) {
  fs::create_directories(dir_ / "dotfiles");
  write_all(dir_ / "dotfiles" / "state.json", "old");
  fs::create_symlink("dotfiles/state.json", dir_ / "state.json");
  ASSERT_TRUE(write_file_atomically(dir_ / "state.json", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "state.json"));
  EXPECT_EQ(read_all(dir_ / "dotfiles" / "state.json"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"dotfiles", "state.json"}));

  auto copy = keep_damaged_copy(dir_ / "state.json");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->parent_path(), dir_ / "dotfiles");  // beside the file, not the link
  EXPECT_TRUE(fs::is_symlink(dir_ / "state.json"));

  // A link that points nowhere yet is written through, creating its target.
  fs::create_symlink("dotfiles/ranking.json", dir_ / "ranking.json");
  ASSERT_TRUE(write_file_atomically(dir_ / "ranking.json", "made", 0600).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "ranking.json"));
  EXPECT_EQ(read_all(dir_ / "dotfiles" / "ranking.json"), "made");
  EXPECT_EQ(mode_of(dir_ / "dotfiles" / "ranking.json"), kPrivate);
}

TEST_F(AtomicFile, ALinkToSomethingElseIsReplacedAndItsTargetLeftAlone) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", dir_ / "state.json");
  ASSERT_TRUE(write_file_atomically(dir_ / "state.json", "plain").ok());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "state.json")));
  EXPECT_EQ(read_all(dir_ / "state.json"), "plain");
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
}

// What another user may have planted must not redirect the write: a link
// to a file, to nowhere or to a folder is replaced, its target untouched.
TEST_F(AtomicFile, ReplacingNeverFollowsALink) {
  write_all(dir_ / "notes.txt", "keep me");
  fs::create_directories(dir_ / "folder");
  const std::vector<std::pair<std::string, fs::path>> links = {
      {"to-file.png", "notes.txt"}, {"to-nowhere.png", "made-by-the-write"}, {"to-folder.png", "folder"}};
  for (const auto& [name, target] : links) {
    fs::create_symlink(target, dir_ / name);
    ASSERT_TRUE(replace_file_atomically(dir_ / name, "png", 0600).ok()) << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / name))) << name;
    EXPECT_EQ(read_all(dir_ / name), "png") << name;
    EXPECT_EQ(mode_of(dir_ / name), kPrivate) << name;
  }
  EXPECT_EQ(read_all(dir_ / "notes.txt"), "keep me");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "made-by-the-write")));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

TEST_F(AtomicFile, OnlyTheProgramsOwnTemporariesAreRemoved) {
  const std::string hex = "0123456789abcdef";
  const std::vector<std::string> stale = {".state.json.wexly-tmp-" + hex, ".state.json.wexly-tmp-ffffffffffffffff"};
  const std::vector<std::string> kept = {
      // The user's own files, also those that look like an older program's temporaries.
      "state.json", "state.json.tmp-backup", "state.json.tmp-v2copy", "state.json.tmp-AbC123", "notes.txt",
      "state.json.damaged-20250101T000000Z",
      // Near misses of the form: length, case, digits, hidden dot, file name, anything after it.
      ".state.json.wexly-tmp-" + hex.substr(1), ".state.json.wexly-tmp-" + hex + "0",
      ".state.json.wexly-tmp-0123456789ABCDEF", ".state.json.wexly-tmp-0123456789abcdeg",
      ".state.json.wexly-tmp-" + hex + ".bak", "state.json.wexly-tmp-" + hex, "..state.json.wexly-tmp-" + hex,
      ".xstate.json.wexly-tmp-" + hex, ".ranking.json.wexly-tmp-" + hex, ".state.json.tmp-" + hex};
  for (const auto& name : stale) write_all(dir_ / name, "{}");
  for (const auto& name : kept) write_all(dir_ / name, "{}");
  // Of the right name but not a file a write leaves: a folder and a link.
  const std::string folder = ".state.json.wexly-tmp-00000000000000aa";
  const std::string link = ".state.json.wexly-tmp-00000000000000bb";
  fs::create_directories(dir_ / folder / "inside");
  fs::create_symlink("notes.txt", dir_ / link);

  remove_stale_temporaries(dir_ / "state.json");
  std::vector<std::string> expected = kept;
  expected.push_back(folder);
  expected.push_back(link);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(read_all(dir_ / "notes.txt"), "{}");
}

TEST_F(AtomicFile, AnotherUsersFileOfTheTemporaryFormStays) {
  TestUser other;
  if (!other) GTEST_SKIP() << other.why_not();
  ASSERT_NE(other.uid(), ::geteuid());
  const fs::path theirs = dir_ / ".state.json.wexly-tmp-0123456789abcdef";
  const fs::path ours = dir_ / ".state.json.wexly-tmp-fedcba9876543210";
  write_all(theirs, "theirs");
  write_all(ours, "ours");
  ASSERT_EQ(::chown(theirs.c_str(), other.uid(), static_cast<gid_t>(-1)), 0);
  remove_stale_temporaries(dir_ / "state.json");
  EXPECT_EQ(read_all(theirs), "theirs");
  EXPECT_FALSE(fs::exists(ours));
}

TEST_F(AtomicFile, StaleTemporariesOfALinkedFileAreFoundBesideItsTarget) {
  const std::string suffix = ".wexly-tmp-0123456789abcdef";
  fs::create_directories(dir_ / "dotfiles");
  write_all(dir_ / "dotfiles" / "mezzik-state.json", "{}");
  write_all(dir_ / "dotfiles" / (".mezzik-state.json" + suffix), "{}");
  write_all(dir_ / "dotfiles" / (".state.json" + suffix), "{}");
  fs::create_symlink("dotfiles/mezzik-state.json", dir_ / "state.json");
  remove_stale_temporaries(dir_ / "state.json");
  EXPECT_FALSE(fs::exists(dir_ / "dotfiles" / (".mezzik-state.json" + suffix)));
  EXPECT_TRUE(fs::exists(dir_ / "dotfiles" / (".state.json" + suffix)));
  EXPECT_TRUE(fs::exists(dir_ / "dotfiles" / "mezzik-state.json"));
}

}  // namespace
