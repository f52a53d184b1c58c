/*
 * Checks the ranking sync. This covers the exact JSON body built from statistics and points, how
 * sync answers are read, the time stamp format, and the throttled try_sync_at driver with its side
 * effects: the stamp, the saved ranking file, log lines and badge events. try_sync_at takes locked
 * handles to the ranking and points engines and hands the request to a two-thread NetworkPool, so
 * tests call pool.join() before checking what the local service received. send_sync is also
 * exercised on its own through sync_answered_with, with each answer kind and with deadlines that
 * expire during the read or the parse.
 */
#include "ranking/ranking_sync.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "stats/jsonl.hpp"
#include "stats/log_lines.hpp"
#include "support/loopback_service.hpp"
#include "support/stepping_clock.hpp"

namespace {

using namespace wexly::stats;
using namespace std::chrono_literals;
using ranking_test::FakeService;
using ranking_test::fresh_deadline;
using ranking_test::EventLog;
using ranking_test::LogCapture;
using ranking_test::read_all;
using ranking_test::write_all;
using ranking_test::Reply;
using ranking_test::TempHome;

// Statistics with known sums. The one model's four token counts add to 3520 (100 + 20 + 3000 +
// 400), and the two days' tool calls add to 10 (4 + 6).
StatsCache sample_stats() {
  StatsCache stats;
  stats.totalMessages = 40;
  stats.totalSessions = 3;
  stats.dailyActivity = {{"2026-02-27", 10, 1, 4}, {"2026-02-28", 30, 2, 6}};
  stats.modelUsage["claude-x"] = ModelUsage{100, 20, 3000, 400};
  stats.hourCounts["2026-02-28:9"] = 30;
  return stats;
}

PointsState sample_points() {
  PointsState points;
  points.totalPoints = 777;
  points.level = 4;
  points.currentStreak = 2;
  return points;
}

// The username is set but never appears in the body; only user_hash identifies the sender.
RankingConfig identity() {
  RankingConfig config;
  config.user_hash = "me-1234";
  config.username = "not sent";
  return config;
}

// The default sync settings as they are serialized: every flag is true except prompts.
constexpr const char* kSettingsJson =
    R"({"tokens":true,"messages":true,"sessions":true,"tool_calls":true,"prompts":false,"prompt_hashes":true,)"
    R"("daily_breakdown":true,"model_names":true,"hour_activity":true})";

// The body's member order is fixed: user_hash, sync_settings, totals, token_breakdown,
// daily_activity, hour_counts. The totals are derived from the samples, so total_tokens is 3520
// and total_tool_calls is 10.
TEST(SyncPayload, FullBodyInItsExactForm) {
  auto body = build_sync_payload(identity(), sample_stats(), sample_points());
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, std::string(R"({"user_hash":"me-1234","sync_settings":)") + kSettingsJson +
                       R"(,"totals":{"total_tokens":3520,"total_messages":40,"total_sessions":3,)"
                       R"("total_tool_calls":10,"current_streak":2,"total_points":777,"level":4},)"
                       R"("token_breakdown":{"claude-x":{"input":100,"output":20,"cache_read":3000,)"
                       R"("cache_creation":400}},"daily_activity":[{"date":"2026-02-27","messageCount":10,)"
                       R"("sessionCount":1,"toolCallCount":4},{"date":"2026-02-28","messageCount":30,)"
                       R"("sessionCount":2,"toolCallCount":6}],"hour_counts":{"2026-02-28:9":30}})");
}

// With six flags off, the three optional members disappear. The messages, sessions and tool_calls
// flags only travel inside sync_settings, and their totals are still sent.
TEST(SyncPayload, OnlyThreeFlagsShapeTheBody) {
  RankingConfig config = identity();
  config.sync_settings.tokens = config.sync_settings.daily_breakdown = config.sync_settings.hour_activity = false;
  config.sync_settings.messages = config.sync_settings.sessions = config.sync_settings.tool_calls = false;
  auto body = build_sync_payload(config, sample_stats(), sample_points());
  ASSERT_TRUE(body.ok());
  auto parsed = nlohmann::ordered_json::parse(*body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"user_hash", "sync_settings", "totals"}));
  EXPECT_EQ(parsed["totals"]["total_messages"], 40);  // the flag only travels as a flag
  EXPECT_EQ(parsed["totals"]["total_tool_calls"], 10);
  EXPECT_EQ(parsed["sync_settings"]["messages"], false);
}

