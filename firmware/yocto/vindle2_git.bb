# SPDX-License-Identifier: MIT
# vindle2.cgi for a Yocto image (layer folder recipes-web/vindle2/).
#
# The source is the repository's git tree: point VINDLE2_GIT_URI at your
# clone or mirror and SRCREV at the commit of a release tag (SRCREV = "<the
# commit of v1.0.0>"), or build a local checkout with
#   INHERIT += "externalsrc"
#   EXTERNALSRC:pn-vindle2 = "/path/to/vindle2"
# in local.conf.
#
# PACKAGECONFIG chooses the platform libraries: empty (the default) builds
# and packages the stand-in libraries with the program; "device-platform"
# builds the program alone against the device's own, which the recipe named
# in VINDLE_PLATFORM_PROVIDER puts into the sysroot (with or without .pc
# files).
SUMMARY = "JSON API over CGI for device metadata"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=c4708a10037b24c09a1d73a8e7e4475e"

VINDLE2_GIT_URI ??= "git://git.example/vindle2.git"
SRC_URI = "${VINDLE2_GIT_URI};protocol=https;branch=main"
SRCREV ??= "${AUTOREV}"
PV = "1.0.0+git${SRCPV}"
S = "${WORKDIR}/git"

DEPENDS = "glib-2.0 jansson"
inherit cmake pkgconfig

VINDLE_PLATFORM_PROVIDER ??= "virtual/vindle-platform"
PACKAGECONFIG ??= ""
PACKAGECONFIG[device-platform] = "-DVINDLE_BUILD_PLATFORM=OFF,-DVINDLE_BUILD_PLATFORM=ON,${VINDLE_PLATFORM_PROVIDER}"

# The folder the web server runs CGI programs from.
VINDLE_CGI_BIN_DIR ??= "${libdir}/cgi-bin"
# The hardening of the distribution's security flags (CFLAGS, LDFLAGS) is
# kept: the build adds only what those flags leave out.
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DVINDLE_CGI_BIN_DIR=${VINDLE_CGI_BIN_DIR}"

# The program; with the stand-ins also their libraries (the -dev package
# takes the headers, link names and .pc files) and the sample metadata.
FILES:${PN} += "${VINDLE_CGI_BIN_DIR}/vindle2.cgi ${datadir}/vindle"
