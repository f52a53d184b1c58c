/*
 * Checks how a leaderboard answer body is read and mapped to rows, how rows are written back out
 * as JSON text, and how get_leaderboard fetches, logs and reports failures. The parsing and
 * mapping functions are fed literal bodies directly. get_leaderboard runs against a local loopback
 * service that the GetLeaderboard fixture starts in SetUp, alongside a private home folder and a
 * log capture. Each fetch takes a deadline: either a fresh one, or one from a stepping clock that
 * runs out after a set number of readings, so late reads and late parses can be forced.
 */
#include "ranking/leaderboard.hpp"

#include <gtest/gtest.h>

#include "support/loopback_service.hpp"
#include "support/stepping_clock.hpp"

namespace {

using namespace wexly::app;
using ranking_test::FakeService;
using ranking_test::fresh_deadline;
using ranking_test::LogCapture;
using ranking_test::Reply;
using ranking_test::TempHome;

// Wraps one or more entry objects in the object form of the answer, with total_count defaulting to
// 1. The entries text is spliced in as is, so a caller can pass several rows or a deliberately
// broken one.
std::string answer_with(const std::string& entries, const std::string& total = "1") {
  return R"({"entries":[)" + entries + R"(],"total_count":)" + total + "}";
}

// Each case maps one raw entry to its row. Fractional points are truncated toward zero (41.9 gives
// 41, 0.5 gives 0). Negative values clamp to 0. Values at or past 2^64 saturate to UINT64_MAX. A
// null or absent username becomes "User #" plus the rank, while an empty name is kept. Key order
// and unknown members do not matter. An entry may also be a four-element array of rank, user_hash,
// username and value.
TEST(LeaderboardMapping, NamesAndPoints) {
  struct Case {
    std::string entry;
    std::string username;
    std::uint64_t points;
  };
  const std::vector<Case> cases = {
      {R"({"rank":1,"user_hash":"h","username":"ann","value":41.9})", "ann", 41},
      {R"({"rank":12,"user_hash":"h","username":null,"value":1})", "User #12", 1},
      {R"({"rank":7,"user_hash":"h","value":0.5})", "User #7", 0},
      {R"({"rank":3,"user_hash":"h","username":"","value":2})", "", 2},
      {R"({"rank":1,"user_hash":"h","username":"neg","value":-3})", "neg", 0},
      {R"({"rank":1,"user_hash":"h","username":"big","value":1e20})", "big", UINT64_MAX},
      {R"({"rank":1,"user_hash":"h","username":"edge","value":18446744073709551615})", "edge", UINT64_MAX},
      {R"({"rank":1,"user_hash":"h","username":"int","value":250})", "int", 250},
      {R"({"value":9.99,"username":"any order","user_hash":"h","rank":1,"extra":[null]})", "any order", 9},
      {R"([5,"h",null,3.5])", "User #5", 3},
  };
  // games_played is 0 in every expected row, because no entry here supplies it.
  for (const auto& c : cases) {
    auto read = read_leaderboard_response(answer_with(c.entry));
    ASSERT_TRUE(read.ok()) << c.entry << ": " << read.error();
    ASSERT_EQ(read->entries.size(), 1u);
    EXPECT_EQ(to_leaderboard_entry(read->entries[0]), (LeaderboardEntry{c.username, c.points, 0})) << c.entry;
  }
}

// Every body in the list must be refused as a whole. One bad row among good ones, a repeated key,
// a missing or non-integer total_count, an entries member that is not an array, and trailing text
// after the JSON are all failures.
TEST(LeaderboardMapping, StrictReading) {
  const std::vector<std::string> bad = {
      answer_with(R"({"rank":1,"user_hash":"h","username":"a"})"),                 // no value
      answer_with(R"({"rank":1.0,"user_hash":"h","value":1})"),                    // rank not an integer
      answer_with(R"({"rank":-1,"user_hash":"h","value":1})"),                     // negative rank
      answer_with(R"({"rank":1,"user_hash":"h","value":"5"})"),                    // value as a text
      answer_with(R"({"rank":1,"value":1})"),                                      // no user_hash
      answer_with(R"({"rank":1,"user_hash":"h","username":5,"value":1})"),         // name not a text
      answer_with(R"({"rank":1,"rank":2,"user_hash":"h","value":1})"),             // repeated key
      answer_with(R"([1,"h",null])"),                                              // short array
      answer_with(R"({"rank":1,"user_hash":"h","value":1}, 3)"),                   // a bad row among good ones
      R"({"entries":[]})",                                                         // no total_count
      R"({"entries":[],"total_count":-1})",
      R"({"entries":[],"total_count":2.0})",
      R"({"entries":{},"total_count":0})",
      R"({"entries":[],"total_count":0} x)",
      "",
  };
  for (const auto& body : bad) EXPECT_FALSE(read_leaderboard_response(body).ok()) << body;
  // The whole answer may also come as a two-element array of entries and total count; here that is
  // [[],0].
  auto array_form = read_leaderboard_response(R"([[],0])");
  ASSERT_TRUE(array_form.ok());
  EXPECT_TRUE(array_form->entries.empty());
}

// Rows are written in their given order with keys username, points, games_played. Duplicates are
// kept and nothing is sorted.
TEST(LeaderboardJson, RowsInTheirKeyOrder) {
  std::vector<LeaderboardEntry> rows = {{"a", 3, 0}, {"a", 1, 0}};
  EXPECT_EQ(to_json_text(rows),
            R"([{"username":"a","points":3,"games_played":0},{"username":"a","points":1,"games_played":0}])");

  // Names are written as a JSON value of the row would be.
  rows = {{"tab\t \"q\" back\\ \x01 é", 1, 0}, {"bad \xFF", 2, 0}, {"", 0, 0}};
  // The expected text is built from nlohmann's own dump with non-ASCII output allowed and invalid
  // UTF-8 replaced. This pins names with control characters, quotes, backslashes and a stray 0xFF
  // byte to exactly that encoding.
  std::string expected = "[";
  for (const auto& row : rows) {
    if (expected.size() > 1) expected += ',';
    expected += to_json(row).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  EXPECT_EQ(to_json_text(rows), expected + "]");
}

class GetLeaderboard : public testing::Test {
 protected:
  void SetUp() override { service.use(); }
  TempHome home;
  FakeService service;
  LogCapture log;
};

// The request asks for limit=50, but all 80 rows the service returns are kept. Values 1000 - i for
// i from 1 to 80 make the first row 999 and the last 920.
TEST_F(GetLeaderboard, FetchesTheWeightedIndividualTopFifty) {
  std::string entries;
  for (int i = 1; i <= 80; ++i) {
    if (i > 1) entries += ",";
    entries += R"({"rank":)" + std::to_string(i) + R"(,"user_hash":"h","username":"same","value":)" +
               std::to_string(1000 - i) + "}";
  }
  service.reply({200, answer_with(entries, "80")});
  auto rows = get_leaderboard(fresh_deadline());
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 80u);  // every row, in the service's order
  EXPECT_EQ(rows->front(), (LeaderboardEntry{"same", 999, 0}));
  EXPECT_EQ(rows->back(), (LeaderboardEntry{"same", 920, 0}));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/leaderboard/weighted?scope=individual&limit=50");
  // A GET without a body carries no Content-Type header.
  EXPECT_FALSE(requests[0].has_header("Content-Type"));
  std::string url = service.base() + "/api/leaderboard/weighted?scope=individual&limit=50";
  // A successful fetch logs exactly two INFO lines: the full URL before the request, and the count
  // after parsing.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO wexly_desktop [get_leaderboard] Fetching from ranking API: " + url,
                             "INFO wexly_desktop [get_leaderboard] Retrieved 80 entries from ranking API"}));
}

