#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the OpenWrt feed (firmware/openwrt) to the rules of OpenWrt's own
build, as far as the Makefiles show them.  GNU make reads each package's
Makefile against stand-ins for the includes (the few variables and
definitions of rules.mk, package.mk and cmake.mk that these rules read) and
prints what the package sets; the rules are judged here.

usage: check_feed.py FEED --program FILE
                     [--checkout DIR | --release URL VERSION TARBALL]

The program's NEEDED entries are read with the tree's ELF reader for the
build machine, which VINDLE_ELF_DYN names (TREE/host/elf_dyn).

The rules are the table RULES below, which --help lists; they are reported
as checker.py reports them, those of each package named with the package;
the exit status is 1 when a rule fails, 2 when make cannot read a package's
Makefile.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys
import tempfile
from types import SimpleNamespace

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import checker  # noqa: E402  pylint: disable=wrong-import-position
from checker import Rule  # noqa: E402  pylint: disable=wrong-import-position

PROGRAM_PACKAGE = "vindle2"
STAND_INS_PACKAGE = "vindle-platform-stand-ins"
PACKAGES = (PROGRAM_PACKAGE, STAND_INS_PACKAGE)

# OpenWrt's packages outside this feed that the program can need, the
# libraries their install rules copy, and their own DEPENDS (libc's
# +libgcc), as openwrt/openwrt (package/libs/toolchain, package/libs/jansson)
# and openwrt/packages (libs/glib2, split into glib2-core and the rest) have
# them.  libc is every package's dependency (PKG_DEFAULT_DEPENDS).
KNOWN_PACKAGES = {
    "libc": (("libc.so*", "ld-*.so*", "libm.so*", "libdl.so*", "libpthread.so*",
              "librt.so*"), ("libgcc",)),
    "libgcc": (("libgcc_s.so*",), ()),
    "libstdcpp": (("libstdc++.so*",), ("libgcc",)),
    "glib2-core": (("libglib-2.0.so*",), ("libc",)),
    "glib2": ((), ("glib2-core",)),
    "jansson": (("libjansson*so.*",), ("libc",)),
}
DEFAULT_DEPENDS = ("libc",)

# The infrastructure's includes, reduced to what these rules read: where
# the build, CMake's and the install folders are, what USE_SOURCE_DIR does
# to the build folder, BuildPackage taking in the package's definition, and
# package.mk's own date of a package, by its folder, which finds none for a
# checkout's (OPENWRT_FOLDER_DATE, empty).
STUB_RULES = ""
STUB_PACKAGE = r"""
PKG_SOURCE_DATE_EPOCH:=$(OPENWRT_FOLDER_DATE)
PKG_BUILD_DIR ?= $(BUILD_DIR)/$(PKG_NAME)$(if $(PKG_VERSION),-$(PKG_VERSION))
PKG_INSTALL_DIR ?= $(PKG_BUILD_DIR)/ipkg-install
define Build/Prepare/Default
	unpack $(PKG_SOURCE) into $(PKG_BUILD_DIR)
endef
ifdef USE_SOURCE_DIR
  define Build/Prepare/Default
	ln -snf $(USE_SOURCE_DIR) $(PKG_BUILD_DIR)
  endef
endif
Build/Prepare=$(call Build/Prepare/Default,)
define Package/Default
  DEPENDS:=
  PROVIDES:=
endef
BuildPackage=$(eval $(Package/Default))$(eval $(Package/$(1)))$(eval STUB_PACKAGE_NAME:=$(1))
"""
STUB_CMAKE = r"""
CMAKE_BINARY_DIR = $(PKG_BUILD_DIR)$(if $(CMAKE_BINARY_SUBDIR),/$(CMAKE_BINARY_SUBDIR))
CMAKE_SOURCE_DIR = $(PKG_BUILD_DIR)$(if $(CMAKE_SOURCE_SUBDIR),/$(CMAKE_SOURCE_SUBDIR))
PKG_INSTALL:=1
"""
VARIABLES = ("PKG_NAME", "PKG_VERSION", "PKG_SOURCE", "PKG_SOURCE_URL", "PKG_SOURCE_PROTO",
             "PKG_HASH", "PKG_MIRROR_HASH", "PKG_MD5SUM", "PKG_CONFIG_DEPENDS", "CMAKE_OPTIONS",
             "PKG_BUILD_DIR", "PKG_INSTALL_DIR", "CMAKE_BINARY_DIR", "CMAKE_SOURCE_DIR",
             "DEPENDS", "PROVIDES", "STUB_PACKAGE_NAME", "URL", "PKG_CPE_ID",
             "PKG_SOURCE_DATE_EPOCH")
