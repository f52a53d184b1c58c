# What every shell shares: the rules for a page's command call.
add_library(wexly_platform STATIC src/platform/page_calls.cpp)
target_link_libraries(wexly_platform PUBLIC wexly_util PRIVATE wexly_warnings)

add_library(wexly_headless STATIC
  src/platform/headless/config.cpp
  src/platform/headless/headless_shell.cpp)
target_link_libraries(wexly_headless PUBLIC wexly_platform wexly_util PRIVATE wexly_warnings)
