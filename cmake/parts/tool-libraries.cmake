# The tools' own libraries, each a static library over one folder:
#
#   vesko_toolcommon   tools/common/     small helpers every tool shares (error
#                                        texts, paths, UTF-8, the progress line)
#   vesko_importhost   tools/importhost/ playing the metadata server: finding and
#                                        loading importer bundles, claiming and
#                                        walking files, the import session and
#                                        its worker processes
#   vesko_indexstore   tools/indexstore/ the search index: where an index lives,
#                                        the store interface, the query language
#                                        and its matching, the SQLite back end
#                                        (sqlite/) and the PostgreSQL one
#                                        (postgres/)
#
# The import host links the shared libvesko, as the importer bundle does, so
# that the host and the plug-ins it loads share one CoreFoundation layer, one
# container-file table and one Memory Manager. The index engine links no part
# of the job library: a query needs none of it.

# The small helpers are built in the fuzz build too: the job tool's library
# (fuzz_job_json) and the fuzz targets of what the tools parse use them.
file(GLOB VESKO_TOOLCOMMON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/common/*.cpp)
add_library(vesko_toolcommon STATIC ${VESKO_TOOLCOMMON_SOURCES})
target_include_directories(vesko_toolcommon PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vesko_toolcommon PRIVATE ${VESKO_WARNINGS})

if(VESKO_FUZZ)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
find_package(SQLite3 REQUIRED)
find_package(PostgreSQL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

file(GLOB VESKO_IMPORTHOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/importhost/*.cpp)
add_library(vesko_importhost STATIC ${VESKO_IMPORTHOST_SOURCES})
target_link_libraries(vesko_importhost PUBLIC vesko_toolcommon vesko PkgConfig::PLIST ${CMAKE_DL_LIBS})
target_compile_options(vesko_importhost PRIVATE ${VESKO_WARNINGS})
# The installed bundles' folder, as configured and as seen from the
# installed programs' own folder (VESKO_IMPORTERS_FROM_BIN, CMakeLists.txt).
target_compile_definitions(vesko_importhost PUBLIC
  VESKO_INSTALLED_IMPORTERS_DIR="${CMAKE_INSTALL_FULL_LIBDIR}/vesko/Importers"
  VESKO_INSTALLED_IMPORTERS_FROM_BIN="${VESKO_IMPORTERS_FROM_BIN}")

file(GLOB_RECURSE VESKO_INDEXSTORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/indexstore/*.cpp)
add_library(vesko_indexstore STATIC ${VESKO_INDEXSTORE_SOURCES})
target_link_libraries(vesko_indexstore PUBLIC vesko_toolcommon SQLite::SQLite3 nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
# The PostgreSQL client library is opened when a server's index is first
# used (tools/indexstore/postgres/Libpq.cpp), not linked: it and the
# libraries it brings would cost every tool's start about 4 ms. Only its
# header is used here.
target_include_directories(vesko_indexstore PRIVATE ${PostgreSQL_INCLUDE_DIRS})
target_compile_definitions(vesko_indexstore PRIVATE VESKO_LIBPQ_NAME="libpq.so.5")
target_compile_options(vesko_indexstore PRIVATE ${VESKO_WARNINGS})
