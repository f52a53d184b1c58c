/*
 * Tests for the ranking commands. Each command works on a RankingHandle that holds the stored
 * record behind a lock, and each test builds its handle from a chosen record. The commands check
 * the lock and the caller's identity first, before any request goes to the service, whose recorded
 * requests the tests inspect. A command then parses the answer and returns it as JSON text with
 * sorted keys. Only then does it store the change, both in memory and in the ranking file under
 * the test's own HOME. Server, parse, deadline and lock failures leave the record and the file as
 * they were.
 */
#include "ranking/ranking_commands.hpp"
#include "ranking/ranking_service.hpp"

#include <gtest/gtest.h>

#include "support/loopback_service.hpp"
#include "support/stepping_clock.hpp"

namespace {

using namespace wexly::stats;
using ranking_test::FakeService;
using ranking_test::fresh_deadline;
using ranking_test::read_all;
using ranking_test::Reply;
using ranking_test::TempHome;

// The identity every test record carries; commands refuse any other hash.
constexpr const char* kMe = "me-1234";
// The exact error text every command returns once the handle's lock is poisoned.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

class RankingCommands : public testing::Test {
 protected:
  void SetUp() override { service.use(); }

  // Each call makes a separate engine and handle from `config`, so a case starts from a known
  // record without reading the file.
  RankingHandle handle_with(RankingConfig config) { return RankingHandle(RankingEngine(std::move(config))); }
  RankingConfig me() {
    RankingConfig config;
    config.user_hash = kMe;
    return config;
  }
  // What a failed command must leave stored as it was: a name and a team.
  RankingConfig me_in_old_team() {
    RankingConfig config = me();
    config.username = "old";
    config.team_hash = "team-old";
    config.team_name = "Old";
    return config;
  }
  // The in-memory record, read through the lock. Tests compare it with what they expect and with
  // the file.
  RankingConfig stored(const RankingHandle& handle) { return handle.lock()->config; }
  // Compared with to_file_text of the expected record, so memory and file are checked to agree.
  std::string file() { return read_all(home.ranking_file()); }

