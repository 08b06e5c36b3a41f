# The search page and JSON API of `vesko-index serve` (tools/index/Serve*):
# HTTP by cpp-httplib, pages from Mustache templates by mstch (which escapes
# every value for HTML). The templates, the style sheet and the script of
# data/page/ are compiled into the program (cmake/page/EmbedPage.cmake).

if(VESKO_FUZZ)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(mstch REQUIRED)

file(GLOB VESKO_PAGE_ASSETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/page/*)
set(VESKO_PAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/PageAssets.cpp)
add_custom_command(OUTPUT ${VESKO_PAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${VESKO_PAGE_SOURCE} "-DASSETS=${VESKO_PAGE_ASSETS}"
          -P ${CMAKE_SOURCE_DIR}/cmake/page/EmbedPage.cmake
  DEPENDS ${VESKO_PAGE_ASSETS} ${CMAKE_SOURCE_DIR}/cmake/page/EmbedPage.cmake
  COMMENT "Compiling the search page's templates into vesko-index"
  VERBATIM)
target_sources(vesko-index-views PRIVATE ${VESKO_PAGE_SOURCE})
target_link_libraries(vesko-index-views PRIVATE PkgConfig::HTTPLIB mstch::mstch)

# The systemd user units of `vesko-index serve` and `vesko-index watch`,
# with the installed program's path (under the prefix installed into).
include(${CMAKE_SOURCE_DIR}/cmake/InstalledPaths.cmake)
foreach(unit vesko-index-serve.service vesko-index-watch.service)
  configure_file(${CMAKE_SOURCE_DIR}/data/systemd/${unit}.in ${CMAKE_BINARY_DIR}/share/systemd/user/${unit} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/share/systemd/user/${unit} DESTINATION lib/systemd/user)
  vesko_install_names_prefix(lib/systemd/user/${unit} ${CMAKE_INSTALL_FULL_BINDIR}/vesko-index)
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/docs/page.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
