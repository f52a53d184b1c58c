# Serving the stored page (decode, nonce, policy): no toolkit, so the unit
# tests build it in every configuration.
if(TARGET wexly_served_page)
  return()
endif()
add_library(wexly_served_page STATIC src/platform/gtk/served_page.cpp)
target_link_libraries(wexly_served_page PUBLIC wexly_context PRIVATE PkgConfig::BROTLI wexly_warnings)
