# SPDX-License-Identifier: MIT
# How the program is compiled and linked as it ships, in one place: the
# program (src/CMakeLists.txt) and the bench's floor (bench/CMakeLists.txt)
# take their libraries and link options from here, so that both pay the
# same loader.  docs/performance.md measures what each choice is worth, and
# bench.shipped_link checks the program's ELF for them.
#
# Each is a plain variable, set here only when nothing has set it yet: the
# bench builds its variants by handing in a file that sets one of them
# first (bench/variants/NAME.cmake, given as CMAKE_PROJECT_INCLUDE).  None is
# an option of the product: a build of it has no reason to change them.

# vindle_shipped(NAME VALUE...): NAME is VALUE... unless it is set already.
macro(vindle_shipped name)
	if(NOT DEFINED ${name})
		set(${name} ${ARGN})
	endif()
endmacro()

# The libraries the program names, in the order the loader searches them
# for every symbol it binds: libc first, since nearly every symbol bound at
# start-up, GLib's own included, is libc's and each library searched before
# it costs each of those look-ups; then GLib and Jansson, which the program
# calls most; then the platform libraries.  Each item is one of libc, glib,
# jansson and platform (vindle_link_in_order below).
vindle_shipped(VINDLE_LINK_ORDER libc glib jansson platform)
# The link options the program and the floor share.  GNU ld's -O1 only
# changes the shared libraries it links; it is taken as distributions take
# it.
vindle_shipped(VINDLE_LINK_OPTIONS -Wl,-O1)
# The program records only the libraries it uses: no libstdc++, libm or
# libgcc_s to load at every request.  The floor keeps its empty libraries
# with --no-as-needed whatever this says.
vindle_shipped(VINDLE_PROGRAM_LINK_OPTIONS -Wl,--as-needed)
# Every symbol bound at start-up (-z now), so that all of the GOT is
# read-only once the loader has bound it (cmake/hardening.cmake).
vindle_shipped(VINDLE_BIND_NOW ON)
# A position-independent program, loaded at a random address.
vindle_shipped(CMAKE_POSITION_INDEPENDENT_CODE ON)
# The program exports nothing and the platform libraries only their own
# functions.
vindle_shipped(CMAKE_C_VISIBILITY_PRESET hidden)
vindle_shipped(CMAKE_CXX_VISIBILITY_PRESET hidden)
vindle_shipped(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# vindle_link_in_order(TARGET SCOPE PLATFORM...): links TARGET with the
# libraries of VINDLE_LINK_ORDER in that order, PLATFORM... standing for the
# platform libraries.  libc is named with --no-as-needed, so that it is
# recorded there whatever --as-needed says; named first, it goes among the
# link options, which come before the objects: after them it would bring in
# the AArch64 loader (whose stack guard they use) ahead of GLib.
function(vindle_link_in_order target scope)
	set(items "")
	foreach(item IN LISTS VINDLE_LINK_ORDER)
		if(item STREQUAL libc AND NOT items)
			target_link_options(${target} ${scope}
				"LINKER:--push-state,--no-as-needed,-lc,--pop-state")
		elseif(item STREQUAL libc)
			list(APPEND items "-Wl,--push-state,--no-as-needed,-lc,--pop-state")
		elseif(item STREQUAL glib)
			list(APPEND items PkgConfig::GLIB)
		elseif(item STREQUAL jansson)
			list(APPEND items PkgConfig::JANSSON)
		elseif(item STREQUAL platform)
			list(APPEND items ${ARGN})
		else()
			message(FATAL_ERROR "VINDLE_LINK_ORDER names '${item}': "
				"each item is one of libc, glib, jansson and platform")
		endif()
	endforeach()
	target_link_libraries(${target} ${scope} ${items})
endfunction()

# vindle_link_like_program(TARGET): the link options of the program that a
# program of the bench shares.
function(vindle_link_like_program target)
	target_link_options(${target} PRIVATE ${VINDLE_LINK_OPTIONS})
endfunction()
