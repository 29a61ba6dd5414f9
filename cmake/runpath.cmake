# SPDX-License-Identifier: MIT
# The search path of a program in the build tree, without an empty entry.
#
# A program that links libraries of the build tree finds them through a
# RUNPATH relative to itself (CMAKE_BUILD_RPATH_USE_ORIGIN, in
# cmake/reproducible.cmake).  Where CMake means to rewrite that RUNPATH at
# install, it ends it with one separator more, so that the linker cannot
# share the string with a symbol name: an empty entry, which has the loader
# look for every library in the current folder first, at every run.
#
# vindle_build_runpath(TARGET FOLDER DESTINATION COMPONENT [EXCLUDE_FROM_ALL]):
# where the install carries no RUNPATH, TARGET is built with its RUNPATH to
# FOLDER (the build folder of the libraries it links) as the one it keeps,
# so that CMake has none to rewrite, and the install of COMPONENT takes it
# out of TARGET in DESTINATION.  Called after TARGET's install rule.
# Elsewhere (a tree built with its install RUNPATH, or installed with one,
# as the bench's are) CMake's own handling stays.  A test's program, never
# installed, gets no separator more and needs none of this.
function(vindle_build_runpath target folder destination component)
	if(CMAKE_SKIP_RPATH OR CMAKE_SKIP_BUILD_RPATH OR CMAKE_BUILD_WITH_INSTALL_RPATH
			OR CMAKE_INSTALL_RPATH OR CMAKE_INSTALL_RPATH_USE_LINK_PATH)
		return()
	endif()
	get_target_property(binary_dir ${target} BINARY_DIR)
	file(RELATIVE_PATH relative "${binary_dir}" "${folder}")
	set(runpath "$ORIGIN")
	if(relative)
		string(APPEND runpath "/${relative}")
	endif()
	set_target_properties(${target} PROPERTIES
		BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${runpath}")
	if(NOT IS_ABSOLUTE "${destination}")
		set(destination "\${CMAKE_INSTALL_PREFIX}/${destination}")
	endif()
	install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}${destination}/$<TARGET_FILE_NAME:${target}>\")"
		COMPONENT ${component} ${ARGN})
endfunction()