// Empty inputs still produce every member, with zero totals and an empty object or array in each
// place.
TEST(SyncPayload, EmptyStatisticsGiveEmptyMembers) {
  auto body = build_sync_payload(identity(), StatsCache{}, PointsState{});
  ASSERT_TRUE(body.ok());
  EXPECT_NE(body->find(R"("total_tokens":0,)"), std::string::npos);
  EXPECT_NE(body->find(R"("token_breakdown":{},"daily_activity":[],"hour_counts":{}})"), std::string::npos) << *body;
}

// total_tokens sums all four counts of every model: 1+2+3+4 + 10+20+30+40 = 110. Adding a model
// with UINT64_MAX input clamps the total at UINT64_MAX rather than wrapping.
TEST(SyncPayload, TotalsSumEveryModelAndSaturate) {
  StatsCache stats;
  stats.modelUsage["a"] = ModelUsage{1, 2, 3, 4};
  stats.modelUsage["b"] = ModelUsage{10, 20, 30, 40};
  auto body = nlohmann::json::parse(*build_sync_payload(identity(), stats, PointsState{}));
  EXPECT_EQ(body["totals"]["total_tokens"], 110u);
  EXPECT_EQ(body["token_breakdown"]["b"]["cache_creation"], 40u);

  stats.modelUsage["c"] = ModelUsage{UINT64_MAX, 1, 0, 0};
  body = nlohmann::json::parse(*build_sync_payload(identity(), stats, PointsState{}));
  EXPECT_EQ(body["totals"]["total_tokens"].get<std::uint64_t>(), UINT64_MAX);
}

