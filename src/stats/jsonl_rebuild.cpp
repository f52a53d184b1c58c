/*
 * Adds up the tallies of all log files into one statistics record. accumulate hands each tally, in
 * the map's order, to Accumulator, which merges its days, hours, first day, message count, model
 * usage, day tokens and session count into Totals. build_record then turns Totals into the
 * StatsCache form, sorting daily rows by day text and turning hour numbers into day-and-hour keys.
 * Model names from all tallies are numbered once in ModelNames. Each tally's own model numbers are
 * mapped to those shared numbers before its day tokens are added.
 */
#include "stats/jsonl_rebuild.hpp"

#include <algorithm>
#include <unordered_map>

#include "util/saturating.hpp"

namespace wexly::stats::jsonl {
namespace {

struct DayTotals {
  std::uint64_t messages = 0;
  std::uint64_t sessions = 0;
  std::uint64_t tool_calls = 0;
};

// Rounds toward negative infinity, not toward zero. For example, floor_div(-1, 24) gives q = 0
// with remainder -1 and differing signs, so the result is -1. Hour -1 therefore falls on day -1 at
// hour 23.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Hour 50 lies on day 2, so the key is day_text(2), a colon, and "2". std::to_string adds no
// leading zero.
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
  // Tries the last match first, then scans. A new name is appended together with an empty usage,
  // so names_ and usage_ stay the same length. After a failed scan over 2 names, last_ is 2, which
  // is the new name's index.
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
  // Equal keys are still told apart by operator==, so two keys that hash alike only cost lookup
  // time.
  std::size_t operator()(const DayModel& k) const {
    return std::hash<std::int64_t>()(k.day * 64 + static_cast<std::int64_t>(k.model));
  }
};
using DayModelTokens = std::unordered_map<DayModel, std::uint64_t, DayModelHash>;

// What the tallies add up to, before it takes the record's form.
struct Totals {
  std::unordered_map<std::int64_t, DayTotals> days;
  std::unordered_map<std::int64_t, std::uint64_t> hours;
  ModelNames models;
  DayModelTokens day_tokens;
  std::optional<std::int64_t> first_day;
  std::uint64_t messages = 0;
  std::uint64_t sessions = 0;
  std::optional<LongestSession> longest;
};

// Adds the tallies up one at a time, in the order given.
class Accumulator {
 public:
  void add(const SessionStats& tally) {
    add_days(tally);
    for (const HourTally& hour : tally.hours) totals_.hours[hour.hour] += hour.count;
    if (tally.first_user_day && (!totals_.first_day || util::day_text_less(*tally.first_user_day, *totals_.first_day)))
      totals_.first_day = tally.first_user_day;
    totals_.messages += tally.message_count();
    add_models(tally);
    for (const DayModelTally& tokens : tally.day_tokens) {
      // tally_models_ is filled by add_models for this tally, so this loop must stay after that
      // call.
      std::uint64_t& sum = totals_.day_tokens[{tokens.day, tally_models_[tokens.model]}];
      sum = util::saturating_add(sum, tokens.tokens);
    }
    if (tally.is_main) add_session(tally);
  }

  Totals take() { return std::move(totals_); }

 private:
  void add_days(const SessionStats& tally) {
    for (const DayTally& day : tally.days) {
      DayTotals& totals = totals_.days[day.day];
      totals.messages += day.messages;
      totals.tool_calls += day.tool_calls;
      // A main session counts once on each day it has a timed message.
      if (tally.is_main && day.messages > 0) ++totals.sessions;
    }
  }

  // Also maps the tally's own model numbers to the shared ones, for its day tokens.
  void add_models(const SessionStats& tally) {
    tally_models_.clear();
    for (const ModelTally& model : tally.models) {
      std::uint32_t index = totals_.models.index(model.model);
      tally_models_.push_back(index);
      add_tokens(totals_.models.usage(index), model.usage);
    }
  }

  void add_session(const SessionStats& tally) {
    ++totals_.sessions;
    std::uint64_t count = tally.message_count();
    // Only a strictly larger count wins, so among equal counts the tally visited first keeps the
    // place. With no longest yet, the bar is 0, so a session with 0 messages never becomes the
    // longest.
    if (count > (totals_.longest ? totals_.longest->messageCount : 0))
      totals_.longest = LongestSession{tally.session_id, tally.duration, count};
  }

