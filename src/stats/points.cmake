add_library(wexly_points STATIC
  src/stats/points.cpp
  src/stats/points_commands.cpp
  src/util/local_time.cpp)
target_link_libraries(wexly_points PUBLIC wexly_stats wexly_util PRIVATE wexly_warnings)
