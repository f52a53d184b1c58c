// One refresh of everything the pages show: the statistics, then the points
// from them, then the totals sync. The file watcher decides when.
#pragma once

#include <memory>
#include <mutex>

#include "points/points.hpp"
#include "ranking/ranking_config.hpp"
#include "stats/metrics.hpp"
#include "util/events.hpp"
#include "util/network_pool.hpp"

namespace wexly::app {

// What a refresh touches. Copies share the same engines and the same
// refresh lock.
struct RefreshContext {
  util::EmitEvent emit;  // to the pages
  stats::MetricsHandle metrics;
  stats::PointsHandle points;
  stats::RankingHandle ranking;
  util::NetworkPool* network = nullptr;  // runs the sync task
  // Whole refreshes run one at a time, so an older statistics record never
  // reaches the points engine after a newer one.
  std::shared_ptr<std::mutex> refresh_lock = std::make_shared<std::mutex>();
};

// Rescan and `metrics-updated`; points update, `points-updated` and one
// `achievement-unlocked` per new achievement; then the sync request.
// A poisoned lock skips its step. Never fails.
void refresh(const RefreshContext& context);

}  // namespace wexly::app
