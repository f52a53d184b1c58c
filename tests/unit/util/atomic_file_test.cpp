#include "util/atomic_file.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using wexly::test::read_all;

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wexly-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
  fs::path target = dir_ / "state.json";
  { std::ofstream(target) << "a much longer old content"; }
  ASSERT_TRUE(wexly::util::write_file_atomically(target, "new", 0600).ok());
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, FailsCleanlyWhenTheDirectoryIsMissing) {
  EXPECT_FALSE(wexly::util::write_file_atomically(dir_ / "missing" / "f", "x").ok());
}

TEST_F(AtomicFile, DamagedCopiesNeverOverwriteEachOther) {
  fs::path target = dir_ / "ranking.json";
  { std::ofstream(target) << "first"; }
  auto one = wexly::util::keep_damaged_copy(target);
  { std::ofstream(target) << "second"; }
  auto two = wexly::util::keep_damaged_copy(target);
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(read_all(*one), "first");
  EXPECT_EQ(read_all(*two), "second");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(one->filename().string().rfind("ranking.json.damaged-", 0), 0u);
}

}  // namespace
