################################################################################
#
# vindle2
#
################################################################################

# SPDX-License-Identifier: MIT
#
# From a checkout: the source tree this external tree is part of, at the
# version its CMakeLists.txt says, which legal-info and show-info name.
# firmware/buildroot/release-form writes the release's tarball here instead.
VINDLE2_VERSION = $(shell sed -nE 's/^project.vindle2 VERSION ([0-9.]+).*/\1/p' $(VINDLE2_SITE)/CMakeLists.txt 2> /dev/null)
VINDLE2_SITE = $(BR2_EXTERNAL_VINDLE2_PATH)/../..
VINDLE2_SITE_METHOD = local
VINDLE2_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build/
VINDLE2_LICENSE = MIT
VINDLE2_LICENSE_FILES = LICENSE
VINDLE2_CPE_ID_VALID = YES
VINDLE2_DEPENDENCIES = vindle-platform libglib2 jansson
VINDLE2_SUPPORTS_IN_SOURCE_BUILD = NO

# The program alone, against the provider of vindle-platform. The toolchain
# wrapper and TARGET_CFLAGS carry the hardening the configuration chose.
VINDLE2_CONF_OPTS = \
	-DVINDLE_BUILD_PLATFORM=OFF \
	-DBUILD_TESTING=OFF \
	-DVINDLE_HARDENING=OFF \
	-DVINDLE_CGI_BIN_DIR=$(call qstrip,$(BR2_PACKAGE_VINDLE2_CGI_BIN_DIR))

$(eval $(cmake-package))
