// get_dashboard_data and get_recent_sessions; get_points lives with the
// points engine.
#include "stats/commands.hpp"

#include <new>

namespace wexly::stats {

namespace {

// A copy that runs out of memory fails the call but leaves the engine
// whole, so the lock is let go first and does not count as poisoned.
template <class Copy>
auto copy_out(const MetricsHandle& metrics, Copy copy) -> Result<decltype(copy(std::declval<const MetricsEngine&>()))> {
  auto engine = metrics.lock();
  if (engine.poisoned()) return poisoned_lock_error();
  try {
    return copy(*engine);
  } catch (const std::bad_alloc&) {
    engine.unlock();
    throw;
  }
}

}  // namespace

Result<DashboardData> get_dashboard_data(const MetricsHandle& metrics) {
  return copy_out(metrics, [](const MetricsEngine& engine) { return engine.dashboard(); });
}

Result<std::vector<SessionEntry>> get_recent_sessions(const MetricsHandle& metrics) {
  return copy_out(metrics, [](const MetricsEngine& engine) { return engine.dashboard().recentSessions; });
}

}  // namespace wexly::stats
