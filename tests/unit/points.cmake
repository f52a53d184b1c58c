add_executable(unit_points
  tests/unit/points/state_file_test.cpp
  tests/unit/points/update_test.cpp
  tests/unit/points/get_points_test.cpp)
target_link_libraries(unit_points PRIVATE wexly_points GTest::gtest_main wexly_warnings)
gtest_discover_tests(unit_points PROPERTIES LABELS unit)