  TempHome home;
  FakeService service;
};

TEST_F(RankingCommands, SettingsCommandsCopyAndReplaceTheRecord) {
  RankingHandle ranking = handle_with(me());
  auto identity = get_ranking_identity(ranking);
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(*identity, me());

  SyncSettings flags;
  // All three flags are turned off, so the stored flags differ from a default SyncSettings.
  flags.tokens = flags.messages = flags.sessions = false;
  ASSERT_TRUE(update_sync_settings(ranking, flags).ok());
  EXPECT_EQ(*get_sync_settings(ranking), flags);
  EXPECT_EQ(get_ranking_identity(ranking)->sync_settings, flags);
  RankingConfig expected = me();
  expected.sync_settings = flags;
  // The settings change is written to the file at once.
  EXPECT_EQ(file(), to_file_text(expected));
  EXPECT_TRUE(service.requests().empty());  // no sync starts
}

TEST_F(RankingCommands, APoisonedLockFailsEveryEngineCommandBeforeAnyRequest) {
  RankingHandle ranking = handle_with(me());
  ranking.poison();
  // The lock check comes before the identity check and before any request, so even valid arguments
  // fail.
  EXPECT_EQ(get_ranking_identity(ranking).error(), kPoisoned);
  EXPECT_EQ(get_sync_settings(ranking).error(), kPoisoned);
  EXPECT_EQ(update_sync_settings(ranking, SyncSettings{}).error(), kPoisoned);
  EXPECT_EQ(create_team(ranking, kMe, "t", fresh_deadline()).error(), kPoisoned);
  EXPECT_EQ(join_team(ranking, kMe, "t", fresh_deadline()).error(), kPoisoned);
  EXPECT_EQ(leave_team(ranking, kMe, fresh_deadline()).error(), kPoisoned);
  EXPECT_EQ(set_username(ranking, kMe, "n", fresh_deadline()).error(), kPoisoned);
  EXPECT_TRUE(service.requests().empty());
  // get_my_ranking takes no lock.
  EXPECT_TRUE(get_my_ranking(kMe, fresh_deadline()).ok());
  // None of the commands wrote a file.
  EXPECT_FALSE(std::filesystem::exists(home.ranking_file()));
}

TEST_F(RankingCommands, AForeignIdentityIsRefusedWithoutARequest) {
  RankingHandle ranking = handle_with(me());
  const std::string refusal = "Refused: userHash is not this installation's identity";
  EXPECT_EQ(create_team(ranking, "someone-else", "t", fresh_deadline()).error(), refusal);
  EXPECT_EQ(join_team(ranking, "someone-else", "t", fresh_deadline()).error(), refusal);
  // The match is exact: a hash that differs only in case, or an empty hash, is refused too.
  EXPECT_EQ(leave_team(ranking, "ME-1234", fresh_deadline()).error(), refusal);
  EXPECT_EQ(set_username(ranking, "", "n", fresh_deadline()).error(), refusal);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(stored(ranking), me());
  // Anyone's ranking may be looked at.
  service.reply({200, R"({"user":"other"})"});
  EXPECT_EQ(*get_my_ranking("someone-else", fresh_deadline()), R"({"user":"other"})");
  EXPECT_EQ(service.requests().at(0).target, "/api/users/someone-else");
}

TEST_F(RankingCommands, RequestsHaveTheirMethodPathAndSortedBody) {
  RankingHandle ranking = handle_with(me());
  // The team name is escaped inside the JSON body, and the join identifier below is
  // percent-encoded in the path.
  ASSERT_TRUE(create_team(ranking, kMe, "Rock \"n\" Roll", fresh_deadline()).ok());
  ASSERT_TRUE(join_team(ranking, kMe, "t/9?x", fresh_deadline()).ok());
  ASSERT_TRUE(leave_team(ranking, kMe, fresh_deadline()).ok());
  ASSERT_TRUE(set_username(ranking, kMe, "", fresh_deadline()).ok());
  ASSERT_TRUE(get_my_ranking(kMe, fresh_deadline()).ok());
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 5u);
  struct Expected {
    const char* method;
    const char* target;
    const char* body;
  };
  // Body keys come out in sorted order, for example team_name before user_hash.
  const Expected expected[] = {
      {"POST", "/api/teams", R"({"team_name":"Rock \"n\" Roll","user_hash":"me-1234"})"},
      {"POST", "/api/teams/t%2F9%3Fx/join", R"({"user_hash":"me-1234"})"},
      {"POST", "/api/teams/leave", R"({"user_hash":"me-1234"})"},
      {"PUT", "/api/users/me-1234/username", R"({"username":""})"},
      {"GET", "/api/users/me-1234", ""},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, expected[i].method) << i;
    EXPECT_EQ(requests[i].target, expected[i].target) << i;
    EXPECT_EQ(requests[i].body, expected[i].body) << i;
    // Content-Type is sent only when there is a body, so the GET has none.
    EXPECT_EQ(requests[i].has_header("Content-Type"), *expected[i].body != '\0') << i;
    if (*expected[i].body) {
      EXPECT_EQ(requests[i].header("Content-Type"), "application/json") << i;
    }
  }
}

TEST_F(RankingCommands, BaseAddressVariants) {
  RankingHandle ranking = handle_with(me());
  ::setenv("RANKING_API_BASE", (service.base() + "/prefix/").c_str(), 1);
  ASSERT_TRUE(get_my_ranking(kMe, fresh_deadline()).ok());
  EXPECT_EQ(service.requests().at(0).target, "/prefix//api/users/me-1234");

  ::setenv("RANKING_API_BASE", "", 1);
  auto bare = get_my_ranking(kMe, fresh_deadline());
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().rfind("Network error: ", 0), 0u) << bare.error();

  ::unsetenv("RANKING_API_BASE");
  EXPECT_EQ(ranking_api_base(), "https://rankings.wexly.dev");
  ::setenv("RANKING_API_BASE", "http://x\xFF", 1);  // not Unicode text: counts as unset
  EXPECT_EQ(ranking_api_base(), "https://rankings.wexly.dev");
}

