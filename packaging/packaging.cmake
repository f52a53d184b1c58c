# Installing the program as Linux desktops expect (GNUInstallDirs): the
# program in bin/, a menu launcher, the icons in the hicolor theme and an
# AppStream metainfo file; `cpack -G DEB` in the build folder makes the
# Debian package from the same rules. Names and texts come from
# config/app.json (read by the top-level CMakeLists.txt).
include(GNUInstallDirs)

# Menus, the launcher and the metainfo know the program by its identifier.
set(WEXLY_DESKTOP_ID ${WEXLY_IDENTIFIER})

install(TARGETS wexly-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The bundle's PNG icons, by the size their names give.
string(JSON wexly_icon_count LENGTH "${wexly_app_json}" bundle_icons)
math(EXPR wexly_icon_last "${wexly_icon_count} - 1")
foreach(index RANGE ${wexly_icon_last})
  string(JSON icon GET "${wexly_app_json}" bundle_icons ${index})
  if(icon MATCHES "([0-9]+x[0-9]+)\\.png$")
    install(FILES ${CMAKE_SOURCE_DIR}/${icon}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${CMAKE_MATCH_1}/apps
            RENAME ${WEXLY_DESKTOP_ID}.png)
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${WEXLY_DESKTOP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${WEXLY_DESKTOP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The launcher's Exec names the installed program by its full path, which is
# known only when installing: `cmake --install --prefix` and CPack choose
# the prefix then.
install(CODE "
  set(WEXLY_PRODUCT_NAME [==[${WEXLY_PRODUCT_NAME}]==])
  set(WEXLY_DESCRIPTION [==[${WEXLY_DESCRIPTION}]==])
  set(WEXLY_DESKTOP_ID [==[${WEXLY_DESKTOP_ID}]==])
  set(WEXLY_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/wexly-desktop\")
  include([==[${CMAKE_CURRENT_LIST_DIR}/install_launcher.cmake]==])
  wexly_install_launcher([==[${CMAKE_CURRENT_LIST_DIR}/launcher.desktop.in]==]
                         [==[${CMAKE_BINARY_DIR}/packaging/install]==]
                         \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")

# The Debian package. Its dependencies are what dpkg-shlibdeps finds the
# program linked against; the two recommended packages are used at run time
# without being linked (the website link and the tier emoji).
set(WEXLY_PACKAGE_CONTACT "Wexly Desktop maintainers <desktop@wexly.dev>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${WEXLY_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${WEXLY_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT ${WEXLY_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-noto-color-emoji")
include(CPack)
