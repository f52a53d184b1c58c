# Writes and installs the menu launcher, run by `cmake --install` and CPack
# once the prefix is known. Expects WEXLY_PRODUCT_NAME, WEXLY_DESCRIPTION,
# WEXLY_DESKTOP_ID and WEXLY_PROGRAM (the installed program's full path).

# One Exec= argument as desktop entries want it: quoted when it holds a
# reserved character, then a literal % doubled and backslashes escaped.
function(wexly_exec_argument path out)
  set(value "${path}")
  if(value MATCHES "[ \t\n\"'\\\\><~|&;$*?#`()]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" value "${value}")
    set(value "\"${value}\"")
  endif()
  string(REPLACE "%" "%%" value "${value}")
  string(REPLACE "\\" "\\\\" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(wexly_install_launcher template work_dir destination)
  wexly_exec_argument("${WEXLY_PROGRAM}" WEXLY_EXEC)
  set(launcher "${work_dir}/${WEXLY_DESKTOP_ID}.desktop")
  configure_file("${template}" "${launcher}" @ONLY)
  file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${launcher}")
  # file(INSTALL) records the file in this function's scope only; the
  # install script writes install_manifest.txt from its own.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
