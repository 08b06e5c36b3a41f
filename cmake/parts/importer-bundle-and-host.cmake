# The importer bundle VeskoImporter.mdimporter, the host tool vesko-mdimport
# that loads importer bundles as the metadata server does, and their install
# rules.
#
# Bundle layout (in the build tree and installed alike):
#   VeskoImporter.mdimporter/Contents/Info.plist
#   VeskoImporter.mdimporter/Contents/MacOS/VeskoImporter   shared object
#   VeskoImporter.mdimporter/Contents/Resources/            library data files
#
# The plug-in links libvesko.so rather than a private copy of the library:
# the host and every plug-in it loads then share one CoreFoundation layer
# (objects, the plug-in registry's instance counts), one container-file
# table and one Memory Manager, as plug-ins share the system's frameworks.
#
# Installed: the bundle under ${libdir}/vesko/Importers, the host in bin.

# The factory UUID is written once, in importer/Importer.h.
file(STRINGS ${CMAKE_SOURCE_DIR}/importer/Importer.h VESKO_IMPORTER_FACTORY_UUID
  REGEX "^#define kVeskoImporterFactoryUUID ")
string(REGEX REPLACE ".*\"([0-9A-F-]+)\".*" "\\1" VESKO_IMPORTER_FACTORY_UUID "${VESKO_IMPORTER_FACTORY_UUID}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/importer/Importer.h)
set(VESKO_IMPORTER_BUNDLE_ID "com.vesko.importer")
set(VESKO_JOB_CONTENT_TYPE "com.vesko.job")
set(VESKO_IMPORTER_BUNDLE ${CMAKE_BINARY_DIR}/VeskoImporter.mdimporter)
set(VESKO_IMPORTERS_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/vesko/Importers)

# The importer's own sources, compiled once for the bundle, the tests that
# call the plug-in in-process and the importer's fuzz target.
add_library(vesko_importer_objs OBJECT
  ${CMAKE_SOURCE_DIR}/importer/main.cpp
  ${CMAKE_SOURCE_DIR}/importer/GetMetadataForFile.cpp)
target_include_directories(vesko_importer_objs PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vesko_importer_objs PRIVATE ${VESKO_WARNINGS})
set_target_properties(vesko_importer_objs PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

if(VESKO_FUZZ)
  # A fuzz build makes only the importer's objects of this piece (the fuzz
  # target links them; fuzz/CMakeLists.txt).
  return()
endif()

add_library(VeskoImporter MODULE $<TARGET_OBJECTS:vesko_importer_objs>)
target_link_libraries(VeskoImporter PRIVATE vesko)
set_target_properties(VeskoImporter PROPERTIES
  PREFIX ""
  SUFFIX ""
  OUTPUT_NAME VeskoImporter
  LIBRARY_OUTPUT_DIRECTORY ${VESKO_IMPORTER_BUNDLE}/Contents/MacOS
  BUILD_RPATH "$ORIGIN/../../../lib"
  INSTALL_RPATH "$ORIGIN/../../../../..")
if(NOT VESKO_SANITIZE)
  target_link_options(VeskoImporter PRIVATE -Wl,--no-undefined)
endif()

configure_file(${CMAKE_SOURCE_DIR}/importer/Info.plist.in ${VESKO_IMPORTER_BUNDLE}/Contents/Info.plist @ONLY)

add_custom_target(VeskoImporter_resources ALL
  COMMAND ${CMAKE_COMMAND} -DFROM=${CMAKE_BINARY_DIR}/share/vesko -DTO=${VESKO_IMPORTER_BUNDLE}/Contents/Resources
          -P ${CMAKE_SOURCE_DIR}/importer/CopyResources.cmake
  COMMENT "Copying the library's data files into the importer bundle"
  VERBATIM)
add_dependencies(VeskoImporter_resources VeskoImporter)

install(TARGETS VeskoImporter
  LIBRARY DESTINATION ${VESKO_IMPORTERS_INSTALL_DIR}/VeskoImporter.mdimporter/Contents/MacOS)
install(FILES ${VESKO_IMPORTER_BUNDLE}/Contents/Info.plist
  DESTINATION ${VESKO_IMPORTERS_INSTALL_DIR}/VeskoImporter.mdimporter/Contents)
install(DIRECTORY ${VESKO_IMPORTER_BUNDLE}/Contents/Resources
  DESTINATION ${VESKO_IMPORTERS_INSTALL_DIR}/VeskoImporter.mdimporter/Contents)

# The host tool, a thin user of the import host (cmake/parts/tool-libraries.cmake).
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)

file(GLOB VESKO_MDIMPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/mdimport/*.cpp)
add_executable(vesko-mdimport ${VESKO_MDIMPORT_SOURCES})
target_link_libraries(vesko-mdimport PRIVATE vesko_importhost nlohmann_json::nlohmann_json CLI11::CLI11)
target_compile_options(vesko-mdimport PRIVATE ${VESKO_WARNINGS})
set_target_properties(vesko-mdimport PROPERTIES
  BUILD_RPATH "$ORIGIN/../lib"
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
add_dependencies(vesko-mdimport VeskoImporter_resources)
install(TARGETS vesko-mdimport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The bundle carries the library's resource file (made by resource-file.cmake;
# a dependency on a target of a later fragment is resolved at the end).
add_dependencies(VeskoImporter_resources vesko_resource_file)
