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
# the prefix then. The install script adds the launcher to
# install_manifest.txt as install(FILES) does for the rest.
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

# The documents Debian wants beside every package: the copyright file, the
# changelog and a manual page, the last two compressed as Debian does
# (gzip -9n: no name, no time stamp). Made when configuring, so that
# `cmake --install` finds them after a build of the program alone.
set(WEXLY_PACKAGE_CONTACT "Wexly Desktop maintainers <desktop@wexly.dev>" CACHE STRING
    "Maintainer field of the Debian package")
set(WEXLY_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${WEXLY_PACKAGE_NAME})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wexly-desktop.1.in ${CMAKE_BINARY_DIR}/packaging/wexly-desktop.1 @ONLY)
function(wexly_gzip source target)
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
endfunction()
# A native package (its version has no Debian revision) names it changelog.gz.
wexly_gzip(${CMAKE_CURRENT_LIST_DIR}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
wexly_gzip(${CMAKE_BINARY_DIR}/packaging/wexly-desktop.1 ${CMAKE_BINARY_DIR}/packaging/wexly-desktop.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${WEXLY_DOC_DIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/wexly-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's extended description: the README's first paragraph, its
# Markdown quotes dropped and its words wrapped within Debian's 80 columns.
function(wexly_readme_paragraph out)
  file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
  string(REGEX MATCH "\n\n([^#\n][^\n]*(\n[^\n]+)*)" paragraph "${readme}")
  string(REPLACE "`" "" text "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(wrapped "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 79)
      string(APPEND wrapped "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${out} "${wrapped}${line}" PARENT_SCOPE)
endfunction()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
wexly_readme_paragraph(WEXLY_LONG_DESCRIPTION)

# The Debian package. Its dependencies are what dpkg-shlibdeps finds the
# program linked against; the two recommended packages are used at run time
# without being linked (the website link and the tier emoji).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${WEXLY_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${WEXLY_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION "${WEXLY_LONG_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT ${WEXLY_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-noto-color-emoji")
include(CPack)
