# The desktop shell (GTK 3, WebKitGTK 4.1, dbusmenu-glib, keybinder)
# and the program wexly-desktop.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)  # the tray menu for StatusNotifier hosts
pkg_check_modules(KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)  # the shortcut key's auto-repeat and state


add_library(wexly_gtk STATIC
  src/platform/gtk/dbus_menu.cpp
  src/platform/gtk/gtk_shell.cpp
  src/platform/gtk/held_key.cpp
  src/platform/gtk/main_thread.cpp
  src/platform/gtk/single_instance.cpp
  src/platform/gtk/status_notifier_item.cpp
  src/platform/gtk/tray.cpp
  src/platform/gtk/web_environment.cpp
  src/platform/gtk/web_window.cpp
  src/platform/gtk/xembed_icon.cpp)
# The toolkit headers are system headers: their own warnings are not ours.
target_link_libraries(wexly_gtk
  PUBLIC wexly_context wexly_platform wexly_webpage wexly_util
  PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT2GTK PkgConfig::DBUSMENU PkgConfig::KEYBINDER PkgConfig::X11
          nlohmann_json::nlohmann_json wexly_warnings)

if(TARGET wexly_app)
  add_executable(wexly-desktop src/main.cpp)
  set_target_properties(wexly-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(wexly-desktop PRIVATE wexly_app wexly_gtk wexly_warnings)
  # --version prints the project's version (config/app.json), as the package and manual page name it.
  target_compile_definitions(wexly-desktop PRIVATE WEXLY_VERSION="${PROJECT_VERSION}")
endif()