CPE_VENDOR = "vindle2_project"
# The folders of the tree a package's date is taken from.
DATED = ("CMakeLists.txt", "cmake", "data", "platform", "src")
# The install rule is expanded with markers for the infrastructure's
# commands and folders.
STUB_DUMP = r"""
include Makefile
INSTALL_DIR:=@INSTALL_DIR@
INSTALL_BIN:=@INSTALL_BIN@
INSTALL_DATA:=@INSTALL_DATA@
CP:=@CP@
dump:
	@:$(foreach v,$(VARIABLES),$(info @@$(v))$(info $($(v))))
	@:$(info @@prepare)$(info $(Build/Prepare))
	@:$(info @@hooks)$(foreach h,$(Hooks/Prepare/Post),$(info $(call $(h))))
	@:$(info @@install)$(info $(call Package/$(STUB_PACKAGE_NAME)/install,@DEST@))
	@:$(info @@config)$(info $(value Package/$(STUB_PACKAGE_NAME)/config))
	@:$(info @@end)
"""


def read_package(stub, folder, extra=()):
    """The variables one package's Makefile sets, read by GNU make."""
    build_dir = os.path.join(stub, "build_dir")
    command = ["make", "-s", "--no-print-directory", "-C", folder,
               "-f", os.path.join(stub, "dump.mk"), "TOPDIR=" + stub, "INCLUDE_DIR=" + stub,
               "BUILD_DIR=" + build_dir, "VARIABLES=" + " ".join(VARIABLES), *extra, "dump"]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        return None, done.stderr.strip()
    values, name = {}, None
    for line in done.stdout.split("\n"):
        if line.startswith("@@"):
            name = line[2:]
            values[name] = []
        elif name is not None:
            values[name].append(line)
    return {key: "\n".join(lines).strip() for key, lines in values.items()}, ""


def make_stub(folder):
    for name, text in (("rules.mk", STUB_RULES), ("package.mk", STUB_PACKAGE),
                       ("cmake.mk", STUB_CMAKE), ("dump.mk", STUB_DUMP)):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(text)


def depend_names(depends):
    """The package names DEPENDS selects: +name, +COND:name, name."""
    names = []
    for word in depends.split():
        if word.startswith("@"):
            continue
        word = word.lstrip("+")
        names.append(word.split(":")[-1])
    return names


def install_copies(install):
    """(sources, destination) of each copy in an expanded install rule."""
    copies = []
    for line in install.split("\n"):
        words = line.split()
        if words and words[0] in ("@CP@", "@INSTALL_BIN@", "@INSTALL_DATA@"):
            copies.append((words[1:-1], words[-1]))
    return copies


def feed_libraries(package):
    """The library file names a feed package's install rule copies."""
    return [os.path.basename(source) for sources, destination in install_copies(package["install"])
            if "/lib" in destination for source in sources
            if fnmatch.fnmatch(os.path.basename(source), "lib*.so*")]


