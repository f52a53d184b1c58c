#include "stats/jsonl_rebuild.hpp"

#include <algorithm>
#include <unordered_map>

namespace wexly::stats::jsonl {
namespace {

struct DayTotals {
  std::uint64_t messages = 0;
  std::uint64_t sessions = 0;
  std::uint64_t tool_calls = 0;
};

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string hour_key(std::int64_t hour) {
  std::int64_t day = floor_div(hour, 24);
  return util::day_text(day) + ':' + std::to_string(hour - day * 24);
}

template <class Row>
void sort_by_day_text(std::vector<std::pair<std::int64_t, Row>>& rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return util::day_text_less(a.first, b.first); });
}

// The few model names of all logs, numbered as first met, so the per-tally
// work compares short texts instead of hashing them.
class ModelNames {
 public:
  std::uint32_t index(const std::string& name) {
    if (last_ < names_.size() && names_[last_] == name) return static_cast<std::uint32_t>(last_);
    for (last_ = 0; last_ < names_.size(); ++last_)
      if (names_[last_] == name) return static_cast<std::uint32_t>(last_);
    names_.push_back(name);
    usage_.emplace_back();
    return static_cast<std::uint32_t>(last_);
  }
  ModelUsage& usage(std::uint32_t index) { return usage_[index]; }
  const std::string& name(std::uint32_t index) const { return names_[index]; }
  std::size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
  std::vector<ModelUsage> usage_;
  std::size_t last_ = 0;
};

// Key of a (day, model) pair.
struct DayModel {
  std::int64_t day;
  std::uint32_t model;
  bool operator==(const DayModel&) const = default;
};
struct DayModelHash {
  std::size_t operator()(const DayModel& k) const {
    return std::hash<std::int64_t>()(k.day * 64 + static_cast<std::int64_t>(k.model));
  }
};

}  // namespace

StatsCache rebuild(const std::map<std::string, SessionStats>& tallies, util::UtcInstant now) {
  std::unordered_map<std::int64_t, DayTotals> days;
  std::unordered_map<std::int64_t, std::uint64_t> hours;
  ModelNames models;
  std::unordered_map<DayModel, std::uint64_t, DayModelHash> day_tokens;
  std::optional<std::int64_t> first_day;
  std::uint64_t total_messages = 0;
  std::uint64_t total_sessions = 0;
  std::optional<LongestSession> longest;
  std::vector<std::uint32_t> tally_models;

  // The tallies' parts lie all over the heap; fetching a few tallies ahead
  // hides most of the memory latency, which is what this loop is bound by.
  std::vector<const SessionStats*> order;
  order.reserve(tallies.size());
  for (const auto& entry : tallies) order.push_back(&entry.second);
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + kAhead < order.size()) {
      const SessionStats& next = *order[i + kAhead];
      __builtin_prefetch(next.days.data());
      __builtin_prefetch(next.hours.data());
      __builtin_prefetch(next.models.data());
      __builtin_prefetch(next.day_tokens.data());
    }
    if (i + 2 * kAhead < order.size()) __builtin_prefetch(&order[i + 2 * kAhead]->days);
    const SessionStats& tally = *order[i];
    for (const DayTally& day : tally.days) {
      DayTotals& totals = days[day.day];
      totals.messages += day.messages;
      totals.tool_calls += day.tool_calls;
      // A main session counts once on each day it has a timed message.
      if (tally.is_main && day.messages > 0) ++totals.sessions;
    }
    for (const HourTally& hour : tally.hours) hours[hour.hour] += hour.count;
    if (tally.first_user_day && (!first_day || util::day_text_less(*tally.first_user_day, *first_day)))
      first_day = tally.first_user_day;
    total_messages += tally.message_count();
    tally_models.clear();
    for (const ModelTally& model : tally.models) {
      std::uint32_t index = models.index(model.model);
      tally_models.push_back(index);
      ModelUsage& usage = models.usage(index);
      usage.inputTokens += model.usage.inputTokens;
      usage.outputTokens += model.usage.outputTokens;
      usage.cacheReadInputTokens += model.usage.cacheReadInputTokens;
      usage.cacheCreationInputTokens += model.usage.cacheCreationInputTokens;
    }
    for (const DayModelTally& tokens : tally.day_tokens) day_tokens[{tokens.day, tally_models[tokens.model]}] += tokens.tokens;
    if (tally.is_main) {
      ++total_sessions;
      std::uint64_t count = tally.message_count();
      if (count > (longest ? longest->messageCount : 0)) longest = LongestSession{tally.session_id, tally.duration, count};
    }
  }

  StatsCache stats;
  stats.version = 1;
  stats.lastComputedDate = util::day_text(now);

  std::vector<std::pair<std::int64_t, DayTotals>> day_rows(days.begin(), days.end());
  sort_by_day_text(day_rows);
  stats.dailyActivity.reserve(day_rows.size());
  for (const auto& [day, totals] : day_rows)
    stats.dailyActivity.push_back({util::day_text(day), totals.messages, totals.sessions, totals.tool_calls});

  std::unordered_map<std::int64_t, std::unordered_map<std::string, std::uint64_t>> tokens_by_day;
  for (const auto& [key, tokens] : day_tokens) tokens_by_day[key.day][models.name(key.model)] = tokens;
  std::vector<std::pair<std::int64_t, std::unordered_map<std::string, std::uint64_t>>> token_rows;
  token_rows.reserve(tokens_by_day.size());
  for (auto& [day, by_model] : tokens_by_day) token_rows.emplace_back(day, std::move(by_model));
  sort_by_day_text(token_rows);
  stats.dailyModelTokens.reserve(token_rows.size());
  for (auto& [day, by_model] : token_rows) stats.dailyModelTokens.push_back({util::day_text(day), std::move(by_model)});

  stats.modelUsage.reserve(models.size());
  for (std::uint32_t i = 0; i < models.size(); ++i) stats.modelUsage.emplace(models.name(i), models.usage(i));
  stats.totalSessions = total_sessions;
  stats.totalMessages = total_messages;
  stats.longestSession = std::move(longest);
  if (first_day) stats.firstSessionDate = util::day_text(*first_day);
  stats.hourCounts.reserve(hours.size());
  for (const auto& [hour, count] : hours) stats.hourCounts.emplace(hour_key(hour), count);
  stats.totalSpeculationTimeSavedMs = 0;
  return stats;
}

}  // namespace wexly::stats::jsonl
