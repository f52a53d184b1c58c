# The application context: configuration values, policy order, the permission
# set, the stored page and the default icon's pixels.
add_executable(unit_context
  tests/unit/context/context_test.cpp
  tests/unit/context/icon_test.cpp)
target_compile_definitions(unit_context PRIVATE WEXLY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(unit_context PRIVATE wexly_context PkgConfig::LIBCRYPTO PkgConfig::BROTLI
  nlohmann_json::nlohmann_json GTest::gtest_main wexly_warnings)
gtest_discover_tests(unit_context PROPERTIES LABELS unit)