def provided(name, feed, seen):
    """The library patterns package NAME brings, with those of its DEPENDS."""
    if name in seen:
        return []
    seen.add(name)
    providers = [p for p in feed.values()
                 if p["PKG_NAME"] == name or name in p["PROVIDES"].replace("@", "").split()]
    patterns = []
    for package in providers:
        patterns += feed_libraries(package)
        for dep in DEFAULT_DEPENDS + tuple(depend_names(package["DEPENDS"])):
            patterns += provided(dep, feed, seen)
    if name in KNOWN_PACKAGES:
        libraries, deps = KNOWN_PACKAGES[name]
        patterns += list(libraries)
        for dep in deps:
            patterns += provided(dep, feed, seen)
    return patterns


def under(path, folder):
    path, folder = os.path.normpath(path), os.path.normpath(folder)
    return path == folder or path.startswith(folder + os.sep)


def effective(path, links):
    """PATH with the folders the prepare step links resolved."""
    for link, target in links:
        if under(path, link):
            return os.path.normpath(target + path[len(os.path.normpath(link)):])
    return path


def prepare_links(package):
    text = package["prepare"] + "\n" + package["hooks"]
    return [(m.group(2), m.group(1)) for m in re.finditer(r"ln -s\S*\s+(\S+)\s+(\S+)", text)]


def check_source(name, package, checkout, how):
    """Nothing of the build inside the checkout; CMake out of its source."""
    faults = []
    links = prepare_links(package)
    binary = effective(package["CMAKE_BINARY_DIR"], links)
    source = effective(package["CMAKE_SOURCE_DIR"], links)
    for var in ("PKG_BUILD_DIR", "PKG_INSTALL_DIR", "CMAKE_BINARY_DIR"):
        path = effective(package[var], links)
        if checkout and under(os.path.realpath(path), os.path.realpath(checkout)):
            faults.append(f"{var} is {path}, inside the checkout ({how})")
    if os.path.normpath(binary) == os.path.normpath(source):
        faults.append(f"CMake builds in its source folder {source} ({how})")
    return faults


HEX64 = re.compile(r"^[0-9a-f]{64}$")


def check_download(package, release):
    faults = []
    url = package["PKG_SOURCE_URL"]
    for var in ("PKG_HASH", "PKG_MIRROR_HASH"):
        if package[var] == "skip":
            faults.append(f"{var}:=skip")
    if package["PKG_MD5SUM"]:
        faults.append("PKG_MD5SUM instead of a sha256 PKG_HASH")
    if url:
        if not HEX64.match(package["PKG_HASH"]):
            faults.append(f"downloads {url} with no sha256 PKG_HASH ('{package['PKG_HASH']}')")
        if package["PKG_SOURCE_PROTO"] and not HEX64.match(package["PKG_MIRROR_HASH"]):
            faults.append(f"a {package['PKG_SOURCE_PROTO']} checkout with no sha256 PKG_MIRROR_HASH")
    if release:
        base, version, tarball = release
        digest = checker.sha256_of(tarball)
        expected = {"PKG_VERSION": version, "PKG_SOURCE": f"vindle2-{version}.tar.gz",
                    "PKG_SOURCE_URL": base.rstrip("/"), "PKG_HASH": digest}
        for var, value in expected.items():
            if package[var] != value:
                faults.append(f"{var} is '{package[var]}', not the release's '{value}'")
    elif url:
        faults.append(f"in checkout form, downloads {url}")
    return faults


def check_config(folder, package):
    with open(os.path.join(folder, "Makefile"), encoding="utf-8") as makefile:
        read = set(re.findall(r"\bCONFIG_[A-Za-z0-9_]+", makefile.read()))
    declared = {"CONFIG_" + s for s in re.findall(r"^\s*config\s+(\S+)", package["config"], re.M)}
    listed = set(package["PKG_CONFIG_DEPENDS"].split())
    return [f"{switch} is not in PKG_CONFIG_DEPENDS" for switch in sorted((read | declared) - listed)]


