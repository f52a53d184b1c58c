/*
 * Turns the statistics record and its rows into nlohmann ordered_json objects, whose keys keep the
 * order they are assigned in. Absent optionals are written as null, and any such value can be
 * written as compact text. StatsCache and SessionEntry nest the row conversions inside their own
 * objects.
 */
#include "stats/parser.hpp"

namespace wexly::stats {
namespace {

using nlohmann::ordered_json;

// Absent values become JSON null and strings are stored as they are. Any other type goes through
// its own to_json overload, chosen at compile time by if constexpr, so the string branch never
// needs one.
template <class T>
ordered_json optional_json(const std::optional<T>& value) {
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
  ordered_json tokens = ordered_json::object();
  // Each model becomes a member in the map's iteration order, which unordered_map leaves
  // unspecified.
  for (const auto& [model, count] : row.tokensByModel) tokens[model] = count;
  ordered_json out = ordered_json::object();
  out["date"] = row.date;
  out["tokensByModel"] = std::move(tokens);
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
  ordered_json models = ordered_json::object();
  for (const auto& [model, usage] : stats.modelUsage) models[model] = to_json(usage);
  ordered_json hours = ordered_json::object();
  // Each "<day>:<hour>" key becomes a member name; as with modelUsage, the order follows the
  // unordered map.
  for (const auto& [key, count] : stats.hourCounts) hours[key] = count;

  ordered_json out = ordered_json::object();
  out["version"] = stats.version;
  out["lastComputedDate"] = stats.lastComputedDate;
  out["dailyActivity"] = std::move(daily);
  out["dailyModelTokens"] = std::move(tokens);
  out["modelUsage"] = std::move(models);
  out["totalSessions"] = stats.totalSessions;
  out["totalMessages"] = stats.totalMessages;
  // A missing longest session or first date is written as null, not omitted, so the key set stays
  // fixed.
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

ordered_json to_json(const std::vector<SessionEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& entry : entries) out.push_back(to_json(entry));
  return out;
}

std::string compact(const ordered_json& value) {
  // Indent -1 gives one line with no added spaces. ensure_ascii false keeps non-ASCII as UTF-8,
  // and invalid UTF-8 is replaced instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace wexly::stats
