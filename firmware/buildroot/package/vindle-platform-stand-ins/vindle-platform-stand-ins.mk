################################################################################
#
# vindle-platform-stand-ins
#
################################################################################

# SPDX-License-Identifier: MIT
#
# From a checkout: the source tree this external tree is part of, at the
# version its CMakeLists.txt says, which legal-info and show-info name.
# firmware/buildroot/release-form writes the release's tarball here instead.
VINDLE_PLATFORM_STAND_INS_VERSION = $(shell sed -nE 's/^project.vindle2 VERSION ([0-9.]+).*/\1/p' $(VINDLE_PLATFORM_STAND_INS_SITE)/CMakeLists.txt 2> /dev/null)
VINDLE_PLATFORM_STAND_INS_SITE = $(BR2_EXTERNAL_VINDLE2_PATH)/../..
VINDLE_PLATFORM_STAND_INS_SITE_METHOD = local
VINDLE_PLATFORM_STAND_INS_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build/
VINDLE_PLATFORM_STAND_INS_LICENSE = MIT
VINDLE_PLATFORM_STAND_INS_LICENSE_FILES = LICENSE
# The stand-ins are a product of the vindle2 project.
VINDLE_PLATFORM_STAND_INS_CPE_ID_VENDOR = vindle2_project
VINDLE_PLATFORM_STAND_INS_PROVIDES = vindle-platform
VINDLE_PLATFORM_STAND_INS_DEPENDENCIES = libglib2
VINDLE_PLATFORM_STAND_INS_INSTALL_STAGING = YES
VINDLE_PLATFORM_STAND_INS_SUPPORTS_IN_SOURCE_BUILD = NO

# The libraries alone: no program, no Jansson, no tests. The toolchain
# wrapper and TARGET_CFLAGS carry the hardening the configuration chose.
VINDLE_PLATFORM_STAND_INS_CONF_OPTS = \
	-DVINDLE_BUILD_PROGRAM=OFF \
	-DVINDLE_HARDENING=OFF

$(eval $(cmake-package))
