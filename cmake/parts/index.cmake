# The index tools: vesko-index keeps a search index of job documents
# current, vesko-mdfind queries it, vesko-mdls lists what it holds for a
# file. vesko-index joins the import host and the index engine
# (cmake/parts/tool-libraries.cmake); vesko-mdfind and vesko-mdls use the
# index engine alone. vesko-index's chart and serve are run by
# vesko-index-views (the same main built with the pictures and the page,
# cmake/parts/serve.cmake), installed in libexec/vesko, which vesko-index
# starts by its place relative to its own.

if(VESKO_FUZZ)
  return()
endif()

find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 REQUIRED)

foreach(tool index mdfind mdls)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/${tool}/*.cpp)
  add_executable(vesko-${tool} ${sources})
  target_compile_options(vesko-${tool} PRIVATE ${VESKO_WARNINGS})
  set_target_properties(vesko-${tool} PROPERTIES
    BUILD_RPATH "$ORIGIN/../lib"
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  target_link_libraries(vesko-${tool} PRIVATE nlohmann_json::nlohmann_json CLI11::CLI11)
  install(TARGETS vesko-${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# vesko-index itself: everything but the drawing and the page.
get_target_property(VESKO_INDEX_SOURCES vesko-index SOURCES)
list(FILTER VESKO_INDEX_SOURCES EXCLUDE REGEX "/Serve[^/]*\\.cpp$")
set_property(TARGET vesko-index PROPERTY SOURCES ${VESKO_INDEX_SOURCES})
target_link_libraries(vesko-index PRIVATE vesko_importhost vesko_indexstore vesko_jobtool)
add_dependencies(vesko-index VeskoImporter_resources)

# vesko-index-views: the same program with chart and serve; `vesko-index
# chart` draws the jobs that a query finds as vesko-job draws them.
file(GLOB VESKO_VIEWS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/index/*.cpp)
add_executable(vesko-index-views ${VESKO_VIEWS_SOURCES})
target_compile_definitions(vesko-index-views PRIVATE VESKO_INDEX_VIEWS)
target_compile_options(vesko-index-views PRIVATE ${VESKO_WARNINGS})
target_link_libraries(vesko-index-views PRIVATE nlohmann_json::nlohmann_json CLI11::CLI11 vesko_importhost
                      vesko_indexstore vesko_pictures)
add_dependencies(vesko-index-views VeskoImporter_resources)
# Where it lies from vesko-index, the same in the build tree and installed.
file(RELATIVE_PATH VESKO_VIEWS_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/vesko)
file(RELATIVE_PATH VESKO_LIB_FROM_VIEWS ${CMAKE_INSTALL_FULL_LIBEXECDIR}/vesko ${CMAKE_INSTALL_FULL_LIBDIR})
cmake_path(ABSOLUTE_PATH VESKO_VIEWS_FROM_BIN BASE_DIRECTORY ${CMAKE_BINARY_DIR}/bin NORMALIZE
           OUTPUT_VARIABLE VESKO_VIEWS_BUILD_DIR)
file(RELATIVE_PATH VESKO_BUILD_LIB_FROM_VIEWS ${VESKO_VIEWS_BUILD_DIR} ${CMAKE_BINARY_DIR}/lib)
set_target_properties(vesko-index-views PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${VESKO_VIEWS_BUILD_DIR}
  BUILD_RPATH "$ORIGIN/${VESKO_BUILD_LIB_FROM_VIEWS}"
  INSTALL_RPATH "$ORIGIN/${VESKO_LIB_FROM_VIEWS}")
target_compile_definitions(vesko-index PRIVATE VESKO_INDEX_VIEWS_PATH="${VESKO_VIEWS_FROM_BIN}/vesko-index-views")
add_dependencies(vesko-index vesko-index-views)
install(TARGETS vesko-index-views RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vesko)
target_link_libraries(vesko-mdfind PRIVATE vesko_indexstore)
target_link_libraries(vesko-mdls PRIVATE vesko_indexstore)

# A query is a whole process: vesko-mdfind starts faster with SQLite and the
# C++ runtime linked in than with their shared objects to relocate.
find_library(VESKO_SQLITE_STATIC NAMES libsqlite3.a)
if(VESKO_SQLITE_STATIC AND NOT VESKO_SANITIZE)
  foreach(tool mdfind mdls)
    target_link_libraries(vesko-${tool} PRIVATE ${VESKO_SQLITE_STATIC} m)
    target_link_options(vesko-${tool} PRIVATE -static-libstdc++ -static-libgcc)
  endforeach()
endif()
# It needs none of this project's shared objects either (only the C and
# maths libraries, found in the system's places), so it carries no run path:
# each folder of one costs the loader a dozen failed opens per library, and
# the build tree's run path ends in an empty entry, the current folder.
set_target_properties(vesko-mdfind vesko-mdls PROPERTIES SKIP_BUILD_RPATH ON INSTALL_RPATH "")
