# SPDX-License-Identifier: MIT
# Debian packages, split as Debian splits a program and its libraries:
#
#   vindle2                 the program, in <prefix>/lib/cgi-bin
#   libvindle-platform1     the three stand-in platform libraries and the
#                           sample metadata that libvindle reads by default
#   libvindle-platform-dev  their headers, link names and pkg-config files
#
# The three libraries share one SOVERSION, so one runtime package holds them
# all (cmake/debian/libvindle-platform1.lintian-overrides says so to
# lintian).  The default metadata path compiled into libvindle and Debian's
# multiarch library folder follow the prefix given at configure time: build
# packages from a tree configured with CMAKE_INSTALL_PREFIX=/usr (the aarch64
# preset is), then
#
#   cpack --config build/aarch64/CPackConfig.cmake -B build/aarch64/packages
#
# The Debian files each package carries (copyright, changelog, the library
# package's triggers, shlibs and symbols, and each package's lintian
# overrides) are in cmake/debian/.

set(VINDLE_PACKAGE_MAINTAINER
	"vindle2 maintainers <maintainers@users.noreply.c-seed-7eb69d66.example>"
	CACHE STRING "Maintainer field of the Debian packages")

# Debian's name for the architecture the build is for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
	set(VINDLE_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
	set(VINDLE_DEB_ARCH amd64)
else()
	execute_process(COMMAND dpkg --print-architecture
		OUTPUT_VARIABLE VINDLE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(debian_source ${PROJECT_SOURCE_DIR}/cmake/debian)
set(debian_binary ${PROJECT_BINARY_DIR}/debian)

# Every package carries the copyright file and the changelog, compressed as
# Debian wants it: the most compression, and no name or time stamp in the
# gzip header, so the same changelog gives the same bytes.
add_custom_command(OUTPUT ${debian_binary}/changelog.Debian.gz
	COMMAND ${CMAKE_COMMAND} -E copy ${debian_source}/changelog ${debian_binary}/changelog.Debian
	COMMAND gzip -9nf ${debian_binary}/changelog.Debian
	DEPENDS ${debian_source}/changelog
	COMMENT "Compressing the Debian changelog")
add_custom_target(debian_changelog ALL DEPENDS ${debian_binary}/changelog.Debian.gz)

# Only a package gets these files, and its lintian overrides, each with its
# reason (a component install, which is what CPack does); a plain
# cmake --install leaves them out.
function(vindle_debian_files component package)
	install(FILES ${debian_source}/copyright ${debian_binary}/changelog.Debian.gz
		DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
		COMPONENT ${component} EXCLUDE_FROM_ALL)
	install(FILES ${debian_source}/${package}.lintian-overrides
		DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
		COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()
vindle_debian_files(program vindle2)
vindle_debian_files(platform libvindle-platform1)
vindle_debian_files(devel libvindle-platform-dev)

# A stripped install (CPack's, or cmake --install --strip) also drops
# .comment, as Debian's own packages do: the compiler's name and version,
# once for every object linked in, of no use on a device.
function(vindle_strip_comment component destination target)
	install(CODE "if(CMAKE_INSTALL_DO_STRIP)
	execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
		\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
		COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endfunction()
vindle_strip_comment(program lib/cgi-bin vindle2.cgi)
foreach(library cgiparser zvlog vindle)
	vindle_strip_comment(platform ${CMAKE_INSTALL_LIBDIR} ${library})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vindle2)
# Each package's description below starts with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "${VINDLE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program platform devel)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VINDLE_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SOURCE vindle2)
# Control files as dpkg-deb wants them (0644, scripts 0755), whatever the
# source tree's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME vindle2)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION web)
set(CPACK_COMPONENT_PROGRAM_DEPENDS platform)
# dpkg-shlibdeps finds the packages behind libc, GLib and Jansson; it finds
# the platform libraries in the build tree, and the component dependency
# names their package.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/platform")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "JSON API over CGI for device metadata
A CGI program that answers getSupportedVersions and getAllMetadata over
HTTP POST, one process per request.")

# The library package has ldconfig run by dpkg's trigger, not by maintainer
# scripts, and a shlibs and a symbols file for what links against it.  CPack
# writes scripts that call ldconfig into any package whose libraries it
# looks at, so it is not asked to: cmake/debian/platform-depends.cmake computes the
# package's Depends instead, with dpkg-shlibdeps on the built libraries.
set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME libvindle-platform1)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA
	"${debian_source}/triggers;${debian_source}/shlibs;${debian_source}/symbols")
set(CPACK_DEBIAN_PLATFORM_DESCRIPTION "stand-in platform libraries for vindle2
libcgiparser, libzvlog and libvindle as a device provides them, with the
sample metadata that libvindle reads by default.")
file(GENERATE OUTPUT ${debian_binary}/cpack-project.cmake CONTENT
"set(VINDLE_PLATFORM_LIBRARIES \"$<TARGET_FILE:cgiparser>;$<TARGET_FILE:zvlog>;$<TARGET_FILE:vindle>\")
include(\"${debian_source}/platform-depends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${debian_binary}/cpack-project.cmake)

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libvindle-platform-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "libglib2.0-dev")
set(CPACK_COMPONENT_DEVEL_DEPENDS platform)
set(CPACK_DEBIAN_DEVEL_DESCRIPTION "stand-in platform libraries for vindle2 (development files)
Headers, link names and pkg-config files of libcgiparser, libzvlog and
libvindle.")

include(CPack)
