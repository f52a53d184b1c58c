// Reading one log file: the fixed buffer, lines longer than it, line ends,
// files that cannot be opened or read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "log_lines.hpp"
#include "stats/jsonl_file.hpp"
#include "printers.hpp"
#include "temp_home.hpp"

namespace {

using wexly::stats::SessionStats;
using wexly::stats::jsonl::FileReader;
using wexly::test::text_of;

constexpr std::size_t kBuffer = 256 << 10;  // the reader's buffer size

// A user line of exactly `size` bytes including its line feed.
std::string sized_line(std::size_t size, int minute, const std::string& end = "\n") {
  std::string head = text_of(R"({"type":"user","timestamp":"2025-03-07T10:%02d:00Z","message":{"content":"p%02d"},"pad":")",
                             minute, minute);
  std::string tail = "\"}" + end;
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class FileReading : public wexly::test::TempHome {
 protected:
  std::string write(const std::string& text) { return write_log("p/a.jsonl", text).string(); }
  FileReader reader_;
};

TEST_F(FileReading, LinesOfAnySizeReadWholeAcrossBufferBoundaries) {
  const std::size_t sizes[] = {200,         kBuffer - 1, kBuffer,     kBuffer + 1, 300,         kBuffer - 150,
                               3 * kBuffer + 17, 1000,  kBuffer / 2, kBuffer / 2, 2 * kBuffer, 90};
  std::string text;
  int minute = 0;
  for (std::size_t size : sizes) text += sized_line(size, minute++);
  SessionStats stats = reader_.read(write(text), "a", true);
  EXPECT_EQ(stats.user_messages, std::size(sizes));
  EXPECT_EQ(stats.first_prompt, "p00");
  EXPECT_EQ(stats.first_timestamp, "2025-03-07T10:00:00Z");
  EXPECT_EQ(stats.last_timestamp, text_of("2025-03-07T10:%02d:00Z", minute - 1));
  EXPECT_EQ(stats.duration, static_cast<std::uint64_t>(60 * (minute - 1)));
}

TEST_F(FileReading, LineEndsAndSkippedLines) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t user_messages;
  };
  std::string one = wexly::test::user_line("2025-03-07T10:00:00Z", "hi");
  std::string bare = one.substr(0, one.size() - 1);
  const Case cases[] = {
      {"no final line feed", one + bare, 2},
      {"CRLF", bare + "\r\n" + bare + "\r\n", 2},
      {"CRLF, last without line feed", bare + "\r\n" + bare + "\r", 2},
      {"empty and blank lines", "\n\n" + one + "\r\n \t\n" + one, 2},
      {"a line that is not UTF-8 between good ones", one + "{\"type\":\"user\",\"x\":\"\xC3\x28\"}\n" + one, 2},
      {"a long line that is not UTF-8", one + sized_line(kBuffer + 5, 1).insert(kBuffer, "\xFF") + one, 2},
      {"lone carriage return in a line", bare + "\r" + bare + "\n", 0},
      {"empty file", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reader_.read(write(c.text), "a", true).user_messages, c.user_messages);
  }
}

TEST_F(FileReading, AFileThatCannotBeOpenedGivesTheEmptyTally) {
  EXPECT_EQ(reader_.read((projects() / "missing.jsonl").string(), "missing", true), SessionStats{});
}

TEST_F(FileReading, AReadErrorEndsTheFile) {
  // Opening a folder works, reading it fails: the reader must stop.
  std::filesystem::create_directories(projects() / "folder.jsonl");
  SessionStats stats = reader_.read((projects() / "folder.jsonl").string(), "folder", true);
  EXPECT_EQ(stats.session_id, "folder");
  EXPECT_EQ(stats.user_messages, 0u);
}

TEST_F(FileReading, OneReaderServesManyFilesWithoutCarryingState) {
  std::string first = wexly::test::user_line("2025-03-07T10:00:00Z", "first", "/a", "main");
  wexly::test::Answer answer;
  answer.timestamp = "2025-03-07T11:00:00Z";
  answer.request_id = "r";
  answer.model = "m";
  answer.usage = wexly::test::Usage{1, 1, 1, 1};
  answer.tool_uses = 1;
  SessionStats a = reader_.read(write(first + wexly::test::assistant_line(answer) + sized_line(kBuffer + 9, 3)), "a", true);
  SessionStats b = reader_.read(write_log("p/b.jsonl", wexly::test::user_line(std::nullopt, "second")).string(), "b", false);
  FileReader fresh;
  EXPECT_EQ(b, fresh.read((projects() / "p" / "b.jsonl").string(), "b", false));
  EXPECT_EQ(b.first_prompt, "second");
  EXPECT_TRUE(b.days.empty());
  EXPECT_TRUE(b.models.empty());
  EXPECT_EQ(a.models.size(), 1u);
}

}  // namespace
