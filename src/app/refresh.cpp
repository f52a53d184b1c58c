#include "app/refresh.hpp"

#include <new>
#include <optional>

#include "ranking/ranking_sync.hpp"

namespace wexly::app {

void refresh(const RefreshContext& context) {
  std::lock_guard<std::mutex> whole(*context.refresh_lock);
  std::optional<stats::StatsCache> latest;
  // An exception inside a step poisons that engine's lock (its guard sees
  // it) and ends the refresh; the calling thread carries on.
  try {
    auto metrics = context.metrics.lock();
    if (!metrics.poisoned()) {
      metrics->refresh();  // keeps the previous data when memory runs out
      try {
        context.emit("metrics-updated", stats::compact(stats::to_json(metrics->dashboard())));
        latest = metrics->dashboard().stats;
      } catch (const std::bad_alloc&) {
        // Only copies failed; the engine is whole, so its lock stays clean
        // and this refresh ends here.
        return;
      }
    }
  } catch (...) {
    return;
  }
  if (!latest) return;
  try {
    auto points = context.points.lock();
    if (!points.poisoned()) {
      auto unlocked = points->update_from_stats(*latest);
      context.emit("points-updated", stats::compact(stats::to_json(points->state())));
      for (const auto& achievement : unlocked) {
        context.emit("achievement-unlocked", stats::compact(stats::to_json(achievement)));
      }
    }
  } catch (...) {
  }
  try {
    stats::try_sync(context.ranking, *latest, context.points, context.emit, *context.network);
  } catch (...) {
  }
}

}  // namespace wexly::app