def check_libraries(feed, needed):
    program = feed[PROGRAM_PACKAGE]
    patterns = []
    for dep in DEFAULT_DEPENDS + tuple(depend_names(program["DEPENDS"])):
        patterns += provided(dep, feed, set())
    return [f"{library} (NEEDED) comes from no package in DEPENDS ({program['DEPENDS']})"
            for library in needed if not any(fnmatch.fnmatch(library, p) for p in patterns)]


def check_libstdcpp(feed, needed):
    faults = [f"{name} names libstdcpp in DEPENDS" for name, package in feed.items()
              if "libstdcpp" in depend_names(package["DEPENDS"])]
    faults += [f"the program needs {lib}" for lib in needed if lib.startswith("libstdc++")]
    return faults


def check_options(feed):
    wanted = {PROGRAM_PACKAGE: ("-DVINDLE_BUILD_PLATFORM=OFF", "-DBUILD_TESTING=OFF",
                                "-DVINDLE_CGI_BIN_DIR=/www/cgi-bin"),
              STAND_INS_PACKAGE: ("-DVINDLE_BUILD_PROGRAM=OFF", "-DBUILD_TESTING=OFF")}
    faults = []
    for name, options in wanted.items():
        given = feed[name]["CMAKE_OPTIONS"].split()
        faults += [f"{name}: CMAKE_OPTIONS lack {o}" for o in options if o not in given]
    if "-DVINDLE_BUILD_PLATFORM=OFF" in feed[STAND_INS_PACKAGE]["CMAKE_OPTIONS"].split():
        faults.append(f"{STAND_INS_PACKAGE}: builds without the platform libraries")
    return faults


def check_cgi_bin(feed):
    copies = install_copies(feed[PROGRAM_PACKAGE]["install"])
    for sources, destination in copies:
        if any(os.path.basename(s) == "vindle2.cgi" for s in sources):
            if destination.rstrip("/") == "@DEST@/www/cgi-bin":
                return []
            return [f"vindle2.cgi is installed into {destination.replace('@DEST@', '')}, "
                    "not /www/cgi-bin"]
    return ["the install rule installs no vindle2.cgi"]


def check_metadata(package, release):
    faults = []
    wanted = f"cpe:/a:{CPE_VENDOR}:{package['PKG_NAME']}"
    if package["PKG_CPE_ID"] != wanted:
        faults.append(f"PKG_CPE_ID is '{package['PKG_CPE_ID']}', not {wanted}")
    if release and package["URL"] != release[0].rstrip("/"):
        faults.append(f"URL is '{package['URL']}', not the release's address "
                      f"{release[0].rstrip('/')}")
    return faults


def checkout_date(checkout):
    """The date a package from CHECKOUT carries: its last commit, or the
    newest of its source files."""
    done = subprocess.run(["git", "-C", checkout, "log", "-1", "--format=%ct", "--", "."],
                          capture_output=True, text=True, check=False)
    if done.returncode == 0 and done.stdout.strip():
        return done.stdout.strip()
    times = []
    for name in DATED:
        path = os.path.join(checkout, name)
        if os.path.isfile(path):
            times.append(os.stat(path).st_mtime)
        for root, _, files in os.walk(path, followlinks=True):
            times += [os.stat(os.path.join(root, f)).st_mtime for f in files]
    return str(int(max(times))) if times else ""


def check_date(package, checkout):
    given, wanted = package["PKG_SOURCE_DATE_EPOCH"], checkout_date(checkout)
    if not given.isdigit():
        return [f"PKG_SOURCE_DATE_EPOCH is '{given}': the package carries no date"]
    return [] if given == wanted else [
        f"PKG_SOURCE_DATE_EPOCH is {given}, the checkout's date is {wanted}"]


