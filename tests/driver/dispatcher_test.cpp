// The command dispatcher through the driver: every command answers, the
// argument errors, unknown names, and quit_app.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace wexly::testing {
namespace {

// Reads ok.user_hash from get_ranking_identity's answer; the tests pass this value as userHash so
// that a call counts as this installation's own.
std::string user_hash(DriverProcess& driver, int id) {
  return invoke(driver, id, "get_ranking_identity")["ok"]["user_hash"].get<std::string>();
}

// A value that is not a string gives false, so an answer without err (read as null) fails the
// check instead of throwing; rfind at position 0 only matches a prefix.
bool starts_with(const Json& value, const std::string& prefix) {
  return value.is_string() && value.get<std::string>().rfind(prefix, 0) == 0;
}

// Every command is sent once on one driver. Team, username and ranking calls with this
// installation's hash are expected to pass the identity check and fail only at the network, while
// the same calls with another hash are refused first with the fixed text.
TEST(Dispatcher, EveryCommandAnswers) {
  DriverProcess driver;
  start_synced(driver);
  std::string me = user_hash(driver, 1);
  const std::string refused = "Refused: userHash is not this installation's identity";
  struct Case {
    std::string command;
    Json args;
    // Gets the whole answer line, so a check can look at ok or err.
    std::function<bool(const Json&)> check;  // on the answer line
  };
  // Builders for checks: ok_is compares the ok value, ok_has only needs a key in it, err_starts
  // and err_is match the err text; value("err", Json()) gives null when err is absent, so these
  // two fail on an ok answer.
  auto ok_is = [](Json expected) { return [expected](const Json& a) { return a.contains("ok") && a["ok"] == expected; }; };
  auto ok_has = [](const char* key) { return [key](const Json& a) { return a.contains("ok") && a["ok"].contains(key); }; };
  auto err_starts = [](std::string prefix) { return [prefix](const Json& a) { return starts_with(a.value("err", Json()), prefix); }; };
  auto err_is = [](std::string text) { return [text](const Json& a) { return a.value("err", Json()) == text; }; };
  const std::vector<Case> cases = {
      {"get_dashboard_data", Json::object(), [](const Json& a) { return a["ok"].contains("stats") && a["ok"]["recentSessions"] == Json::array(); }},
      {"get_points", Json::object(), ok_has("totalPoints")},
      {"get_recent_sessions", Json::object(), ok_is(Json::array())},
      {"get_ranking_identity", Json::object(), ok_has("user_hash")},
      {"get_sync_settings", Json::object(), ok_has("hour_activity")},
      {"update_sync_settings", {{"settings", Json::object()}}, ok_is(nullptr)},
      {"open_ranking_website", Json::object(), ok_is(nullptr)},
      {"create_team", {{"userHash", me}, {"teamName", "t"}}, err_starts("Network error: ")},
      {"create_team", {{"userHash", "someone-else"}, {"teamName", "t"}}, err_is(refused)},
      {"join_team", {{"userHash", me}, {"teamHash", "team-1"}}, err_starts("Network error: ")},
      {"join_team", {{"userHash", "someone-else"}, {"teamHash", "team-1"}}, err_is(refused)},
      {"leave_team", {{"userHash", me}}, err_starts("Network error: ")},
      {"leave_team", {{"userHash", "someone-else"}}, err_is(refused)},
      {"set_username", {{"userHash", me}, {"username", "ada"}}, err_starts("Network error: ")},
      {"set_username", {{"userHash", "someone-else"}, {"username", "ada"}}, err_is(refused)},
      {"get_my_ranking", {{"userHash", me}}, err_starts("Network error: ")},
      {"get_leaderboard", Json::object(), err_starts("Failed to fetch leaderboard: ")},
      {"hide_overlay", Json::object(), ok_is(nullptr)},
      {"show_overlay", Json::object(), ok_is(nullptr)},
      {"toggle_overlay", Json::object(), ok_is(false)},
      {"get_overlay_visible", Json::object(), ok_is(false)},
      {"reload_overlay", Json::object(), ok_is(nullptr)},
      {"open_overlay_devtools", Json::object(), ok_is(nullptr)},
      {"log_from_frontend", {{"level", "info"}, {"message", "hello"}}, ok_is(nullptr)},
      {"open_logs_folder", Json::object(), ok_is(nullptr)},
      {"get_autostart_enabled", Json::object(), ok_is(false)},
      {"set_autostart_enabled", {{"enabled", false}}, ok_is(nullptr)},
      {"is_debug_mode", Json::object(), ok_is(false)},
  };
  // Starts at 10 so no id repeats the 1 used by user_hash above, keeping each answer line matched
  // to one call.
  int id = 10;
  for (const auto& c : cases) {
    Json answer = invoke(driver, id++, c.command, c.args);
    EXPECT_TRUE(c.check(answer)) << c.command << " " << c.args.dump() << " -> " << answer.dump();
  }
  // Closing the input makes the driver wait for pending answers and then exit; status 0 means it
  // ended normally.
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

// Each decoding error names the key and command and then a reason. For example,
// missing("create_team", "userHash") gives "invalid args `userHash` for command `create_team`:
// command create_team missing required key userHash". With both keys absent, only userHash is
// reported.
TEST(Dispatcher, ArgumentErrors) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Builds the expected text for a required key that is absent.
  auto missing = [](const std::string& cmd, const std::string& key) {
    return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key;
  };
  // Builds the expected text for a key whose value has the wrong type; the reason names the type
  // found and the one expected.
  auto wrong = [](const std::string& cmd, const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
  };
  const std::vector<Case> cases = {
      {"set_autostart_enabled", Json::object(), missing("set_autostart_enabled", "enabled")},
      {"set_autostart_enabled", {{"enabled", "true"}}, wrong("set_autostart_enabled", "enabled", "invalid type: string \"true\", expected a boolean")},
      {"set_autostart_enabled", {{"enabled", 1}}, wrong("set_autostart_enabled", "enabled", "invalid type: integer `1`, expected a boolean")},
      {"log_from_frontend", {{"level", "info"}}, missing("log_from_frontend", "message")},
      {"log_from_frontend", {{"message", "m"}}, missing("log_from_frontend", "level")},
      {"log_from_frontend", {{"level", 5}, {"message", "m"}}, wrong("log_from_frontend", "level", "invalid type: integer `5`, expected a string")},
      {"create_team", {{"teamName", "t"}}, missing("create_team", "userHash")},
      {"create_team", {{"userHash", "u"}}, missing("create_team", "teamName")},
      {"create_team", Json::object(), missing("create_team", "userHash")},
      {"join_team", {{"userHash", "u"}, {"teamHash", nullptr}}, wrong("join_team", "teamHash", "invalid type: null, expected a string")},
      {"leave_team", {{"userHash", true}}, wrong("leave_team", "userHash", "invalid type: boolean `true`, expected a string")},
      {"set_username", {{"userHash", "u"}}, missing("set_username", "username")},
      {"get_my_ranking", {{"userHash", Json::array()}}, wrong("get_my_ranking", "userHash", "invalid type: sequence, expected a string")},
      {"update_sync_settings", Json::object(), missing("update_sync_settings", "settings")},
  };
  DriverProcess driver;
  start_synced(driver);
  int id = 1;
  for (const auto& c : cases) {
    Json answer = invoke(driver, id++, c.command, c.args);
    EXPECT_EQ(answer.value("err", Json()), c.error) << c.command << " " << c.args.dump();
  }
  // A failed decoding runs nothing: no entry written, nothing logged.
  EXPECT_EQ(invoke(driver, id++, "get_autostart_enabled")["ok"], false);
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
  // Checked after wait, when the driver has ended and its log output is complete: none of the
  // rejected log_from_frontend calls wrote a line.
  EXPECT_EQ(driver.stdout_text().find("[Frontend]"), std::string::npos);
}

// A null settings value is rejected. The expected flags show that a three-element array sets
// tokens, messages and sessions in order, while the other flags keep the values listed.
TEST(Dispatcher, SettingsArgumentIsReadByTheRankingRules) {
  DriverProcess driver;
  start_synced(driver);
  Json null_settings = invoke(driver, 1, "update_sync_settings", {{"settings", nullptr}});
  EXPECT_TRUE(starts_with(null_settings["err"], "invalid args `settings` for command `update_sync_settings`: "))
      << null_settings.dump();
  EXPECT_EQ(invoke(driver, 2, "update_sync_settings", {{"settings", {false, false, false}}})["ok"], nullptr);
  Json flags = invoke(driver, 3, "get_sync_settings")["ok"];
  EXPECT_EQ(flags, (Json{{"tokens", false}, {"messages", false}, {"sessions", false}, {"tool_calls", true},
                         {"prompts", false}, {"prompt_hashes", true}, {"daily_breakdown", true},
                         {"model_names", true}, {"hour_activity", true}}));
  // An object holding only prompts is accepted, and an extra top-level key beside settings is
  // ignored; the change then shows in get_ranking_identity's sync_settings.
  EXPECT_EQ(invoke(driver, 4, "update_sync_settings", {{"settings", {{"prompts", true}}}, {"extra", 1}})["ok"], nullptr);
  EXPECT_EQ(invoke(driver, 5, "get_ranking_identity")["ok"]["sync_settings"]["prompts"], true);
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

// Names must match exactly: a different case, a trailing space, an extra suffix, a missing
// underscore or an empty name each get "Command <name> not found".
TEST(Dispatcher, UnknownNamesAreNotFound) {
  DriverProcess driver;
  start_synced(driver);
  int id = 1;
  for (std::string name : {"Get_points", "get_points ", "get_pointsx", "", "quit", "getpoints",
                           "a_command_name_that_is_far_too_long", "IS_DEBUG_MODE"}) {
    EXPECT_EQ(invoke(driver, id++, name)["err"], "Command " + name + " not found") << name;
  }
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

// Extra argument keys are ignored both by commands that take no arguments and by ones that take
// some.
TEST(Dispatcher, ExtraKeysAreIgnoredAndDebugModeIsAlwaysFalse) {
  DriverProcess driver;
  start_synced(driver);
  EXPECT_EQ(invoke(driver, 1, "is_debug_mode", {{"debug", true}})["ok"], false);
  EXPECT_EQ(invoke(driver, 2, "is_debug_mode")["ok"], false);
  EXPECT_TRUE(invoke(driver, 3, "get_points", {{"junk", {1, 2}}})["ok"].contains("level"));
  EXPECT_EQ(invoke(driver, 4, "log_from_frontend", {{"level", "info"}, {"message", "m"}, {"more", 1}})["ok"], nullptr);
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

// Uses raw lines, since a JSON object built in code could not hold the key twice. If the first
// value "no" were used, the call would fail with a type error; answer 2 being true shows the later
// value true was applied.
TEST(Dispatcher, ARepeatedArgumentKeyMeansItsLastValue) {
  DriverProcess driver;
  ASSERT_EQ(driver.run({R"({"id":1,"invoke":"set_autostart_enabled","args":{"enabled":"no","enabled":true}})",
                        R"({"id":2,"invoke":"get_autostart_enabled"})"}),
            0);
  EXPECT_EQ(driver.answer(1)["ok"], nullptr);
  EXPECT_EQ(driver.answer(2)["ok"], true);
}

// Input ends right after the four lines. The two get_leaderboard answers arrive later and fail at
// the network, yet they must still be in the output before the driver exits with status 0.
TEST(Dispatcher, AsynchronousAnswersArriveBeforeTheDriverEnds) {
  DriverProcess driver;
  ASSERT_EQ(driver.run({R"({"id":1,"invoke":"get_leaderboard"})", R"({"id":2,"invoke":"get_leaderboard"})",
                        R"({"id":3,"invoke":"get_overlay_visible"})", R"({"id":4,"invoke":"open_logs_folder"})"}),
            0);
  for (int id : {1, 2}) EXPECT_TRUE(starts_with(driver.answer(id)["err"], "Failed to fetch leaderboard: ")) << id;
  EXPECT_EQ(driver.answer(3)["ok"], true);
  EXPECT_EQ(driver.answer(4)["ok"], nullptr);
}

TEST(Dispatcher, QuitAppEndsWithStatusZeroAndNoAnswer) {
  DriverProcess driver;
  ASSERT_EQ(driver.run({R"({"id":1,"invoke":"is_debug_mode"})", R"({"id":2,"invoke":"quit_app"})",
                        R"({"id":3,"invoke":"is_debug_mode"})"}),
            0);
  EXPECT_EQ(driver.answer(1)["ok"], false);
  EXPECT_TRUE(driver.answer(2).is_null());
  EXPECT_TRUE(driver.answer(3).is_null());
}

}  // namespace
}  // namespace wexly::testing
