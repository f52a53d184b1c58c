# The toolkit-free parts of the desktop shell: serving the stored page
# (decode, nonce, policy), the bridge's page scripts and starting the opener.
# The unit tests build them in every configuration.
add_library(wexly_webpage STATIC src/platform/gtk/served_page.cpp src/platform/gtk/bridge_script.cpp
  src/platform/gtk/spawn.cpp)
target_link_libraries(wexly_webpage PUBLIC wexly_context
  PRIVATE PkgConfig::BROTLI nlohmann_json::nlohmann_json wexly_warnings)
