# Stages the public headers of the library: cmake -DSOURCE=<source tree>
# -DTO=<folder> -P StageHeaders.cmake makes <folder>/vesko/ afresh, holding
# the public headers in the source tree's layout with their includes of one
# another spelled as installed: #include "platform/MacTypes.h" becomes
# #include <vesko/platform/MacTypes.h>.
#
# Public: the umbrella headers library/Vesko*.h, every header under
# platform/ or library/ that declares procedures with C linkage, and every
# header that those include. A test aid (*TestAids.h) is never public; a
# public header that includes one, or includes a header that is not there,
# stops the build.
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE candidates RELATIVE ${SOURCE} ${SOURCE}/platform/*.h ${SOURCE}/library/*.h)
set(pending)
foreach(h IN LISTS candidates)
  if(h MATCHES "TestAids\\.h$")
    continue()
  endif()
  file(READ ${SOURCE}/${h} text)
  if(h MATCHES "^library/Vesko[A-Za-z]*\\.h$" OR text MATCHES "extern \"C\"")
    list(APPEND pending ${h})
  endif()
endforeach()

# The closure under #include "platform/..." and "library/...".
set(public)
while(pending)
  list(POP_FRONT pending h)
  if(h IN_LIST public)
    continue()
  endif()
  if(h MATCHES "TestAids\\.h$")
    message(FATAL_ERROR "a public header includes the test aid ${h}")
  endif()
  if(NOT EXISTS ${SOURCE}/${h})
    message(FATAL_ERROR "a public header includes ${h}, which is not there")
  endif()
  list(APPEND public ${h})
  file(STRINGS ${SOURCE}/${h} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"(platform|library)/[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
    list(APPEND pending ${included})
  endforeach()
endwhile()

file(REMOVE_RECURSE ${TO}/vesko)
list(SORT public)
foreach(h IN LISTS public)
  file(READ ${SOURCE}/${h} text)
  string(REGEX REPLACE "#([ \t]*)include([ \t]+)\"((platform|library)/[^\"]+)\"" "#\\1include\\2<vesko/\\3>" text "${text}")
  file(WRITE ${TO}/vesko/${h} "${text}")
endforeach()
