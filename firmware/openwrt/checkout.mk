# SPDX-License-Identifier: MIT
# The source of both packages when this feed is used from a checkout
# (src-link in feeds.conf): the tree this feed folder is in, or the one
# USE_SOURCE_DIR names.  Nothing is downloaded, and nothing is written into
# that tree: the package's build folder links the source in (Build/Prepare
# below) and CMake configures it from a folder of its own there.  A
# release's feed has the release's address and hash in place of this file
# (firmware/openwrt/release-form), and its homepage, VINDLE2_HOMEPAGE (the
# packages' URL), the address the release is published at: a checkout has
# none.

# package/feeds/vindle2/<package> links to this feed's folder in the
# checkout; its real path is three folders below the checkout's top.
VINDLE2_SOURCE_DIR:=$(or $(USE_SOURCE_DIR),$(realpath $(CURDIR)/../../..))
ifeq ($(wildcard $(VINDLE2_SOURCE_DIR)/CMakeLists.txt),)
  $(error no vindle2 source at '$(VINDLE2_SOURCE_DIR)': use this feed from its checkout, or give USE_SOURCE_DIR)
endif
# OpenWrt's own use of USE_SOURCE_DIR makes the build folder a link to the
# source, so that the build, its install and the packages' folders would
# all land inside the checkout: here it names the source only.
override USE_SOURCE_DIR:=

PKG_VERSION:=$(shell sed -nE 's/^project.vindle2 VERSION ([0-9.]+).*/\1/p' $(VINDLE2_SOURCE_DIR)/CMakeLists.txt)
# A change to the source prepares and builds the package again (with
# CONFIG_AUTOREBUILD, as by default).  The checkout's own build folders are
# not among them.
PKG_FILE_DEPENDS:=$(addprefix $(VINDLE2_SOURCE_DIR)/,CMakeLists.txt cmake data platform src)
# The packages' date (PKG_SOURCE_DATE_EPOCH, the SourceDateEpoch and file
# times their metadata carry) is the checkout's: its last commit, or outside
# git the newest of those files.  include/package.mk, read after this file,
# dates a package by its own folder instead, where OpenWrt finds nothing of
# this source, reached through links (package/feeds/vindle2/<package>, the
# build folder's "source") that its find does not follow: hence override.
override PKG_SOURCE_DATE_EPOCH:=$(or \
	$(shell git -C $(VINDLE2_SOURCE_DIR) log -1 --format=%ct -- . 2> /dev/null),\
	$(shell find $(PKG_FILE_DEPENDS) -type f -printf '%T@\n' 2> /dev/null | sort -n | tail -n 1 | cut -d. -f1))

# The source is linked in as the folder "source" of the build folder,
# unless OpenWrt's git-src override (CONFIG_SRC_TREE_OVERRIDE with a git-src
# link, or $(TOPDIR)/git-src/<package>) has checked a tree out there.
define Vindle2/LinkSource
	$(if $(USE_GIT_TREE)$(USE_GIT_SRC_CHECKOUT),,ln -sfn $(VINDLE2_SOURCE_DIR) $(PKG_BUILD_DIR)/source)
endef
Hooks/Prepare/Post += Vindle2/LinkSource
CMAKE_SOURCE_SUBDIR=$(if $(USE_GIT_TREE)$(USE_GIT_SRC_CHECKOUT),,source)
