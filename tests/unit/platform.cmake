# The toolkit-free parts of the desktop layer: the rules for a page's
# command call, serving the page (digest, nonce, policy), the bridge's
# scripts, starting the opener, the private runtime folder, the
# hand-over socket and the shortcut key's repeats. None needs a display.
add_executable(unit_platform
  tests/unit/platform/served_page_test.cpp
  tests/unit/platform/bridge_script_test.cpp
  tests/unit/platform/page_calls_test.cpp
  tests/unit/platform/spawn_test.cpp
  tests/unit/platform/runtime_folder_test.cpp
  tests/unit/platform/instance_socket_test.cpp
  tests/unit/platform/key_hold_test.cpp)
target_compile_definitions(unit_platform PRIVATE WEXLY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(unit_platform PRIVATE wexly_platform wexly_webpage wexly_context PkgConfig::LIBCRYPTO PkgConfig::BROTLI
  nlohmann_json::nlohmann_json GTest::gtest_main wexly_warnings)
gtest_discover_tests(unit_platform PROPERTIES LABELS unit)

# Under Xvfb and a private D-Bus session: the page probe (policy and bridge
# refusals inside WebKit), then the program itself checked from outside
# (tests/desktop/desktop_test.py), once at scale 1 and once at scale 2 with
# Alt+Space held by another X client. The screenshot lands in
# desktop-artifacts/ of the build directory.
if(TARGET wexly-desktop)
  add_executable(wexly-screenshot tests/desktop/screenshot.cpp)
  target_link_libraries(wexly-screenshot PRIVATE PkgConfig::GTK3 wexly_warnings)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(wexly-x11-client tests/desktop/x11_client.cpp)
  target_link_libraries(wexly-x11-client PRIVATE PkgConfig::X11 wexly_warnings)

  add_executable(wexly-page-probe tests/desktop/page_probe.cpp)
  target_link_libraries(wexly-page-probe PRIVATE wexly_gtk PkgConfig::GTK3 PkgConfig::BROTLI wexly_warnings)
  add_test(NAME desktop.page_probe
    COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- $<TARGET_FILE:wexly-page-probe>)

  # The shortcut key's hold against a real X server's key state.
  add_executable(unit_held_key tests/unit/platform/held_key_test.cpp)
  target_link_libraries(unit_held_key PRIVATE wexly_gtk PkgConfig::GTK3 GTest::gtest_main wexly_warnings)
  add_test(NAME desktop.held_key COMMAND xvfb-run -a -s "-screen 0 640x480x24" $<TARGET_FILE:unit_held_key>)
  set_tests_properties(desktop.held_key PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

  set(wexly_desktop_test_args
    --program $<TARGET_FILE:wexly-desktop>
    --screenshot-tool $<TARGET_FILE:wexly-screenshot>
    --x11-client $<TARGET_FILE:wexly-x11-client>
    --artifacts ${CMAKE_BINARY_DIR}/desktop-artifacts)
  add_test(NAME desktop.widget
    COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
            python3 ${CMAKE_SOURCE_DIR}/tests/desktop/desktop_test.py ${wexly_desktop_test_args})
  add_test(NAME desktop.scale2_shortcut_taken
    COMMAND xvfb-run -a -s "-screen 0 2560x1440x24" dbus-run-session --
            python3 ${CMAKE_SOURCE_DIR}/tests/desktop/desktop_test.py --scale 2 ${wexly_desktop_test_args})
  # One instance per user under faults: a stopped first instance, a relative
  # XDG_RUNTIME_DIR, and two created users sharing a runtime folder (root only).
  add_test(NAME desktop.instance
    COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
            python3 ${CMAKE_SOURCE_DIR}/tests/desktop/instance_test.py --program $<TARGET_FILE:wexly-desktop>)
  set_tests_properties(desktop.instance PROPERTIES SKIP_RETURN_CODE 77)
  # Started from a folder whose .env asks for code to be loaded or run: none
  # is, and the service address the .env names is still used. The library
  # leaves a mark wherever it is loaded (test only).
  add_library(wexly-test-mark MODULE tests/desktop/mark_on_load.cpp)
  target_link_libraries(wexly-test-mark PRIVATE ${CMAKE_DL_LIBS} wexly_warnings)
  add_test(NAME desktop.dotenv
    COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
            python3 ${CMAKE_SOURCE_DIR}/tests/desktop/dotenv_test.py --program $<TARGET_FILE:wexly-desktop>
            --mark-library $<TARGET_FILE:wexly-test-mark>)
  set_tests_properties(desktop.dotenv PROPERTIES LABELS desktop TIMEOUT 180 RESOURCE_LOCK xvfb_display)
  # Under a real window manager: moved through it (and by an Alt+drag),
  # also resized, then hidden and shown, the widget is back in the corner.
  # Openbox at scale 1 and 2 (toggled with Alt+Space), xfwm4 (which keeps
  # Alt+Space: toggled from the tray).
  set(wexly_window_manager_test python3 ${CMAKE_SOURCE_DIR}/tests/desktop/window_manager_test.py
      --program $<TARGET_FILE:wexly-desktop>)
  add_test(NAME desktop.openbox
    COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
            ${wexly_window_manager_test} --window-manager openbox)
  add_test(NAME desktop.openbox_scale2
    COMMAND xvfb-run -a -s "-screen 0 2560x1440x24" dbus-run-session --
            ${wexly_window_manager_test} --window-manager openbox --scale 2)
  add_test(NAME desktop.xfwm4
    COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
            ${wexly_window_manager_test} --window-manager xfwm4)
  set_tests_properties(desktop.openbox desktop.openbox_scale2 desktop.xfwm4 PROPERTIES
    LABELS desktop TIMEOUT 180 RESOURCE_LOCK xvfb_display SKIP_RETURN_CODE 77)
  # The tray as StatusNotifier hosts see it, registered with a stand-in
  # watcher. That watcher and the test need python3-gi, which only Debian's
  # own interpreter has.
  set(WEXLY_DEBIAN_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's Python 3, the one python3-gi serves")
  add_test(NAME desktop.tray
    COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
            ${WEXLY_DEBIAN_PYTHON} ${CMAKE_SOURCE_DIR}/tests/desktop/tray_test.py --program $<TARGET_FILE:wexly-desktop>)
  set_tests_properties(desktop.tray PROPERTIES SKIP_RETURN_CODE 77)
  # Where no display answers: one line that says why, status 101.
  add_test(NAME desktop.no_display
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/desktop/no_display_test.py --program $<TARGET_FILE:wexly-desktop>)
  set_tests_properties(desktop.no_display PROPERTIES LABELS desktop TIMEOUT 120)
  # Help, the version and a wrong argument: printed at once, with no display,
  # no file made, no .env read and nothing sent.
  add_test(NAME desktop.arguments
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/desktop/arguments_test.py --program $<TARGET_FILE:wexly-desktop>
            --app-json ${CMAKE_SOURCE_DIR}/config/app.json)
  set_tests_properties(desktop.arguments PROPERTIES LABELS desktop TIMEOUT 120)
  # xvfb-run -a picks a display number without a lock of its own.
  set_tests_properties(desktop.widget desktop.scale2_shortcut_taken desktop.page_probe desktop.instance
                       desktop.held_key desktop.tray PROPERTIES
    LABELS desktop TIMEOUT 180 RESOURCE_LOCK xvfb_display)
endif()

# The committed icons are what scripts/make-icons draws.
add_test(NAME desktop.icons_up_to_date COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/make-icons --check)
set_tests_properties(desktop.icons_up_to_date PROPERTIES LABELS unit)

# A later start over a private session bus (GTestDBus starts its own
# dbus-daemon); no display needed.
if(TARGET wexly_gtk)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(unit_single_instance tests/unit/platform/single_instance_test.cpp)
  target_link_libraries(unit_single_instance PRIVATE wexly_gtk PkgConfig::GIO GTest::gtest_main wexly_warnings)
  gtest_discover_tests(unit_single_instance PROPERTIES LABELS unit)
endif()
