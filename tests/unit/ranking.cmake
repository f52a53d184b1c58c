# The ranking client's tests run against loopback HTTP(S) servers made with
# cpp-httplib (tests only).
add_executable(unit_ranking
  tests/unit/ranking/config_test.cpp
  tests/unit/ranking/commands_test.cpp
  tests/unit/ranking/sync_test.cpp
  tests/unit/ranking/leaderboard_test.cpp)
target_link_libraries(unit_ranking PRIVATE wexly_ranking PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
  GTest::gtest_main wexly_warnings)
gtest_discover_tests(unit_ranking PROPERTIES LABELS unit)
