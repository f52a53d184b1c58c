// The page's get_points command (declared with the other statistics
// commands in stats/commands.hpp).
#include <string>

#include "stats/commands.hpp"

namespace wexly::stats {

Result<PointsState> get_points(const PointsHandle& points) {
  auto guard = points.lock();
  if (guard.poisoned()) return poisoned_lock_error();
  PointsState copy = guard->state();
  guard.unlock();
  return copy;
}

}  // namespace wexly::stats
