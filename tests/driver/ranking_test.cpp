// The ranking client end to end: the driver against a loopback stand-in for
// the ranking service, started in the test process. The driver sends the
// totals sync from its first refresh and runs the ranking commands; the
// stand-in records every request and answers from a table of routes.
//
// Input stays open until the stand-in has seen what a test waits for: at the
// end of its input the driver does not wait for a sync still under way.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "support/recording_service.hpp"
#include "support/test_user.hpp"
#include "support/silent_service.hpp"

namespace wexly::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Seen {
  std::string method;
  std::string target;  // path and query as sent, still percent-encoded
  std::string body;
  std::optional<std::string> content_type;
};

using wexly::test::Reply;

// The stand-in service; a route not set up answers 404.
class Service : public wexly::test::BasicService<httplib::Server> {
 public:
  Service() { reply({404, "no route", "text/plain"}); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

  std::vector<Seen> seen() const { return seen_in(requests()); }

  std::vector<Seen> seen_at(const std::string& target) const {
    std::vector<Seen> found;
    for (auto& request : seen()) {
      if (request.target == target) found.push_back(request);
    }
    return found;
  }

  // Waits (ten seconds at most) until `count` requests for `target` arrived.
  std::vector<Seen> wait_for(const std::string& target, std::size_t count) const {
    wait_until([&](const std::vector<wexly::test::Recorded>& requests) {
      std::size_t n = 0;
      for (const auto& request : requests) n += request.target == target ? 1 : 0;
      return n >= count;
    });
    return seen_at(target);
  }

 private:
  static std::vector<Seen> seen_in(const std::vector<wexly::test::Recorded>& requests) {
    std::vector<Seen> seen;
    for (const auto& request : requests) {
      seen.push_back({request.method, request.target, request.body, std::nullopt});
      if (request.has_header("Content-Type")) seen.back().content_type = request.header("Content-Type");
    }
    return seen;
  }
};

// One main session over two UTC days: two timed prompts in hour 9 of the
// first day, an answer on each day (one and two tool calls), one model.
//   tokens of claude-test: input 100+20, output 2500+600, cache read 3000, cache creation 400
//   messages 4 (2 prompts + 2 answers), sessions 1, tool calls 1+2
//   points 2*4 + 10*1 + 3*3 + 50*2 (days) + 5*3 (thousands of output tokens) = 142, level 1;
//   no day is today, so no streak.
constexpr const char* kSessionLog =
    R"({"type":"user","timestamp":"2025-03-07T09:15:00Z","cwd":"/work/demo","message":{"content":"hello"}})"
    "\n"
    R"({"type":"assistant","timestamp":"2025-03-07T09:15:05Z","requestId":"req-1","message":{"model":"claude-test",)"
    R"("content":[{"type":"text","text":"reading"},{"type":"tool_use","id":"t1","name":"Read","input":{}}],)"
    R"("usage":{"input_tokens":100,"output_tokens":2500,"cache_read_input_tokens":3000,"cache_creation_input_tokens":400}}})"
    "\n"
    R"({"type":"user","timestamp":"2025-03-07T09:40:00Z","message":{"content":"again"}})"
    "\n"
    R"({"type":"assistant","timestamp":"2025-03-08T00:05:00Z","requestId":"req-2","message":{"model":"claude-test",)"
    R"("content":[{"type":"tool_use","id":"t2","name":"Edit","input":{}},{"type":"tool_use","id":"t3","name":"Bash","input":{}}],)"
    R"("usage":{"input_tokens":20,"output_tokens":600}}})"
    "\n";

constexpr const char* kTotals =
    R"("totals":{"total_tokens":6620,"total_messages":4,"total_sessions":1,"total_tool_calls":3,)"
    R"("current_streak":0,"total_points":142,"level":1})";
constexpr const char* kTokenBreakdown =
    R"("token_breakdown":{"claude-test":{"input":120,"output":3100,"cache_read":3000,"cache_creation":400}})";
constexpr const char* kDailyActivity =
    R"("daily_activity":[{"date":"2025-03-07","messageCount":3,"sessionCount":1,"toolCallCount":1},)"
    R"({"date":"2025-03-08","messageCount":1,"sessionCount":1,"toolCallCount":2}])";
constexpr const char* kHourCounts = R"("hour_counts":{"2025-03-07:9":2})";
constexpr const char* kDefaultFlags =
    R"({"tokens":true,"messages":true,"sessions":true,"tool_calls":true,"prompts":false,"prompt_hashes":true,)"
    R"("daily_breakdown":true,"model_names":true,"hour_activity":true})";

constexpr const char* kSyncOk = R"({"status":"ok"})";

void use_service(DriverProcess& driver, const Service& service) {
  driver.set_env("RANKING_API_BASE", service.base());
}

void write_session_log(const fs::path& home) {
  write_file(home / ".claude/projects/demo/session-a.jsonl", kSessionLog);
}

Json ranking_file(const fs::path& home) { return Json::parse(read_file(home / ".mezzik/ranking.json")); }

// The raw --out line that answers `id`.
std::string answer_text(const DriverProcess& driver, int id) {
  std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  for (const auto& line : driver.out_text()) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

TEST(RankingSync, FirstRefreshSendsTheTotalsOnceAndAnnouncesTheBadges) {
  Service service;
  service.answer("POST /api/sync",
                 {200, R"({"status":"ok","weighted_score":12.5,"new_badges":["early-bird","tool-tinkerer"]})"});
  DriverProcess driver;
  use_service(driver, service);
  write_session_log(driver.home());
  start_synced(driver);

  auto syncs = service.wait_for("/api/sync", 1);
  ASSERT_EQ(syncs.size(), 1u);
  Json identity = ranking_file(driver.home());
  std::string user_hash = identity["user_hash"].get<std::string>();
  EXPECT_TRUE(std::regex_match(user_hash, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << user_hash;
  EXPECT_EQ(syncs[0].method, "POST");
  EXPECT_EQ(syncs[0].content_type, "application/json");
  EXPECT_EQ(syncs[0].body, R"({"user_hash":")" + user_hash + R"(","sync_settings":)" + kDefaultFlags + "," + kTotals +
                               "," + kTokenBreakdown + "," + kDailyActivity + "," + kHourCounts + "}");
  // The attempt was stamped in the file before the request went out.
  ASSERT_TRUE(identity["last_synced"].is_string());
  EXPECT_TRUE(std::regex_match(identity["last_synced"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << identity["last_synced"];

  ASSERT_TRUE(driver.wait_for([](const auto& lines) { return events_named(lines, "badge-unlocked").size() >= 2; }));
  auto badges = events_named(driver.out(), "badge-unlocked");
  ASSERT_EQ(badges.size(), 2u);
  EXPECT_EQ(badges[0]["payload"], "early-bird");
  EXPECT_EQ(badges[1]["payload"], "tool-tinkerer");

  // A refresh within 300 seconds of the stamp sends nothing. A later request
  // through the same pool marks when a sync it started would have arrived.
  EXPECT_EQ(shell_action(driver, 1, "refresh")["done"], true);
  service.answer("GET /api/users/" + user_hash, {200, "{}"});
  EXPECT_TRUE(invoke(driver, 2, "get_my_ranking", {{"userHash", user_hash}}).contains("ok"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service.seen_at("/api/sync").size(), 1u);
  EXPECT_EQ(events_named(driver.out(), "metrics-updated").size(), 2u);

  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
  EXPECT_NE(driver.stdout_text().find("[ranking] Synced OK. weighted=12.50, badges=2"), std::string::npos)
      << driver.stdout_text();
}

TEST(RankingSync, SharingFlagsSetByCommandShapeTheNextRunsSync) {
  Service service;
  service.answer("POST /api/sync", {200, kSyncOk});
  DriverProcess first;
  use_service(first, service);
  write_session_log(first.home());
  start_synced(first);
  ASSERT_EQ(service.wait_for("/api/sync", 1).size(), 1u);

  EXPECT_EQ(invoke(first, 1, "get_sync_settings")["ok"], Json::parse(kDefaultFlags));
  EXPECT_EQ(answer_text(first, 1), std::string(R"({"id":1,"ok":)") + kDefaultFlags + "}");
  Json settings = {{"tokens", false}, {"messages", false}, {"hour_activity", false}};
  EXPECT_EQ(invoke(first, 2, "update_sync_settings", {{"settings", settings}})["ok"], nullptr);
  constexpr const char* kNewFlags =
      R"({"tokens":false,"messages":false,"sessions":true,"tool_calls":true,"prompts":false,"prompt_hashes":true,)"
      R"("daily_breakdown":true,"model_names":true,"hour_activity":false})";
  EXPECT_EQ(invoke(first, 3, "get_sync_settings")["ok"], Json::parse(kNewFlags));
  EXPECT_EQ(invoke(first, 4, "get_ranking_identity")["ok"]["sync_settings"], Json::parse(kNewFlags));
  EXPECT_EQ(ranking_file(first.home())["sync_settings"], Json::parse(kNewFlags));
  // Changing the flags starts no sync of its own.
  EXPECT_EQ(service.seen_at("/api/sync").size(), 1u);
  first.close_input();
  ASSERT_EQ(first.wait(), 0);

  // The next run over the same home syncs at once, with the stored flags and
  // the stored points (no new activity, so still 142).
  DriverProcess second;
  use_service(second, service);
  second.set_env("HOME", first.home().string());
  start_synced(second);
  auto syncs = service.wait_for("/api/sync", 2);
  ASSERT_EQ(syncs.size(), 2u);
  std::string user_hash = ranking_file(first.home())["user_hash"].get<std::string>();
  EXPECT_EQ(syncs[1].body, R"({"user_hash":")" + user_hash + R"(","sync_settings":)" + kNewFlags + "," + kTotals +
                               "," + kDailyActivity + "}");
  second.close_input();
  EXPECT_EQ(second.wait(), 0);
}

TEST(RankingCommands, NameAndTeamChangesReachTheServiceAndAreStored) {
  Service service;
  service.answer("POST /api/sync", {200, kSyncOk});
  DriverProcess driver;
  use_service(driver, service);
  start_synced(driver);
  service.wait_for("/api/sync", 1);
  Json before = invoke(driver, 1, "get_ranking_identity")["ok"];
  std::string me = before["user_hash"].get<std::string>();
  EXPECT_EQ(before["username"], nullptr);
  EXPECT_EQ(before["team_hash"], nullptr);

  // A foreign identity is refused before anything is sent.
  const std::string refused = "Refused: userHash is not this installation's identity";
  std::size_t requests = service.seen().size();
  int id = 10;
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"set_username", {{"userHash", "someone-else"}, {"username", "mallory"}}},
           {"create_team", {{"userHash", "someone-else"}, {"teamName", "t"}}},
           {"join_team", {{"userHash", "someone-else"}, {"teamHash", "team-1"}}},
           {"leave_team", {{"userHash", "someone-else"}}}}) {
    EXPECT_EQ(invoke(driver, id++, command, args)["err"], refused) << command;
  }
  EXPECT_EQ(service.seen().size(), requests);
  EXPECT_EQ(invoke(driver, id++, "get_ranking_identity")["ok"], before);

  struct Step {
    const char* command;
    Json args;
    std::string route;   // method and target the request must have
    std::string body;    // the request body, exactly
    Reply reply;
    std::string answer;  // the raw answer text after `"ok":`
    Json username, team_hash, team_name;  // the identity afterwards
  };
  const std::string user_path = "/api/users/" + me + "/username";
  const Step steps[] = {
      {"set_username", {{"userHash", me}, {"username", "Ada \"A\" Lovelace"}}, "PUT " + user_path,
       R"({"username":"Ada \"A\" Lovelace"})", {200, R"({"username":"ignored","error":"taken"})"},
       R"({"error":"taken","username":"ignored"})", "Ada \"A\" Lovelace", nullptr, nullptr},
      {"create_team", {{"userHash", me}, {"teamName", "Owls"}}, "POST /api/teams",
       R"({"team_name":"Owls","user_hash":")" + me + R"("})", {201, R"({"team_name":"Owls","team_hash":"t-9","id":3})"},
       R"({"id":3,"team_hash":"t-9","team_name":"Owls"})", "Ada \"A\" Lovelace", "t-9", "Owls"},
      {"join_team", {{"userHash", me}, {"teamHash", "team 2/b"}}, "POST /api/teams/team%202%2Fb/join",
       R"({"user_hash":")" + me + R"("})", {200, R"({"team_name":"Badgers","team_hash":"other"})"},
       R"({"team_hash":"other","team_name":"Badgers"})", "Ada \"A\" Lovelace", "team 2/b", "Badgers"},
      {"leave_team", {{"userHash", me}}, "POST /api/teams/leave", R"({"user_hash":")" + me + R"("})",
       {200, "[1,2]"}, "[1,2]", "Ada \"A\" Lovelace", nullptr, nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command);
    std::string method = step.route.substr(0, step.route.find(' '));
    std::string target = step.route.substr(step.route.find(' ') + 1);
    service.answer(step.route, step.reply);
    std::size_t earlier = service.seen_at(target).size();
    int call_id = id++;
    Json answer = invoke(driver, call_id, step.command, step.args);
    EXPECT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer_text(driver, call_id), "{\"id\":" + std::to_string(call_id) + ",\"ok\":" + step.answer + "}");
    auto seen = service.seen_at(target);
    ASSERT_EQ(seen.size(), earlier + 1);
    EXPECT_EQ(seen.back().method, method);
    EXPECT_EQ(seen.back().body, step.body);
    EXPECT_EQ(seen.back().content_type, "application/json");

    Json identity = invoke(driver, id++, "get_ranking_identity")["ok"];
    EXPECT_EQ(identity["user_hash"], me);
    EXPECT_EQ(identity["username"], step.username);
    EXPECT_EQ(identity["team_hash"], step.team_hash);
    EXPECT_EQ(identity["team_name"], step.team_name);
    Json stored = ranking_file(driver.home());
    EXPECT_EQ(stored["username"], step.username);
    EXPECT_EQ(stored["team_hash"], step.team_hash);
    EXPECT_EQ(stored["team_name"], step.team_name);
  }

  // Failures store nothing: a refused name change keeps the last stored one.
  service.answer("PUT " + user_path, {409, "name taken", "text/plain"});
  EXPECT_EQ(invoke(driver, id++, "set_username", {{"userHash", me}, {"username", "Grace"}})["err"],
            "Server error: name taken");
  service.answer("PUT " + user_path, {204, ""});
  EXPECT_TRUE(invoke(driver, id++, "set_username", {{"userHash", me}, {"username", "Grace"}})["err"]
                  .get<std::string>()
                  .starts_with("Parse error: "));
  EXPECT_EQ(invoke(driver, id++, "get_ranking_identity")["ok"]["username"], "Ada \"A\" Lovelace");
  EXPECT_EQ(ranking_file(driver.home())["username"], "Ada \"A\" Lovelace");

  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

TEST(RankingCommands, RankingLeaderboardAndWebsite) {
  Service service;
  service.answer("POST /api/sync", {200, kSyncOk});
  DriverProcess driver;
  use_service(driver, service);
  driver.set_env("RANKING_WEBSITE_URL", "https://rankings.example/board");
  start_synced(driver);
  service.wait_for("/api/sync", 1);

  // get_my_ranking reads any user's record, with the hash as one path segment.
  service.answer("GET /api/users/a%2Fb%3Fc", {200, R"({"tier":"gold","ranks":{"weekly":3}})"});
  EXPECT_EQ(invoke(driver, 1, "get_my_ranking", {{"userHash", "a/b?c"}})["ok"],
            Json::parse(R"({"tier":"gold","ranks":{"weekly":3}})"));
  auto seen = service.seen_at("/api/users/a%2Fb%3Fc");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].content_type, std::nullopt);
  struct Case {
    const char* user;
    Reply reply;
    std::string answer;  // the raw answer text after `"id":N,`
  };
  const Case cases[] = {
      {"sorted", {200, R"({"z":1,"a":{"y":2,"b":[3,1.5]}})"}, R"("ok":{"a":{"b":[3,1.5],"y":2},"z":1})"},
      {"missing", {404, "no such user", "text/plain"}, R"("err":"Server error: no such user")"},
      {"latin1", {404, "caf\xE9", "text/plain; charset=iso-8859-1"}, "\"err\":\"Server error: caf\xC3\xA9\""},
      {"broken", {502, "bad \xFF", "text/plain"}, "\"err\":\"Server error: bad \xEF\xBF\xBD\""},
      {"empty", {500, ""}, R"("err":"Server error: ")"},
  };
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    service.answer(std::string("GET /api/users/") + c.user, c.reply);
    int call_id = id++;
    invoke(driver, call_id, "get_my_ranking", {{"userHash", c.user}});
    EXPECT_EQ(answer_text(driver, call_id), "{\"id\":" + std::to_string(call_id) + "," + c.answer + "}");
  }
  for (const char* user : {"not-json", "no-content"}) {
    service.answer(std::string("GET /api/users/") + user,
                   std::string(user) == "not-json" ? Reply{200, "tier: gold"} : Reply{204, ""});
    Json err = invoke(driver, id++, "get_my_ranking", {{"userHash", user}})["err"];
    EXPECT_TRUE(err.is_string() && err.get<std::string>().starts_with("Parse error: ")) << user << ": " << err;
  }

