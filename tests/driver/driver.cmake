# The test driver: the real start-up over the headless shell.
if(TARGET wexly_app AND TARGET wexly_headless)
  add_executable(wexly-driver tests/driver/driver.cpp)
  target_link_libraries(wexly-driver PRIVATE wexly_app wexly_headless wexly_warnings)
  set_target_properties(wexly-driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
