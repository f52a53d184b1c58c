// The metrics engine: the log tracker and the latest dashboard data.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "stats/jsonl.hpp"
#include "stats/record.hpp"
#include "util/shared.hpp"

namespace wexly::stats {

struct DashboardData {
  StatsCache stats;
  std::vector<SessionEntry> recentSessions;  // newest first, at most 50
  bool operator==(const DashboardData&) const = default;
};

nlohmann::ordered_json to_json(const DashboardData& data);

class MetricsEngine {
 public:
  // Rescans the logs and replaces the statistics record and recent sessions.
  // The caller holds the engine's lock. Running out of memory keeps the
  // previous data and is logged.
  void refresh();

  const DashboardData& dashboard() const { return data_; }

 private:
  DashboardData data_;
  JsonlTracker tracker_;
};

using MetricsHandle = Shared<MetricsEngine>;

}  // namespace wexly::stats
