################################################################################
#
# vindle2
#
################################################################################
# SPDX-License-Identifier: MIT
#
# The source is the repository at a release tag; for a local checkout set
# VINDLE2_OVERRIDE_SRCDIR = /path/to/vindle2 in the configuration's local.mk.

VINDLE2_VERSION = v1.0.0
VINDLE2_SITE = https://git.example/vindle2.git
VINDLE2_SITE_METHOD = git
VINDLE2_LICENSE = MIT
VINDLE2_LICENSE_FILES = LICENSE
VINDLE2_DEPENDENCIES = host-pkgconf libglib2 jansson

# Buildroot's toolchain wrapper applies the hardening the configuration
# chose (BR2_SSP_*, BR2_RELRO_*, BR2_FORTIFY_SOURCE_*): the build adds none
# of its own.
VINDLE2_CONF_OPTS = -DVINDLE_HARDENING=OFF -DVINDLE_CGI_BIN_DIR=/usr/lib/cgi-bin

ifeq ($(BR2_PACKAGE_VINDLE2_DEVICE_PLATFORM),y)
VINDLE2_CONF_OPTS += -DVINDLE_BUILD_PLATFORM=OFF
VINDLE2_DEPENDENCIES += $(call qstrip,$(BR2_PACKAGE_VINDLE2_PLATFORM_PACKAGES))
else
VINDLE2_CONF_OPTS += -DVINDLE_BUILD_PLATFORM=ON
# The stand-ins' headers and .pc files, for other packages that call them.
VINDLE2_INSTALL_STAGING = YES
endif

$(eval $(cmake-package))
