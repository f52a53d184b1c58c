#include "stats/metrics.hpp"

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
  data_.stats = tracker_.refresh();
  // Rebuilt every time, also when no file changed.
  data_.recentSessions = tracker_.recent_sessions(kRecentSessions);
}

}  // namespace wexly::stats
