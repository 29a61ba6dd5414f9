# SPDX-License-Identifier: MIT
# Debian packages, split as Debian splits a program and its libraries:
#
#   vindle2                 the program, in VINDLE_CGI_BIN_DIR
#                           (<prefix>/lib/cgi-bin unless absolute), and
#                           the web servers' configuration files
#   libvindle-platform1     the three stand-in platform libraries and the
#                           sample metadata that libvindle reads by default
#   libvindle-platform-dev  their headers, link names and pkg-config files
#
# The program depends on the platform interface, not on our build of it:
# the virtual package vindle-platform-abi-1 (after the libraries' SOVERSION),
# which libvindle-platform1 provides and a device's own platform package can
# provide too.  A tree configured with VINDLE_BUILD_PLATFORM=OFF packages the
# program alone.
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

# The virtual package of the platform libraries' interface.
set(VINDLE_PLATFORM_ABI vindle-platform-abi-${PROJECT_VERSION_MAJOR})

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
# reason: they are components of their own (debian-COMPONENT), which CPack
# puts into the package of COMPONENT (the package is a component group) and
# no install writes, whole or by component.
function(vindle_debian_files component package)
	install(FILES ${debian_source}/copyright ${debian_binary}/changelog.Debian.gz
		DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
		COMPONENT debian-${component} EXCLUDE_FROM_ALL)
	install(FILES ${debian_source}/${package}.lintian-overrides
		DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
		COMPONENT debian-${component} EXCLUDE_FROM_ALL)
	string(TOUPPER "${component}" upper)
	set(CPACK_COMPONENT_${upper}_GROUP ${component} PARENT_SCOPE)
	set(CPACK_COMPONENT_DEBIAN-${upper}_GROUP ${component} PARENT_SCOPE)
endfunction()
# The web servers' configuration files (servers/), each where its server's
# Debian package looks for one, as conffiles: an administrator's changes
# stay, and only the server's own tool switches one on (lighty-enable-mod,
# a2enconf, an include in an nginx site): the package's one maintainer
# script, postrm, only takes away on a purge the links that would name the
# deleted files, so that its removal leaves every server starting.
set(vindle_server_files
	"lighttpd/50-vindle2.conf /etc/lighttpd/conf-available"
	"apache2/vindle2.conf /etc/apache2/conf-available"
	"nginx/vindle2.conf /etc/nginx/snippets"
	"busybox/httpd.conf /etc/vindle2")
set(vindle_conffiles "")
foreach(entry IN LISTS vindle_server_files)
	separate_arguments(entry UNIX_COMMAND "${entry}")
	list(GET entry 0 file)
	list(GET entry 1 folder)
	install(FILES ${PROJECT_SOURCE_DIR}/servers/${file} DESTINATION ${folder}
		COMPONENT debian-program EXCLUDE_FROM_ALL)
	get_filename_component(name ${file} NAME)
	string(APPEND vindle_conffiles "${folder}/${name}\n")
endforeach()
file(WRITE ${debian_binary}/conffiles "${vindle_conffiles}")
# CPack names a control file after its file.
configure_file(${debian_source}/vindle2.postrm ${debian_binary}/vindle2/postrm COPYONLY)

set(vindle_packaged program)
if(VINDLE_BUILD_PLATFORM)
	list(APPEND vindle_packaged platform devel)
endif()
vindle_debian_files(program vindle2)
if(VINDLE_BUILD_PLATFORM)
	vindle_debian_files(platform libvindle-platform1)
	vindle_debian_files(devel libvindle-platform-dev)
endif()

# A stripped install (CPack's, or cmake --install --strip) also drops
# .comment, as Debian's own packages do: the compiler's name and version,
# once for every object linked in, of no use on a device.
function(vindle_strip_comment component destination target)
	install(CODE "if(CMAKE_INSTALL_DO_STRIP)
	execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
		\"\$ENV{DESTDIR}${destination}/$<TARGET_FILE_NAME:${target}>\"
		COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endfunction()
if(IS_ABSOLUTE "${VINDLE_CGI_BIN_DIR}")
	vindle_strip_comment(program "${VINDLE_CGI_BIN_DIR}" vindle2.cgi)
else()
	vindle_strip_comment(program "\${CMAKE_INSTALL_PREFIX}/${VINDLE_CGI_BIN_DIR}" vindle2.cgi)
endif()
if(VINDLE_BUILD_PLATFORM)
	foreach(library cgiparser zvlog vindle)
		vindle_strip_comment(platform "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}" ${library})
	endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vindle2)
