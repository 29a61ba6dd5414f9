# SPDX-License-Identifier: MIT
# The stand-in platform libraries libcgiparser, libzvlog and libvindle, with
# their headers, .pc files and the sample metadata libvindle reads: one
# provider of virtual/vindle-platform.  A device's own library recipe takes
# their place with PROVIDES = "virtual/vindle-platform" and, in the
# distribution or local.conf,
#   PREFERRED_PROVIDER_virtual/vindle-platform = "<its recipe>"
SUMMARY = "Stand-in platform libraries for vindle2.cgi"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=c4708a10037b24c09a1d73a8e7e4475e"
SECTION = "libs"
# The stand-ins' own name for the CVE check: with BPN = "vindle2" below, the
# default would report them as the program.
CVE_PRODUCT = "vindle2_project:vindle-platform-stand-ins"

# The same source as vindle2's: a release's tarball unpacks into vindle2-${PV},
# the default S of a recipe whose base name is vindle2 (as gcc's recipes
# share gcc's).
BPN = "vindle2"
require recipes-web/vindle2/vindle2-source.inc

PROVIDES = "virtual/vindle-platform"
DEPENDS = "glib-2.0"
inherit cmake pkgconfig

EXTRA_OECMAKE = "-DVINDLE_BUILD_PROGRAM=OFF -DBUILD_TESTING=OFF -DVINDLE_REPRODUCIBLE_PATHS=OFF"

# libvindle's sample metadata; the libraries, headers and .pc files go
# where the classes put them (${PN}, ${PN}-dev).
FILES:${PN} += "${datadir}/vindle"
