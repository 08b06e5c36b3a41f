# Benchmarks under bench/: built with everything else, run by hand (never by
# ctest). bench/NAME.cpp becomes bin/vesko_bench_NAME.
if(VESKO_FUZZ)
  return()
endif()

file(GLOB VESKO_BENCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
foreach(src IN LISTS VESKO_BENCHES)
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_bench$" "" name ${name})
  add_executable(vesko_bench_${name} ${src})
  target_link_libraries(vesko_bench_${name} PRIVATE vesko_static)
  target_compile_options(vesko_bench_${name} PRIVATE ${VESKO_WARNINGS})
endforeach()
