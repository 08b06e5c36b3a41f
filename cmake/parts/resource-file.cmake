# The library's resource file, Vesko.rsrc: the machine-name string list
# 'STR#' 2049, generated from data/MachineNames.txt by a small program of our
# own into the build tree's data folder, and installed with the library.
add_executable(vesko_make_resource_file ${CMAKE_SOURCE_DIR}/data/MakeResourceFile.cpp)
target_compile_options(vesko_make_resource_file PRIVATE ${VESKO_WARNINGS})

set(VESKO_RESOURCE_FILE ${CMAKE_BINARY_DIR}/share/vesko/Vesko.rsrc)
add_custom_command(
  OUTPUT ${VESKO_RESOURCE_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/vesko
  COMMAND vesko_make_resource_file ${CMAKE_SOURCE_DIR}/data/MachineNames.txt 2049 "Machine Names"
          ${VESKO_RESOURCE_FILE}
  DEPENDS vesko_make_resource_file ${CMAKE_SOURCE_DIR}/data/MachineNames.txt
  COMMENT "Generating the library resource file Vesko.rsrc"
  VERBATIM)
add_custom_target(vesko_resource_file ALL DEPENDS ${VESKO_RESOURCE_FILE})
add_dependencies(vesko vesko_resource_file)
add_dependencies(vesko_static vesko_resource_file)

install(FILES ${VESKO_RESOURCE_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/vesko)