  Totals totals_;
  std::vector<std::uint32_t> tally_models_;
};

Totals accumulate(const std::map<std::string, SessionStats>& tallies) {
  // The tallies' parts lie all over the heap; fetching a few tallies ahead
  // hides most of the memory latency, which is what this loop is bound by.
  std::vector<const SessionStats*> order;
  order.reserve(tallies.size());
  for (const auto& entry : tallies) order.push_back(&entry.second);
  Accumulator sum;
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + kAhead < order.size()) {
      const SessionStats& next = *order[i + kAhead];
      __builtin_prefetch(next.days.data());
      __builtin_prefetch(next.hours.data());
      __builtin_prefetch(next.models.data());
      __builtin_prefetch(next.day_tokens.data());
    }
    // Fetches the tally itself twice as far ahead. By the time it is 8 ahead, its vector pointers
    // are cheap to read for the prefetches above.
    if (i + 2 * kAhead < order.size()) __builtin_prefetch(&order[i + 2 * kAhead]->days);
    sum.add(*order[i]);
  }
  return sum.take();
}

// Rows follow util::day_text_less, the order of the day texts, rather than numeric order of the
// day numbers.
std::vector<DailyActivity> daily_activity(const std::unordered_map<std::int64_t, DayTotals>& days) {
  std::vector<std::pair<std::int64_t, DayTotals>> rows(days.begin(), days.end());
  sort_by_day_text(rows);
  std::vector<DailyActivity> activity;
  activity.reserve(rows.size());
  for (const auto& [day, totals] : rows)
    activity.push_back({util::day_text(day), totals.messages, totals.sessions, totals.tool_calls});
  return activity;
}

std::vector<DailyModelTokens> daily_model_tokens(const DayModelTokens& day_tokens, const ModelNames& models) {
  std::unordered_map<std::int64_t, std::unordered_map<std::string, std::uint64_t>> by_day;
  // Each (day, model) key occurs once in the map, so each assignment sets a fresh entry.
  for (const auto& [key, tokens] : day_tokens) by_day[key.day][models.name(key.model)] = tokens;
  std::vector<std::pair<std::int64_t, std::unordered_map<std::string, std::uint64_t>>> rows;
  rows.reserve(by_day.size());
  for (auto& [day, by_model] : by_day) rows.emplace_back(day, std::move(by_model));
  sort_by_day_text(rows);
  std::vector<DailyModelTokens> tokens;
  tokens.reserve(rows.size());
  for (auto& [day, by_model] : rows) tokens.push_back({util::day_text(day), std::move(by_model)});
  return tokens;
}

// Names in ModelNames are distinct, so no emplace is dropped.
std::unordered_map<std::string, ModelUsage> model_usage(ModelNames& models) {
  std::unordered_map<std::string, ModelUsage> usage;
  usage.reserve(models.size());
  for (std::uint32_t i = 0; i < models.size(); ++i) usage.emplace(models.name(i), models.usage(i));
  return usage;
}

std::unordered_map<std::string, std::uint64_t> hour_counts(
    const std::unordered_map<std::int64_t, std::uint64_t>& hours) {
  std::unordered_map<std::string, std::uint64_t> counts;
  counts.reserve(hours.size());
  for (const auto& [hour, count] : hours) counts.emplace(hour_key(hour), count);
  return counts;
}

// Moves the longest session out of totals, so totals must not be read for it afterwards. version
// is 1 and totalSpeculationTimeSavedMs is 0 for every rebuilt record.
StatsCache build_record(Totals& totals, util::UtcInstant now) {
  StatsCache stats;
  stats.version = 1;
  stats.lastComputedDate = util::day_text(now);
  stats.dailyActivity = daily_activity(totals.days);
  stats.dailyModelTokens = daily_model_tokens(totals.day_tokens, totals.models);
  stats.modelUsage = model_usage(totals.models);
  stats.totalSessions = totals.sessions;
  stats.totalMessages = totals.messages;
  stats.longestSession = std::move(totals.longest);
  if (totals.first_day) stats.firstSessionDate = util::day_text(*totals.first_day);
  stats.hourCounts = hour_counts(totals.hours);
  stats.totalSpeculationTimeSavedMs = 0;
  return stats;
}

}  // namespace

StatsCache rebuild(const std::map<std::string, SessionStats>& tallies, util::UtcInstant now) {
  Totals totals = accumulate(tallies);
  return build_record(totals, now);
}

}  // namespace wexly::stats::jsonl