  const std::string board = "/api/leaderboard/weighted?scope=individual&limit=50";
  service.answer("GET " + board,
                 {200, R"({"total_count":4,"entries":[)"
                       R"({"rank":1,"user_hash":"h1","username":"ada","value":41.9},)"
                       R"({"rank":7,"user_hash":"h7","username":null,"value":-3},)"
                       R"({"value":1e20,"rank":12,"user_hash":"h12"},)"
                       R"({"rank":3,"user_hash":"h3","username":"","value":250,"extra":[1]}]})"});
  EXPECT_TRUE(invoke(driver, 4, "get_leaderboard").contains("ok"));
  EXPECT_EQ(answer_text(driver, 4), R"({"id":4,"ok":[{"username":"ada","points":41,"games_played":0},)"
                                    R"({"username":"User #7","points":0,"games_played":0},)"
                                    R"({"username":"User #12","points":18446744073709551615,"games_played":0},)"
                                    R"({"username":"","points":250,"games_played":0}]})");
  seen = service.seen_at(board);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].content_type, std::nullopt);
  service.answer("GET " + board, {503, "down", "text/plain"});
  EXPECT_EQ(invoke(driver, 5, "get_leaderboard")["err"], "Failed to fetch leaderboard: 503 Service Unavailable - down");

  EXPECT_EQ(invoke(driver, 6, "open_ranking_website")["ok"], nullptr);
  std::vector<Json> opened;
  for (const auto& line : driver.out()) {
    if (line.contains("open")) opened.push_back(line["open"]);
  }
  EXPECT_EQ(opened, std::vector<Json>{"https://rankings.example/board"});

  // With the ranking lock poisoned, reading a record still works, while a
  // change is refused before any request.
  EXPECT_EQ(shell_action(driver, 7, "poison", {{"lock", "ranking"}})["done"], true);
  service.answer("GET /api/users/someone", {200, R"({"tier":"bronze"})"});
  EXPECT_EQ(invoke(driver, 8, "get_my_ranking", {{"userHash", "someone"}})["ok"], Json::parse(R"({"tier":"bronze"})"));
  std::size_t requests = service.seen().size();
  EXPECT_EQ(invoke(driver, 9, "set_username", {{"userHash", "someone"}, {"username", "x"}})["err"],
            "poisoned lock: another task failed inside");
  EXPECT_EQ(service.seen().size(), requests);

  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

