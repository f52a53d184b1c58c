#include "points/points.hpp"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <limits>

#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/saturating.hpp"
#include "util/strict_json.hpp"

namespace wexly::stats {
namespace {

namespace json = util::json;
using nlohmann::ordered_json;
using util::saturating_add;
using util::saturating_multiply;

// ---- reading ----

constexpr std::array<std::string_view, 10> kStateKeys = {
    "totalPoints",     "level",           "currentStreak",    "lastActiveDate",      "achievements",
    "countedMessages", "countedSessions", "countedToolCalls", "countedOutputTokens", "countedDays"};
constexpr std::array<std::string_view, 4> kAchievementKeys = {"id", "name", "description", "unlockedAt"};

Result<std::uint64_t> read_counter(const json::Fields<10>& fields, std::size_t index) {
  if (!fields[index]) return json::missing_field(kStateKeys[index]);
  return json::read_u64(*fields[index]);
}

Result<Achievement> read_achievement(json::Element value) {
  json::Fields<4> fields = WEXLY_TRY(json::read_fields(value, kAchievementKeys));
  std::array<std::string, 4> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!fields[i]) return json::missing_field(kAchievementKeys[i]);
    texts[i] = std::string(WEXLY_TRY(json::read_string(*fields[i])));
  }
  return Achievement{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3])};
}

Result<std::vector<Achievement>> read_achievements(const std::optional<json::Element>& field) {
  if (!field) return json::missing_field("achievements");
  if (!field->is_array()) return json::type_error(*field, "a sequence");
  std::vector<Achievement> out;
  for (auto item : simdjson::dom::array(*field)) out.push_back(WEXLY_TRY(read_achievement(item)));
  return out;
}

Result<PointsState> read_state(json::Element root) {
  json::Fields<10> fields = WEXLY_TRY(json::read_fields(root, kStateKeys));
  PointsState state;
  for (auto [index, target] : {std::pair{0, &state.totalPoints}, std::pair{1, &state.level},
                               std::pair{2, &state.currentStreak}, std::pair{5, &state.countedMessages},
                               std::pair{6, &state.countedSessions}, std::pair{7, &state.countedToolCalls},
                               std::pair{8, &state.countedOutputTokens}, std::pair{9, &state.countedDays}}) {
    *target = WEXLY_TRY(read_counter(fields, static_cast<std::size_t>(index)));
  }
  if (auto date = WEXLY_TRY(json::read_optional_string(fields[3]))) state.lastActiveDate = std::string(*date);
  state.achievements = WEXLY_TRY(read_achievements(fields[4]));
  return state;
}


