// The statistics record and its rows: plain values, written out as compact
// JSON with keys in declaration order and absent optionals as null.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace wexly::stats {

struct DailyActivity {
  std::string date;  // UTC day, %Y-%m-%d
  std::uint64_t messageCount = 0;
  std::uint64_t sessionCount = 0;
  std::uint64_t toolCallCount = 0;
  bool operator==(const DailyActivity&) const = default;
};

struct DailyModelTokens {
  std::string date;
  std::unordered_map<std::string, std::uint64_t> tokensByModel;
  bool operator==(const DailyModelTokens&) const = default;
};

struct ModelUsage {
  std::uint64_t inputTokens = 0;
  std::uint64_t outputTokens = 0;
  std::uint64_t cacheReadInputTokens = 0;
  std::uint64_t cacheCreationInputTokens = 0;
  bool operator==(const ModelUsage&) const = default;
};

// Token sums stop at 2^64 - 1 instead of wrapping, so a huge count in one
// log never makes a total small.
void add_tokens(ModelUsage& usage, const ModelUsage& more);
// All four counts of `usage` summed.
std::uint64_t total_tokens(const ModelUsage& usage);

struct LongestSession {
  std::string sessionId;
  std::uint64_t duration = 0;  // whole seconds
  std::uint64_t messageCount = 0;
  bool operator==(const LongestSession&) const = default;
};

// The statistics record. A default-constructed value is the empty record.
struct StatsCache {
  std::uint32_t version = 0;
  std::string lastComputedDate;
  std::vector<DailyActivity> dailyActivity;
  std::vector<DailyModelTokens> dailyModelTokens;
  std::unordered_map<std::string, ModelUsage> modelUsage;
  std::uint64_t totalSessions = 0;
  std::uint64_t totalMessages = 0;
  std::optional<LongestSession> longestSession;
  std::optional<std::string> firstSessionDate;
  std::unordered_map<std::string, std::uint64_t> hourCounts;  // "<day>:<hour>"
  std::uint64_t totalSpeculationTimeSavedMs = 0;
  bool operator==(const StatsCache&) const = default;
};

struct SessionEntry {
  std::string sessionId;
  std::string fullPath;  // always empty
  std::optional<std::string> firstPrompt;
  std::optional<std::string> summary;  // always absent
  std::uint64_t messageCount = 0;
  std::optional<std::string> created;
  std::optional<std::string> modified;
  std::optional<std::string> gitBranch;
  std::optional<std::string> projectPath;
  bool operator==(const SessionEntry&) const = default;
};

// JSON values of the records (keys in declaration order).
nlohmann::ordered_json to_json(const DailyActivity& row);
nlohmann::ordered_json to_json(const DailyModelTokens& row);
nlohmann::ordered_json to_json(const ModelUsage& usage);
nlohmann::ordered_json to_json(const LongestSession& longest);
nlohmann::ordered_json to_json(const StatsCache& stats);
nlohmann::ordered_json to_json(const SessionEntry& entry);
nlohmann::ordered_json to_json(const std::vector<SessionEntry>& entries);
// A map of counters (hour counts, tokens by model) as one JSON object.
nlohmann::ordered_json to_json(const std::unordered_map<std::string, std::uint64_t>& counts);

// Compact JSON text of any JSON value built above; invalid UTF-8 (which the
// readers never let through) is replaced rather than thrown on.
std::string compact(const nlohmann::ordered_json& value);

}  // namespace wexly::stats
