// Readable failure messages: records print as their JSON.
#pragma once

#include <ostream>

#include "stats/jsonl.hpp"
#include "stats/record.hpp"

namespace wexly::stats {

// Google Test finds these PrintTo overloads by argument-dependent lookup in wexly::stats, so
// failing EXPECT_EQ messages show compact JSON instead of raw bytes.
inline void PrintTo(const StatsCache& stats, std::ostream* os) { *os << compact(to_json(stats)); }
inline void PrintTo(const SessionEntry& entry, std::ostream* os) { *os << compact(to_json(entry)); }
inline void PrintTo(const ModelUsage& usage, std::ostream* os) { *os << compact(to_json(usage)); }
inline void PrintTo(const DailyModelTokens& row, std::ostream* os) { *os << compact(to_json(row)); }

// Days print as day:messages/tool_calls, while hours and models print only as counts.
inline void PrintTo(const SessionStats& s, std::ostream* os) {
  *os << "{id " << s.session_id << (s.is_main ? " main" : " sub") << ", user " << s.user_messages << ", requests "
      << s.distinct_requests << ", duration " << s.duration << ", days";
  for (const auto& d : s.days) *os << " " << d.day << ":" << d.messages << "/" << d.tool_calls;
  *os << ", hours " << s.hours.size() << ", models " << s.models.size() << "}";
}

}  // namespace wexly::stats
