# The configuration, the embedded page and the default icon, turned into C++
# at build time by a small host tool (wexly_embedded_source).

find_package(ZLIB REQUIRED)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)

add_executable(wexly-embed-assets config/embed_assets.cpp)
target_link_libraries(wexly-embed-assets PRIVATE PkgConfig::BROTLI PkgConfig::LIBCRYPTO ZLIB::ZLIB wexly_warnings)

set(wexly_embedded_inputs
  ${CMAKE_SOURCE_DIR}/config/app.json
  ${CMAKE_SOURCE_DIR}/config/permissions/overlay.json
  ${CMAKE_SOURCE_DIR}/web/overlay.html
  ${CMAKE_SOURCE_DIR}/icons/32x32.png)
set(wexly_embedded_source ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${wexly_embedded_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND wexly-embed-assets ${wexly_embedded_inputs} ${wexly_embedded_source}
  DEPENDS wexly-embed-assets ${wexly_embedded_inputs}
  COMMENT "Embedding the configuration, overlay.html and the default icon"
  VERBATIM)