bool exists_on_disk(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// ---- the update ----

std::uint64_t increase(std::uint64_t total, std::uint64_t baseline) { return total > baseline ? total - baseline : 0; }

struct Totals {
  std::uint64_t messages = 0;
  std::uint64_t sessions = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t days = 0;
  std::uint64_t output_tokens = 0;
};

Totals totals_of(const StatsCache& stats) {
  Totals totals;
  totals.messages = stats.totalMessages;
  totals.sessions = stats.totalSessions;
  for (const auto& row : stats.dailyActivity) totals.tool_calls = saturating_add(totals.tool_calls, row.toolCallCount);
  totals.days = stats.dailyActivity.size();
  for (const auto& [model, usage] : stats.modelUsage) {
    totals.output_tokens = saturating_add(totals.output_tokens, usage.outputTokens);
  }
  return totals;
}

// The hour part of an hour key reads 0 to 3: an optional "+" and ASCII
// digits whose value fits in 32 bits.
bool is_night_hour(std::string_view key) {
  std::size_t colon = key.rfind(':');
  std::string_view hour = colon == std::string_view::npos ? key : key.substr(colon + 1);
  if (!hour.empty() && hour.front() == '+') hour.remove_prefix(1);
  if (hour.empty()) return false;
  std::uint64_t value = 0;
  for (char c : hour) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  return value <= 3;
}

bool has_night_activity(const StatsCache& stats) {
  for (const auto& [key, count] : stats.hourCounts) {
    if (count != 0 && is_night_hour(key)) return true;
  }
  return false;
}

struct CatalogueEntry {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  bool (*unlocked)(const Totals&, const StatsCache&, const PointsState&);
};

constexpr std::array<CatalogueEntry, 8> kCatalogue = {{
    {"first_steps", "First Steps", "Send your first message",
     [](const Totals& t, const StatsCache&, const PointsState&) { return t.messages >= 1; }},
    {"thousand_club", "Thousand Club", "Send 1,000 messages",
     [](const Totals& t, const StatsCache&, const PointsState&) { return t.messages >= 1000; }},
    {"token_millionaire", "Token Millionaire", "Generate 1M output tokens",
     [](const Totals& t, const StatsCache&, const PointsState&) { return t.output_tokens >= 1'000'000; }},
    {"night_owl", "Night Owl", "Code between midnight and 4am",
     [](const Totals&, const StatsCache& s, const PointsState&) { return has_night_activity(s); }},
    {"marathon_coder", "Marathon Coder", "Have a session with 100+ messages",
     [](const Totals&, const StatsCache& s, const PointsState&) {
       return s.longestSession.has_value() && s.longestSession->messageCount >= 100;
     }},
    {"tool_master", "Tool Master", "Make 1,000 tool calls",
     [](const Totals& t, const StatsCache&, const PointsState&) { return t.tool_calls >= 1000; }},
    {"streak_lord", "Streak Lord", "Maintain a 7-day streak",
     [](const Totals&, const StatsCache&, const PointsState& p) { return p.currentStreak >= 7; }},
    {"centurion", "Centurion", "Complete 100 sessions",
     [](const Totals& t, const StatsCache&, const PointsState&) { return t.sessions >= 100; }},
}};

bool has_achievement(const PointsState& state, std::string_view id) {
  for (const auto& achievement : state.achievements) {
    if (achievement.id == id) return true;
  }
  return false;
}

// Moves the streak when the statistics have a row for the local today and
// returns the bonus it earns.
std::uint64_t advance_streak(PointsState& state, const StatsCache& stats, const std::string& today,
                             const std::string& yesterday) {
  bool active_today = false;
  for (const auto& row : stats.dailyActivity) {
    if (row.date == today) {
      active_today = true;
      break;
    }
  }
  if (!active_today) return 0;

  std::uint64_t bonus = 0;
  if (!state.lastActiveDate) {
    state.currentStreak = 1;
    bonus = 10;
  } else if (*state.lastActiveDate == yesterday) {
    state.currentStreak = saturating_add(state.currentStreak, 1);
    bonus = saturating_multiply(state.currentStreak, 10);
  } else if (*state.lastActiveDate == today) {
    // Another update on the same local day: the day's bonus was already paid.
    bonus = 0;
  } else {
    state.currentStreak = 1;
    bonus = 10;
  }
  state.lastActiveDate = today;
  return bonus;
}

std::uint64_t level_for(std::uint64_t points) {
  return static_cast<std::uint64_t>(std::sqrt(static_cast<double>(points) / 100.0));
}

}  // namespace

// ---- JSON forms ----

ordered_json to_json(const Achievement& achievement) {
  ordered_json out = ordered_json::object();
  out["id"] = achievement.id;
  out["name"] = achievement.name;
  out["description"] = achievement.description;
  out["unlockedAt"] = achievement.unlockedAt;
  return out;
}

ordered_json to_json(const PointsState& state) {
  ordered_json achievements = ordered_json::array();
  for (const auto& achievement : state.achievements) achievements.push_back(to_json(achievement));
  ordered_json out = ordered_json::object();
  out["totalPoints"] = state.totalPoints;
  out["level"] = state.level;
  out["currentStreak"] = state.currentStreak;
  out["lastActiveDate"] = state.lastActiveDate ? ordered_json(*state.lastActiveDate) : ordered_json(nullptr);
  out["achievements"] = std::move(achievements);
  out["countedMessages"] = state.countedMessages;
  out["countedSessions"] = state.countedSessions;
  out["countedToolCalls"] = state.countedToolCalls;
  out["countedOutputTokens"] = state.countedOutputTokens;
  out["countedDays"] = state.countedDays;
  return out;
}

Result<PointsState> parse_state_file(std::string_view text) {
  simdjson::dom::parser parser;
  // Unknown members are skipped whatever their value, however deep it nests;
  // the known ones have a fixed shape. The parse also checks that the text
  // is UTF-8.
  return read_state(WEXLY_TRY(json::parse_record(parser, text)));
}

