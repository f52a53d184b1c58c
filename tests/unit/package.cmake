# The Debian package and the installed program (tests/package/package_test.py):
# CPack from this build folder, the package's fields and files, lintian, the
# launcher and metainfo validators, `cmake --install --prefix` and its
# manifest, a start from the launcher under Xvfb, and the autostart entry the
# program writes.
if(TARGET wexly-desktop AND TARGET wexly-driver)
  add_test(NAME package.deb
    COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --
            python3 ${CMAKE_SOURCE_DIR}/tests/package/package_test.py
            --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --driver $<TARGET_FILE:wexly-driver>)
  # Status 77: without lintian or apt-get, the checks that need them did not run.
  set_tests_properties(package.deb PROPERTIES LABELS package TIMEOUT 300 RESOURCE_LOCK xvfb_display
    SKIP_RETURN_CODE 77)
endif()

# scripts/setup against stand-ins for dpkg-query, apt-get and sudo: what run
# and test install, as root without sudo, and as a second user with and
# without sudo rights (tests/package/setup_test.py; status 77, skipped, where
# it cannot run as root or cannot make the second user).
add_test(NAME package.setup
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/package/setup_test.py --source ${CMAKE_SOURCE_DIR})
set_tests_properties(package.setup PROPERTIES LABELS package TIMEOUT 300 SKIP_RETURN_CODE 77)