TEST_F(RankingCommands, PathValuesThatWouldChangeThePathAreRefused) {
  RankingConfig odd = me();
  odd.user_hash = "..";
  RankingHandle ranking = handle_with(odd);
  // Path segments ".", ".." and an empty identifier are refused as network errors before any
  // request is made.
  for (auto result : {join_team(handle_with(me()), kMe, "..", fresh_deadline()), join_team(handle_with(me()), kMe, "", fresh_deadline()),
                      set_username(ranking, "..", "n", fresh_deadline()), get_my_ranking(".", fresh_deadline())}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Network error: ", 0), 0u) << result.error();
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(stored(ranking), odd);
}

// The five commands that ask the service, each as a call with its deadline.
using Command = std::function<wexly::Result<std::string>(const RankingHandle&, wexly::util::http::Deadline)>;
// The five commands in a fixed order; tests refer to them by index, and the last, get_my_ranking,
// ignores the handle.
const std::vector<Command>& every_command() {
  static const std::vector<Command> commands = {
      [](const RankingHandle& h, auto deadline) { return create_team(h, kMe, "New", deadline); },
      [](const RankingHandle& h, auto deadline) { return join_team(h, kMe, "th-new", deadline); },
      [](const RankingHandle& h, auto deadline) { return leave_team(h, kMe, deadline); },
      [](const RankingHandle& h, auto deadline) { return set_username(h, kMe, "new", deadline); },
      [](const RankingHandle&, auto deadline) { return get_my_ranking(kMe, deadline); },
  };
  return commands;
}

TEST_F(RankingCommands, FailuresBeforeAParsedAnswerStoreNothing) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // Statuses outside 2xx become "Server error: " followed by the body, decoded by its charset. A
  // body over kMaxBodyBytes is a network error. Bodies that are not JSON, are empty, or have text
  // after the value are parse errors.
  const std::vector<Case> cases = {
      {{404, "no such team", "text/plain"}, "Server error: no such team"},
      {{500, "", "text/plain"}, "Server error: "},
      {{503, "caf\xE9", "text/plain; charset=ISO-8859-1"}, "Server error: café"},
      {{502, "bad \xFF", "text/plain"}, "Server error: bad \xEF\xBF\xBD"},
      {{503, std::string("d\0o\0w\0n\0", 8), "text/plain; charset=utf-16le"}, "Server error: down"},
      {{200, std::string(wexly::util::http::kMaxBodyBytes + 1, ' '), "application/json"},
       "Network error: answer too large: the body exceeds 4 MiB"},
      // A long error body is quoted only in part.
      {{500, std::string(2048, 'e') + std::string(wexly::util::http::kMaxBodyBytes - 2048, 'x'), "text/plain"},
       "Server error: " + std::string(2048, 'e') + "\u2026 [cut: 4194304 bytes in all]"},
      {{200, "not json", "text/plain"}, "Parse error: "},
      {{204, "", "application/json"}, "Parse error: "},
      {{200, R"({"a":1} trailing)", "application/json"}, "Parse error: "},
  };
  const RankingConfig start = me_in_old_team();
  for (const auto& c : cases) {
    service.reply(c.reply);
    // One handle serves all five commands of a case, so the check after the loop covers every
    // command's effect on it.
    RankingHandle ranking = handle_with(start);
    for (const Command& command : every_command()) {
      auto result = command(ranking, fresh_deadline());
      ASSERT_FALSE(result.ok()) << c.error;
      if (c.error.rfind("Parse error: ", 0) == 0) {
        EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
        EXPECT_GT(result.error().size(), c.error.size()) << "a description follows";
      } else {
        EXPECT_EQ(result.error(), c.error);
      }
    }
    EXPECT_EQ(stored(ranking), start) << c.error;
  }
  EXPECT_FALSE(std::filesystem::exists(home.ranking_file()));
}

