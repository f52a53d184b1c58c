// The page's statistics commands: copies of what the engines hold.
#pragma once

#include <vector>

#include "stats/metrics.hpp"
#include "points/points.hpp"
#include "util/result.hpp"

namespace wexly::stats {

Result<DashboardData> get_dashboard_data(const MetricsHandle& metrics);
Result<std::vector<SessionEntry>> get_recent_sessions(const MetricsHandle& metrics);
Result<PointsState> get_points(const PointsHandle& points);

}  // namespace wexly::stats
