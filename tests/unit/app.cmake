# The shell's unit tests (in-process) and its driver tests (each test runs
# build/wexly-driver in a temporary home).
if(TARGET wexly_app)
  add_executable(unit_app
    tests/unit/app/dispatcher_test.cpp
    tests/unit/app/dotenv_test.cpp
    tests/unit/app/logging_test.cpp
    tests/unit/app/overlay_test.cpp
    tests/unit/app/shell_commands_test.cpp
    tests/unit/app/standard_output_test.cpp
    tests/unit/app/autostart_test.cpp
    tests/unit/app/recursive_watcher_test.cpp
    tests/unit/app/watcher_filter_test.cpp)
  target_link_libraries(unit_app PRIVATE wexly_app wexly_headless GTest::gtest_main wexly_warnings)
  # Autostart entries are checked with GLib's own parser, as sessions read them.
  pkg_check_modules(GIO_UNIX IMPORTED_TARGET gio-unix-2.0)
  if(GIO_UNIX_FOUND)
    target_link_libraries(unit_app PRIVATE PkgConfig::GIO_UNIX)
    target_compile_definitions(unit_app PRIVATE WEXLY_TEST_WITH_GIO)
  endif()
  gtest_discover_tests(unit_app PROPERTIES LABELS unit)
endif()

if(TARGET wexly-driver)
  add_executable(driver_tests
    tests/driver/harness.cpp
    tests/driver/overlay_test.cpp
    tests/driver/dispatcher_test.cpp
    tests/driver/facilities_test.cpp
    tests/driver/log_outputs_test.cpp
    tests/driver/startup_test.cpp
    tests/driver/watcher_test.cpp
    tests/driver/ranking_test.cpp)
  target_include_directories(driver_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/driver)
  target_compile_definitions(driver_tests PRIVATE WEXLY_DRIVER_PATH="$<TARGET_FILE:wexly-driver>")
  # The ranking tests answer the driver from a loopback cpp-httplib server (tests only).
  target_link_libraries(driver_tests PRIVATE nlohmann_json::nlohmann_json PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
    GTest::gtest_main wexly_warnings)
  add_dependencies(driver_tests wexly-driver)
  gtest_discover_tests(driver_tests PROPERTIES LABELS driver)
endif()