TEST_F(RankingCommands, AnAnswerReadOrParsedPastTheDeadlineIsANetworkErrorAndStoresNothing) {
  const std::string late =
      "Network error: Timeout was reached: the time limit ran out while the answer was read";
  struct Case {
    const char* name;
    Reply reply;
    int readings_in_time;  // the stand-in clock's readings before the deadline
  };
  const std::string answer = R"({"team_hash":"th-new","team_name":"New"})";
  // Zero readings in time means the deadline passes before the answer is read. One reading means
  // the answer is read in time and the parse comes late. Either way the late-timeout text replaces
  // any server or parse error.
  const std::vector<Case> cases = {
      {"an error answer read late", {404, "no such team", "text/plain"}, 0},
      {"an answer read late", {200, answer}, 0},
      {"an answer read in time, parsed late", {200, answer}, 1},
      {"a bad answer read in time, parsed late", {200, "not json", "text/plain"}, 1},
  };
  const std::vector<Command>& commands = every_command();
  const RankingConfig start = me_in_old_team();
  for (const auto& c : cases) {
    service.reply(c.reply);
    for (std::size_t i = 0; i < commands.size(); ++i) {
      // A new handle and clock for each command, so each one faces the deadline on its own.
      RankingHandle ranking = handle_with(start);
      wexly::test::SteppingClock clock;
      auto result = commands[i](ranking, clock.deadline_after(c.readings_in_time));
      ASSERT_FALSE(result.ok()) << c.name << ", command " << i;
      EXPECT_EQ(result.error(), late) << c.name << ", command " << i;
      EXPECT_EQ(stored(ranking), start) << c.name << ", command " << i;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home.ranking_file()));
}

TEST_F(RankingCommands, NoAnswerIsANetworkError) {
  ::setenv("RANKING_API_BASE", "http://127.0.0.1:1", 1);
  RankingHandle ranking = handle_with(me());
  auto result = leave_team(ranking, kMe, fresh_deadline());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Network error: ", 0), 0u) << result.error();
  // The prefix is followed by a description of the failure.
  EXPECT_GT(result.error().size(), std::string("Network error: ").size());
}

TEST_F(RankingCommands, CreateTeamStoresOnlyWhenBothTeamFieldsAreTexts) {
  struct Case {
    std::string answer;
    bool stores;
  };
  const std::vector<Case> cases = {
      {R"({"team_hash":"th","team_name":"Team","extra":1})", true},
      {R"({"team_hash":"th"})", false},
      {R"({"team_hash":5,"team_name":"Team"})", false},
      {R"({"team_hash":"th","team_name":null})", false},
      {R"([{"team_hash":"th","team_name":"Team"}])", false},
      {R"("th")", false},
  };
  for (const auto& c : cases) {
    service.reply({200, c.answer});
    RankingHandle ranking = handle_with(me());
    // Each case starts without a file, so a file that exists afterwards was written by this case's
    // command.
    std::filesystem::remove(home.ranking_file());
    auto result = create_team(ranking, kMe, "Team", fresh_deadline());
    // The answer is returned even when nothing is stored.
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(nlohmann::json::parse(*result), nlohmann::json::parse(c.answer)) << c.answer;
    RankingConfig expected = me();
    if (c.stores) {
      expected.team_hash = "th";
      expected.team_name = "Team";
      EXPECT_EQ(file(), to_file_text(expected));
    } else {
      EXPECT_FALSE(std::filesystem::exists(home.ranking_file())) << c.answer;
    }
    EXPECT_EQ(stored(ranking), expected) << c.answer;
  }
}

TEST_F(RankingCommands, JoinTeamStoresTheAskedIdentifierWithTheAnsweredName) {
  RankingHandle ranking = handle_with(me());
  service.reply({200, R"({"team_hash":"other","team_name":"Crew"})"});
  ASSERT_TRUE(join_team(ranking, kMe, "asked", fresh_deadline()).ok());
  // The stored hash is the one the caller asked for, not the one the service answered.
  EXPECT_EQ(stored(ranking).team_hash, "asked");
  EXPECT_EQ(stored(ranking).team_name, "Crew");
  EXPECT_EQ(file(), to_file_text(stored(ranking)));

  // When the answer has no text team_name, nothing is stored, so the first join stays.
  for (std::string answer : {std::string("{}"), std::string(R"(["Crew2"])"), std::string(R"({"team_name":1})")}) {
    service.reply({200, answer});
    auto result = join_team(ranking, kMe, "second", fresh_deadline());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(nlohmann::json::parse(*result), nlohmann::json::parse(answer));
    EXPECT_EQ(stored(ranking).team_hash, "asked") << answer;
  }
}

