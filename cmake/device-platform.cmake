# SPDX-License-Identifier: MIT
# The device's own platform libraries, for a build of the program alone
# (VINDLE_BUILD_PLATFORM=OFF).  Each library is taken from its pkg-config
# module (cgiparser, zvlog, vindle) when there is one, and otherwise as a
# plain header and library wherever CMake finds them: CMAKE_PREFIX_PATH, the
# system folders, or CMAKE_SYSROOT and CMAKE_FIND_ROOT_PATH under the find
# modes the toolchain file sets.  Either way the result is an imported target
# named after the library, which the program links as it links the
# stand-ins.  Their headers must declare the functions as platform/'s do.

set(vindle_missing "")
foreach(name cgiparser zvlog vindle)
	string(TOUPPER "${name}" upper)
	pkg_check_modules(VINDLE_DEVICE_${upper} QUIET IMPORTED_TARGET ${name})
	if(VINDLE_DEVICE_${upper}_FOUND)
		add_library(${name} INTERFACE IMPORTED)
		target_link_libraries(${name} INTERFACE PkgConfig::VINDLE_DEVICE_${upper})
		message(STATUS "The device's lib${name}: pkg-config module ${name} "
			"${VINDLE_DEVICE_${upper}_VERSION} (${VINDLE_DEVICE_${upper}_LIBDIR})")
		continue()
	endif()
	find_path(VINDLE_${upper}_INCLUDE_DIR ${name}.h
		DOC "Folder of the device's ${name}.h")
	find_library(VINDLE_${upper}_LIBRARY ${name}
		DOC "The device's lib${name} shared library")
	if(NOT VINDLE_${upper}_INCLUDE_DIR OR NOT VINDLE_${upper}_LIBRARY)
		set(what "")
		if(NOT VINDLE_${upper}_INCLUDE_DIR)
			list(APPEND what "the header ${name}.h")
		endif()
		if(NOT VINDLE_${upper}_LIBRARY)
			list(APPEND what "the library lib${name}")
		endif()
		list(JOIN what " and " what)
		string(APPEND vindle_missing "\n  lib${name}: no pkg-config module ${name}, and ${what} not found")
		continue()
	endif()
	add_library(${name} UNKNOWN IMPORTED)
	set_target_properties(${name} PROPERTIES
		IMPORTED_LOCATION "${VINDLE_${upper}_LIBRARY}"
		INTERFACE_INCLUDE_DIRECTORIES "${VINDLE_${upper}_INCLUDE_DIR}")
	message(STATUS "The device's lib${name}: ${VINDLE_${upper}_LIBRARY}, "
		"header in ${VINDLE_${upper}_INCLUDE_DIR}")
endforeach()

if(vindle_missing)
	message(FATAL_ERROR "VINDLE_BUILD_PLATFORM=OFF builds the program against the device's "
		"own platform libraries, and these were not found:${vindle_missing}\n"
		"Name their prefix in PKG_CONFIG_PATH or CMAKE_PREFIX_PATH (or install them "
		"into CMAKE_SYSROOT), set VINDLE_<NAME>_INCLUDE_DIR and VINDLE_<NAME>_LIBRARY, "
		"or build the stand-ins with VINDLE_BUILD_PLATFORM=ON.")
endif()
