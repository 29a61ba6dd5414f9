# SPDX-License-Identifier: MIT
# Read by cpack before it builds the packages (CPACK_PROJECT_CONFIG_FILE,
# written by cmake/packaging.cmake with VINDLE_PLATFORM_LIBRARIES, the built
# platform libraries).  Sets the Depends of libvindle-platform1 to what
# dpkg-shlibdeps finds those libraries need, as CPack would if it were let
# look at them: it is not, because it would then also give the package
# maintainer scripts that call ldconfig, which dpkg's trigger does instead.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
	return()
endif()

# dpkg-shlibdeps wants to run in a source tree: a debian/control, even empty.
set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/platform-depends")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/debian/control" "")
execute_process(
	COMMAND dpkg-shlibdeps -O --ignore-missing-info ${VINDLE_PLATFORM_LIBRARIES}
	WORKING_DIRECTORY "${work}"
	RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]+)")
	message(FATAL_ERROR "dpkg-shlibdeps found no Depends for libvindle-platform1:\n${output}${errors}")
endif()
set(CPACK_DEBIAN_PLATFORM_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
