#include "stats/metrics.hpp"

#include <new>

#include "stats/jsonl_faults.hpp"
#include "util/log.hpp"

namespace wexly::stats {

namespace {
constexpr std::size_t kRecentSessions = 50;
}

nlohmann::ordered_json to_json(const DashboardData& data) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["stats"] = to_json(data.stats);
  out["recentSessions"] = to_json(data.recentSessions);
  return out;
}

void MetricsEngine::refresh() {
  // Both parts are made before either is stored, so running out of memory
  // keeps the previous data whole; the next refresh tries again.
  try {
    StatsCache stats = tracker_.refresh();
    // Rebuilt every time, also when no file changed.
    jsonl::fault_point(jsonl::FaultStep::recent_sessions);
    std::vector<SessionEntry> recent = tracker_.recent_sessions(kRecentSessions);
    data_.stats = std::move(stats);
    data_.recentSessions = std::move(recent);
  } catch (const std::bad_alloc&) {
    try {
      log::error(log::kJsonl, "[jsonl] out of memory while reading the session logs; the previous statistics stay");
    } catch (...) {
    }
  }
}

}  // namespace wexly::stats
