// The tracker's compact tallies against the plain model of the rules, on
// random trees of logs: every output must be the same, sequentially and on
// several threads.
#include <gtest/gtest.h>

#include <random>

#include "log_lines.hpp"
#include "reference_model.hpp"
#include "stats/jsonl.hpp"
#include "printers.hpp"
#include "temp_home.hpp"

namespace {

using wexly::stats::JsonlTracker;
using wexly::test::Answer;
using wexly::test::Usage;

// Generator turns one seed into the same file texts on every run, since every random choice goes
// through rng_ in a fixed order. Changing the order or number of pick and chance calls gives
// different trees for the same seed.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string file() {
    std::string text;
    // Both ends are included, so a file can have no lines at all.
    int lines = pick(0, 40);
    for (int i = 0; i < lines; ++i) text += line();
    // For one nonempty file in five, the last line ends at the end of the file, with no line break
    // after it.
    if (chance(20) && !text.empty() && text.back() == '\n') text.pop_back();  // no final line break
    return text;
  }

 private:
  // uniform_int_distribution includes both bounds: pick(0, 3) gives 0, 1, 2 or 3.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // chance(20) is true for the 20 rolls 0 to 19 out of 0 to 99.
  bool chance(int percent) { return pick(0, 99) < percent; }

  std::optional<std::string> timestamp() {
    // Rolls 0 to 14 give no timestamp, 15 to 19 unreadable text, 20 to 22 the edge values and the
    // rest a regular time.
    int roll = pick(0, 99);
    if (roll < 15) return std::nullopt;
    // The second text has a well-formed shape but month 13.
    if (roll < 20) return std::string(chance(50) ? "not a time" : "2025-13-01T00:00:00Z");
    if (roll < 23) {
      // Days outside the years 0000 to 9999 (text order is not calendar
      // order there) and a leap second.
      static const char* const kEdges[] = {"0000-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00",
                                           "2016-12-31T23:59:60Z"};
      return std::string(kEdges[pick(0, 2)]);
    }
    static const char* const kDays[] = {"2025-03-06", "2025-03-07", "2025-03-08", "2024-12-31", "2025-01-01"};
    // The fractional zones make text order differ from time order: "T10:00:00.5Z" sorts before
    // "T10:00:00Z" as text, although it is later.
    static const char* const kZones[] = {"Z", "+02:00", "-05:30", ".5Z", ".123456789Z", ".9+01:00"};
    // 16 bytes hold "THH:MM:SS" (9 characters) and its terminating zero.
    char clock[16];
    std::snprintf(clock, sizeof clock, "T%02d:%02d:%02d", pick(0, 23), pick(0, 59), pick(0, 59));
    return std::string(kDays[pick(0, 4)]) + clock + kZones[pick(0, 5)];
  }

  nlohmann::ordered_json content() {
    int roll = pick(0, 99);
    // Roll 0 to 19 gives null content, 20 to 44 a string (one in ten of them empty) and the rest
    // an array of up to three items.
    if (roll < 20) return nullptr;
    if (roll < 45) return chance(10) ? "" : "prompt " + std::to_string(pick(0, 999));
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    int n = pick(0, 3);
    for (int i = 0; i < n; ++i) {
      int kind = pick(0, 3);
      if (kind == 0) items.push_back({{"type", "text"}, {"text", "text " + std::to_string(pick(0, 99))}});
      if (kind == 1) items.push_back({{"type", "tool_result"}, {"content", "r"}});
      // Items with a numeric "text", and plain strings, must be passed over when the first prompt
      // is looked for.
      if (kind == 2) items.push_back({{"text", 5}});
      if (kind == 3) items.push_back("plain");
    }
    return items;
  }

  std::optional<std::string> maybe(const char* prefix) {
    // Three times in ten the member is absent; otherwise there are only four values, so branches
    // and folders repeat.
    if (chance(30)) return std::nullopt;
    return prefix + std::to_string(pick(0, 3));
  }

  std::string line() {
    std::string text;
    int roll = pick(0, 99);
    // Rolls split into 35 user lines, 45 assistant entries, 8 other types, 4 blank lines, 4
    // malformed lines and 4 oversized lines per hundred.
    if (roll < 35) {
      text = wexly::test::user_line(timestamp(), content(), maybe("/work/"), maybe("branch-"));
    } else if (roll < 80) {
      // The empty model name gives requests that count as messages but whose tokens count nowhere
      // in the reference.
      static const char* const kModels[] = {"", "claude-a", "claude-b", "<synthetic>"};
      Answer a;
      a.timestamp = timestamp();
      // Request ids repeat within a file (req_0 to req_6), so several lines often share a request
      // and only the last of them stands for it.
      if (!chance(15)) a.request_id = "req_" + std::to_string(pick(0, 6));
      a.model = kModels[pick(0, 3)];
      if (chance(75))
        a.usage = Usage{static_cast<std::uint64_t>(pick(0, 500)), static_cast<std::uint64_t>(pick(0, 500)),
                        static_cast<std::uint64_t>(pick(0, 9000)), static_cast<std::uint64_t>(pick(0, 900))};
      a.tool_uses = chance(40) ? pick(1, 3) : 0;
      a.message = !chance(10);
      text = wexly::test::assistant_line(a);
    } else if (roll < 88) {
      // "User" differs in case from "user", so such a line counts as neither user nor assistant.
      nlohmann::ordered_json other = {{"type", chance(50) ? "system" : "User"}};
      if (auto ts = timestamp()) other["timestamp"] = *ts;
      // The override is text that is not a time and sorts after any digit, so it moves a file's
      // last timestamp without adding a time.
      if (chance(20)) other["timestamp"] = "zzz-later";
      text = other.dump() + "\n";
    } else if (roll < 92) {
      text = "\n";
    } else if (roll < 96) {
      static const char* const kBad[] = {"{not json}\n", "{\"type\":\"user\",\"type\":\"user\"}\n",
                                         "{\"type\":\"user\",\"timestamp\":5}\n", "\xFF\xFE{\"type\":\"user\"}\n",
                                         "{\"type\":\"assistant\",\"requestId\":\"req_1\",\"message\":{\"usage\":{\"input_tokens\":1.0}}}\n"};
      // The reference reads these through the same parse_line, so whatever the parser makes of
      // them, both sides must agree.
      text = kBad[pick(0, 4)];
    } else {
      // A line longer than the read buffer, with a skipped member.
      nlohmann::ordered_json big = nlohmann::ordered_json::parse(wexly::test::user_line(timestamp(), content()));
      // The shift multiplies by 1024: pick(200, 700) gives 200 KiB to 700 KiB of 'x'.
      big["toolUseResult"] = std::string(static_cast<std::size_t>(pick(200, 700)) << 10, 'x');
      text = big.dump() + "\n";
    }
    // A "\r" goes in before the line break of one line in ten. The size check keeps a lone blank
    // "\n" unchanged.
    if (chance(10) && text.size() > 1 && text.back() == '\n') text.insert(text.size() - 1, "\r");
    return text;
  }

  std::mt19937_64 rng_;
};

