# The shell's own logic: the command line, start-up, dispatcher, overlay
# operations, set-up step and handlers, logging, launch at login, .env, the
# refresh pipeline and the file watcher that runs it.
add_library(wexly_app STATIC
  src/app/autostart.cpp
  src/app/command_line.cpp
  src/app/dispatcher.cpp
  src/app/dotenv.cpp
  src/app/logging.cpp
  src/app/overlay.cpp
  src/app/refresh.cpp
  src/app/setup.cpp
  src/app/shell_commands.cpp
  src/app/standard_output.cpp
  src/app/startup.cpp
  src/app/recursive_watcher.cpp
  src/app/watcher.cpp)
target_link_libraries(wexly_app PUBLIC wexly_util wexly_stats wexly_points wexly_ranking wexly_context spdlog::spdlog Threads::Threads
  PRIVATE wexly_warnings)
target_link_libraries(wexly_app PUBLIC wexly_context)
