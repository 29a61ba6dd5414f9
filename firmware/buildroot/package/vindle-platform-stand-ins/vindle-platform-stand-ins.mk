################################################################################
#
# vindle-platform-stand-ins
#
################################################################################

# SPDX-License-Identifier: MIT
#
# From a checkout: the source tree this external tree is part of.
# firmware/buildroot/release-form writes the release's tarball here instead.
VINDLE_PLATFORM_STAND_INS_SITE = $(BR2_EXTERNAL_VINDLE2_PATH)/../..
VINDLE_PLATFORM_STAND_INS_SITE_METHOD = local
VINDLE_PLATFORM_STAND_INS_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build/
VINDLE_PLATFORM_STAND_INS_LICENSE = MIT
VINDLE_PLATFORM_STAND_INS_LICENSE_FILES = LICENSE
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
