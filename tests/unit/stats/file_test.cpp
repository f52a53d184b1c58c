// Reading one log file: the fixed buffer, lines longer than it, lines past
// the bound, line ends, files that cannot be opened or read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "log_lines.hpp"
#include "stats/jsonl.hpp"
#include "stats/jsonl_file.hpp"
#include "support/log_capture.hpp"
#include "util/log.hpp"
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
  // A regular file whose first read fails (nothing is mapped at address 0).
  SessionStats stats = reader_.read("/proc/self/mem", "mem", true);
  EXPECT_EQ(stats.session_id, "mem");
  EXPECT_EQ(stats.user_messages, 0u);
}

TEST_F(FileReading, AnythingButARegularFileGivesTheEmptyTallyAtOnce) {
  // Each could stand in a log's place between the walk and the open; none
  // may block the reader or be read as a log.
  namespace fs = std::filesystem;
  fs::create_directories(projects() / "p");
  const fs::path fifo = projects() / "p" / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path held_fifo = projects() / "p" / "held.jsonl";
  ASSERT_EQ(::mkfifo(held_fifo.c_str(), 0600), 0);
  int writer_side = ::open(held_fifo.c_str(), O_RDWR | O_NONBLOCK);  // a writer that never writes
  ASSERT_GE(writer_side, 0);
  const fs::path zero = projects() / "p" / "zero.jsonl";
  fs::create_symlink("/dev/zero", zero);
  fs::create_directories(projects() / "p" / "folder.jsonl");
  struct Case {
    const char* name;
    fs::path path;
  };
  const Case cases[] = {
      {"a FIFO without a writer", fifo},
      {"a FIFO held open by a writer", held_fifo},
      {"a link to /dev/zero", zero},
      {"a character device", "/dev/null"},
      {"a folder", projects() / "p" / "folder.jsonl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reader_.read(c.path.string(), "x", true), SessionStats{});
  }
  ::close(writer_side);
  // The reader is still good for real logs afterwards.
  EXPECT_EQ(reader_.read(write(wexly::test::user_line(std::nullopt, "hi")), "a", true).user_messages, 1u);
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

using wexly::test::LogCapture;

TEST_F(FileReading, LinesPastTheBoundAreSkippedAndLoggedOncePerFile) {
  constexpr std::size_t kBound = 3 * kBuffer;  // well above the buffer, so the line is gathered
  FileReader reader(kBound);
  std::string one = wexly::test::user_line("2025-03-07T10:00:00Z", "hi");
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t user_messages;
    std::size_t log_lines;
  };
  const Case cases[] = {
      {"a line of exactly the bound is read", one + sized_line(kBound + 1, 1) + one, 3, 0},
      {"one byte more is skipped", one + sized_line(kBound + 2, 1) + one, 2, 1},
      {"two long lines, one log line", sized_line(kBound + 2, 1) + one + sized_line(5 * kBound, 2) + one, 2, 1},
      {"a long last line without line feed", one + sized_line(2 * kBound, 1, ""), 1, 1},
      {"far past the bound, as one sparse line would be", one + std::string(8 * kBound, '\0') + "\n" + one, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::string path = write(c.text);
    EXPECT_EQ(reader.read(path, "a", true).user_messages, c.user_messages);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), c.log_lines);
    if (!lines.empty()) {
      EXPECT_EQ(lines[0], "WARN wexly_desktop::stats::jsonl [jsonl] skipped a line too large to read (over " +
                              std::to_string(kBound) + " bytes, or too much structure to parse) in " + path);
    }
  }
}

TEST_F(FileReading, ALineWithTooMuchStructureForTheParseBudgetIsSkipped) {
  // Eight MiB of tiny array elements would cost the parser far more than a
  // line of pasted image text of the full bound; the same length as one
  // string is read.
  std::string head = R"({"type":"user","timestamp":"2025-03-07T10:00:00Z","message":{"content":"x"},"pad":)";
  std::string dense = head + "[0";
  dense.reserve(head.size() + (std::size_t{8} << 20));
  while (dense.size() < (std::size_t{8} << 20)) dense += ",0";
  dense += "]}\n";
  std::string flat = sized_line(dense.size(), 1);
  LogCapture log;
  EXPECT_EQ(reader_.read(write(dense + flat), "a", true).user_messages, 1u);
  EXPECT_EQ(log.lines().size(), 1u);
}

