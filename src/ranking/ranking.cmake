# The ranking service client: identity file, settings and user/team commands,
# totals sync and the leaderboard command.
add_library(wexly_ranking STATIC
  src/ranking/ranking_config.cpp
  src/ranking/ranking_service.cpp
  src/ranking/ranking_commands.cpp
  src/ranking/ranking_sync.cpp
  src/ranking/leaderboard.cpp)
target_link_libraries(wexly_ranking
  PUBLIC wexly_util wexly_stats PkgConfig::UUID fmt::fmt
  PRIVATE wexly_warnings)
target_link_libraries(wexly_ranking PUBLIC wexly_points)
