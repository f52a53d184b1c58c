# The Debian package and the installed program (tests/package/package_test.py):
# CPack from this build folder, the package's fields and files, the launcher
# and metainfo validators, `cmake --install --prefix`, a start from the
# launcher under Xvfb, and the autostart entry the program writes.
if(TARGET wexly-desktop AND TARGET wexly-driver)
  add_test(NAME package.deb
    COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
            python3 ${CMAKE_SOURCE_DIR}/tests/package/package_test.py
            --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --driver $<TARGET_FILE:wexly-driver>)
  set_tests_properties(package.deb PROPERTIES LABELS package TIMEOUT 300 RESOURCE_LOCK xvfb_display)
endif()
