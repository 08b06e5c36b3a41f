# vesko-job, the job-document tool, and the example job documents that it
# makes from examples/*.json into build/examples/.

find_package(nlohmann_json 3 REQUIRED)

# The tool's JSON form and its documents, without the command line: linked
# by the tool, its test (which calls the document code in-process to fail
# file calls) and the fuzz target of the JSON reading.
file(GLOB VESKO_JOBTOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/jobtool/*.cpp)
list(REMOVE_ITEM VESKO_JOBTOOL_SOURCES ${CMAKE_SOURCE_DIR}/tools/jobtool/main.cpp)
add_library(vesko_jobtool STATIC ${VESKO_JOBTOOL_SOURCES})
target_link_libraries(vesko_jobtool PUBLIC vesko_static vesko_toolcommon nlohmann_json::nlohmann_json)
target_compile_options(vesko_jobtool PRIVATE ${VESKO_WARNINGS})

# The fuzz build has no use for the tool or its examples.
if(VESKO_FUZZ)
  return()
endif()

find_package(CLI11 REQUIRED)

add_executable(vesko-job ${CMAKE_SOURCE_DIR}/tools/jobtool/main.cpp)
target_link_libraries(vesko-job PRIVATE vesko_jobtool CLI11::CLI11)
target_compile_options(vesko-job PRIVATE ${VESKO_WARNINGS})

# Example documents: examples/NAME.json becomes build/examples/NAME.job.
file(GLOB VESKO_EXAMPLE_DESCRIPTIONS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.json)
set(VESKO_EXAMPLE_DOCUMENTS)
foreach(description IN LISTS VESKO_EXAMPLE_DESCRIPTIONS)
  get_filename_component(name ${description} NAME_WE)
  set(document ${CMAKE_BINARY_DIR}/examples/${name}.job)
  add_custom_command(
    OUTPUT ${document}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/examples
    COMMAND vesko-job make --force ${description} ${document}
    DEPENDS vesko-job ${description}
    COMMENT "Making the example job document ${name}.job"
    VERBATIM)
  list(APPEND VESKO_EXAMPLE_DOCUMENTS ${document})
endforeach()
add_custom_target(vesko_examples ALL DEPENDS ${VESKO_EXAMPLE_DOCUMENTS})

install(TARGETS vesko-job RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/job-json.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${VESKO_EXAMPLE_DESCRIPTIONS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
