# Benchmarks: every bench/*.cpp is one Google Benchmark program, built with
# the rest (build/bin/bench_NAME) and run by hand; ctest never runs them.
option(VESKO_BUILD_BENCH "Build the benchmarks under bench/" ON)
if(VESKO_BUILD_BENCH AND NOT VESKO_FUZZ)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    file(GLOB VESKO_BENCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
    foreach(src IN LISTS VESKO_BENCHES)
      get_filename_component(name ${src} NAME_WE)
      string(REGEX REPLACE "_bench$" "" name ${name})
      add_executable(bench_${name} ${src})
      target_link_libraries(bench_${name} PRIVATE vesko_static benchmark::benchmark)
      target_compile_options(bench_${name} PRIVATE ${VESKO_WARNINGS})
    endforeach()
  else()
    message(STATUS "Google Benchmark not found (libbenchmark-dev): the benchmarks under bench/ are not built")
  endif()
endif()

# The corpus maker of the index benchmarks (bench/index_bench.sh,
# bench/index_server_bench.sh): job documents saved with the job library, as
# many as asked for. Built with every build, as the scripts expect it in
# build/bin whether or not Google Benchmark is installed.
add_executable(vesko_bench_corpus ${CMAKE_SOURCE_DIR}/bench/corpus/MakeCorpus.cpp)
target_link_libraries(vesko_bench_corpus PRIVATE vesko_static)
target_compile_options(vesko_bench_corpus PRIVATE ${VESKO_WARNINGS})