// Builds JSONL assistant lines into log files under the temporary home, then lets
// JsonlTracker::refresh() produce the statistics that are sent.
TEST(SyncPayload, SaturatedTokenCountsOfTheLogsTravelSaturated) {
  // Both sums stop at 2^64 - 1: the breakdown never wraps beside a saturated total.
  constexpr std::uint64_t kMax = UINT64_MAX;
  auto entry = [](const char* request, wexly::test::Usage usage) {
    wexly::test::Answer answer;
    answer.timestamp = "2025-03-07T10:00:00Z";
    answer.request_id = request;
    answer.model = "m";
    answer.usage = usage;
    return wexly::test::assistant_line(answer);
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> logs;
    std::uint64_t input, output;
  };
  // In the first case, 1000 followed by UINT64_MAX input in one file saturates to UINT64_MAX,
  // while output stays 50. In the second, two files each carry UINT64_MAX output, and input stays
  // 0.
  const Case cases[] = {
      {"a huge count after others in one log",
       {{"p/a.jsonl", entry("r1", {1000, 50, 0, 0}) + entry("r2", {kMax, 0, 0, 0})}},
       kMax,
       50},
      {"two logs of the largest count",
       {{"p/a.jsonl", entry("r1", {0, kMax, 0, 0})}, {"p/b.jsonl", entry("r1", {0, kMax, 0, 0})}},
       0,
       kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    for (const auto& [path, text] : c.logs) {
      std::filesystem::path log = home.dir() / ".claude" / "projects" / path;
      std::filesystem::create_directories(log.parent_path());
      write_all(log, text);
    }
    JsonlTracker tracker;
    auto body = build_sync_payload(identity(), tracker.refresh(), PointsState{});
    ASSERT_TRUE(body.ok()) << body.error();
    auto sent = nlohmann::json::parse(*body);
    EXPECT_EQ(sent["totals"]["total_tokens"].get<std::uint64_t>(), kMax);
    EXPECT_EQ(sent["token_breakdown"]["m"]["input"].get<std::uint64_t>(), c.input);
    EXPECT_EQ(sent["token_breakdown"]["m"]["output"].get<std::uint64_t>(), c.output);
  }
}

// status is required. weighted_score, when present, must be a number, defaulting to 0.0.
// new_badges, when present, must be an array of strings. A repeated key fails the read. The array
// form lists status, weighted score, a third element and the badges, and may stop after status. An
// empty array or a bare string fails.
TEST(SyncResponseReading, Rules) {
  struct Case {
    const char* body;
    bool ok;
    double weighted;
    std::size_t badges;
  };
  const std::vector<Case> cases = {
      {R"({"status":"ok"})", true, 0.0, 0},
      {R"({"status":"ok","weighted_score":12,"new_badges":["a","b"],"other":{}})", true, 12.0, 2},
      {R"({"weighted_score":1.5,"status":"ok","prompt_uniqueness_score":0.25})", true, 1.5, 0},
      {R"(["ok",2.5,0,["x"]])", true, 2.5, 1},
      {R"(["ok"])", true, 0.0, 0},
      {R"({"weighted_score":1})", false, 0, 0},
      {R"({"status":null})", false, 0, 0},
      {R"({"status":"ok","weighted_score":null})", false, 0, 0},
      {R"({"status":"ok","weighted_score":"1"})", false, 0, 0},
      {R"({"status":"ok","new_badges":null})", false, 0, 0},
      {R"({"status":"ok","new_badges":[1]})", false, 0, 0},
      {R"({"status":"ok","status":"ok"})", false, 0, 0},
      {"[]", false, 0, 0},
      {R"("ok")", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto read = read_sync_response(c.body);
    ASSERT_EQ(read.ok(), c.ok) << c.body;
    if (!c.ok) continue;
    EXPECT_EQ(read->weighted_score, c.weighted) << c.body;
    EXPECT_EQ(read->new_badges.size(), c.badges) << c.body;
  }
}

// Always UTC with a +00:00 offset. The fraction is left out for whole seconds; otherwise it takes
// 3, 6 or 9 digits, the fewest that hold the value exactly. So 250 ms gives .250, 1 µs gives
// .000001, and 100 ns gives .000000100.
TEST(SyncStamp, Rfc3339WithTheFewestFractionDigits) {
  using std::chrono::system_clock;
  struct Case {
    std::chrono::nanoseconds since_epoch;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0ns, "1970-01-01T00:00:00+00:00"},
      {1772355907s + 250ms, "2026-03-01T09:05:07.250+00:00"},
      {1772355907s + 1us, "2026-03-01T09:05:07.000001+00:00"},
      {1772355907s + 123456789ns, "2026-03-01T09:05:07.123456789+00:00"},
      {1772355907s + 100ns, "2026-03-01T09:05:07.000000100+00:00"},
  };
  for (const auto& c : cases) {
    system_clock::time_point moment(std::chrono::duration_cast<system_clock::duration>(c.since_epoch));
    EXPECT_EQ(format_utc_rfc3339(moment), c.text);
  }
}

// Each test gets its own home, local service, event log, and ranking and points handles. The
// two-thread pool runs the requests that try_sync_at queues.
class TrySync : public testing::Test {
 protected:
  void SetUp() override { service.use(); }

  // Stats are rebuilt from the sample on each call, so each sync sends the same body.
  void sync_at(std::chrono::steady_clock::time_point now) {
    try_sync_at(now, ranking, sample_stats(), points, events.emit(), pool);
  }
  // The stamp is read from the config held by the ranking engine, not from the file.
  std::optional<std::string> stamp() { return ranking.lock()->config.last_synced; }

  TempHome home;
  FakeService service;
  EventLog events;
  RankingHandle ranking{RankingEngine(identity())};
  PointsHandle points{PointsEngine(sample_points())};
  std::unique_ptr<wexly::util::NetworkPool> network = wexly::util::NetworkPool::create(2).value();
  wexly::util::NetworkPool& pool = *network;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

// The first call sends at once, sets last_sync to t0 and writes a stamp and the ranking file.
// Calls at t0 + 1 s and t0 + 299.999 s are skipped, and t0 + 300 s sends again. pool.join() waits
// for the second request before the count is checked.
TEST_F(TrySync, FirstRefreshSyncsThenOnlyAfterThreeHundredWholeSeconds) {
  sync_at(t0);
  auto requests = service.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/sync");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, *build_sync_payload(identity(), sample_stats(), sample_points()));

  auto first_stamp = stamp();
  ASSERT_TRUE(first_stamp);
  EXPECT_TRUE(std::regex_match(*first_stamp,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << *first_stamp;
  EXPECT_EQ(read_all(home.ranking_file()), to_file_text(ranking.lock()->config));

  sync_at(t0 + 1s);
  sync_at(t0 + 299s + 999ms);
  EXPECT_EQ(ranking.lock()->last_sync, t0);
  sync_at(t0 + 300s);
  EXPECT_EQ(ranking.lock()->last_sync, t0 + 300s);
  pool.join();
  EXPECT_EQ(service.requests().size(), 2u);
}

// The attempt is recorded before the request's outcome is known. The stamp is set, saved to the
// file and last_sync stays t0, even though the only log line is the network error.
TEST_F(TrySync, AFailedRequestStillCountsAsTheAttempt) {
  LogCapture log;
  ::setenv("RANKING_API_BASE", "http://127.0.0.1:1", 1);
  sync_at(t0);
  pool.join();
  EXPECT_TRUE(stamp());
  EXPECT_NE(read_all(home.ranking_file()).find("\"last_synced\": \"20"), std::string::npos);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("WARN wexly_desktop::stats::ranking [ranking] Sync network error: ", 0), 0u) << lines[0];
  EXPECT_EQ(ranking.lock()->last_sync, t0);
}

// A poisoned handle on either side stops the sync entirely: no request, no stamp, no last_sync and
// no ranking file.
TEST_F(TrySync, APoisonedLockMeansNoSyncAndNoStamp) {
  points.poison();
  sync_at(t0);
  PointsHandle fine{PointsEngine(sample_points())};
  RankingHandle poisoned{RankingEngine(identity())};
  poisoned.poison();
  try_sync_at(t0, poisoned, sample_stats(), fine, events.emit(), pool);
  pool.join();
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(stamp());
  EXPECT_FALSE(poisoned.lock()->last_sync);
  EXPECT_FALSE(std::filesystem::exists(home.ranking_file()));
}

// The stored text's leading "[ranking]" becomes the log tag of one ERROR line. A second sync at t0
// + 400 s, past the 300-second gap, does not repeat it.
TEST_F(TrySync, AStartupProblemIsLoggedOnceAtTheFirstSync) {
  ranking.lock()->startup_problem = "[ranking] kept it as /x.damaged";
  LogCapture log;
  service.reply({500, "", "text/plain"});
  sync_at(t0);
  sync_at(t0 + 400s);
  pool.join();
  auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "ERROR wexly_desktop::stats::ranking [ranking] kept it as /x.damaged"),
            1);
}

// A file placed where the settings folder belongs makes saving the identity fail. Each refresh
// then skips the sync without recording an attempt, so the next refresh retries, but only one WARN
// line is written. The line names the identity by short_hash only.
TEST_F(TrySync, AnIdentityThatCannotBeSavedIsNotSentUntilASaveSucceeds) {
  ranking.lock()->identity_kept = false;
  write_all(home.dir() / ".mezzik", "a file where the folder should be");
  LogCapture log;
  // Refreshes come every 30 s; nothing is stamped, so each one tries again.
  for (auto at : {t0, t0 + 30s, t0 + 60s}) sync_at(at);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(stamp());
  EXPECT_FALSE(ranking.lock()->last_sync);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << "one line saying why, not one per refresh";
  EXPECT_EQ(lines[0].rfind("WARN wexly_desktop::stats::ranking [ranking] Not syncing: the new identity " +
                               short_hash("me-1234") + " could not be saved to " +
                               (home.dir() / ".mezzik" / "ranking.json").string() + " (",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[0].find("me-1234"), std::string::npos) << "no whole identity in a log line";

  // Once the folder can be made, the next refresh saves the identity and syncs.
  std::filesystem::remove(home.dir() / ".mezzik");
  // With the blocking file gone, the save succeeds, identity_kept turns true and the sync goes out
  // at this refresh's time.
  sync_at(t0 + 90s);
  pool.join();
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_TRUE(ranking.lock()->identity_kept);
  EXPECT_EQ(ranking.lock()->last_sync, t0 + 90s);
  EXPECT_EQ(read_all(home.ranking_file()), to_file_text(ranking.lock()->config));
}

// Each new badge becomes one "badge-unlocked" event whose payload is the badge as a JSON string,
// in the answer's order. The log rounds the score to two decimals, so 1234.567 shows as 1234.57.
TEST_F(TrySync, BadgesOfTheAnswerBecomeEventsInOrder) {
  LogCapture log;
  service.reply({200, R"({"status":"ok","weighted_score":1234.567,"new_badges":["first","sécond \"b\""]})"});
  sync_at(t0);
  pool.join();
  EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                              {"badge-unlocked", R"("first")"}, {"badge-unlocked", R"("sécond \"b\"")"}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO wexly_desktop::stats::ranking [ranking] Synced OK. weighted=1234.57, badges=2"}));
}

