# libvesko as a library other programs build against: its public headers
# staged under build/include/vesko/ and installed under include/vesko/, a
# pkg-config file vesko.pc, and a CMake package (find_package(Vesko) gives
# the imported target Vesko::vesko).
#
# Installed:
#   include/vesko/library/VeskoDataStructures.h, ... and what they include
#   include/vesko/library/VeskoC.h          the part of the interface C can call
#   lib/libvesko.so.0.1.0 (SONAME libvesko.so.0), lib/libvesko.a
#   lib/pkgconfig/vesko.pc
#   lib/cmake/Vesko/VeskoConfig.cmake, VeskoConfigVersion.cmake, VeskoTargets*.cmake
#
# The public headers are the library's umbrella headers (library/Vesko*.h),
# every header that declares procedures with C linkage, and what those
# include; never a test aid (*TestAids.h) nor a header private to a part of
# the library. cmake/package/StageHeaders.cmake picks them and rewrites their
# includes to the installed spelling (<vesko/platform/MacTypes.h>).

if(VESKO_FUZZ)
  return()
endif()

include(CMakePackageConfigHelpers)

set(VESKO_HEADER_STAGE ${CMAKE_BINARY_DIR}/include)
file(GLOB_RECURSE VESKO_ALL_HEADERS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/platform/*.h ${CMAKE_SOURCE_DIR}/library/*.h)
add_custom_command(
  OUTPUT ${VESKO_HEADER_STAGE}/vesko.stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DTO=${VESKO_HEADER_STAGE}
          -P ${CMAKE_SOURCE_DIR}/cmake/package/StageHeaders.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${VESKO_HEADER_STAGE}/vesko.stamp
  DEPENDS ${VESKO_ALL_HEADERS} ${CMAKE_SOURCE_DIR}/cmake/package/StageHeaders.cmake
  COMMENT "Staging the public headers in include/vesko"
  VERBATIM)
add_custom_target(vesko_headers ALL DEPENDS ${VESKO_HEADER_STAGE}/vesko.stamp)
add_dependencies(vesko vesko_headers)
install(DIRECTORY ${VESKO_HEADER_STAGE}/vesko DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# pkg-config. The file finds its prefix from its own place, so a copy
# installed elsewhere (cmake --install --prefix DIR, DESTDIR) names its own
# headers and library. Static linking (pkg-config --static) adds libplist
# and libdl.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(VESKO_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH VESKO_PC_UP ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" VESKO_PC_UP "${VESKO_PC_UP}")
  set(VESKO_PC_PREFIX "\${pcfiledir}/${VESKO_PC_UP}")
endif()
set(VESKO_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(VESKO_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
if(NOT IS_ABSOLUTE ${VESKO_PC_LIBDIR})
  set(VESKO_PC_LIBDIR "\${prefix}/${VESKO_PC_LIBDIR}")
endif()
if(NOT IS_ABSOLUTE ${VESKO_PC_INCLUDEDIR})
  set(VESKO_PC_INCLUDEDIR "\${prefix}/${VESKO_PC_INCLUDEDIR}")
endif()
set(VESKO_PC_LIBS_PRIVATE)
foreach(lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND VESKO_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
string(STRIP "${VESKO_PC_LIBS_PRIVATE}" VESKO_PC_LIBS_PRIVATE)
configure_file(${CMAKE_SOURCE_DIR}/cmake/package/vesko.pc.in ${CMAKE_BINARY_DIR}/vesko.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vesko.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The CMake package, installed and for the build tree (-DVesko_DIR=build).
set(VESKO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vesko)
install(EXPORT VeskoTargets NAMESPACE Vesko:: DESTINATION ${VESKO_CMAKE_DIR})
export(EXPORT VeskoTargets NAMESPACE Vesko:: FILE ${CMAKE_BINARY_DIR}/VeskoTargets.cmake)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/package/VeskoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VeskoConfig.cmake
  INSTALL_DESTINATION ${VESKO_CMAKE_DIR})
# 0.x releases break their interface from one minor version to the next.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VeskoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VeskoConfig.cmake ${CMAKE_BINARY_DIR}/VeskoConfigVersion.cmake
  DESTINATION ${VESKO_CMAKE_DIR})
