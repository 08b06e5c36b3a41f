# Benchmark aids (bench/): the corpus maker that bench/index_bench.sh runs.
if(VESKO_FUZZ)
  return()
endif()
add_executable(vesko_bench_corpus ${CMAKE_SOURCE_DIR}/bench/MakeCorpus.cpp)
target_link_libraries(vesko_bench_corpus PRIVATE vesko_static)
target_compile_options(vesko_bench_corpus PRIVATE ${VESKO_WARNINGS})
