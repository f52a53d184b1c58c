add_executable(unit_stats
  tests/unit/stats/line_test.cpp
  tests/unit/stats/model_test.cpp
  tests/unit/stats/tracker_test.cpp
  tests/unit/stats/file_test.cpp
  tests/unit/stats/rebuild_test.cpp
  tests/unit/stats/recent_test.cpp
  tests/unit/stats/metrics_test.cpp)
target_link_libraries(unit_stats PRIVATE wexly_stats GTest::gtest_main wexly_warnings)
gtest_discover_tests(unit_stats PROPERTIES LABELS unit)
