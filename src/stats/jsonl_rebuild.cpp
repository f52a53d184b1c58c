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

}  // namespace

StatsCache rebuild(const std::map<std::string, SessionStats>& tallies, util::UtcInstant now) {
  std::unordered_map<std::int64_t, DayTotals> days;
  std::unordered_map<std::int64_t, std::uint64_t> hours;
  std::unordered_map<std::string, ModelUsage> models;
  std::unordered_map<std::int64_t, std::unordered_map<std::string, std::uint64_t>> day_tokens;
  std::optional<std::int64_t> first_day;
  std::uint64_t total_messages = 0;
  std::uint64_t total_sessions = 0;
  std::optional<LongestSession> longest;

  for (const auto& [path, tally] : tallies) {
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
    for (const ModelTally& model : tally.models) {
      ModelUsage& usage = models[model.model];
      usage.inputTokens += model.usage.inputTokens;
      usage.outputTokens += model.usage.outputTokens;
      usage.cacheReadInputTokens += model.usage.cacheReadInputTokens;
      usage.cacheCreationInputTokens += model.usage.cacheCreationInputTokens;
    }
    for (const DayModelTally& tokens : tally.day_tokens) day_tokens[tokens.day][tally.models[tokens.model].model] += tokens.tokens;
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

  std::vector<std::pair<std::int64_t, std::unordered_map<std::string, std::uint64_t>>> token_rows;
  token_rows.reserve(day_tokens.size());
  for (auto& [day, by_model] : day_tokens) token_rows.emplace_back(day, std::move(by_model));
  sort_by_day_text(token_rows);
  stats.dailyModelTokens.reserve(token_rows.size());
  for (auto& [day, by_model] : token_rows) stats.dailyModelTokens.push_back({util::day_text(day), std::move(by_model)});

  stats.modelUsage = std::move(models);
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