std::string render_state_file(const PointsState& state) {
  // nlohmann's indented form is exactly the file form: "[]" for an empty
  // array, \b \t \n \f \r and lowercase \u00xx for the other controls, no
  // solidus escape, UTF-8 kept as is, no newline at the end.
  return to_json(state).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::filesystem::path state_path() { return util::mezzik_dir() / "state.json"; }

// ---- the engine ----

PointsEngine PointsEngine::create() {
  std::filesystem::path path = state_path();
  // Nothing writes state.json yet, so any temporary file is left from a
  // write that was cut short.
  util::remove_stale_temporaries(path);
  auto text = util::read_file(path, util::kMaxSmallFileBytes);
  if (text && *text) {
    auto state = parse_state_file(**text);
    if (state) return PointsEngine(std::move(*state));
  }
  PointsEngine engine{PointsState{}};
  engine.unreadable_file_on_disk_ = !text || text->has_value();
  return engine;
}

std::vector<Achievement> PointsEngine::update_from_stats(const StatsCache& stats) {
  return update_from_stats(stats, std::chrono::system_clock::now());
}

std::vector<Achievement> PointsEngine::update_from_stats(const StatsCache& stats,
                                                         std::chrono::system_clock::time_point now) {
  Totals totals = totals_of(stats);

  std::uint64_t activity = 0;
  activity = saturating_add(activity, saturating_multiply(increase(totals.messages, state_.countedMessages), 2));
  activity = saturating_add(activity, saturating_multiply(increase(totals.sessions, state_.countedSessions), 10));
  activity = saturating_add(activity, saturating_multiply(increase(totals.tool_calls, state_.countedToolCalls), 3));
  activity = saturating_add(activity, saturating_multiply(increase(totals.days, state_.countedDays), 50));
  activity = saturating_add(
      activity, saturating_multiply(increase(totals.output_tokens, state_.countedOutputTokens) / 1000, 5));

  // Yesterday is the calendar day before today, so the 23- and 25-hour days
  // around a clock change neither break a streak nor count a day twice.
  auto today_day = util::local_day(now);
  std::string today = util::format_day(today_day);
  std::string yesterday = util::format_day(util::previous_day(today_day));
  std::uint64_t bonus = advance_streak(state_, stats, today, yesterday);

  state_.totalPoints = saturating_add(state_.totalPoints, saturating_add(activity, bonus));
  state_.countedMessages = totals.messages;
  state_.countedSessions = totals.sessions;
  state_.countedToolCalls = totals.tool_calls;
  state_.countedOutputTokens = totals.output_tokens;
  state_.countedDays = totals.days;
  state_.level = level_for(state_.totalPoints);

  std::string unlocked_at = util::local_rfc3339(now);
  std::vector<Achievement> unlocked;
  for (const auto& entry : kCatalogue) {
    if (!entry.unlocked(totals, stats, state_) || has_achievement(state_, entry.id)) continue;
    Achievement achievement{std::string(entry.id), std::string(entry.name), std::string(entry.description),
                            unlocked_at};
    state_.achievements.push_back(achievement);
    unlocked.push_back(std::move(achievement));
  }

  save();
  return unlocked;
}

void PointsEngine::save() {
  std::filesystem::path path = state_path();
  if (unreadable_file_on_disk_) {
    // Keep the unreadable file under a backup name before replacing it; if
    // that fails while the file is still there, skip this write rather than
    // destroy it (the next update tries again).
    if (!util::keep_damaged_copy(path) && exists_on_disk(path)) {
      report_save_failure(path, "could not keep the unreadable file aside; it is left in place");
      return;
    }
    unreadable_file_on_disk_ = false;
  }
  // The file is replaced whole; an existing file keeps its permissions, as
  // a rewrite in place would.
  mode_t mode = 0644;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 07777;
  // On failure the state stays in memory and the next update writes again.
  Status written = util::write_file_atomically(path, render_state_file(state_), mode);
  if (!written) {
    report_save_failure(path, written.error());
    return;
  }
  last_save_failure_.reset();
}

void PointsEngine::report_save_failure(const std::filesystem::path& path, const std::string& why) {
  // Every refresh saves; one line per distinct failure is enough.
  if (last_save_failure_ == why) return;
  last_save_failure_ = why;
  log::warn(log::kPoints, "[points] Failed to save " + path.string() + ": " + why);
}

}  // namespace wexly::stats
