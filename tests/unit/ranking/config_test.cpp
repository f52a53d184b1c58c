/*
 * Tests for the ranking configuration: how a RankingConfig becomes fixed-layout file text and
 * compact JSON, what read_ranking_config and read_sync_settings accept or reject, and how
 * RankingEngine::create and update_config treat the file on disk. Each engine test makes a
 * TempHome, prepares files under it, then calls create(), so the config path and its directory
 * come from that temporary home. Reading cases are tables checked through summary and digits, so
 * one string states every field. Damage cases check three things: the original bytes survive in
 * exactly one "ranking.json.damaged-" copy with owner-only permissions, the main file is rewritten
 * from the recovered record, and startup_problem never holds the full identity.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>

#include "ranking/ranking_config.hpp"
#include "support/loopback_service.hpp"

namespace {

using namespace wexly::stats;
using ranking_test::LogCapture;
using ranking_test::read_all;
using ranking_test::TempHome;
using ranking_test::write_all;
namespace fs = std::filesystem;

// Expected exact text for a record with only user_hash set. It uses two-space indentation, null
// for each absent optional and all nine flags with only prompts false. There is no newline after
// the closing brace, so 18 lines hold 17 newlines.
constexpr const char* kDefaultFile = R"({
  "user_hash": "abc",
  "username": null,
  "team_hash": null,
  "team_name": null,
  "sync_settings": {
    "tokens": true,
    "messages": true,
    "sessions": true,
    "tool_calls": true,
    "prompts": false,
    "prompt_hashes": true,
    "daily_breakdown": true,
    "model_names": true,
    "hour_activity": true
  },
  "last_synced": null
})";

// Every field differs from the default. The username mixes a quote, a backslash, a newline, a tab,
// a control byte and a non-ASCII letter to exercise escaping. team_name is empty to show that
// empty and null differ. tokens and prompts are flipped from their defaults.
RankingConfig full_config() {
  RankingConfig config;
  config.user_hash = "u-1";
  config.username = "Zoë \"z\" \\ \n\t\x01";
  config.team_hash = "t-9";
  config.team_name = "";
  config.sync_settings.tokens = false;
  config.sync_settings.prompts = true;
  config.last_synced = "2026-03-01T09:05:07.250+00:00";
  return config;
}

// The newline count of 17 confirms the text ends at the closing brace with no trailing newline.
TEST(RankingFile, DefaultRecordHasTheEighteenLineLayout) {
  RankingConfig config;
  config.user_hash = "abc";
  std::string text = to_file_text(config);
  EXPECT_EQ(text, kDefaultFile);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
}

TEST(RankingFile, StringsUseStandardEscapingAndKeepNonAscii) {
  std::string text = to_file_text(full_config());
  EXPECT_NE(text.find(R"("username": "Zoë \"z\" \\ \n\t\u0001",)"), std::string::npos) << text;
  EXPECT_NE(text.find("\"team_name\": \"\",\n"), std::string::npos);
  EXPECT_NE(text.find("    \"tokens\": false,\n"), std::string::npos);
  EXPECT_NE(text.find("    \"prompts\": true,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"last_synced\": \"2026-03-01T09:05:07.250+00:00\"\n}"), std::string::npos);
  auto back = read_ranking_config(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, full_config());
}

// The compact dump must keep the struct's key order. The empty username is written as "" and each
// absent optional as null, never omitted.
TEST(RankingFile, CompactFormsKeepKeyOrderAndWriteNulls) {
  RankingConfig config;
  config.user_hash = "abc";
  config.username = "";
  EXPECT_EQ(to_json(config).dump(),
            R"({"user_hash":"abc","username":"","team_hash":null,"team_name":null,"sync_settings":{"tokens":true,)"
            R"("messages":true,"sessions":true,"tool_calls":true,"prompts":false,"prompt_hashes":true,)"
            R"("daily_breakdown":true,"model_names":true,"hour_activity":true},"last_synced":null})");
}

// One row of the reading table. When ok is true, expect is compared whole with summary();
// otherwise it only has to appear somewhere inside the error text.
struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  std::string expect;  // user_hash|username|team_hash|team_name|flags as 9 digits|last_synced, or error text
};

// Absent prints as "-" while an empty string prints as nothing, so "abc||-" tells an empty
// username apart from a missing one.
std::string show(const std::optional<std::string>& v) { return v ? *v : "-"; }

// One character per flag, in declaration order. A default record gives 111101111 because only the
// fifth flag, prompts, is false.
std::string digits(const SyncSettings& s) {
  std::string flags;
  for (bool f : {s.tokens, s.messages, s.sessions, s.tool_calls, s.prompts, s.prompt_hashes, s.daily_breakdown,
                 s.model_names, s.hour_activity})
    flags += f ? '1' : '0';
  return flags;
}

// Joins the six fields with "|" in declaration order, so a single expected string pins the whole
// record.
std::string summary(const RankingConfig& c) {
  return c.user_hash + "|" + show(c.username) + "|" + show(c.team_hash) + "|" + show(c.team_name) + "|" +
         digits(c.sync_settings) + "|" + show(c.last_synced);
}

// Notable rules in this table. The array form maps elements to the six fields by position, so
// ["a","u",null,"n",{"hour_activity":false},"T"] gives a|u|-|n|111101110|T. A settings array sets
// flags from the front, so [false,false] gives 001101111. Repeated keys are errors here. A number
// beyond the double range or a lone surrogate is tolerated inside a skipped member, even 1100
// levels deep, but fails when it sits in a field that is read.
TEST(RankingFile, ReadingRules) {
  const std::vector<ReadCase> cases = {
      {"only user_hash", R"({"user_hash":"abc"})", true, "abc|-|-|-|111101111|-"},
      {"space around", " \t\r\n{\"user_hash\":\"abc\"}\n ", true, "abc|-|-|-|111101111|-"},
      {"unknown keys skipped", R"({"zz":[1,{"a":null}],"user_hash":"abc","x":"y"})", true, "abc|-|-|-|111101111|-"},
      {"any key order", R"({"last_synced":"T","team_name":"n","team_hash":"h","username":"u","user_hash":"a"})", true,
       "a|u|h|n|111101111|T"},
      {"empty name is a name", R"({"user_hash":"abc","username":""})", true, "abc||-|-|111101111|-"},
      {"null means absent", R"({"user_hash":"abc","username":null,"last_synced":null})", true,
       "abc|-|-|-|111101111|-"},
      {"a missing flag takes its default", R"({"user_hash":"a","sync_settings":{"prompts":true}})", true,
       "a|-|-|-|111111111|-"},
      {"settings as an array", R"({"user_hash":"a","sync_settings":[false,false]})", true, "a|-|-|-|001101111|-"},
      {"array form, one element", R"(["abc"])", true, "abc|-|-|-|111101111|-"},
      {"array form, all six", R"(["a","u",null,"n",{"hour_activity":false},"T"])", true, "a|u|-|n|111101110|T"},
      {"settings null", R"({"user_hash":"a","sync_settings":null})", false,
       "invalid type: null, expected struct SyncSettings"},
      {"no user_hash", R"({"username":"u"})", false, "missing field `user_hash`"},
      {"number user_hash", R"({"user_hash":5})", false, "invalid type: integer `5`, expected a string"},
      {"null user_hash", R"({"user_hash":null})", false, "invalid type: null, expected a string"},
      {"repeated key", R"({"user_hash":"a","user_hash":"b"})", false, "duplicate field `user_hash`"},
      {"repeated flag", R"({"user_hash":"a","sync_settings":{"tokens":true,"tokens":false}})", false,
       "duplicate field `tokens`"},
      {"flag as a number", R"({"user_hash":"a","sync_settings":{"tokens":1}})", false,
       "invalid type: integer `1`, expected a boolean"},
      {"name as a number", R"({"user_hash":"a","username":3})", false, "invalid type: integer `3`, expected a string"},
      {"text after the value", R"({"user_hash":"a"} x)", false, "invalid JSON"},
      {"seventh array element", R"(["a",null,null,null,[],null,1])", false, "invalid length 7"},
      {"empty array", "[]", false, "invalid length 0"},
      {"not a record", R"("abc")", false, "expected struct RankingConfig"},
      {"byte-order mark", "\xEF\xBB\xBF{\"user_hash\":\"a\"}", false, "invalid JSON"},
      // Values JSON allows but a double or a UTF-8 text cannot hold.
      {"a skipped number beyond the double range",
       R"({"x":1e400,"user_hash":"a","username":"u","team_hash":"h","team_name":"n","sync_settings":{"tokens":false}})",
       true, "a|u|h|n|011101111|-"},
      {"skipped lone surrogates", R"({"user_hash":"a","x":"\ud800","sync_settings":{"tokens":false,"y":"\udc00"}})",
       true, "a|-|-|-|011101111|-"},
      {"a skipped key with a lone surrogate", R"({"\ud800":1,"user_hash":"a","last_synced":"T"})", true,
       "a|-|-|-|111101111|T"},
      {"both deep in a skipped member",
       R"({"user_hash":"a","x":)" + std::string(1100, '[') + R"(-1e400,"\ud800")" + std::string(1100, ']') + "}", true,
       "a|-|-|-|111101111|-"},
      {"a name beyond the double range", R"({"user_hash":"a","username":1e400})", false,
       "invalid JSON: Problem while parsing a number"},
      {"a name with a lone surrogate", R"({"user_hash":"a","username":"\ud800"})", false,
       "invalid JSON: Problem while parsing a string"},
      {"a flag beyond the double range", R"({"user_hash":"a","sync_settings":{"tokens":1e400}})", false,
       "invalid JSON: Problem while parsing a number"},
      {"a flag with a lone surrogate", R"({"user_hash":"a","sync_settings":[true,"\ud800"]})", false,
       "invalid JSON: Problem while parsing a string"},
  };
  // ASSERT on ok stops the loop before *read is touched for a failed read. The message shows
  // either the summary or the error, whichever exists.
  for (const auto& c : cases) {
    auto read = read_ranking_config(c.text);
    ASSERT_EQ(read.ok(), c.ok) << c.name << ": " << (read.ok() ? summary(*read) : read.error());
    if (c.ok) {
      EXPECT_EQ(summary(*read), c.expect) << c.name;
    } else {
      // Only a piece of the error must match, so wording around the expected fragment may vary.
      EXPECT_NE(read.error().find(c.expect), std::string::npos) << c.name << ": " << read.error();
    }
  }
}

// read_sync_settings receives an already parsed DOM value, so duplicate keys were collapsed by the
// parser before it runs. That is why {"tokens":false,"tokens":true} is accepted with the last
// value, and why an invalid earlier value such as "tokens":1 vanishes. An array may hold at most
// nine flags, so ten elements give an invalid-length error.
TEST(RankingFile, SettingsArgumentRules) {
  struct Case {
    const char* json;
    const char* expect;  // nine digits, or a piece of the error
  };
  const std::vector<Case> cases = {
      {"{}", "111101111"},
      {"[]", "111101111"},
      {"[false,false,false]", "000101111"},
      {R"({"hour_activity":false,"other":7})", "111101110"},
      {R"({"tokens":false,"tokens":true})", "111101111"},  // parsed JSON: the last value counts
      {R"({"tokens":1,"prompts":true,"tokens":false})", "011111111"},  // an earlier value is gone
      {R"({"tokens":false,"tokens":1})", "invalid type: integer `1`, expected a boolean"},
      {"[true,true,true,true,true,true,true,true,true]", "111111111"},
      {"[true,true,true,true,true,true,true,true,true,true]", "invalid length 10"},
      {R"({"tokens":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"tokens":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"[true,null]", "invalid type: null, expected a boolean"},
      {R"("tokens")", "expected struct SyncSettings"},
      {"null", "invalid type: null, expected struct SyncSettings"},
      {"7", "expected struct SyncSettings"},
  };
  for (const auto& c : cases) {
    // A fresh parser for each case. The parsed value lives inside this parser, so the parser must
    // outlive the read_sync_settings call.
    simdjson::dom::parser parser;
    auto value = wexly::util::json::parse(parser, c.json);
    ASSERT_TRUE(value.ok()) << c.json;
    auto read = read_sync_settings(*value);
    std::string got = read.ok() ? digits(*read) : read.error();
    EXPECT_NE(got.find(c.expect), std::string::npos) << c.json << " gave " << got;
  }
}

// The expected outputs keep the first eight characters of a long hash, two of "abcd", none of "a",
// and two whole two-byte characters of the five-character input. Truncation therefore never splits
// a UTF-8 sequence.
TEST(RankingFile, ShortHashNeverShowsTheWholeIdentity) {
  EXPECT_EQ(short_hash("0f8e2a6c-1d3b-4c5a-9e7f-0123456789ab"), "0f8e2a6c...");
  EXPECT_EQ(short_hash("abcd"), "ab...");
  EXPECT_EQ(short_hash("a"), "...");
  EXPECT_EQ(short_hash("ééééé"), "éé...");  // whole characters only
}

// With no file present, the identity must match the version-4 UUID pattern: the third group starts
// with 4 and the fourth with 8, 9, a or b. Every other field must equal a default record, and the
// file must be readable and writable by the owner only. Later create() calls must read the same
// identity back instead of making a new one.
TEST(RankingEngineCreate, FirstStartMakesAndSavesAPrivateIdentity) {
  TempHome home;
  RankingEngine engine = RankingEngine::create();
  EXPECT_TRUE(std::regex_match(engine.config.user_hash,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << engine.config.user_hash;
  RankingConfig expected;
  expected.user_hash = engine.config.user_hash;
  EXPECT_EQ(engine.config, expected);
  EXPECT_FALSE(engine.last_sync);
  EXPECT_FALSE(engine.startup_problem);
  EXPECT_EQ(read_all(home.ranking_file()), to_file_text(expected));
  EXPECT_EQ(fs::status(home.ranking_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(RankingEngine::create().config.user_hash, "");  // reads it back
  EXPECT_EQ(RankingEngine::create().config.user_hash, engine.config.user_hash);
}

// identity_kept is true only when the identity exists on disk. A damaged file still counts as
// kept, because the identity stays in both that file and its copy. A plain file named .mezzik in
// the home takes the place of the directory, so no save can succeed there.
TEST(RankingEngineCreate, AnIdentityCountsAsKeptOnlyOnceItIsOnDisk) {
  struct Case {
    const char* name;
    void (*prepare)(const TempHome& home);
    bool kept;
  };
  const Case cases[] = {
      {"a first start", [](const TempHome&) {}, true},
      {"a readable file", [](const TempHome& home) {
         fs::create_directories(home.ranking_file().parent_path());
         write_all(home.ranking_file(), R"({"user_hash":"abc"})");
       }, true},
      // The identity is still in the damaged file and its copy.
      {"a damaged file with an identity", [](const TempHome& home) {
         fs::create_directories(home.ranking_file().parent_path());
         write_all(home.ranking_file(), R"({"user_hash":"abc",)");
       }, true},
      // A file where the folder belongs: no save can succeed.
      {"a new identity that cannot be saved", [](const TempHome& home) {
         write_all(home.dir() / ".mezzik", "not a folder");
       }, false},
  };
  for (const auto& c : cases) {
    TempHome home;
    c.prepare(home);
    RankingEngine engine = RankingEngine::create();
    EXPECT_EQ(engine.identity_kept, c.kept) << c.name;
    EXPECT_FALSE(engine.config.user_hash.empty()) << c.name;
  }

  // Any later save that succeeds keeps it.
  TempHome home;
  write_all(home.dir() / ".mezzik", "not a folder");
  LogCapture log;
  RankingEngine engine = RankingEngine::create();
  RankingConfig named = engine.config;
  named.username = "neo";
  engine.update_config(named);
  EXPECT_FALSE(engine.identity_kept);
  fs::remove(home.dir() / ".mezzik");
  engine.update_config(named);
  EXPECT_TRUE(engine.identity_kept);
  EXPECT_EQ(RankingEngine::create().config, named);
}

// Creating an identity must log exactly one line, and that line shows only the first eight
// characters followed by "...".
TEST(RankingEngineCreate, TheNewIdentityLineShowsOnlyAShortForm) {
  TempHome home;
  LogCapture log;
  RankingEngine engine = RankingEngine::create();
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "INFO wexly_desktop::stats::ranking [ranking] Created new identity: " +
                          engine.config.user_hash.substr(0, 8) + "...");
}

// An unknown member such as "later" stays on disk untouched after create(). The next update_config
// rewrites the file as to_file_text(changed), which drops the unknown member.
TEST(RankingEngineCreate, AReadableFileIsUsedAndNotRewrittenUntilTheNextSave) {
  TempHome home;
  fs::create_directories(home.ranking_file().parent_path());
  std::string text = R"({"user_hash":"abc","later":{"kept":"until the next save"}})";
  write_all(home.ranking_file(), text);
  RankingEngine engine = RankingEngine::create();
  EXPECT_EQ(engine.config.user_hash, "abc");
  EXPECT_FALSE(engine.startup_problem);
  EXPECT_EQ(read_all(home.ranking_file()), text);

  RankingConfig changed = engine.config;
  changed.username = "";
  engine.update_config(changed);
  EXPECT_EQ(engine.config, changed);
  EXPECT_EQ(read_all(home.ranking_file()), to_file_text(changed));
}

// rfind with position 0 is a prefix test. It collects every entry whose name starts with
// "ranking.json.damaged-" in the config directory.
std::vector<fs::path> damaged_copies(const TempHome& home) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(home.ranking_file().parent_path()))
    if (entry.path().filename().string().rfind("ranking.json.damaged-", 0) == 0) found.push_back(entry.path());
  return found;
}

// Each damaged file keeps its identity, and every other member that can still be read survives. In
// "a rule broken", username bob stays while the null settings and the numeric team_hash fall back
// to defaults. With a repeated key, the first user_hash value "keep-me" wins.
TEST(RankingEngineCreate, ADamagedFileIsKeptAndItsIdentitySurvives) {
  struct Case {
    const char* name;
    std::string text;
    std::string expect;  // summary of the recovered record
  };
  const std::vector<Case> cases = {
      {"truncated", "{\n  \"user_hash\": \"keep-me\",\n  \"username\": \"bo", "keep-me|-|-|-|111101111|-"},
      {"invalid UTF-8 elsewhere", "{\"user_hash\":\"keep-me\",\"username\":\"\xFF\"}", "keep-me|-|-|-|111101111|-"},
      {"a rule broken", R"({"user_hash":"keep-me","username":"bob","sync_settings":null,"team_hash":7})",
       "keep-me|bob|-|-|111101111|-"},
      {"repeated key", R"({"user_hash":"keep-me","user_hash":"other","sync_settings":{"prompts":true}})",
       "keep-me|-|-|-|111111111|-"},
      // Only the member that cannot be read is lost.
      {"a name with a lone surrogate",
       R"({"user_hash":"keep-me","username":"\ud800","team_hash":"h","sync_settings":{"tokens":false}})",
       "keep-me|-|h|-|011101111|-"},
  };
  for (const auto& c : cases) {
    TempHome home;
    fs::create_directories(home.ranking_file().parent_path());
    write_all(home.ranking_file(), c.text);
    // The source file is made readable by group and others, so the owner-only check below proves
    // that the copy's mode is set explicitly rather than inherited.
    fs::permissions(home.ranking_file(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    RankingEngine engine = RankingEngine::create();
    EXPECT_EQ(summary(engine.config), c.expect) << c.name;
    auto copies = damaged_copies(home);
    ASSERT_EQ(copies.size(), 1u) << c.name;
    EXPECT_EQ(read_all(copies[0]), c.text) << c.name;
    // The copy holds the identity: as private as the file itself.
    EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << c.name;
    EXPECT_EQ(read_all(home.ranking_file()), to_file_text(engine.config)) << c.name;
    ASSERT_TRUE(engine.startup_problem) << c.name;
    EXPECT_NE(engine.startup_problem->find(copies[0].string()), std::string::npos) << *engine.startup_problem;
    EXPECT_NE(engine.startup_problem->find("kept its identity " + short_hash("keep-me")), std::string::npos)
        << *engine.startup_problem;
    EXPECT_EQ(engine.startup_problem->find("keep-me"), std::string::npos) << "no full identity in the log";
  }
}

// Covers a file with no usable identity: text that is not JSON, a numeric user_hash, and an empty
// file. Each gets a fresh 36-character identity and still leaves one damaged copy with the
// original bytes. The startup message must not contain the new identity in full.
TEST(RankingEngineCreate, ADamagedFileWithoutAnIdentityGetsANewOneAndIsKept) {
  for (std::string text : {std::string("not json at all"), std::string(R"({"user_hash":42})"), std::string()}) {
    TempHome home;
    fs::create_directories(home.ranking_file().parent_path());
    write_all(home.ranking_file(), text);
    RankingEngine engine = RankingEngine::create();
    EXPECT_EQ(engine.config.user_hash.size(), 36u);
    auto copies = damaged_copies(home);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_all(copies[0]), text);
    EXPECT_EQ(read_all(home.ranking_file()), to_file_text(engine.config));
    ASSERT_TRUE(engine.startup_problem);
    EXPECT_NE(engine.startup_problem->find("made a new identity"), std::string::npos);
    EXPECT_EQ(engine.startup_problem->find(engine.config.user_hash), std::string::npos);
  }
}

// A directory sits at the file path. create() renames it aside as the damaged copy, with its inner
// folder intact, and then writes a regular file in its place.
TEST(RankingEngineCreate, AFileThatCannotBeReadAsTextIsMovedAside) {
  TempHome home;
  fs::create_directories(home.ranking_file() / "inside");  // a directory where the file should be
  RankingEngine engine = RankingEngine::create();
  EXPECT_EQ(engine.config.user_hash.size(), 36u);
  auto copies = damaged_copies(home);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(fs::is_directory(copies[0] / "inside"));
  EXPECT_TRUE(fs::is_regular_file(home.ranking_file()));
}

// The engine is built straight from a record instead of through create(). update_config keeps the
// change in memory even though the save fails, and logs exactly one ERROR line with the fixed
// prefix.
TEST(RankingSave, AFailedWriteIsLoggedAndMemoryKeepsTheChange) {
  TempHome home;
  write_all(home.dir() / ".mezzik", "a file where the directory should be");
  LogCapture log;
  RankingConfig start;
  start.user_hash = "abc";
  RankingEngine engine(start);
  RankingConfig changed = engine.config;
  changed.username = "neo";
  engine.update_config(changed);
  EXPECT_EQ(engine.config.username, "neo");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR wexly_desktop::stats::ranking [ranking] Failed to save config: ", 0), 0u)
      << lines[0];
}

// Calling ranking_config_path() is enough to create the .mezzik directory, as the is_directory
// check after the call shows.
TEST(RankingSave, PathIsBelowHomeAndTheDirectoryIsMade) {
  TempHome home;
  EXPECT_EQ(ranking_config_path(), home.dir() / ".mezzik" / "ranking.json");
  EXPECT_TRUE(fs::is_directory(home.dir() / ".mezzik"));
}

// Three special files must not hang startup: a FIFO with no writer, a link to an endless device,
// and a sparse file of 1<<32 bytes. Each case must finish within one second and produce a new
// identity. Each must report its reason in parentheses and leave one damaged copy. The final check
// uses symlink_status, so a link left at the path would not pass as a regular file.
TEST(RankingEngineCreate, SpecialFilesGetANewIdentityWithoutBlockingAndAreKept) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& file);
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a FIFO without a writer", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
       "not a regular file"},
      {"a link to an endless device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
       "not a regular file"},
      {"a file beyond any real size",
       [](const fs::path& file) {
         write_all(file, "{\"user_hash\":\"abc\"}");
         fs::resize_file(file, std::uintmax_t{1} << 32);  // sparse: takes no space
       },
       "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    TempHome home;
    fs::create_directories(home.ranking_file().parent_path());
    c.make(home.ranking_file());
    auto started = std::chrono::steady_clock::now();
    RankingEngine engine = RankingEngine::create();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.name;
    EXPECT_EQ(engine.config.user_hash.size(), 36u) << c.name;
    ASSERT_TRUE(engine.startup_problem) << c.name;
    EXPECT_NE(engine.startup_problem->find(std::string("(") + c.why + ")"), std::string::npos)
        << *engine.startup_problem;
    EXPECT_EQ(damaged_copies(home).size(), 1u) << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home.ranking_file()))) << c.name;
    EXPECT_EQ(read_all(home.ranking_file()), to_file_text(engine.config)) << c.name;
  }
  // Confirms that /dev/zero is a character device here, so the link case really points at
  // something other than a regular file.
  EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

// 5000 levels of nesting in an unknown member cause no startup problem, and the file is left byte
// for byte as written.
TEST(RankingEngineCreate, AnUnknownMemberMayNestAsDeepAsItLikes) {
  TempHome home;
  fs::create_directories(home.ranking_file().parent_path());
  std::string text = R"({"user_hash":"abc","later":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  write_all(home.ranking_file(), text);
  RankingEngine engine = RankingEngine::create();
  EXPECT_EQ(engine.config.user_hash, "abc");
  EXPECT_FALSE(engine.startup_problem);
  EXPECT_EQ(read_all(home.ranking_file()), text);
}

// A member that nothing reads may hold a number beyond the double range or a lone surrogate, even
// deeply nested. All named fields still read correctly, with no startup problem, no damaged copy,
// and no rewrite of the file.
TEST(RankingEngineCreate, AMemberNobodyReadsIsSkippedWhateverItsValue) {
  const std::string settings = R"("user_hash":"abc","username":"neo","team_hash":"h","team_name":"n",)"
                               R"("sync_settings":{"tokens":false})";
  const std::vector<std::string> texts = {
      "{" + settings + R"(,"x":1e400})",
      "{" + settings + R"(,"x":"\ud800"})",
      "{" + settings + R"(,"x":)" + std::string(1100, '[') + "1e400" + std::string(1100, ']') + "}",
  };
  for (const auto& text : texts) {
    TempHome home;
    fs::create_directories(home.ranking_file().parent_path());
    write_all(home.ranking_file(), text);
    RankingEngine engine = RankingEngine::create();
    EXPECT_EQ(summary(engine.config), "abc|neo|h|n|011101111|-") << text;
    EXPECT_FALSE(engine.startup_problem) << text;
    EXPECT_TRUE(damaged_copies(home).empty()) << text;
    EXPECT_EQ(read_all(home.ranking_file()), text);
  }
}

// The config path is a relative symlink into a dotfiles folder. After a save, the path must still
// be a link, the new text must land in the target, and the target must be owner-only.
TEST(RankingEngineCreate, ALinkedFileStaysLinkedAndPrivate) {
  TempHome home;
  fs::create_directories(home.ranking_file().parent_path());
  fs::create_directories(home.dir() / "dotfiles");
  fs::path target = home.dir() / "dotfiles" / "ranking.json";
  write_all(target, R"({"user_hash":"abc"})");
  fs::create_symlink("../dotfiles/ranking.json", home.ranking_file());

  RankingEngine engine = RankingEngine::create();
  EXPECT_EQ(engine.config.user_hash, "abc");
  RankingConfig changed = engine.config;
  changed.username = "neo";
  engine.update_config(changed);
  EXPECT_TRUE(fs::is_symlink(home.ranking_file()));
  EXPECT_EQ(read_all(target), to_file_text(changed));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Only the hidden temporary form ".ranking.json.wexly-tmp-" followed by sixteen hex digits is
// removed at start. The look-alike names below must keep their contents, which shows removal
// matches that exact form and nothing looser.
TEST(RankingEngineCreate, StaleTemporariesOfRankingJsonAreRemovedAtStart) {
  TempHome home;
  fs::path dir = home.ranking_file().parent_path();
  fs::create_directories(dir);
  write_all(home.ranking_file(), R"({"user_hash":"abc"})");
  write_all(dir / ".ranking.json.wexly-tmp-0123456789abcdef", R"({"user_hash":"old)");
  // The user's own files, however much they look like temporaries.
  const std::vector<std::string> users = {"ranking.json.tmp-before", "ranking.json.tmp-2024ok", "ranking.json.tmp-Zz9yY8",
                                          "ranking.json.bak"};
  for (const auto& name : users) write_all(dir / name, "someone else's");
  RankingEngine engine = RankingEngine::create();
  EXPECT_EQ(engine.config.user_hash, "abc");
  EXPECT_FALSE(fs::exists(dir / ".ranking.json.wexly-tmp-0123456789abcdef"));
  for (const auto& name : users) EXPECT_EQ(read_all(dir / name), "someone else's") << name;
}

}  // namespace
