add_library(wexly_headless STATIC
  src/platform/headless/config.cpp
  src/platform/headless/headless_shell.cpp)
target_link_libraries(wexly_headless PUBLIC wexly_util PRIVATE wexly_warnings)