// Each test gets its own empty HOME through TempHome.
class ModelComparison : public wexly::test::TempHome {};

TEST_F(ModelComparison, TrackerMatchesThePlainModelOnRandomTrees) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The tree is cleared so that files written for the previous seed are not counted under this
    // one.
    std::filesystem::remove_all(projects());
    Generator gen(seed);
    std::map<std::string, wexly::test::reference::Tally> expected;
    for (int i = 0; i < 30; ++i) {
      // Indices with i % 3 == 2 are sub-agent logs. For example, i = 5 writes
      // p1/s3/subagents/agent-s5.jsonl, which gives 20 main logs and 10 sub-agent logs.
      bool is_main = i % 3 != 2;
      std::string project = "p" + std::to_string(i % 4);
      std::string id = "s" + std::to_string(i);
      std::string relative = is_main ? project + "/" + id + ".jsonl" : project + "/s" + std::to_string(i - 2) + "/subagents/agent-" + id + ".jsonl";
      std::string text = gen.file();
      auto path = write_log(relative, text);
      // The reference map is keyed by the full path, the same order that decides ties in rebuild
      // and recent_sessions.
      expected[path.string()] = wexly::test::reference::tally_of(text, is_main ? id : "agent-" + id, is_main);
    }
    // A new tracker for each worker count means no tally is carried over: 1 worker and 8 workers
    // must each match the reference on their own.
    for (unsigned workers : {1u, 8u}) {
      SCOPED_TRACE("workers " + std::to_string(workers));
      JsonlTracker tracker;
      tracker.set_workers(workers);
      auto got = tracker.refresh();
      // The reference takes the tracker's date, so a run across midnight cannot fail the record
      // comparison; the next line checks the date against today separately.
      auto want = wexly::test::reference::rebuild(expected, got.lastComputedDate);
      EXPECT_EQ(got.lastComputedDate, wexly::util::day_text(wexly::util::now_utc()));
      EXPECT_EQ(got, want);
      // 50 is more than the 20 main logs, so the whole list is compared; 5 checks the cut.
      EXPECT_EQ(tracker.recent_sessions(50), wexly::test::reference::recent_sessions(expected, 50));
      EXPECT_EQ(tracker.recent_sessions(5), wexly::test::reference::recent_sessions(expected, 5));
    }
  }
}

}  // namespace
