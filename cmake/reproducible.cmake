# SPDX-License-Identifier: MIT
# The same tree built in two folders gives the same binaries: the source and
# build folders are named in the debug information and in __FILE__ by
# stable names, not by where they happened to be.  The build folder goes
# last, so that a build folder inside the source tree keeps its own name.
#
# A build system with prefix maps of its own turns this off: the compiler
# takes the last map that matches, and these come after the flags it
# passes, so they would hide the folder its debug and source packages name
# (Yocto's /usr/src/debug/<recipe>/<version>).
option(VINDLE_REPRODUCIBLE_PATHS
	"Name the source and build folders /usr/src/vindle2 in debug information and __FILE__" ON)
if(VINDLE_REPRODUCIBLE_PATHS)
	add_compile_options(
		"-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/usr/src/vindle2"
		"-ffile-prefix-map=${PROJECT_BINARY_DIR}=/usr/src/vindle2/build")
endif()
# A program's build ID covers the search path it is linked with, which
# names the build folder unless it is relative to the program.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
