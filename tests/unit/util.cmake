add_executable(unit_util
  tests/unit/util/strict_json_test.cpp
  tests/unit/util/result_test.cpp
  tests/unit/util/shared_test.cpp
  tests/unit/util/atomic_file_test.cpp
  tests/unit/util/file_test.cpp
  tests/unit/util/task_pool_test.cpp
  tests/unit/util/time_test.cpp
  tests/unit/util/local_time_test.cpp
  tests/unit/util/http_test.cpp
  tests/unit/util/text_test.cpp)
target_link_libraries(unit_util PRIVATE wexly_util PkgConfig::HTTPLIB PkgConfig::BROTLI OpenSSL::SSL OpenSSL::Crypto
  GTest::gtest_main wexly_warnings)
gtest_discover_tests(unit_util PROPERTIES LABELS unit)
