/*
 * Adds token counts without wrapping and converts the statistics record and its rows into
 * ordered_json, then into compact text. Rows and the session entry are built member by member with
 * operator[]. The map-shaped parts (model usage, hour counts, tokens by model) go through
 * object_of, which appends members straight into the object's underlying list. Absent optionals
 * become null, so every key is always present.
 */
#include "stats/record.hpp"

#include "util/saturating.hpp"

namespace wexly::stats {

void add_tokens(ModelUsage& usage, const ModelUsage& more) {
  // Each of the four counts is added on its own; e.g. inputTokens at 2^64 - 10 plus 20 stays at
  // 2^64 - 1.
  usage.inputTokens = util::saturating_add(usage.inputTokens, more.inputTokens);
  usage.outputTokens = util::saturating_add(usage.outputTokens, more.outputTokens);
  usage.cacheReadInputTokens = util::saturating_add(usage.cacheReadInputTokens, more.cacheReadInputTokens);
  usage.cacheCreationInputTokens =
      util::saturating_add(usage.cacheCreationInputTokens, more.cacheCreationInputTokens);
}

std::uint64_t total_tokens(const ModelUsage& usage) {
  // Saturates after each step, so once a partial sum reaches 2^64 - 1 the total stays there.
  std::uint64_t sum = util::saturating_add(usage.inputTokens, usage.outputTokens);
  sum = util::saturating_add(sum, usage.cacheReadInputTokens);
  return util::saturating_add(sum, usage.cacheCreationInputTokens);
}

namespace {

using nlohmann::ordered_json;

// A JSON object with one member per map entry. The map's keys are unique, so
// members are appended directly: ordered_json's operator[] looks each key up
// first, which makes a map of thousands of hour keys quadratic to write.
template <class Map, class Convert>
ordered_json object_of(const Map& map, Convert convert) {
  ordered_json out = ordered_json::object();
  // get_ref throws unless out is an object, which the line above guarantees; reserve sizes the
  // member list once.
  auto& members = out.get_ref<ordered_json::object_t&>();
  members.reserve(map.size());
  // Calls the container's own emplace_back, skipping ordered_map's key lookup. Duplicate keys
  // would not be merged, which the source map's unique keys rule out.
  for (const auto& [key, value] : map) members.ordered_json::object_t::Container::emplace_back(key, convert(value));
  return out;
}

// Identity conversion for object_of when the values are already plain counts.
std::uint64_t plain(std::uint64_t count) { return count; }

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  // Absent values become null, strings are stored directly, and other types use their to_json
  // overload, picked at compile time.
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, std::string>) {
    return *value;
  } else {
    return to_json(*value);
  }
}

}  // namespace

ordered_json to_json(const DailyActivity& row) {
  ordered_json out = ordered_json::object();
  out["date"] = row.date;
  out["messageCount"] = row.messageCount;
  out["sessionCount"] = row.sessionCount;
  out["toolCallCount"] = row.toolCallCount;
  return out;
}

ordered_json to_json(const DailyModelTokens& row) {
  ordered_json out = ordered_json::object();
  out["date"] = row.date;
  // The per-model counts go through the counter-map overload below, so they also take the
  // direct-append path.
  out["tokensByModel"] = to_json(row.tokensByModel);
  return out;
}

ordered_json to_json(const ModelUsage& usage) {
  ordered_json out = ordered_json::object();
  out["inputTokens"] = usage.inputTokens;
  out["outputTokens"] = usage.outputTokens;
  out["cacheReadInputTokens"] = usage.cacheReadInputTokens;
  out["cacheCreationInputTokens"] = usage.cacheCreationInputTokens;
  return out;
}

ordered_json to_json(const LongestSession& longest) {
  ordered_json out = ordered_json::object();
  out["sessionId"] = longest.sessionId;
  out["duration"] = longest.duration;
  out["messageCount"] = longest.messageCount;
  return out;
}

ordered_json to_json(const StatsCache& stats) {
  ordered_json daily = ordered_json::array();
  for (const auto& row : stats.dailyActivity) daily.push_back(to_json(row));
  ordered_json tokens = ordered_json::array();
  for (const auto& row : stats.dailyModelTokens) tokens.push_back(to_json(row));
  // modelUsage members come out in the unordered map's iteration order, not sorted.
  ordered_json models = object_of(stats.modelUsage, [](const ModelUsage& usage) { return to_json(usage); });
  ordered_json hours = to_json(stats.hourCounts);

  ordered_json out = ordered_json::object();
  out["version"] = stats.version;
  out["lastComputedDate"] = stats.lastComputedDate;
  out["dailyActivity"] = std::move(daily);
  out["dailyModelTokens"] = std::move(tokens);
  out["modelUsage"] = std::move(models);
  out["totalSessions"] = stats.totalSessions;
  out["totalMessages"] = stats.totalMessages;
  out["longestSession"] = optional_json(stats.longestSession);
  out["firstSessionDate"] = optional_json(stats.firstSessionDate);
  out["hourCounts"] = std::move(hours);
  out["totalSpeculationTimeSavedMs"] = stats.totalSpeculationTimeSavedMs;
  return out;
}

ordered_json to_json(const SessionEntry& entry) {
  ordered_json out = ordered_json::object();
  out["sessionId"] = entry.sessionId;
  out["fullPath"] = entry.fullPath;
  out["firstPrompt"] = optional_json(entry.firstPrompt);
  out["summary"] = optional_json(entry.summary);
  out["messageCount"] = entry.messageCount;
  out["created"] = optional_json(entry.created);
  out["modified"] = optional_json(entry.modified);
  out["gitBranch"] = optional_json(entry.gitBranch);
  out["projectPath"] = optional_json(entry.projectPath);
  return out;
}

// Hour counts and tokens by model both take this overload.
ordered_json to_json(const std::unordered_map<std::string, std::uint64_t>& counts) { return object_of(counts, plain); }

ordered_json to_json(const std::vector<SessionEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& entry : entries) out.push_back(to_json(entry));
  return out;
}

std::string compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace wexly::stats
