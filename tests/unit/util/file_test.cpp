// Reading small files where anything may stand: the call never blocks and
// never reads more than it was allowed.
#include "util/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

#include "support/files.hpp"

namespace fs = std::filesystem;

namespace {

using wexly::test::write_all;
using wexly::util::File;
using wexly::util::read_file;

class ReadFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wexly-read-file-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ReadFile, RegularFilesAndLinksToThemAreRead) {
  write_all(dir_ / "small", "{\"a\":1}");
  fs::create_symlink("small", dir_ / "link");
  write_all(dir_ / "at-limit", std::string(64, 'x'));
  for (const char* name : {"small", "link"}) {
    auto text = read_file(dir_ / name, 64);
    ASSERT_TRUE(text.ok()) << name << ": " << text.error();
    ASSERT_TRUE(text->has_value()) << name;
    EXPECT_EQ(**text, "{\"a\":1}") << name;
  }
  auto full = read_file(dir_ / "at-limit", 64);
  ASSERT_TRUE(full.ok() && full->has_value());
  EXPECT_EQ((*full)->size(), 64u);
}

TEST_F(ReadFile, NothingThereIsNotAnError) {
  write_all(dir_ / "plain", "x");
  fs::create_symlink("gone", dir_ / "dangling");
  for (fs::path path : {dir_ / "missing", dir_ / "dangling", dir_ / "plain" / "below"}) {
    auto text = read_file(path, 64);
    ASSERT_TRUE(text.ok()) << path << ": " << text.error();
    EXPECT_FALSE(text->has_value()) << path;
  }
}

TEST_F(ReadFile, AnythingButASmallRegularFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);  // no writer: an open without O_NONBLOCK waits
  fs::create_symlink("fifo", dir_ / "to-fifo");
  fs::create_symlink("/dev/zero", dir_ / "to-zero");     // endless
  fs::create_directories(dir_ / "folder");
  write_all(dir_ / "large", std::string(65, 'x'));
  {
    std::ofstream sparse(dir_ / "sparse");
  }
  fs::resize_file(dir_ / "sparse", std::uintmax_t{1} << 34);  // 16 GiB of nothing
  struct Case {
    const char* name;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"fifo", "not a regular file"},          {"to-fifo", "not a regular file"},
      {"to-zero", "not a regular file"},       {"folder", "not a regular file"},
      {"large", "larger than 64 bytes"},       {"sparse", "larger than 64 bytes"},
  };
  for (const auto& c : cases) {
    auto text = read_file(dir_ / c.name, 64);
    ASSERT_FALSE(text.ok()) << c.name;
    EXPECT_EQ(text.error(), c.error) << c.name;
  }
}

TEST_F(ReadFile, OpeningNeverWaitsAndNothingThereIsNoFile) {
  write_all(dir_ / "plain", "x");
  fs::create_symlink("gone", dir_ / "dangling");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  struct Case {
    const char* name;
    bool opened;
    bool regular;
  };
  const std::vector<Case> cases = {
      {"plain", true, true},     {"fifo", true, false},       {"missing", false, false},
      {"dangling", false, false}, {"plain/below", false, false},
  };
  for (const auto& c : cases) {
    auto file = File::open_read(dir_ / c.name);
    ASSERT_TRUE(file.ok()) << c.name << ": " << file.error();
    ASSERT_EQ(file->has_value(), c.opened) << c.name;
    if (c.opened) {
      EXPECT_EQ((*file)->is_regular_file(), c.regular) << c.name;
    }
  }
}

TEST_F(ReadFile, ReadingToTheEndStopsAtTheBound) {
  write_all(dir_ / "eight", "12345678");
  for (std::size_t bound : {8u, 7u}) {
    auto file = File::open_read(dir_ / "eight");
    ASSERT_TRUE(file.ok() && file->has_value());
    auto text = (*file)->read_to_end(bound);
    if (bound == 8) {
      ASSERT_TRUE(text.ok()) << text.error();
      EXPECT_EQ(*text, "12345678");
    } else {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error(), "larger than 7 bytes");
    }
  }
}

TEST_F(ReadFile, TheHandleClosesItsDescriptorOnceWhereverItMoves) {
  write_all(dir_ / "plain", "x");
  auto opened = File::open_read(dir_ / "plain");
  ASSERT_TRUE(opened.ok() && opened->has_value());
  int fd = (*opened)->fd();
  {
    File moved = std::move(**opened);
    EXPECT_EQ((*opened)->fd(), -1);
    EXPECT_EQ(moved.fd(), fd);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  errno = 0;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
