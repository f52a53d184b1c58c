# The desktop layer's unit tests: the application context (configuration,
# permission set, default icon), serving the page (digest, nonce, policy)
# and the bridge's scripts. None needs a display.
include(src/platform/gtk/webpage.cmake)

add_executable(unit_desktop
  tests/unit/desktop/context_test.cpp
  tests/unit/desktop/icon_test.cpp
  tests/unit/desktop/served_page_test.cpp
  tests/unit/desktop/bridge_script_test.cpp)
target_compile_definitions(unit_desktop PRIVATE WEXLY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(unit_desktop PRIVATE wexly_webpage wexly_context PkgConfig::LIBCRYPTO PkgConfig::BROTLI
  nlohmann_json::nlohmann_json GTest::gtest_main wexly_warnings)
gtest_discover_tests(unit_desktop PROPERTIES LABELS unit)
