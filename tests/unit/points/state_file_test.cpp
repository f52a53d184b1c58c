// Reading and writing state.json: the accepted and refused files, the exact
// file and compact texts, and what the engine does with the file on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "points/points.hpp"
#include "support/time_zone_env.hpp"
#include "support/log_capture.hpp"
#include "util/log.hpp"

namespace {

namespace fs = std::filesystem;
using points_test::read_all;
using points_test::TempHome;
using points_test::write_all;
using wexly::stats::Achievement;
using wexly::stats::parse_state_file;
using wexly::stats::PointsEngine;
using wexly::stats::PointsState;
using wexly::stats::render_state_file;
using wexly::stats::StatsCache;

// ---- reading rules ----

const std::string kFull =
    R"({"totalPoints":1,"level":2,"currentStreak":3,"lastActiveDate":"2025-03-07",)"
    R"("achievements":[{"id":"a","name":"b","description":"c","unlockedAt":"d"}],)"
    R"("countedMessages":4,"countedSessions":5,"countedToolCalls":6,"countedOutputTokens":7,"countedDays":8})";

PointsState full_state() {
  // The state kFull parses to; the values 1 to 8 all differ, so a value landing in the wrong field
  // shows.
  PointsState s;
  s.totalPoints = 1;
  s.level = 2;
  s.currentStreak = 3;
  s.lastActiveDate = "2025-03-07";
  s.achievements = {Achievement{"a", "b", "c", "d"}};
  s.countedMessages = 4;
  s.countedSessions = 5;
  s.countedToolCalls = 6;
  s.countedOutputTokens = 7;
  s.countedDays = 8;
  return s;
}

PointsState without_date() {
  PointsState s = full_state();
  s.lastActiveDate.reset();
  return s;
}

// kFull with the first occurrence of `from` replaced by `to`.
std::string with(const std::string& from, const std::string& to) {
  std::string text = kFull;
  std::size_t at = text.find(from);
  // A typo in `from` fails the test here instead of quietly returning kFull unedited.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct AcceptedCase {
  const char* label;
  std::string text;
  PointsState expected;
};

TEST(StateFileReading, AcceptedFiles) {
  // Cases the reader must take. Keys may come in any order, and unknown keys are skipped at both
  // levels. A ten-element array form stands for the object, with achievements as four-element
  // arrays or records. Unknown members may hold what a known member would be refused for:
  // thousands of nesting levels, numbers past 64 bits or the double range, and lone surrogates.
  PointsState max_counters = full_state();
  // The largest unsigned 64-bit value, 2^64 - 1.
  max_counters.totalPoints = 18446744073709551615ull;
  PointsState no_achievements = full_state();
  no_achievements.achievements.clear();

  const std::vector<AcceptedCase> cases = {
      {"all keys in table order", kFull, full_state()},
      {"keys in another order",
       R"({"countedDays":8,"countedOutputTokens":7,"countedToolCalls":6,"countedSessions":5,"countedMessages":4,)"
       R"("achievements":[{"unlockedAt":"d","description":"c","name":"b","id":"a"}],)"
       R"("lastActiveDate":"2025-03-07","currentStreak":3,"level":2,"totalPoints":1})",
       full_state()},
      {"unknown keys at both levels",
       R"({"extra":{"deep":[[[1.5,"x",null]]]},"totalPoints":1,"level":2,"currentStreak":3,"more":-3,)"
       R"("lastActiveDate":"2025-03-07","achievements":[{"id":"a","name":"b","note":[true],"description":"c",)"
       R"("unlockedAt":"d"}],"countedMessages":4,"countedSessions":5,"countedToolCalls":6,)"
       R"("countedOutputTokens":7,"countedDays":8})",
       full_state()},
      {"lastActiveDate missing", with(R"("lastActiveDate":"2025-03-07",)", ""), without_date()},
      {"lastActiveDate null", with(R"("2025-03-07")", "null"), without_date()},
      {"array form", R"([1,2,3,"2025-03-07",[["a","b","c","d"]],4,5,6,7,8])", full_state()},
      {"array form with a null date", R"([1,2,3,null,[{"id":"a","name":"b","description":"c","unlockedAt":"d"}],4,5,6,7,8])",
       without_date()},
      {"whitespace around the value", " \t\r\n" + kFull + "\n\n ", full_state()},
      {"the program's own file form", render_state_file(full_state()), full_state()},
      {"largest counter", with(R"("totalPoints":1)", R"("totalPoints":18446744073709551615)"), max_counters},
      {"empty achievements", with(R"([{"id":"a","name":"b","description":"c","unlockedAt":"d"}])", "[]"),
       no_achievements},
      {"unknown member nested deeper than the reader's default limit",
       with(R"("level":2,)", R"("level":2,"deep":)" + std::string(5000, '[') + std::string(5000, ']') + ","),
       full_state()},
      {"deep unknown member holding a number beyond 64 bits",
       with(R"("level":2,)",
            R"("level":2,"deep":)" + std::string(2000, '[') + "18446744073709551616" + std::string(2000, ']') + ","),
       full_state()},
      {"unknown member beyond the double range", with(R"("level":2,)", R"("level":2,"x":-1e400,)"), full_state()},
      {"unknown member with a lone surrogate", with(R"("level":2,)", R"("level":2,"x":"\udc00",)"), full_state()},
      {"unknown key with a lone surrogate", with(R"("level":2,)", R"("level":2,"\ud800":0,)"), full_state()},
      {"unknown achievement member beyond the double range", with(R"("id":"a",)", R"("id":"a","x":1e400,)"),
       full_state()},
      {"both deep in an unknown member",
       with(R"("level":2,)", R"("level":2,"deep":)" + std::string(1100, '[') + R"(1e400,"\ud800")" +
                                 std::string(1100, ']') + ","),
       full_state()},
  };
  for (const auto& c : cases) {
    auto state = parse_state_file(c.text);
    ASSERT_TRUE(state.ok()) << c.label << ": " << state.error() << "\n" << c.text;
    EXPECT_EQ(*state, c.expected) << c.label;
  }
}

struct RefusedCase {
  const char* label;
  std::string text;
};

TEST(StateFileReading, RefusedFiles) {
  // Cases the reader must refuse. Counters must be plain non-negative integers within 64 bits, so
  // 1.0 and 1e2 fail though their values are whole. Achievement arrays need exactly four items and
  // the array form exactly ten, with one value and only whitespace around it. Invalid UTF-8 is
  // refused even in an unknown key, while a lone surrogate escape is refused only in a known
  // string.
  const std::vector<RefusedCase> cases = {
      {"repeated key", with(R"("level":2,)", R"("level":2,"level":2,)")},
      {"repeated achievement key", with(R"("id":"a",)", R"("id":"a","id":"a",)")},
      {"counter with a fraction", with(R"("level":2)", R"("level":1.0)")},
      {"counter with an exponent", with(R"("level":2)", R"("level":1e2)")},
      {"negative counter", with(R"("level":2)", R"("level":-1)")},
      {"counter beyond 64 bits", with(R"("level":2)", R"("level":18446744073709551616)")},
      {"counter as a string", with(R"("level":2)", R"("level":"2")")},
      {"null counter", with(R"("countedDays":8)", R"("countedDays":null)")},
      {"lastActiveDate a number", with(R"("2025-03-07")", "20250307")},
      {"lastActiveDate an object", with(R"("2025-03-07")", "{}")},
      {"achievements null", with(R"([{"id":"a","name":"b","description":"c","unlockedAt":"d"}])", "null")},
      {"achievements an object", with(R"([{"id":"a","name":"b","description":"c","unlockedAt":"d"}])", "{}")},
      {"achievement without unlockedAt", with(R"(,"unlockedAt":"d")", "")},
      {"achievement name not a string", with(R"("name":"b")", R"("name":5)")},
      {"achievement id null", with(R"("id":"a")", R"("id":null)")},
      {"achievement not a record", with(R"({"id":"a","name":"b","description":"c","unlockedAt":"d"})", "5")},
      {"achievement array of three", with(R"({"id":"a","name":"b","description":"c","unlockedAt":"d"})",
                                          R"(["a","b","c"])")},
      {"achievement array of five", with(R"({"id":"a","name":"b","description":"c","unlockedAt":"d"})",
                                         R"(["a","b","c","d","e"])")},
      {"array form of nine", R"([1,2,3,null,[],4,5,6,7])"},
      {"array form of eleven", R"([1,2,3,null,[],4,5,6,7,8,9])"},
      {"a string", R"("state")"},
      {"a number", "5"},
      {"null", "null"},
      {"empty file", ""},
      {"only whitespace", " \n"},
      {"byte-order mark", "\xEF\xBB\xBF" + kFull},
      {"text after the value", kFull + "x"},
      {"two values", kFull + kFull},
      {"cut short", kFull.substr(0, kFull.size() - 1)},
      {"invalid UTF-8 in a known string", with(R"("name":"b")", "\"name\":\"\xC3\x28\"")},
      {"invalid UTF-8 in an unknown key", with(R"("level":2,)", "\"level\":2,\"\xFF\":1,")},
      {"lone surrogate escape", with(R"("name":"b")", R"("name":"\ud800")")},
      {"lone surrogate escape in the date", with(R"("2025-03-07")", R"("\ud800")")},
      {"counter beyond the double range", with(R"("level":2)", R"("level":1e400)")},
      {"achievements beyond the double range",
       with(R"([{"id":"a","name":"b","description":"c","unlockedAt":"d"}])", "1e400")},
      {"deep nesting left open", with(R"("level":2,)", R"("level":2,"deep":)" + std::string(5000, '[') + ",")},
      {"deep nesting in a known member", with(R"("level":2)", R"("level":)" + std::string(2000, '[') +
                                                                  std::string(2000, ']'))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_state_file(c.text).ok()) << c.label << "\n" << c.text;
  }
}

TEST(StateFileReading, EveryKeyButLastActiveDateIsRequired) {
  // Drops each required key in turn from kFull rebuilt as JSON; lastActiveDate is left out of the
  // list because its absence is accepted.
  for (const char* key : {"totalPoints", "level", "currentStreak", "achievements", "countedMessages",
                          "countedSessions", "countedToolCalls", "countedOutputTokens", "countedDays"}) {
    auto value = parse_state_file(kFull);
    ASSERT_TRUE(value.ok());
    // Rebuild the object without `key`.
    nlohmann::ordered_json object = wexly::stats::to_json(*value);
    object.erase(key);
    EXPECT_FALSE(parse_state_file(object.dump()).ok()) << key;
  }
  // The achievement members id, name and description are each required too; a missing unlockedAt
  // is among the refused files.
  for (const char* member : {R"("id":"a",)", R"("name":"b",)", R"("description":"c",)"}) {
    EXPECT_FALSE(parse_state_file(with(member, "")).ok()) << member;
  }
}

// ---- the written forms ----

PointsState sample_state() {
  // Values for the written-form tests, with two achievements so the separator between records
  // shows.
  PointsState s;
  s.totalPoints = 110;
  s.level = 1;
  s.currentStreak = 1;
  s.lastActiveDate = "2025-03-07";
  s.achievements = {Achievement{"first_steps", "First Steps", "Send your first message", "2025-03-07T10:00:00.250+01:00"},
                    Achievement{"night_owl", "Night Owl", "Code between midnight and 4am", "2025-03-07T10:00:00.250+01:00"}};
  s.countedMessages = 10;
  s.countedSessions = 2;
  s.countedToolCalls = 0;
  s.countedOutputTokens = 2500;
  s.countedDays = 1;
  return s;
}

TEST(StateFileWriting, IndentedFormWithoutFinalNewline) {
  // The file form: two-space indent, ": " after each key, keys in a fixed order and no newline
  // after the closing brace.
  EXPECT_EQ(render_state_file(sample_state()),
            "{\n"
            "  \"totalPoints\": 110,\n"
            "  \"level\": 1,\n"
            "  \"currentStreak\": 1,\n"
            "  \"lastActiveDate\": \"2025-03-07\",\n"
            "  \"achievements\": [\n"
            "    {\n"
            "      \"id\": \"first_steps\",\n"
            "      \"name\": \"First Steps\",\n"
            "      \"description\": \"Send your first message\",\n"
            "      \"unlockedAt\": \"2025-03-07T10:00:00.250+01:00\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"night_owl\",\n"
            "      \"name\": \"Night Owl\",\n"
            "      \"description\": \"Code between midnight and 4am\",\n"
            "      \"unlockedAt\": \"2025-03-07T10:00:00.250+01:00\"\n"
            "    }\n"
            "  ],\n"
            "  \"countedMessages\": 10,\n"
            "  \"countedSessions\": 2,\n"
            "  \"countedToolCalls\": 0,\n"
            "  \"countedOutputTokens\": 2500,\n"
            "  \"countedDays\": 1\n"
            "}");
}

TEST(StateFileWriting, ZeroStateHasEmptyBracketsOnTheMemberLineAndNullDate) {
  // An empty list is written as [] on its key's line, and an absent date as null.
  EXPECT_EQ(render_state_file(PointsState{}),
            "{\n"
            "  \"totalPoints\": 0,\n"
            "  \"level\": 0,\n"
            "  \"currentStreak\": 0,\n"
            "  \"lastActiveDate\": null,\n"
            "  \"achievements\": [],\n"
            "  \"countedMessages\": 0,\n"
            "  \"countedSessions\": 0,\n"
            "  \"countedToolCalls\": 0,\n"
            "  \"countedOutputTokens\": 0,\n"
            "  \"countedDays\": 0\n"
            "}");
}

TEST(StateFileWriting, StringsAreEscapedExactly) {
  PointsState s;
  // The NUL is appended separately because a literal would end at it; the other three bytes are
  // given with an explicit length.
  s.achievements = {Achievement{"q\"b\\s/", "\b\t\n\f\r", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'),
                                "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\xA5"}};
  std::string text = render_state_file(s);
  // Quote and backslash are escaped, but '/' is not.
  EXPECT_NE(text.find(R"("id": "q\"b\\s/",)"), std::string::npos) << text;
  // The five control characters that have short escapes are written with them.
  EXPECT_NE(text.find(R"("name": "\b\t\n\f\r",)"), std::string::npos) << text;
  EXPECT_NE(text.find("\"description\": \"\\u0001\\u001f\x7f\\u0000\","), std::string::npos) << text;
  // Multibyte UTF-8 is written as is, and the last member ends its line with no comma.
  EXPECT_NE(text.find("\"unlockedAt\": \"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\xA5\"\n"), std::string::npos) << text;
  auto back = parse_state_file(text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Every escape reads back to the original bytes.
  EXPECT_EQ(*back, s);
}

TEST(StateFileWriting, CompactFormKeepsKeyOrderWithoutWhitespace) {
  PointsState s = sample_state();
  s.achievements.resize(1);
  // The compact form keeps the same key order with no whitespace at all, for a state, the zero
  // state and a lone achievement.
  EXPECT_EQ(wexly::stats::compact(wexly::stats::to_json(s)),
            R"({"totalPoints":110,"level":1,"currentStreak":1,"lastActiveDate":"2025-03-07","achievements":)"
            R"([{"id":"first_steps","name":"First Steps","description":"Send your first message",)"
            R"("unlockedAt":"2025-03-07T10:00:00.250+01:00"}],"countedMessages":10,"countedSessions":2,)"
            R"("countedToolCalls":0,"countedOutputTokens":2500,"countedDays":1})");
  EXPECT_EQ(wexly::stats::compact(wexly::stats::to_json(PointsState{})),
            R"({"totalPoints":0,"level":0,"currentStreak":0,"lastActiveDate":null,"achievements":[],)"
            R"("countedMessages":0,"countedSessions":0,"countedToolCalls":0,"countedOutputTokens":0,"countedDays":0})");
  EXPECT_EQ(wexly::stats::compact(wexly::stats::to_json(s.achievements[0])),
            R"({"id":"first_steps","name":"First Steps","description":"Send your first message",)"
            R"("unlockedAt":"2025-03-07T10:00:00.250+01:00"})");
}

TEST(StateFileWriting, LargeCountersRoundTripDigitForDigit) {
  PointsState s = sample_state();
  s.totalPoints = 18446744073709551615ull;
  s.countedOutputTokens = 9007199254740993ull;  // 2^53 + 1
  std::string text = render_state_file(s);
  // Both large values must appear digit for digit in the text and read back equal; a double could
  // not hold the second one.
  EXPECT_NE(text.find("\"totalPoints\": 18446744073709551615,"), std::string::npos);
  EXPECT_NE(text.find("\"countedOutputTokens\": 9007199254740993,"), std::string::npos);
  auto back = parse_state_file(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

// ---- the file on disk ----

using StateFileOnDisk = TempHome;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorted so listings compare against fixed vectors; directory_iterator throws when the folder is
  // missing.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StateFileOnDisk, StatePathIsBelowHomeAndCreatesTheDirectory) {
  // The folder is absent at first, and asking for the path is what creates it.
  EXPECT_FALSE(fs::exists(mezzik()));
  EXPECT_EQ(wexly::stats::state_path(), state_file());
  EXPECT_TRUE(fs::is_directory(mezzik()));
}

TEST_F(StateFileOnDisk, MissingFileGivesTheZeroStateAndWritesNothing) {
  PointsEngine engine = PointsEngine::create();
  EXPECT_EQ(engine.state(), PointsState{});
  // names_in can only list a folder that exists, so the folder is there after create(), yet
  // nothing is written into it.
  EXPECT_TRUE(names_in(mezzik()).empty());
}

TEST_F(StateFileOnDisk, StoredStateLoadsAsIsWithoutRecomputingTheLevel) {
  fs::create_directories(mezzik());
  PointsState stored = sample_state();
  // 10000 points stored with level 3 come back unchanged, so create() takes the stored level as
  // written.
  stored.totalPoints = 10000;
  stored.level = 3;
  write_all(state_file(), render_state_file(stored));
  EXPECT_EQ(PointsEngine::create().state(), stored);
}

TEST_F(StateFileOnDisk, UnknownKeysAreDroppedAtTheNextWrite) {
  fs::create_directories(mezzik());
  write_all(state_file(), with(R"("level":2,)", R"("level":2,"theme":"dark",)"));
  PointsEngine engine = PointsEngine::create();
  EXPECT_EQ(engine.state(), full_state());
  // An update with empty stats still writes, and the rewrite holds only the known keys.
  engine.update_from_stats(StatsCache{}, points_test::utc(2025, 3, 7, 12));
  std::string written = read_all(state_file());
  EXPECT_EQ(written.find("theme"), std::string::npos);
  EXPECT_EQ(written, render_state_file(engine.state()));
  // No temporary is left beside the file.
  EXPECT_EQ(names_in(mezzik()), std::vector<std::string>{"state.json"});
}

TEST_F(StateFileOnDisk, EveryUpdateRewritesTheFileAndRecreatesTheDirectory) {
  PointsEngine engine = PointsEngine::create();
  // Each update writes even with nothing new, and a folder removed since then is made again by the
  // next write.
  engine.update_from_stats(StatsCache{}, points_test::utc(2025, 3, 7, 12));
  EXPECT_EQ(read_all(state_file()), render_state_file(PointsState{}));

  fs::remove_all(mezzik());
  engine.update_from_stats(StatsCache{}, points_test::utc(2025, 3, 7, 12));
  EXPECT_EQ(read_all(state_file()), render_state_file(PointsState{}));
  // The write goes through a temporary file that does not stay behind.
  EXPECT_EQ(names_in(mezzik()), std::vector<std::string>{"state.json"});
}

TEST_F(StateFileOnDisk, RewriteKeepsTheFilesPermissions) {
  fs::create_directories(mezzik());
  write_all(state_file(), render_state_file(PointsState{}));
  // 0600 set by hand must survive the rewrite.
  fs::permissions(state_file(), fs::perms::owner_read | fs::perms::owner_write);
  PointsEngine engine = PointsEngine::create();
  engine.update_from_stats(StatsCache{}, points_test::utc(2025, 3, 7, 12));
  EXPECT_EQ(fs::status(state_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StateFileOnDisk, FailedWriteKeepsTheUpdateInMemoryAndTheNextUpdateWrites) {
  write_all(mezzik(), "not a directory");  // nothing can be created below it
  PointsEngine engine = PointsEngine::create();
  StatsCache stats;
  stats.totalMessages = 10;
  // Ten messages give 20 points and one unlock, kept in memory though the save fails.
  auto unlocked = engine.update_from_stats(stats, points_test::utc(2025, 3, 7, 12));
  EXPECT_EQ(engine.state().totalPoints, 20u);
  EXPECT_EQ(unlocked.size(), 1u);

  fs::remove(mezzik());
  engine.update_from_stats(stats, points_test::utc(2025, 3, 7, 12));
  EXPECT_EQ(read_all(state_file()), render_state_file(engine.state()));
  // The same stats a second time add nothing, so the total stays 20 after the save that works.
  EXPECT_EQ(engine.state().totalPoints, 20u);
}

std::vector<std::string> damaged_copies(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : names_in(dir)) {
    // Names of the copies made of a damaged state file; only the prefix is fixed.
    if (name.rfind("state.json.damaged-", 0) == 0) out.push_back(name);
  }
  return out;
}

TEST_F(StateFileOnDisk, UnreadableFileIsKeptAsideRightBeforeTheFirstWrite) {
  fs::create_directories(mezzik());
  // 2.5 is a fraction in a counter, which the reader refuses.
  const std::string damaged = with(R"("level":2)", R"("level":2.5)");
  write_all(state_file(), damaged);

  PointsEngine engine = PointsEngine::create();
  EXPECT_EQ(engine.state(), PointsState{});
  // Loading writes nothing and moves nothing.
  EXPECT_EQ(names_in(mezzik()), std::vector<std::string>{"state.json"});
  EXPECT_EQ(read_all(state_file()), damaged);

  // The first write moves the damaged file aside, unchanged, into one copy and then writes a fresh
  // state.json.
  engine.update_from_stats(StatsCache{}, points_test::utc(2025, 3, 7, 12));
  auto copies = damaged_copies(mezzik());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_all(mezzik() / copies[0]), damaged);
  EXPECT_EQ(read_all(state_file()), render_state_file(PointsState{}));
  EXPECT_EQ(names_in(mezzik()).size(), 2u);

  // The new file is the program's own: later writes replace it in place.
  engine.update_from_stats(StatsCache{}, points_test::utc(2025, 3, 7, 12));
  EXPECT_EQ(damaged_copies(mezzik()).size(), 1u);
  EXPECT_EQ(names_in(mezzik()).size(), 2u);
}

TEST_F(StateFileOnDisk, StateFileThatIsADirectoryIsKeptAsideToo) {
  // A folder where the file belongs reads as damaged and is moved aside whole, contents and all.
  fs::create_directories(state_file() / "inside");
  PointsEngine engine = PointsEngine::create();
  EXPECT_EQ(engine.state(), PointsState{});
  engine.update_from_stats(StatsCache{}, points_test::utc(2025, 3, 7, 12));
  auto copies = damaged_copies(mezzik());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(fs::is_directory(mezzik() / copies[0] / "inside"));
  EXPECT_EQ(read_all(state_file()), render_state_file(PointsState{}));
}

TEST_F(StateFileOnDisk, UnreadableFileRemovedBeforeTheWriteLeavesNoCopy) {
  fs::create_directories(mezzik());
  write_all(state_file(), "{");
  PointsEngine engine = PointsEngine::create();
  // The damaged file is gone before the first write, so there is nothing to keep and no copy is
  // made.
  fs::remove(state_file());
  engine.update_from_stats(StatsCache{}, points_test::utc(2025, 3, 7, 12));
  EXPECT_EQ(names_in(mezzik()), std::vector<std::string>{"state.json"});
}

// ---- special files, links, leftovers and failed saves ----

TEST_F(StateFileOnDisk, SpecialFilesAreUnreadableWithoutBlockingAndKeptAside) {
  // Each case puts something at the state path that a plain read could block on or read without
  // end: a FIFO with no writer, a link to /dev/zero, and a sparse 4 GiB file. Each must load
  // within a second as the zero state and be kept aside in its own form.
  struct Case {
    const char* name;
    void (*make)(const fs::path& file);
    bool (*copy_is)(const fs::path& copy);
  };
  const std::vector<Case> cases = {
      {"a FIFO without a writer", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
       [](const fs::path& copy) { return fs::is_fifo(copy); }},
      {"a link to an endless device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
       [](const fs::path& copy) { return fs::is_symlink(copy) && fs::read_symlink(copy) == "/dev/zero"; }},
      {"a file beyond any real size",
       [](const fs::path& file) {
         write_all(file, "{");
         fs::resize_file(file, std::uintmax_t{1} << 32);  // sparse: takes no space
       },
       [](const fs::path& copy) { return fs::file_size(copy) == std::uintmax_t{1} << 32; }},
  };
  for (const auto& c : cases) {
    fs::remove_all(mezzik());
    fs::create_directories(mezzik());
    c.make(state_file());
    // The clock covers create() alone, so only loading is timed.
    auto started = std::chrono::steady_clock::now();
    PointsEngine engine = PointsEngine::create();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.name;
    EXPECT_EQ(engine.state(), PointsState{}) << c.name;

    engine.update_from_stats(StatsCache{}, points_test::utc(2025, 3, 7, 12));
    auto copies = damaged_copies(mezzik());
    ASSERT_EQ(copies.size(), 1u) << c.name;
    EXPECT_TRUE(c.copy_is(mezzik() / copies[0])) << c.name;
    // symlink_status does not follow links, so the new state.json is itself a regular file and not
    // written through the old link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state_file()))) << c.name;
    EXPECT_EQ(read_all(state_file()), render_state_file(PointsState{})) << c.name;
  }
  // Confirms the link case pointed at a character device as intended.
  EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

TEST_F(StateFileOnDisk, ALinkedStateFileStaysLinked) {
  fs::create_directories(mezzik());
  fs::create_directories(home_ / "dotfiles");
  write_all(home_ / "dotfiles" / "state.json", render_state_file(sample_state()));
  fs::permissions(home_ / "dotfiles" / "state.json", fs::perms::owner_read | fs::perms::owner_write);
  // state.json is a link into another folder, whose target is 0600.
  fs::create_symlink(home_ / "dotfiles" / "state.json", state_file());

  PointsEngine engine = PointsEngine::create();
  EXPECT_EQ(engine.state(), sample_state());
  StatsCache stats;
  stats.totalMessages = 15;
  engine.update_from_stats(stats, points_test::utc(2025, 3, 7, 12));
  // The write goes to the link's target: the link stays, the target gets the new text and keeps
  // 0600, and no temporary is left beside it.
  EXPECT_TRUE(fs::is_symlink(state_file()));
  EXPECT_EQ(read_all(home_ / "dotfiles" / "state.json"), render_state_file(engine.state()));
  EXPECT_EQ(fs::status(state_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(home_ / "dotfiles"), std::vector<std::string>{"state.json"});
}

TEST_F(StateFileOnDisk, ALinkToAMissingFileStartsFromZeroAndCreatesTheTarget) {
  fs::create_directories(mezzik());
  fs::create_directories(home_ / "dotfiles");
  // A relative link with no target, resolved from the link's own folder.
  fs::create_symlink("../dotfiles/state.json", state_file());
  PointsEngine engine = PointsEngine::create();
  EXPECT_EQ(engine.state(), PointsState{});
  engine.update_from_stats(StatsCache{}, points_test::utc(2025, 3, 7, 12));
  EXPECT_TRUE(fs::is_symlink(state_file()));
  EXPECT_EQ(read_all(home_ / "dotfiles" / "state.json"), render_state_file(PointsState{}));
  // A missing target is not damage, so nothing is kept aside and the target is created.
  EXPECT_TRUE(damaged_copies(mezzik()).empty());
}

TEST_F(StateFileOnDisk, LoadingRemovesOnlyTheStaleTemporariesOfStateJson) {
  fs::create_directories(mezzik());
  write_all(state_file(), render_state_file(sample_state()));
  // A leftover temporary of state.json: a hidden name with a sixteen-hex-digit suffix, holding
  // cut-short text.
  write_all(mezzik() / ".state.json.wexly-tmp-0123456789abcdef", "{\"totalPoints\":");
  // The user's own files, however much they look like temporaries.
  const std::vector<std::string> users = {"state.json.tmp-backup", "state.json.tmp-v2copy", "state.json.tmp-Ab12Cd",
                                          "notes.tmp-Ab12Cd", "ranking.json"};
  for (const auto& name : users) write_all(mezzik() / name, "someone else's");
  // Loading still reads state.json and deletes only the leftover, so the listing is the user's
  // files plus state.json.
  EXPECT_EQ(PointsEngine::create().state(), sample_state());
  std::vector<std::string> expected = users;
  expected.push_back("state.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(mezzik()), expected);
  for (const auto& name : users) EXPECT_EQ(read_all(mezzik() / name), "someone else's") << name;
}

TEST_F(StateFileOnDisk, AFailedSaveIsLoggedOncePerDistinctFailure) {
  wexly::test::LogCapture log;
  PointsEngine engine = PointsEngine::create();
  StatsCache stats;
  stats.totalMessages = 3;
  auto update = [&] { engine.update_from_stats(stats, points_test::utc(2025, 3, 7, 12)); };
  // Each warning is this prefix plus the failing step and the system's error text.
  const std::string prefix = "WARN wexly_desktop::stats::points [points] Failed to save " + state_file().string() + ": ";

  fs::remove_all(mezzik());
  write_all(mezzik(), "a file where the folder belongs");
  // Two saves failing the same way log one line.
  update();
  update();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], prefix + "create temporary file: Not a directory");

  fs::remove(mezzik());
  fs::create_directories(state_file() / "inside");  // appeared after loading: the rename fails
  // The rename failure differs from the first one, so it is logged, once.
  update();
  update();
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1].rfind(prefix + "rename: ", 0), 0u) << log.lines()[1];

  // Saving works again: the points kept in memory are written.
  fs::remove_all(state_file());
  // A save that works logs nothing and writes the state kept in memory; three messages give 6
  // points.
  update();
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(read_all(state_file()), render_state_file(engine.state()));
  EXPECT_EQ(engine.state().totalPoints, 6u);

  // After a success, the first failure is news again.
  fs::remove_all(mezzik());
  write_all(mezzik(), "a file again");
  // After a success the earlier failure is logged again, with the same text.
  update();
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[2], log.lines()[0]);
}

}  // namespace
