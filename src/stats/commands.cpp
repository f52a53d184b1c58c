// get_dashboard_data and get_recent_sessions; get_points lives with the
// points engine.
#include "stats/commands.hpp"

namespace wexly::stats {

Result<DashboardData> get_dashboard_data(const MetricsHandle& metrics) {
  return metrics.read([](const MetricsEngine& engine) { return engine.dashboard(); });
}

Result<std::vector<SessionEntry>> get_recent_sessions(const MetricsHandle& metrics) {
  return metrics.read([](const MetricsEngine& engine) { return engine.dashboard().recentSessions; });
}

}  // namespace wexly::stats
