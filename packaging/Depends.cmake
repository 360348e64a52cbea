# Run by cpack for each generator: the Debian package's Depends. dpkg-shlibdeps works them out from
# the libraries the programs link; libjpeg62-turbo is then held to the upstream release installed
# here, the one the program was built and tested against, since the codec's own paths are checked
# against that release's output and not against releases to come.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

file(REMOVE_RECURSE "${INTERLAYER_WORK}")
file(MAKE_DIRECTORY "${INTERLAYER_WORK}/debian")
file(TOUCH "${INTERLAYER_WORK}/debian/control")  # dpkg-shlibdeps reads it, and needs nothing in it
set(executables)
foreach(binary IN LISTS INTERLAYER_BINARIES)
  list(APPEND executables -e${binary})
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O ${executables}
  WORKING_DIRECTORY "${INTERLAYER_WORK}"
  OUTPUT_VARIABLE shlibs OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE shlibs_errors
  RESULT_VARIABLE shlibs_result)
if(NOT shlibs_result EQUAL 0 OR NOT shlibs MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${shlibs_errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${shlibs}")

execute_process(COMMAND dpkg-query -W -f=\${Version} libjpeg62-turbo
  OUTPUT_VARIABLE jpeg_version RESULT_VARIABLE jpeg_result)
# 1:2.1.5-2 -> 1:2.1.5, and the next upstream release 1:2.1.6 for the upper bound; "~" sorts
# before everything, so no 2.1.6 pre-release gets in either.
if(jpeg_result EQUAL 0 AND jpeg_version MATCHES "^(([0-9]+:)?([0-9]+)\\.([0-9]+)\\.([0-9]+))")
  set(tested "${CMAKE_MATCH_1}")
  math(EXPR next_patch "${CMAKE_MATCH_5} + 1")
  set(next "${CMAKE_MATCH_2}${CMAKE_MATCH_3}.${CMAKE_MATCH_4}.${next_patch}~")
  string(REGEX REPLACE "libjpeg62-turbo( \\([^)]*\\))?"
         "libjpeg62-turbo (>= ${tested}), libjpeg62-turbo (<< ${next})" depends "${depends}")
else()
  message(WARNING "libjpeg62-turbo's installed version is unknown; its Depends stays open")
endif()

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}, ${INTERLAYER_FONTS}")
