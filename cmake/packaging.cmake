# Debian packages, split as Debian splits a program and its libraries:
#
#   vindle2                 the program, in <prefix>/lib/cgi-bin
#   libvindle-platform1     the three stand-in platform libraries and the
#                           sample metadata that libvindle reads by default
#   libvindle-platform-dev  their headers, link names and pkg-config files
#
# The three libraries share one SOVERSION, so one runtime package holds them
# all.  The default metadata path compiled into libvindle and Debian's
# multiarch library folder follow the prefix given at configure time: build
# packages from a tree configured with CMAKE_INSTALL_PREFIX=/usr (the aarch64
# preset is), then
#
#   cpack --config build/aarch64/CPackConfig.cmake -B build/aarch64/packages

# Debian's name for the architecture the build is for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
	set(VINDLE_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
	set(VINDLE_DEB_ARCH amd64)
else()
	execute_process(COMMAND dpkg --print-architecture
		OUTPUT_VARIABLE VINDLE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vindle2)
# Each package's description below starts with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "vindle2 developers <vindle2@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program platform devel)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VINDLE_DEB_ARCH})
# dpkg-shlibdeps finds the packages behind libc, GLib and Jansson; it finds
# the platform libraries in the build tree, and the component dependencies
# below name their package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/platform")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A shlibs file in the library package, so that what links against it gets
# its Depends computed in turn.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME vindle2)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION web)
set(CPACK_COMPONENT_PROGRAM_DEPENDS platform)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "JSON API over CGI for device metadata
A CGI program that answers getSupportedVersions and getAllMetadata over
HTTP POST, one process per request.")

set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME libvindle-platform1)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLATFORM_DESCRIPTION "stand-in platform libraries for vindle2
libcgiparser, libzvlog and libvindle as a device provides them, with the
sample metadata that libvindle reads by default.")

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libvindle-platform-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "libglib2.0-dev")
set(CPACK_COMPONENT_DEVEL_DEPENDS platform)
set(CPACK_DEBIAN_DEVEL_DESCRIPTION "stand-in platform libraries for vindle2 (development files)
Headers, link names and pkg-config files of libcgiparser, libzvlog and
libvindle.")

include(CPack)