def read_feed(args):
    """Each package as GNU make reads its Makefile, and in checkout form
    again with USE_SOURCE_DIR naming the checkout; the program's NEEDED
    entries."""
    feed, reread = {}, {}
    with tempfile.TemporaryDirectory() as stub:
        make_stub(stub)
        for name in PACKAGES:
            folder = os.path.join(args.feed, name)
            feed[name], error = read_package(stub, folder)
            if feed[name] is None:
                raise checker.CannotCheck(f"{name}/Makefile: {error}")
            if args.checkout:
                reread[name], error = read_package(stub, folder,
                                                   ["USE_SOURCE_DIR=" + args.checkout])
                if reread[name] is None:
                    raise checker.CannotCheck(f"{name}/Makefile with USE_SOURCE_DIR: {error}")
    return SimpleNamespace(feed=feed, reread=reread, folder=args.feed, checkout=args.checkout,
                           release=tuple(args.release) if args.release else None,
                           needed=checker.needed_of(args.program))


def download_rule(c, name):
    return check_download(c.feed[name], c.release)


def config_rule(c, name):
    return check_config(os.path.join(c.folder, name), c.feed[name])


def source_rule(c, name):
    faults = check_source(name, c.feed[name], c.checkout, "as it is")
    if c.checkout:
        faults += check_source(name, c.reread[name], c.checkout,
                               "with USE_SOURCE_DIR naming the checkout")
    return faults


def metadata_rule(c, name):
    return check_metadata(c.feed[name], c.release)


def date_rule(c, name):
    return check_date(c.feed[name], c.checkout)


def each_package(_):
    return PACKAGES


RULES = [
    Rule("download", "a package that downloads its source names a sha256 PKG_HASH (no "
         "\"skip\", no MD5, a PKG_MIRROR_HASH for a checkout download); in release form "
         "PKG_VERSION, PKG_SOURCE, PKG_SOURCE_URL and the hash are the release's",
         download_rule, each_package),
    Rule("config", "every CONFIG_ switch a Makefile reads or declares is in its "
         "PKG_CONFIG_DEPENDS, so that toggling it builds it again", config_rule, each_package),
    Rule("source", "in checkout form, nothing of the build (build folder, CMake's folder, "
         "install folder) lands inside the checkout, also when USE_SOURCE_DIR names it; CMake "
         "has a folder of its own, not the source folder",
         source_rule, each_package),
    Rule("metadata", "each package's PKG_CPE_ID is the vindle2 project's product of its "
         "name; in release form its URL (the apk's url) is the address the release is "
         "published at",
         metadata_rule, each_package),
    Rule("date", "in checkout form, PKG_SOURCE_DATE_EPOCH is the checkout's date (its last "
         "commit, or outside git its newest source file): OpenWrt's own finds none through "
         "the feed's links", date_rule,
         each_package, lambda c: c.checkout),
    Rule("libraries", "every library the program needs (its NEEDED entries) is installed by "
         "a package its DEPENDS names, as OpenWrt's packaging checks before it builds the "
         "package: the libraries of this feed's packages are those their install rules copy, "
         "found by the name or PROVIDES in DEPENDS",
         lambda c: check_libraries(c.feed, c.needed)),
    Rule("libstdcpp", "no dependency on the C++ runtime, which the program never loads",
         lambda c: check_libstdcpp(c.feed, c.needed)),
    Rule("options", "the program's package builds it alone (-DVINDLE_BUILD_PLATFORM=OFF, "
         "-DBUILD_TESTING=OFF), the stand-ins' package the libraries alone "
         "(-DVINDLE_BUILD_PROGRAM=OFF)",
         lambda c: check_options(c.feed)),
    Rule("cgi-bin", "the program lands in /www/cgi-bin, uhttpd's CGI folder",
         lambda c: check_cgi_bin(c.feed)),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0],
                                     epilog="rules:\n" + checker.describe(RULES),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("feed")
    parser.add_argument("--program", required=True)
    form = parser.add_mutually_exclusive_group(required=True)
    form.add_argument("--checkout")
    form.add_argument("--release", nargs=3, metavar=("URL", "VERSION", "TARBALL"))
    return checker.main(parser, read_feed, RULES, "make")


if __name__ == "__main__":
    sys.exit(main())