// Minified JSON of at least `size` bytes, as a tool prints a data file:
// objects, short arrays of numbers, strings with backslashes.
std::string minified_json(std::size_t size) {
  std::string json = "[";
  json.reserve(size + 64);
  for (int i = 0; json.size() < size; ++i) {
    if (i > 0) json += ',';
    json += text_of(R"({"id":%d,"v":[1,2,3,4,5,6],"d":"C:\\"})", i % 100);
  }
  return json + "]";
}

// A user line of exactly `size` bytes (line feed included) whose one
// tool_result has `content` (JSON text) as its content, padded after the
// message with a string of x's.
std::string tool_result_head(const char* timestamp) {
  return text_of(R"({"type":"user","timestamp":"%s","message":{"role":"user","content":)", timestamp) +
         R"([{"type":"tool_result","tool_use_id":"t1","content":)";
}
std::string tool_result_line(std::size_t size, const char* timestamp, const std::string& content) {
  std::string head = tool_result_head(timestamp);
  std::string middle = R"(}]},"pad":")";
  std::string tail = "\"}\n";
  std::size_t used = head.size() + content.size() + middle.size() + tail.size();
  EXPECT_LE(used, size);
  return head + content + middle + std::string(size - std::min(size, used), 'x') + tail;
}

TEST_F(FileReading, OnlyStructureOutsideStringsCountsAgainstTheParseBudget) {
  // 11.1 MiB lines: past the length from which lines are counted, with far
  // more brackets and separators than the budget allows if all of them were
  // structure. Inside one string they are text, parsed in a few bytes per byte.
  const std::size_t size = std::size_t{111} * (std::size_t{1} << 20) / 10;
  const std::string data = minified_json((std::size_t{87} << 20) / 10);  // 11 MiB as a string
  const std::string as_string = nlohmann::json(data).dump();
  std::string numbers = "[0";
  while (numbers.size() < (std::size_t{10} << 20)) numbers += ",0";
  numbers += "]";
  const char* early = "2025-03-07T09:00:00Z";
  const std::string later = wexly::test::user_line("2025-03-07T10:00:00Z", "hi");
  // Lines that end inside a string: no bracket after the open quote counts.
  const std::string open_string = tool_result_head(early) + "\"" + numbers;
  struct Case {
    const char* name;
    std::string line;
    bool counted;
    bool warned;  // skipped as too large, with the WARN line
  };
  const Case cases[] = {
      {"minified JSON inside one string is read", tool_result_line(size, early, as_string), true, false},
      {"the same JSON as real structure is skipped", tool_result_line(size, early, data), false, true},
      {"a string ending in an escaped backslash ends there: the structure after it counts",
       tool_result_line(size, early, R"(["C:\\",)" + numbers + "]"), false, true},
      {"an unterminated string: read, then refused by the parser", open_string + "\n", false, false},
      {"a line ending in a backslash", open_string + "\\\n", false, false},
      {"a line ending in an escaped quote", open_string + "\\\"}]}}\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(projects());
    write_log("p/a.jsonl", c.line + later);
    LogCapture log;
    wexly::stats::JsonlTracker tracker;
    wexly::stats::StatsCache stats = tracker.refresh();
    EXPECT_EQ(stats.totalMessages, c.counted ? 2u : 1u);
    auto sessions = tracker.recent_sessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].created, c.counted ? early : "2025-03-07T10:00:00Z");
    std::vector<std::string> warnings;
    for (const auto& line : log.lines())
      if (line.starts_with("WARN")) warnings.push_back(line);
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << testing::PrintToString(warnings);
  }
}

TEST_F(FileReading, ReadersOnManyThreadsAllGetTheirLongLines) {
  // Lines past 2 MiB are read one at a time across readers; none may wait
  // for ever, and shorter ones still count.
  std::string text = sized_line(3 << 20, 0) + sized_line(3 * kBuffer, 1) + sized_line(9 << 20, 2);
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(write_log(wexly::test::text_of("p/t%d.jsonl", i), text).string());
  std::vector<std::uint64_t> counts(paths.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    threads.emplace_back([&, i] {
      FileReader reader;
      counts[i] = reader.read(paths[i], "t", true).user_messages;
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto count : counts) EXPECT_EQ(count, 3u);
}

}  // namespace