// Every record is one line: a line feed in what the service answers or the
// page sends is written as \x0a, so neither can add a record of its own.
TEST(Logging, NeitherTheServiceNorThePageCanStartARecord) {
  const std::string forged = "\n[1999-01-01][00:00:00][wexly_desktop::stats::ranking][ERROR] [ranking] forged";
  Service service;
  service.answer("POST /api/sync", {500, "oops" + forged});
  DriverProcess driver;
  use_service(driver, service);
  write_session_log(driver.home());
  start_synced(driver);
  ASSERT_EQ(service.wait_for("/api/sync", 1).size(), 1u);
  EXPECT_EQ(invoke(driver, 1, "log_from_frontend", {{"level", "error"}, {"message", "hi" + forged}})["ok"], nullptr);
  const fs::path log_file = driver.log_dir() / "wexly.log";
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (read_file(log_file).find("Sync failed") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);

  const std::string shown_forged = "\\x0a[1999-01-01][00:00:00][wexly_desktop::stats::ranking][ERROR] [ranking] forged";
  const std::regex record(
      R"(\[20\d{2}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[wexly_desktop(::stats::(ranking|watcher))?\]\[(INFO|WARN|ERROR)\] .*)");
  for (const fs::path& file : {log_file, driver.log_dir() / "Wexly Desktop.log"}) {
    SCOPED_TRACE(file.string());
    std::string text = read_file(file);
    EXPECT_NE(text.find("[WARN] [ranking] Sync failed: 500 Internal Server Error - oops" + shown_forged + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[wexly_desktop][ERROR] [Frontend] hi" + shown_forged + "\n"), std::string::npos) << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, record)) << line;
  }
}

// As a user whose empty ~/.mezzik is not writable (mode 0555), a new identity
// is made at every start and lost at its end: it is never sent, or the
// service would count a new user per start. The widget works all the same.
TEST(RankingSync, AnIdentityThatCannotBeSavedIsNotSentUntilItCanBe) {
  wexly::test::TestUser user;
  if (!user) GTEST_SKIP() << user.why_not();
  if (!driver_runnable_as(user.uid(), user.gid())) GTEST_SKIP() << "the driver lies in a folder other users cannot enter";

  Service service;
  service.answer("POST /api/sync", {200, kSyncOk});
  DriverProcess driver;
  use_service(driver, service);
  write_session_log(driver.home());
  fs::path mezzik = driver.home() / ".mezzik";
  fs::create_directories(mezzik);
  ASSERT_EQ(::chmod(mezzik.c_str(), 0555), 0);
  driver.run_as(user.uid(), user.gid());  // that user then owns the folders
  start_synced(driver);

  // The start-up's refresh and two more: none sends anything.
  EXPECT_EQ(shell_action(driver, 1, "refresh")["done"], true);
  EXPECT_EQ(shell_action(driver, 2, "refresh")["done"], true);
  Json identity = invoke(driver, 3, "get_ranking_identity")["ok"];
  ASSERT_TRUE(identity["user_hash"].is_string()) << identity;
  EXPECT_EQ(identity["user_hash"].get<std::string>().size(), 36u);
  EXPECT_TRUE(invoke(driver, 4, "get_points").contains("ok"));
  EXPECT_EQ(invoke(driver, 5, "get_overlay_visible")["ok"], true);
  EXPECT_TRUE(service.seen_at("/api/sync").empty());
  EXPECT_FALSE(fs::exists(mezzik / "ranking.json"));

  // Once the folder is writable, the next refresh saves that identity and syncs.
  ASSERT_EQ(::chmod(mezzik.c_str(), 0755), 0);
  EXPECT_EQ(shell_action(driver, 6, "refresh")["done"], true);
  auto syncs = service.wait_for("/api/sync", 1);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_NE(syncs[0].body.find(identity["user_hash"].get<std::string>()), std::string::npos);
  EXPECT_EQ(ranking_file(driver.home())["user_hash"], identity["user_hash"]);
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);

  std::string logged = driver.stdout_text();
  std::size_t warnings = 0;
  for (std::size_t at = logged.find("[ranking] Not syncing: "); at != std::string::npos;
       at = logged.find("[ranking] Not syncing: ", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << logged;
  EXPECT_NE(logged.find("[WARN] [ranking] Not syncing: the new identity " +
                        identity["user_hash"].get<std::string>().substr(0, 8) + "... could not be saved to " +
                        (mezzik / "ranking.json").string() + " (create temporary file: Permission denied)"),
            std::string::npos)
      << logged;
}

// A service that takes every connection and never answers: the kernel
// completes each handshake into the listen queue, and nothing ever reads.
TEST(SilentService, WindowCommandsNeverWaitAndEveryCallEndsWithinItsLimit) {
  wexly::test::SilentService silent;
  DriverProcess driver;
  driver.set_env("RANKING_API_BASE", silent.base());
  // A limit far above what a window command takes even on a loaded machine.
  driver.set_env("WEXLY_DRIVER_REQUEST_LIMIT_MS", "5000");
  start_synced(driver);  // the start-up's sync is in flight too

  // Far more calls than network workers: without the queue time counted
  // against each call, the last ones would answer after several limits.
  constexpr int kCalls = 24;
  auto sent = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    const char* command = i % 2 == 0 ? "get_my_ranking" : "get_leaderboard";
    driver.send(Json{{"id", 100 + i}, {"invoke", command}, {"args", {{"userHash", "someone"}}}});
  }
  auto none_answered = [&] {
    for (int i = 0; i < kCalls; ++i) {
      if (!driver.answer(100 + i).is_null()) return false;
    }
    return true;
  };

  // Every other command answers while all of them still wait.
  struct Case {
    const char* command;
    std::optional<Json> expect;  // nullopt: any value
  };
  const Case window[] = {
      {"get_overlay_visible", true},      {"hide_overlay", nullptr},         {"get_overlay_visible", false},
      {"toggle_overlay", true},           {"show_overlay", nullptr},         {"open_overlay_devtools", nullptr},
      {"open_logs_folder", nullptr},      {"open_ranking_website", nullptr}, {"get_points", std::nullopt},
  };
  int id = 1;
  for (const auto& c : window) {
    Json answer = invoke(driver, id++, c.command);
    ASSERT_TRUE(answer.contains("ok")) << c.command << ": " << answer;
    if (c.expect) {
      EXPECT_EQ(answer["ok"], *c.expect) << c.command;
    }
    EXPECT_TRUE(none_answered()) << c.command << " waited behind a ranking call";
  }

  ASSERT_TRUE(driver.wait_for([&](const std::vector<Json>&) {
    for (int i = 0; i < kCalls; ++i) {
      if (driver.answer(100 + i).is_null()) return false;
    }
    return true;
  }));
  // About one limit in all (one round of the workers would be 5 s, seven rounds 35 s).
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 12s);
  for (int i = 0; i < kCalls; ++i) {
    Json err = driver.answer(100 + i).value("err", Json());
    ASSERT_TRUE(err.is_string()) << driver.answer(100 + i);
    std::string expected = i % 2 == 0 ? "Network error: Timeout was reached" : "Failed to fetch leaderboard: Timeout was reached";
    EXPECT_EQ(err.get<std::string>().rfind(expected, 0), 0u) << err;
  }
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

}  // namespace
}  // namespace wexly::testing
