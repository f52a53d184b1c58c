add_library(wexly_points STATIC
  src/points/points.cpp
  src/points/points_commands.cpp)
target_link_libraries(wexly_points PUBLIC wexly_stats wexly_util PRIVATE wexly_warnings)
