# SPDX-License-Identifier: MIT
# vindle2.cgi, built alone against whichever recipe provides the platform
# libraries (virtual/vindle-platform: vindle-platform, the stand-ins, unless
# PREFERRED_PROVIDER_virtual/vindle-platform names the device's own).
SUMMARY = "JSON API over CGI for device metadata"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=c4708a10037b24c09a1d73a8e7e4475e"
SECTION = "web"
CVE_PRODUCT = "vindle2_project:vindle2"

require recipes-web/vindle2/vindle2-source.inc

DEPENDS = "virtual/vindle-platform glib-2.0 jansson"
inherit cmake pkgconfig

# The folder the web server runs CGI programs from: lighttpd's document root
# is /www/pages.
VINDLE_CGI_BIN_DIR ??= "/www/pages/cgi-bin"

# Release flags and hardening are the distribution's (CFLAGS, LDFLAGS); the
# build adds only what those leave out.  The debug information names the
# sources by DEBUG_PREFIX_MAP's folder, for the -dbg and -src packages.
EXTRA_OECMAKE = "-DVINDLE_BUILD_PLATFORM=OFF -DBUILD_TESTING=OFF -DVINDLE_REPRODUCIBLE_PATHS=OFF -DVINDLE_CGI_BIN_DIR=${VINDLE_CGI_BIN_DIR}"

FILES:${PN} += "${VINDLE_CGI_BIN_DIR}/vindle2.cgi"
