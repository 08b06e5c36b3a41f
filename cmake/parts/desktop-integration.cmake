# The tools' place on a Linux desktop: the MIME type of job documents
# (shared-mime-info), a Recoll filter set-up for desktop search, manual
# pages, bash completion, and the version every tool prints.
#
# Installed:
#   share/mime/packages/vesko-job.xml         then run update-mime-database
#   share/thumbnailers/vesko-job.thumbnailer  (made in pictures.cmake)
#   share/vesko/recoll/{rclvesko,mimemap,mimeconf,recoll.conf}
#   share/man/man1/vesko-job.1, vesko-mdimport.1, vesko-login-items.1, vesko-index.1, vesko-mdfind.1,
#     vesko-mdls.1
#   share/bash-completion/completions/vesko-job, vesko-mdimport, vesko-login-items, vesko-index,
#     vesko-mdfind, vesko-mdls
#
# The build tree gets the same files under build/share/, the Recoll filter
# there calling the build tree's vesko-mdimport, so the tests use them as
# they are installed. The installed filter calls the vesko-mdimport
# installed with it, and the installed mimeconf names the installed filter,
# wherever the install was put.

if(VESKO_FUZZ)
  return()
endif()

include(${CMAKE_SOURCE_DIR}/cmake/InstalledPaths.cmake)

set(VESKO_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/data/desktop)
set(VESKO_BUILD_SHARE ${CMAKE_BINARY_DIR}/share)

# MIME type.
configure_file(${VESKO_DESKTOP_DIR}/vesko-job.xml ${VESKO_BUILD_SHARE}/mime/packages/vesko-job.xml COPYONLY)
install(FILES ${VESKO_DESKTOP_DIR}/vesko-job.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# Recoll: the filter and the configuration lines that name it, once for the
# build tree and once for the installed tools.
# The filter finds vesko-mdimport from its own folder: ${bindir} relative to
# ${filter_dir}, the same for the build tree and an install anywhere.
function(vesko_recoll_setup to bindir filter_dir)
  file(RELATIVE_PATH VESKO_BIN_FROM_FILTER ${filter_dir} ${bindir})
  set(VESKO_RECOLL_FILTER ${filter_dir}/rclvesko)
  configure_file(${VESKO_DESKTOP_DIR}/rclvesko.in ${to}/rclvesko @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  configure_file(${VESKO_DESKTOP_DIR}/recoll-mimeconf.in ${to}/mimeconf @ONLY)
  configure_file(${VESKO_DESKTOP_DIR}/recoll-mimemap ${to}/mimemap COPYONLY)
  configure_file(${VESKO_DESKTOP_DIR}/recoll.conf ${to}/recoll.conf COPYONLY)
endfunction()
vesko_recoll_setup(${VESKO_BUILD_SHARE}/vesko/recoll ${CMAKE_BINARY_DIR}/bin ${VESKO_BUILD_SHARE}/vesko/recoll)
vesko_recoll_setup(${CMAKE_BINARY_DIR}/install-share/recoll ${CMAKE_INSTALL_FULL_BINDIR}
                   ${CMAKE_INSTALL_FULL_DATADIR}/vesko/recoll)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install-share/recoll/rclvesko DESTINATION ${CMAKE_INSTALL_DATADIR}/vesko/recoll)
install(FILES ${CMAKE_BINARY_DIR}/install-share/recoll/mimeconf ${CMAKE_BINARY_DIR}/install-share/recoll/mimemap
              ${CMAKE_BINARY_DIR}/install-share/recoll/recoll.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vesko/recoll)
# The installed mimeconf names the filter where it is installed.
vesko_install_names_prefix(${CMAKE_INSTALL_DATADIR}/vesko/recoll/mimeconf
                           ${CMAKE_INSTALL_FULL_DATADIR}/vesko/recoll/rclvesko)

# Manual pages, with the project's version (data/man/NAME.1.in is the
# template of NAME.1), and bash completion.
file(GLOB VESKO_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/man/*.1.in)
foreach(page IN LISTS VESKO_MAN_PAGES)
  get_filename_component(template ${page} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${template})
  configure_file(${page} ${VESKO_BUILD_SHARE}/man/man1/${name} @ONLY)
  install(FILES ${VESKO_BUILD_SHARE}/man/man1/${name} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
file(GLOB VESKO_COMPLETIONS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/completion/*)
foreach(script IN LISTS VESKO_COMPLETIONS)
  get_filename_component(name ${script} NAME)
  configure_file(${script} ${VESKO_BUILD_SHARE}/bash-completion/completions/${name} COPYONLY)
  install(FILES ${script} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()