TEST_F(RankingCommands, LeaveTeamAndSetUsernameStoreWhateverTheParsedAnswer) {
  RankingConfig start = me();
  start.team_hash = "th";
  start.team_name = "Team";
  // Neither the content nor the shape of the answer matters. Leaving clears both team fields, and
  // setting the name stores "neo".
  for (std::string answer : {std::string(R"({"error":"ignored"})"), std::string("[1,2]"), std::string("null")}) {
    service.reply({200, answer});
    RankingHandle ranking = handle_with(start);
    auto left = leave_team(ranking, kMe, fresh_deadline());
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(nlohmann::json::parse(*left), nlohmann::json::parse(answer));
    auto named = set_username(ranking, kMe, "neo", fresh_deadline());
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(nlohmann::json::parse(*named), nlohmann::json::parse(answer));
    RankingConfig expected = me();
    expected.username = "neo";
    EXPECT_EQ(stored(ranking), expected);
    EXPECT_EQ(file(), to_file_text(expected));
  }
  // Without a team the request still goes out and the file shows both nulls.
  RankingHandle lone = handle_with(me());
  service.reply({200, "{}"});
  ASSERT_TRUE(leave_team(lone, kMe, fresh_deadline()).ok());
  EXPECT_EQ(file(), to_file_text(me()));
}

TEST_F(RankingCommands, AnEmptyNameIsStoredAsAName) {
  RankingHandle ranking = handle_with(me());
  ASSERT_TRUE(set_username(ranking, kMe, "", fresh_deadline()).ok());
  // An empty name is stored as an empty text, not as no name.
  EXPECT_EQ(stored(ranking).username, std::optional<std::string>(""));
  EXPECT_NE(file().find("\"username\": \"\","), std::string::npos);
}

TEST_F(RankingCommands, AnswersComeBackWithSortedKeys) {
  service.reply({200, R"({"zeta":1,"mid":{"y":true,"b":null},"alpha":[{"d":1,"c":2}]})"});
  auto result = get_my_ranking(kMe, fresh_deadline());
  ASSERT_TRUE(result.ok());
  // Keys are sorted at every depth, while array elements keep their order.
  EXPECT_EQ(*result, R"({"alpha":[{"c":2,"d":1}],"mid":{"b":null,"y":true},"zeta":1})");

  // Every kind of value comes back in the form a JSON value of the answer
  // would be written in; a repeated key keeps its last value.
  const std::vector<std::string> answers = {
      R"([1.5,-0.0,1e20,3.0,-7,18446744073709551615,0.1,true,false,null,"",[],{}])",
      R"({"b":"tab\t quote\" back\\ nul\u0000 é \ud83d\ude00","a":"\u007f/"})",
      R"({"k":1,"a":{"x":[{"z":0,"y":1}]},"k":{"last":true},"B":2})",
      R"("just a text")",
  };
  for (const auto& body : answers) {
    service.reply({200, body});
    auto text = get_my_ranking(kMe, fresh_deadline());
    ASSERT_TRUE(text.ok()) << body;
    // Expected text: nlohmann's compact dump of the parsed answer, with invalid text replaced
    // instead of failing.
    EXPECT_EQ(*text, nlohmann::json::parse(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << body;
  }
}

TEST_F(RankingCommands, APoisonedLockAtTheStoringStepAnswersPoisonedAfterTheRequest) {
  const char* answer = R"({"team_hash":"th","team_name":"T"})";
  service.reply({200, answer});
  // The four that store what the service answered (get_my_ranking, the last, stores nothing).
  const std::vector<Command> commands(every_command().begin(), every_command().end() - 1);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    RankingHandle ranking = handle_with(me());
    // The service acts, and meanwhile another task fails holding the lock.
    service.during_request([ranking] { ranking.poison(); });
    auto result = commands[i](ranking, fresh_deadline());
    ASSERT_FALSE(result.ok()) << i;
    EXPECT_EQ(result.error(), kPoisoned) << i;
    EXPECT_EQ(stored(ranking), me()) << i;
  }
  // Each of the four commands still sent its request before the poisoned lock stopped it.
  EXPECT_EQ(service.requests().size(), commands.size());
  EXPECT_FALSE(std::filesystem::exists(home.ranking_file()));
}

}  // namespace
