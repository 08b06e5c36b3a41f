# Copies the library's data files (the machine-name resource file) into the
# bundle's Resources folder, when they have been generated.
#   cmake -DFROM=<build>/share/vesko -DTO=<bundle>/Contents/Resources -P CopyResources.cmake
file(MAKE_DIRECTORY "${TO}")
if(IS_DIRECTORY "${FROM}")
  file(GLOB files "${FROM}/*")
  foreach(f IN LISTS files)
    if(NOT IS_DIRECTORY "${f}")
      get_filename_component(name "${f}" NAME)
      execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${f}" "${TO}/${name}")
    endif()
  endforeach()
endif()
