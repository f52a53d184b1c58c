// Points, level, daily streak and achievements, kept in ~/.mezzik/state.json.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stats/record.hpp"
#include "util/result.hpp"
#include "util/shared.hpp"

namespace wexly::stats {

struct Achievement {
  std::string id;
  std::string name;
  std::string description;
  std::string unlockedAt;  // local RFC 3339 with a numeric offset
  bool operator==(const Achievement&) const = default;
};

// A default-constructed value is the all-zero points state.
struct PointsState {
  std::uint64_t totalPoints = 0;
  std::uint64_t level = 0;
  std::uint64_t currentStreak = 0;
  std::optional<std::string> lastActiveDate;  // local %Y-%m-%d
  std::vector<Achievement> achievements;
  std::uint64_t countedMessages = 0;
  std::uint64_t countedSessions = 0;
  std::uint64_t countedToolCalls = 0;
  std::uint64_t countedOutputTokens = 0;
  std::uint64_t countedDays = 0;
  bool operator==(const PointsState&) const = default;
};

nlohmann::ordered_json to_json(const Achievement& achievement);
nlohmann::ordered_json to_json(const PointsState& state);

// Reads the text of a state file: an object (any key order, unknown keys
// skipped, a repeated key refused, every key but lastActiveDate required) or
// the array of the ten fields; counters are plain integer literals.
Result<PointsState> parse_state_file(std::string_view text);

// The state file's text: two-space indentation, no final newline.
std::string render_state_file(const PointsState& state);

// ~/.mezzik/state.json (./.mezzik/state.json without a home directory); the
// directory is created on the way.
std::filesystem::path state_path();

class PointsEngine {
 public:
  // Reads state.json; any failure gives the all-zero state. Never fails.
  // A file that exists but cannot be used is kept aside as
  // state.json.damaged-<UTC stamp> right before the first write replaces it.
  static PointsEngine create();
  explicit PointsEngine(PointsState state) : state_(std::move(state)) {}

  const PointsState& state() const { return state_; }

  // Awards the activity new since the last update, moves the streak, unlocks
  // achievements and writes state.json. Returns the new achievements in
  // catalogue order. The caller holds the engine's lock.
  std::vector<Achievement> update_from_stats(const StatsCache& stats);
  // The same at a given moment (today, yesterday and the unlock time all
  // come from `now`).
  std::vector<Achievement> update_from_stats(const StatsCache& stats, std::chrono::system_clock::time_point now);

 private:
  void save();
  void report_save_failure(const std::filesystem::path& path, const std::string& why);

  PointsState state_;
  bool unreadable_file_on_disk_ = false;  // set by create(); cleared once kept aside
  std::optional<std::string> last_save_failure_;  // logged once; cleared by a successful save
};

using PointsHandle = Shared<PointsEngine>;

}  // namespace wexly::stats