// Unread members (note, debug, or an unknown key) are skipped even when they hold a number out of
// double range, a lone surrogate escape, or arrays nested 1100 deep. The same bad number or string
// in a member that is read (value, user_hash, total_count) fails with the parser's message.
TEST_F(GetLeaderboard, AMemberNobodyReadsIsSkippedWhateverItsValue) {
  struct Case {
    std::string body;
    std::string answer;  // the rows' JSON, or the error
  };
  const std::string row = R"({"rank":2,"user_hash":"h","username":"ann","value":41.9)";
  const std::string rows = R"([{"username":"ann","points":41,"games_played":0}])";
  const std::string bad_number = "Failed to parse leaderboard response: invalid JSON: Problem while parsing a number";
  const std::string bad_string = "Failed to parse leaderboard response: invalid JSON: Problem while parsing a string";
  const std::vector<Case> cases = {
      {answer_with(row + R"(,"note":1e400})"), rows},
      {answer_with(row + R"(,"note":"\ud800"})"), rows},
      {answer_with(row + R"(,"\udc00":-1e400})"), rows},
      {answer_with(row + R"(,"note":)" + std::string(1100, '[') + std::string(1100, ']') + "}"), rows},
      {R"({"debug":1e400,"entries":[)" + row + R"(}],"total_count":1})", rows},
      {answer_with(R"({"rank":2,"user_hash":"h","username":"ann","value":1e400})"), bad_number},
      {answer_with(R"({"rank":2,"user_hash":"\ud800","username":"ann","value":1})"), bad_string},
      {answer_with(row + "}", "1e400"), bad_number},
  };
  for (const auto& c : cases) {
    service.reply({200, c.body});
    auto read = get_leaderboard(fresh_deadline());
    // Comparing either the rows' JSON text or the error text lets one expected string cover both
    // outcomes.
    EXPECT_EQ(read.ok() ? to_json_text(*read) : read.error(), c.answer) << c.body;
  }
}

