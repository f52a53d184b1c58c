add_library(wexly_stats STATIC
  src/stats/parser.cpp)
target_link_libraries(wexly_stats PUBLIC wexly_util PRIVATE wexly_warnings)
