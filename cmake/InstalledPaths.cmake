# Files that name an installed program by its path are made with the
# configured prefix; `cmake --install build --prefix DIR` puts them under
# another. vesko_install_names_prefix(FILE PATH) has the install rewrite
# PATH, a path under the configured prefix, in the installed FILE (relative
# to the prefix) to the same path under the prefix installed into; the
# staging DESTDIR is left out, as the programs will not be run from there.
# A FILE or PATH given an absolute install folder stays as configured.
include_guard(GLOBAL)

function(vesko_install_names_prefix file path)
  file(RELATIVE_PATH under ${CMAKE_INSTALL_PREFIX} ${path})
  if(IS_ABSOLUTE "${file}" OR under MATCHES "^\\.\\.(/|$)")
    return()
  endif()
  install(CODE "
    set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\")
    set(installed \"\${CMAKE_INSTALL_PREFIX}/${under}\")
    if(NOT installed STREQUAL \"${path}\")
      file(READ \"\${file}\" text)
      string(REPLACE \"${path}\" \"\${installed}\" text \"\${text}\")
      file(WRITE \"\${file}\" \"\${text}\")
    endif()")
endfunction()