TEST_F(GetLeaderboard, AnEmptyBoard) {
  service.reply({200, R"({"entries":[],"total_count":0})"});
  auto rows = get_leaderboard(fresh_deadline());
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
  // An empty board is a success and still logs its count of 0.
  EXPECT_EQ(log.lines().back(), "INFO wexly_desktop [get_leaderboard] Retrieved 0 entries from ranking API");
}

// Covers both failure paths. A non-2xx status yields "Failed to fetch" with the status, its reason
// phrase and the body. A 2xx that does not parse yields "Failed to parse". The WARN log line
// carries the same detail.
TEST_F(GetLeaderboard, FailureTextsAndLogLines) {
  struct Case {
    Reply reply;
    std::string error;     // exact, or a prefix when it ends in ": "
    std::string warning;   // the same rule
  };
  // The two cut cases quote 2048 bytes, then an ellipsis, then the full length. For the 500 body,
  // 3000 x's become 2048 x's and "3000 bytes in all". For the parse case, the cut applies to the
  // parser's message, not the body: the 2048 bytes start with the 22-byte prefix `invalid type:
  // string "`, leaving 2026 y's. The reported 1048613 is the message length, while the body is
  // 1048607 bytes.
  const std::vector<Case> cases = {
      {{503, "down", "text/plain"},
       "Failed to fetch leaderboard: 503 Service Unavailable - down",
       "WARN wexly_desktop [get_leaderboard] Non-success status 503 Service Unavailable body down"},
      {{404, "", "text/plain"},
       "Failed to fetch leaderboard: 404 Not Found - ",
       "WARN wexly_desktop [get_leaderboard] Non-success status 404 Not Found body "},
      {{200, R"({"entries":[]})"},
       "Failed to parse leaderboard response: missing field `total_count`",
       "WARN wexly_desktop [get_leaderboard] Failed to parse response: missing field `total_count`"},
      {{200, "<html>", "text/html"},
       "Failed to parse leaderboard response: ",
       "WARN wexly_desktop [get_leaderboard] Failed to parse response: "},
      // Texts of the answer are quoted only in part, in the page's error and the log line alike.
      {{500, std::string(3000, 'x'), "text/plain"},
       "Failed to fetch leaderboard: 500 Internal Server Error - " + std::string(2048, 'x') +
           "\u2026 [cut: 3000 bytes in all]",
       "WARN wexly_desktop [get_leaderboard] Non-success status 500 Internal Server Error body " +
           std::string(2048, 'x') + "\u2026 [cut: 3000 bytes in all]"},
      {{200, R"({"entries":[],"total_count":")" + std::string(1 << 20, 'y') + R"("})"},
       "Failed to parse leaderboard response: invalid type: string \"" + std::string(2048 - 22, 'y') +
           "\u2026 [cut: 1048613 bytes in all]",
       "WARN wexly_desktop [get_leaderboard] Failed to parse response: invalid type: string \"" +
           std::string(2048 - 22, 'y') + "\u2026 [cut: 1048613 bytes in all]"},
  };
  for (const auto& c : cases) {
    service.reply(c.reply);
    auto rows = get_leaderboard(fresh_deadline());
    ASSERT_FALSE(rows.ok());
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // The HTML body's parser message is not pinned, so only the prefix is checked, plus the
    // requirement that some detail follows it.
    if (c.error.ends_with(": ")) {
      EXPECT_EQ(rows.error().rfind(c.error, 0), 0u) << rows.error();
      EXPECT_GT(rows.error().size(), c.error.size());
      EXPECT_EQ(lines.back().rfind(c.warning, 0), 0u) << lines.back();
    } else {
      EXPECT_EQ(rows.error(), c.error);
      EXPECT_EQ(lines.back(), c.warning);
    }
  }
}

