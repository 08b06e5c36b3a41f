# The index tools: vesko-index keeps a search index of job documents
# current, vesko-mdfind queries it, vesko-mdls lists what it holds for a
# file. vesko-index joins the import host and the index engine
# (cmake/parts/tool-libraries.cmake); vesko-mdfind and vesko-mdls use the
# index engine alone.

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

target_link_libraries(vesko-index PRIVATE vesko_importhost vesko_indexstore)
# `vesko-index chart` draws the jobs that a query finds as vesko-job draws them.
target_link_libraries(vesko-index PRIVATE vesko_pictures)
add_dependencies(vesko-index VeskoImporter_resources)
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