// What one sync logged and how many events it sent, against a stand-in that
// answers `reply`, in a home of its own.
struct SyncOutcome {
  std::vector<std::string> lines;
  std::size_t events;
};

// Everything is local to the call, so the home, service and log capture are torn down on return.
// The returned lines and event count are copied out before that happens.
SyncOutcome sync_answered_with(const Reply& reply, wexly::util::http::Deadline deadline) {
  TempHome home;
  FakeService service;
  service.use();
  service.reply(reply);
  EventLog events;
  LogCapture log;
  send_sync("{}", events.emit(), deadline);
  return {log.lines(), events.events().size()};
}

// Any 2xx with a readable answer logs "Synced OK" and emits its badges. An answer that cannot be
// read logs nothing and emits nothing. A non-2xx status logs its code, reason phrase (or "<unknown
// status code>") and body. A Latin-1 body is shown decoded by its declared charset. A body of
// exactly kMaxBodyBytes is accepted and quoted as 2048 bytes plus its full length.
TEST(SyncAnswer, EachKindOfAnswerIsHandledAsItSays) {
  struct Case {
    Reply reply;
    std::vector<std::string> lines;
    std::size_t events;
  };
  const std::vector<Case> cases = {
      {{200, R"({"status":"ok"})"}, {"INFO wexly_desktop::stats::ranking [ranking] Synced OK. weighted=0.00, badges=0"}, 0},
      {{201, R"({"status":"ok","weighted_score":7.5,"new_badges":[]})"},
       {"INFO wexly_desktop::stats::ranking [ranking] Synced OK. weighted=7.50, badges=0"},
       0},
      {{200, R"({"weighted_score":3,"new_badges":["x"]})"}, {}, 0},
      {{200, R"({"status":"ok","weighted_score":null,"new_badges":["x"]})"}, {}, 0},
      {{200, "", "application/json"}, {}, 0},
      // Members nobody reads are skipped whatever their value; a read one spoils the answer.
      {{200, R"({"status":"ok","debug":1e400,"weighted_score":2,"new_badges":["x"]})"},
       {"INFO wexly_desktop::stats::ranking [ranking] Synced OK. weighted=2.00, badges=1"},
       1},
      {{200, R"({"debug":"\ud800","status":"ok"})"},
       {"INFO wexly_desktop::stats::ranking [ranking] Synced OK. weighted=0.00, badges=0"},
       0},
      {{200, R"({"status":"ok","debug":)" + std::string(1100, '[') + std::string(1100, ']') + "}"},
       {"INFO wexly_desktop::stats::ranking [ranking] Synced OK. weighted=0.00, badges=0"},
       0},
      {{200, R"({"status":"ok","weighted_score":1e400})"}, {}, 0},
      {{200, R"({"status":"ok","new_badges":["x","\ud800"]})"}, {}, 0},
      {{404, "no route", "text/plain"},
       {"WARN wexly_desktop::stats::ranking [ranking] Sync failed: 404 Not Found - no route"},
       0},
      {{503, "d\xE9j\xE0", "text/plain; charset=latin1"},
       {"WARN wexly_desktop::stats::ranking [ranking] Sync failed: 503 Service Unavailable - déjà"},
       0},
      {{599, "", "text/plain"}, {"WARN wexly_desktop::stats::ranking [ranking] Sync failed: 599 <unknown status code> - "}, 0},
      // A long error body is quoted only in part, so one line stays far below a log file's size.
      {{500, std::string(wexly::util::http::kMaxBodyBytes, 'x'), "text/plain"},
       {"WARN wexly_desktop::stats::ranking [ranking] Sync failed: 500 Internal Server Error - " + std::string(2048, 'x') +
        "\u2026 [cut: 4194304 bytes in all]"},
       0},
  };
  for (const auto& c : cases) {
    SyncOutcome outcome = sync_answered_with(c.reply, fresh_deadline());
    EXPECT_EQ(outcome.lines, c.lines) << c.reply.body;
    EXPECT_EQ(outcome.events, c.events);
  }
}

// Whether the read or the parse is late, the result is one network-error line and no events, even
// when the answer carried a badge.
TEST(SyncAnswer, AnAnswerReadOrParsedPastTheDeadlineIsANetworkErrorAndSendsNoBadge) {
  const std::string late = "WARN wexly_desktop::stats::ranking [ranking] Sync network error: Timeout was reached: "
                           "the time limit ran out while the answer was read";
  struct Case {
    const char* name;
    Reply reply;
    int readings_in_time;  // the stand-in clock's readings before the deadline
  };
  const std::string badges = R"({"status":"ok","weighted_score":2,"new_badges":["first"]})";
  const std::vector<Case> cases = {
      {"an error answer read late", {503, "down", "text/plain"}, 0},
      {"an answer read late", {200, badges}, 0},
      {"an answer read in time, parsed late", {200, badges}, 1},
  };
  for (const auto& c : cases) {
    wexly::test::SteppingClock clock;
    SyncOutcome outcome = sync_answered_with(c.reply, clock.deadline_after(c.readings_in_time));
    EXPECT_EQ(outcome.lines, std::vector<std::string>{late}) << c.name;
    EXPECT_EQ(outcome.events, 0u) << c.name;
  }
}

}  // namespace