# Each package's description below starts with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "${VINDLE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL "")
foreach(component IN LISTS vindle_packaged)
	list(APPEND CPACK_COMPONENTS_ALL ${component} debian-${component})
endforeach()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VINDLE_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SOURCE vindle2)
# Control files as dpkg-deb wants them (0644, scripts 0755), whatever the
# source tree's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME vindle2)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION web)
# dpkg-shlibdeps finds the packages behind libc, GLib and Jansson; it finds
# the platform libraries in the build tree (or where the device's were
# found), and leaves them to the platform interface's virtual package.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS ${VINDLE_PLATFORM_ABI})
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA
	"${debian_binary}/conffiles;${debian_binary}/vindle2/postrm")
if(VINDLE_BUILD_PLATFORM)
	set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/platform")
else()
	set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
	foreach(name cgiparser zvlog vindle)
		string(TOUPPER "${name}" upper)
		list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
			${VINDLE_DEVICE_${upper}_LIBRARY_DIRS})
		if(VINDLE_${upper}_LIBRARY)
			get_filename_component(dir "${VINDLE_${upper}_LIBRARY}" DIRECTORY)
			list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${dir}")
		endif()
	endforeach()
endif()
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
set(CPACK_DEBIAN_PLATFORM_PACKAGE_PROVIDES ${VINDLE_PLATFORM_ABI})
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA
	"${debian_source}/triggers;${debian_binary}/shlibs;${debian_binary}/symbols")
set(CPACK_DEBIAN_PLATFORM_DESCRIPTION "stand-in platform libraries for vindle2
libcgiparser, libzvlog and libvindle as a device provides them, with the
sample metadata that libvindle reads by default.")
# The packages' time stamps are the changelog's last entry's time, unless
# SOURCE_DATE_EPOCH says otherwise: two builds of one tree give the same
# bytes.
set(cpack_project "set(VINDLE_CHANGELOG \"${debian_source}/changelog\")
include(\"${debian_source}/source-date-epoch.cmake\")
")
if(VINDLE_BUILD_PLATFORM)
	string(APPEND cpack_project "set(VINDLE_PLATFORM_LIBRARIES \"$<TARGET_FILE:cgiparser>;$<TARGET_FILE:zvlog>;$<TARGET_FILE:vindle>\")
include(\"${debian_source}/platform-depends.cmake\")
")
endif()
file(GENERATE OUTPUT ${debian_binary}/cpack-project.cmake CONTENT "${cpack_project}")
set(CPACK_PROJECT_CONFIG_FILE ${debian_binary}/cpack-project.cmake)

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libvindle-platform-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS
	"libvindle-platform1 (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), libglib2.0-dev")
set(CPACK_DEBIAN_DEVEL_DESCRIPTION "stand-in platform libraries for vindle2 (development files)
Headers, link names and pkg-config files of libcgiparser, libzvlog and
libvindle.")

# The symbols and the shlibs file, written by the build from the one list
# of the platform interface (platform/interface.txt), which the shape test
# and the library check read too.
set(vindle_interface ${PROJECT_SOURCE_DIR}/platform/interface.txt)
add_custom_command(OUTPUT ${debian_binary}/symbols ${debian_binary}/shlibs
	COMMAND ${CMAKE_COMMAND} -DLIST=${vindle_interface} -DOUTPUT=${debian_binary}/symbols
		-DSHLIBS=${debian_binary}/shlibs
		-DPACKAGE=${CPACK_DEBIAN_PLATFORM_PACKAGE_NAME}
		-DDEV_PACKAGE=${CPACK_DEBIAN_DEVEL_PACKAGE_NAME}
		-P ${debian_source}/symbols.cmake
	DEPENDS ${vindle_interface} ${debian_source}/symbols.cmake
	COMMENT "Writing the Debian symbols and shlibs files from platform/interface.txt")
add_custom_target(debian_symbols ALL DEPENDS ${debian_binary}/symbols ${debian_binary}/shlibs)

include(CPack)
