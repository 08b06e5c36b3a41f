# vesko-login-items: lists and adds the login items of the login window's
# preferences under the host root.

if(VESKO_FUZZ)
  return()
endif()

find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 REQUIRED)

file(GLOB VESKO_LOGINITEMS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/loginitems/*.cpp)
add_executable(vesko-login-items ${VESKO_LOGINITEMS_SOURCES})
target_link_libraries(vesko-login-items PRIVATE vesko_static nlohmann_json::nlohmann_json CLI11::CLI11)
target_compile_options(vesko-login-items PRIVATE ${VESKO_WARNINGS})

install(TARGETS vesko-login-items RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
