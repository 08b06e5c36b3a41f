# vesko_host: what the tools that play the metadata server share, one
# static library in tools/host/: finding and loading importer bundles,
# claiming and importing a file, and the search index with its store
# back ends and its query language.
#
# It links the shared libvesko, as the importer bundle does, so that the
# host and the plug-ins it loads share one CoreFoundation layer, one
# container-file table and one Memory Manager.

if(VESKO_FUZZ)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
find_package(SQLite3 REQUIRED)
find_package(PostgreSQL REQUIRED)

file(GLOB VESKO_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/host/*.cpp)
add_library(vesko_host STATIC ${VESKO_HOST_SOURCES})
target_include_directories(vesko_host PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vesko_host PUBLIC vesko PkgConfig::PLIST SQLite::SQLite3 ${CMAKE_DL_LIBS})
# The PostgreSQL client library is opened when a server's index is first
# used (tools/host/Libpq.cpp), not linked: it and the libraries it brings
# would cost every tool's start about 4 ms. Only its header is used here.
target_include_directories(vesko_host PRIVATE ${PostgreSQL_INCLUDE_DIRS})
target_compile_definitions(vesko_host PRIVATE VESKO_LIBPQ_NAME="libpq.so.5")
target_compile_options(vesko_host PRIVATE ${VESKO_WARNINGS})
target_compile_definitions(vesko_host PUBLIC
  VESKO_INSTALLED_IMPORTERS_DIR="${CMAKE_INSTALL_FULL_LIBDIR}/vesko/Importers")
