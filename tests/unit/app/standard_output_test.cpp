/*
 * Checks OutputQueue, a byte-bounded line queue that leaves out lines which do not fit and puts a
 * count where they went missing, and StandardOutputWriter, which sends such lines to a file
 * descriptor. The queue test pushes, takes everything, then releases, showing that taken lines
 * keep their bytes counted until release_taken. The writer tests use a pipe: one is filled before
 * the writer starts, so writes must return while nothing drains, and once the reader empties it
 * the output is the queued lines, the count line, then later lines. The other checks that every
 * line arrives in order when the reader keeps up.
 */
#include "app/standard_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace wexly::app {
namespace {

using namespace std::chrono_literals;

// The queue's entries as text: a line as it is, a gap as "<left out: n>".
std::vector<std::string> shown(const std::vector<OutputQueue::Entry>& entries) {
  std::vector<std::string> text;
  for (const auto& entry : entries) {
    // A gap is an entry whose left_out is non-zero; its line text is not shown.
    text.push_back(entry.left_out != 0 ? "<left out: " + std::to_string(entry.left_out) + ">" : entry.line);
  }
  return text;
}

std::string bytes(char c, std::size_t n) { return std::string(n, c); }

// With a bound of 100: in the second case 40+40 is 80 and a third 40 would make 120, so the last
// three form one gap. In the third case 60 fits, the next 60 would make 120, 30 makes 90 and
// follows the gap, and the last two 60s make a second gap. In the fourth case 250 exceeds the
// bound but the queue is empty, so it is kept and then holds all the room.
TEST(OutputQueue, LeavesOutWhatDoesNotFitAndCountsItWhereItIsMissing) {
  struct Case {
    const char* name;
    std::vector<std::string> pushed;
    std::vector<bool> queued;
    std::vector<std::string> taken;
  };
  const Case cases[] = {
      {"what fits is kept in order", {bytes('a', 40), bytes('b', 60)}, {true, true}, {bytes('a', 40), bytes('b', 60)}},
      {"lines past the bound are counted in one place",
       {bytes('a', 40), bytes('b', 40), bytes('c', 40), bytes('d', 40), bytes('e', 40)},
       {true, true, false, false, false},
       {bytes('a', 40), bytes('b', 40), "<left out: 3>"}},
      {"a shorter line that fits after a gap follows it; a later gap is counted apart",
       {bytes('a', 60), bytes('b', 60), bytes('c', 30), bytes('d', 60), bytes('e', 60)},
       {true, false, true, false, false},
       {bytes('a', 60), "<left out: 1>", bytes('c', 30), "<left out: 2>"}},
      {"a line longer than the bound is taken when nothing waits",
       {bytes('a', 250), bytes('b', 1)},
       {true, false},
       {bytes('a', 250), "<left out: 1>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputQueue queue(100);
    std::vector<bool> queued;
    for (const auto& line : c.pushed) queued.push_back(queue.push(line));
    EXPECT_EQ(queued, c.queued);
    EXPECT_EQ(shown(queue.take_all()), c.taken);
    EXPECT_TRUE(queue.empty());
    // Taken lines hold their room until they are written.
    EXPECT_FALSE(queue.push(bytes('y', 100)));
    queue.release_taken();
    EXPECT_EQ(queue.held_bytes(), 0u);
    EXPECT_EQ(shown(queue.take_all()), std::vector<std::string>{"<left out: 1>"});
    queue.release_taken();
    // With nothing held, a line exactly as long as the bound fits.
    EXPECT_TRUE(queue.push(bytes('z', 100)));
  }
}

// Everything readable on `fd` until `done` holds for it (ten seconds at most).
std::string read_until(int fd, const std::function<bool(const std::string&)>& done) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done(text) && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

TEST(StandardOutputWriter, AReaderThatStopsReadingHoldsNoWriterAndHearsWhatItMissed) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The smallest pipe, filled before the writer starts: its first write waits.
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  // Non-blocking only while filling, so the loop ends when the pipe refuses more instead of
  // blocking; blocking is restored before the writer runs.
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::string filler;
  for (ssize_t put; (put = ::write(ends[1], bytes('f', 512).data(), 512)) > 0;) filler += bytes('f', static_cast<std::size_t>(put));
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);

  std::vector<std::string> lines;
  // Each line is 98 to 99 bytes, so the 1000-byte bound holds about ten of them.
  for (int n = 0; n < 100; ++n) lines.push_back("line " + std::to_string(n) + " " + bytes('x', 90) + "\n");
  {
    StandardOutputWriter writer(ends[1], 1000, [](std::uint64_t count) {
      return "left out: " + std::to_string(count) + "\n";
    });
    // Writes run on another thread, so a write that waits shows up as a timeout instead of
    // stalling the test.
    auto written = std::async(std::launch::async, [&] {
      for (const auto& line : lines) writer.write(line);
    });
    bool returned = written.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "a write waited for the reader";
    // The pipe is still full, so a flush of 200 ms must report that something is left.
    EXPECT_FALSE(writer.flush(200ms)) << "nothing can have gone out";

    // The reader comes back: what was queued, then the count, then what follows.
    std::string text = read_until(ends[0], [](const std::string& t) { return t.find("left out: ") != std::string::npos; });
    writer.write("after\n");
    EXPECT_TRUE(writer.flush(5s));
    text += read_until(ends[0], [](const std::string& t) { return t.ends_with("after\n"); });
    // Joins the writer thread before checking, in case it did not return in time.
    if (!returned) written.wait();

    ASSERT_TRUE(text.starts_with(filler));
    text.erase(0, filler.size());
    std::size_t kept = 0;
    while (kept < lines.size() && text.starts_with(lines[kept])) text.erase(0, lines[kept++].size());
    EXPECT_GE(kept, 1u);
    // What the bound holds, the lines under way included.
    EXPECT_LE(kept, 1000 / lines[0].size());
    // Every line not kept must be in the count, followed directly by the line written later.
    EXPECT_EQ(text, "left out: " + std::to_string(lines.size() - kept) + "\nafter\n");
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(StandardOutputWriter, WritesEveryLineInOrderToAReaderThatReads) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string expected;
  {
    // A bound of 1 MiB is far above the 50 short lines, so nothing is left out.
    StandardOutputWriter writer(ends[1], 1 << 20, [](std::uint64_t) { return std::string("left out\n"); });
    for (int n = 0; n < 50; ++n) {
      std::string line = "record " + std::to_string(n) + "\n";
      expected += line;
      writer.write(line);
    }
    EXPECT_TRUE(writer.flush(5s));
  }
  ::close(ends[1]);
  // The writer is gone and the write end closed, so the read stops at end of file; the predicate
  // never ends it first.
  EXPECT_EQ(read_until(ends[0], [](const std::string&) { return false; }), expected);
  ::close(ends[0]);
}

}  // namespace
}  // namespace wexly::app
