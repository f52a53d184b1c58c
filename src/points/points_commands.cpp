// The page's get_points command (declared with the other statistics
// commands in stats/commands.hpp).
#include <string>

#include "stats/commands.hpp"

namespace wexly::stats {

Result<PointsState> get_points(const PointsHandle& points) {
  return points.read([](const PointsEngine& engine) { return engine.state(); });
}

}  // namespace wexly::stats
