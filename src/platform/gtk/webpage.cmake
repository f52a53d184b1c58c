# The toolkit-free parts of the desktop shell: serving the stored page
# (decode, nonce, policy), the bridge's page scripts, starting the opener,
# the private runtime folder, the hand-over socket of a later start and the
# shortcut key's new presses told from its repeats.
# The unit tests build them in every configuration.
add_library(wexly_webpage STATIC src/platform/gtk/served_page.cpp src/platform/gtk/bridge_script.cpp
  src/platform/gtk/spawn.cpp src/platform/gtk/runtime_folder.cpp src/platform/gtk/instance_socket.cpp
  src/platform/gtk/key_hold.cpp)
target_link_libraries(wexly_webpage PUBLIC wexly_context wexly_util
  PRIVATE PkgConfig::BROTLI nlohmann_json::nlohmann_json wexly_warnings)