// Once the deadline passes, any outcome becomes the same timeout text, whether the answer was an
// error status, valid rows or an unparseable body. With 0 readings in time the read itself is
// late. With 1, the read succeeds and the parse step is late.
TEST_F(GetLeaderboard, AnAnswerReadOrParsedPastTheDeadlineIsATimeOut) {
  const std::string late = "Timeout was reached: the time limit ran out while the answer was read";
  struct Case {
    const char* name;
    Reply reply;
    int readings_in_time;  // the stand-in clock's readings before the deadline
  };
  const std::string rows = answer_with(R"({"rank":1,"user_hash":"h","username":"ann","value":3})");
  const std::vector<Case> cases = {
      {"an error answer read late", {503, "down", "text/plain"}, 0},
      {"rows read late", {200, rows}, 0},
      {"rows read in time, parsed late", {200, rows}, 1},
      {"a bad answer read in time, parsed late", {200, R"({"entries":[]})"}, 1},
  };
  for (const auto& c : cases) {
    service.reply(c.reply);
    wexly::test::SteppingClock clock;
    // deadline_after(n) lets n clock readings fall before the deadline and makes the next one past
    // it.
    auto result = get_leaderboard(clock.deadline_after(c.readings_in_time));
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), "Failed to fetch leaderboard: " + late) << c.name;
    EXPECT_EQ(log.lines().back(), "WARN wexly_desktop [get_leaderboard] Request error: " + late) << c.name;
  }
}

// Port 1 on loopback is used as an address where the request is expected to fail; its error text
// is not pinned, only its prefixes and that both places carry the same text.
TEST_F(GetLeaderboard, NoAnswer) {
  ::setenv("RANKING_API_BASE", "http://127.0.0.1:1", 1);
  auto rows = get_leaderboard(fresh_deadline());
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().rfind("Failed to fetch leaderboard: ", 0), 0u);
  EXPECT_EQ(log.lines().back().rfind("WARN wexly_desktop [get_leaderboard] Request error: ", 0), 0u);
  // The same text in both places.
  EXPECT_EQ(rows.error().substr(std::string("Failed to fetch leaderboard: ").size()),
            log.lines().back().substr(std::string("WARN wexly_desktop [get_leaderboard] Request error: ").size()));
}

}  // namespace

namespace {

// A base address that embeds a user name and password is refused before any connection is made.
// The INFO line logs the address with the credentials removed, and no log line contains the
// password.
TEST_F(GetLeaderboard, ACredentialInTheBaseAddressReachesNoLogLineAndNoRequest) {
  std::string host = "127.0.0.1:" + std::to_string(service.port());
  ::setenv("RANKING_API_BASE", ("http://alice:s3cret@" + host).c_str(), 1);
  auto rows = get_leaderboard(fresh_deadline());
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(),
            "Failed to fetch leaderboard: invalid address: it holds a user name or password, which is never sent");
  EXPECT_TRUE(service.requests().empty());
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "INFO wexly_desktop [get_leaderboard] Fetching from ranking API: http://" + host +
                               "/api/leaderboard/weighted?scope=individual&limit=50");
  for (const auto& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(GetLeaderboard, AnAnswerOverTheCapIsAFetchFailure) {
  // One byte over kMaxBodyBytes is a fetch failure, not a parse failure. The sync tests show a
  // body of exactly kMaxBodyBytes is still read.
  service.reply({200, std::string(wexly::util::http::kMaxBodyBytes + 1, ' ')});
  auto rows = get_leaderboard(fresh_deadline());
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), "Failed to fetch leaderboard: answer too large: the body exceeds 4 MiB");
  EXPECT_EQ(log.lines().back(), "WARN wexly_desktop [get_leaderboard] Request error: answer too large: the body exceeds 4 MiB");
}

}  // namespace
