# Pictures of jobs (tools/pictures/): layouts of a job's chart, thumbnail
# and timeline, painted with cairo (SVG, PNG and PDF surfaces alike) and
# pango for the text, and the vesko-job subcommands that make them. A static
# library linked by vesko-job, the tests and the benchmarks.

if(VESKO_FUZZ)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-svg cairo-pdf cairo-png)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
find_package(Threads REQUIRED)
find_package(CLI11 REQUIRED)

file(GLOB VESKO_PICTURES_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/pictures/*.cpp)
add_library(vesko_pictures STATIC ${VESKO_PICTURES_SOURCES})
target_link_libraries(vesko_pictures PUBLIC vesko_jobtool PkgConfig::CAIRO PkgConfig::PANGOCAIRO PkgConfig::LIBPNG PkgConfig::LIBDEFLATE PkgConfig::ZLIB Threads::Threads CLI11::CLI11)
target_compile_options(vesko_pictures PRIVATE ${VESKO_WARNINGS})
target_link_libraries(vesko-job PRIVATE vesko_pictures)

# The thumbnailer entry: file managers run `vesko-job thumbnail` for job
# documents.
configure_file(${CMAKE_SOURCE_DIR}/data/desktop/vesko-job.thumbnailer
               ${CMAKE_BINARY_DIR}/share/thumbnailers/vesko-job.thumbnailer COPYONLY)
install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/vesko-job.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)

# The pictures' benchmark (bench/pictures_bench.cpp) draws with the library.
if(TARGET bench_pictures)
  target_link_libraries(bench_pictures PRIVATE vesko_pictures)
endif()
