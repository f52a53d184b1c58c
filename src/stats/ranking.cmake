# The ranking service client: identity file, settings and user/team commands,
# totals sync, the HTTP client and the leaderboard command.
add_library(wexly_ranking STATIC
  src/stats/ranking_config.cpp
  src/stats/ranking_service.cpp
  src/stats/ranking_commands.cpp
  src/stats/ranking_sync.cpp
  src/util/http.cpp
  src/app/leaderboard.cpp)
target_link_libraries(wexly_ranking
  PUBLIC wexly_util wexly_stats CURL::libcurl PkgConfig::UUID fmt::fmt
  PRIVATE wexly_warnings)
if(TARGET wexly_points)
  target_link_libraries(wexly_ranking PUBLIC wexly_points)
endif()
